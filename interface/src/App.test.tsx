import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { App } from './App';
import { drawLoaded } from './test/render';

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;

function shownView(): string | null {
  return container.querySelector('[data-view]')?.getAttribute('data-view') ?? null;
}

async function setHash(hash: string) {
  await act(async () => {
    window.location.hash = hash;
    window.dispatchEvent(new HashChangeEvent('hashchange'));
  });
}

beforeEach(() => {
  container = document.createElement('div');
  document.body.append(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  history.replaceState(null, '', '/');
});

describe('App', () => {
  it.each([
    ['', 'main'],
    ['#dictate-hud', 'dictate-hud'],
    ['#region-selector?dx=1920&dy=0&dw=1280&dh=720', 'region-selector'],
    ['#recording-detail', 'main'],
  ])('mounts the view of hash %j', async (hash, view) => {
    history.replaceState(null, '', '/' + hash);
    root = createRoot(container);
    await act(async () => root.render(<App />));
    await drawLoaded();
    expect(shownView()).toBe(view);
  });

  it('keeps the view it chose at load when the hash changes later', async () => {
    root = createRoot(container);
    await act(async () => root.render(<App />));
    expect(shownView()).toBe('main');
    await setHash('#region-selector?dx=0');
    expect(shownView()).toBe('main');
    await setHash('#dictate-hud');
    expect(shownView()).toBe('main');
  });
});
