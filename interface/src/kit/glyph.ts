// Whether the machine's fonts can draw a character. A private-use character (the sign-in screen's Apple icon,
// U+F8FF) has a glyph only where the system ships one; elsewhere the browser draws the box that stands for a
// missing glyph, which a page should not show. The character is drawn beside one that no font has (a
// private-use character of plane 16): the same pixels mean it has no glyph either.

const NO_GLYPH = '\u{10FFFD}';
const SIZE = 32;

type Context2D = Pick<OffscreenCanvasRenderingContext2D, 'font' | 'fillStyle' | 'textBaseline' | 'clearRect' | 'fillText' | 'getImageData'>;
export type MakeContext = () => Context2D | null;

const offscreen: MakeContext = () =>
  typeof OffscreenCanvas === 'undefined' ? null : new OffscreenCanvas(SIZE, SIZE).getContext('2d');

function pixels(context: Context2D, char: string): Uint8ClampedArray {
  context.clearRect(0, 0, SIZE, SIZE);
  context.fillText(char, 4, 4);
  return context.getImageData(0, 0, SIZE, SIZE).data;
}

/** True unless the character is known to be drawn as a missing glyph (where nothing can tell, true). */
export function canDraw(char: string, font = '24px sans-serif', makeContext: MakeContext = offscreen): boolean {
  let context: Context2D | null = null;
  try {
    context = makeContext();
  } catch {
    return true;
  }
  if (!context) return true;
  context.font = font;
  context.fillStyle = '#000';
  context.textBaseline = 'top';
  const drawn = pixels(context, char);
  const missing = pixels(context, NO_GLYPH);
  if (drawn.every((v) => v === 0)) return false;
  return drawn.some((v, i) => v !== missing[i]);
}
