// Which view a window's page shows, from its location hash.

export type ViewKey = 'main' | 'dictate-hud' | 'region-selector';

/**
 * The view for a location hash ("#dictate-hud", "#region-selector?dx=0&dy=0&dw=1280&dh=720").
 * The view key is the hash without its leading "#", up to the first "?"; anything that is not
 * "dictate-hud" or "region-selector" (an empty hash too) selects the main view.
 */
export function viewForHash(hash: string): ViewKey {
  const text = hash.startsWith('#') ? hash.slice(1) : hash;
  const query = text.indexOf('?');
  const key = query === -1 ? text : text.slice(0, query);
  return key === 'dictate-hud' || key === 'region-selector' ? key : 'main';
}
