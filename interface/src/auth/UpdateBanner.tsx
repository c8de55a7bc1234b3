// The update banner of the home page. (Contract.)
export function UpdateBanner() {
  return null;
}
