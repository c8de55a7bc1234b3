import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { websiteUrl } from '../client/website';
import { makeFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { SignInScreen } from './SignInScreen';

globalThis.IS_REACT_ACT_ENVIRONMENT = true;

let bridge: FakeBridge;
let container: HTMLDivElement;
let root: Root;

function button(label: string): HTMLButtonElement {
  const found = [...container.querySelectorAll('button')].find((b) => b.textContent?.includes(label));
  if (!found) throw new Error(`no button ${label}`);
  return found;
}

beforeEach(async () => {
  bridge = makeFakeBridge();
  window.__TALLOWICK_INTERNALS__ = bridge;
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
  await act(async () => root.render(<SignInScreen />));
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  delete window.__TALLOWICK_INTERNALS__;
  vi.restoreAllMocks();
});

describe('SignInScreen', () => {
  it.each([
    ['Create a free account', 'signup'],
    ['Sign in with Google', 'login'],
    ['Sign in with email', 'login'],
  ])('"%s" opens the website page %s in the browser, all buttons off meanwhile', async (label, page) => {
    let opened!: () => void;
    bridge.answers.set('plugin:shell|open', () => new Promise<void>((resolve) => (opened = resolve)));
    await act(async () => button(label).click());
    expect(bridge.calls).toEqual([{ cmd: 'plugin:shell|open', args: { path: websiteUrl(`${page}?source=desktop`) } }]);
    expect(button('Opening browser...').disabled).toBe(true);
    expect([...container.querySelectorAll('button')].every((b) => b.disabled)).toBe(true);
    expect(container.textContent).toContain('Complete sign in in your browser, then return here.');
    await act(async () => opened());
    expect(button('Create a free account').disabled).toBe(false);
  });

  it('falls back to a new browsing context with the redirect when the shell cannot open the page', async () => {
    bridge.answers.set('plugin:shell|open', () => Promise.reject('open failed'));
    const open = vi.spyOn(window, 'open').mockImplementation(() => {
      throw new Error('popups blocked');
    });
    await act(async () => button('Sign in with Apple').click());
    expect(open).toHaveBeenCalledWith(`${websiteUrl('login?source=desktop')}&redirect=tallowick://auth`, '_blank');
    expect(container.querySelector('[role="alert"]')?.textContent).toBe(
      'Failed to open browser. Try copying the link manually.',
    );
    expect(button('Create a free account').disabled).toBe(false);
  });
});
