import { describe, expect, it } from 'vitest';
import { canDraw, type MakeContext } from './glyph';

// A 2D context whose pixels for a character come from a table: each character fills the first pixel with its
// own value (0: draws nothing).
function fakeContext(ink: Record<string, number>): MakeContext {
  let last = 0;
  return () => ({
    font: '',
    fillStyle: '',
    textBaseline: 'alphabetic',
    clearRect: () => {
      last = 0;
    },
    fillText: (text: string) => {
      last = ink[text] ?? 1;
    },
    getImageData: () => {
      const data = new Uint8ClampedArray(32 * 32 * 4);
      data[3] = last;
      return { data } as ImageData;
    },
  });
}

describe('canDraw', () => {
  it.each([
    ['a glyph of its own', fakeContext({ '\uF8FF': 200 }), true],
    ['the missing-glyph box', fakeContext({ '\uF8FF': 1 }), false],
    ['nothing drawn', fakeContext({ '\uF8FF': 0 }), false],
    ['no 2D context', () => null, true],
    [
      'a context that cannot be made',
      () => {
        throw new Error('no canvas');
      },
      true,
    ],
  ] as [string, MakeContext, boolean][])('%s', (_, make, expected) => {
    expect(canDraw('\uF8FF', '16px sans-serif', make)).toBe(expected);
  });

  it('says yes where nothing can tell (no offscreen canvas)', () => {
    expect(canDraw('\uF8FF')).toBe(true);
  });
});
