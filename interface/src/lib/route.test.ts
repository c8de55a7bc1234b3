import { describe, expect, it } from 'vitest';
import { viewForHash } from './route';

describe('viewForHash', () => {
  it.each([
    ['', 'main'],
    ['#', 'main'],
    ['#main', 'main'],
    ['#home', 'main'],
    ['#dictate-hud', 'dictate-hud'],
    ['#dictate-hud?', 'dictate-hud'],
    ['#dictate-hud?mode=live', 'dictate-hud'],
    ['#region-selector', 'region-selector'],
    ['#region-selector?dx=-1536&dy=0&dw=1536&dh=864', 'region-selector'],
    ['#region-selector?', 'region-selector'],
    // The key must match exactly: case, extra text and encodings all select the main view.
    ['#Dictate-HUD', 'main'],
    ['#dictate-hud/extra', 'main'],
    ['#dictate-hud#x', 'main'],
    ['#dictate%2Dhud', 'main'],
    ['##dictate-hud', 'main'],
    ['# dictate-hud', 'main'],
    ['#region-selectorx?dx=0', 'main'],
    // A query with no key in front of it, or the key inside the query.
    ['#?dx=0', 'main'],
    ['#main?view=dictate-hud', 'main'],
  ])('%j -> %s', (hash, view) => {
    expect(viewForHash(hash)).toBe(view);
  });

  it('accepts the hash without its "#"', () => {
    expect(viewForHash('dictate-hud')).toBe('dictate-hud');
    expect(viewForHash('region-selector?dx=1')).toBe('region-selector');
  });
});
