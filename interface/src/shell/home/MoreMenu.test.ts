import { describe, expect, it } from 'vitest';
import { menuPlacement } from './MoreMenu';

const window = { width: 480, height: 760 };

describe('More menu placement', () => {
  it.each([
    {
      name: 'fits under its button',
      anchor: { top: 200, bottom: 260, right: 460 },
      natural: 400,
      place: { top: 268, right: 20, maxHeight: 484 },
    },
    {
      name: 'does not fit under a button low in the window: opens above, as high as the room there',
      anchor: { top: 540, bottom: 600, right: 460 },
      natural: 546,
      place: { bottom: 228, right: 20, maxHeight: 524 },
    },
    {
      name: 'fits neither way and there is more room below: opens below and scrolls',
      anchor: { top: 100, bottom: 160, right: 470 },
      natural: 900,
      place: { top: 168, right: 10, maxHeight: 584 },
    },
    {
      name: 'a button scrolled off the top: the menu still starts inside the window',
      anchor: { top: -80, bottom: -20, right: 460 },
      natural: 546,
      place: { top: 8, right: 20, maxHeight: 744 },
    },
  ])('$name', ({ anchor, natural, place }) => {
    expect(menuPlacement({ anchor, window, natural })).toEqual(place);
  });
});
