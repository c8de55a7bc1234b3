// The pages' storage: what a page would keep in the web view's local storage, kept by the program instead, so
// that it is the same for every window and does not depend on the port the pages are served on (a browser
// keeps local storage per origin, and the origin names the port). The program hands it to the page with the
// bridge, already filled; it carried the web view's own storage of earlier versions over once. Outside the
// program (tests, a page opened by hand) the browser's local storage stands in.

/** The storage every page setting goes to. */
export function pageStorage(): Storage {
  return window.__TALLOWICK_INTERNALS__?.storage ?? window.localStorage;
}
