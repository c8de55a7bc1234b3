// Draws the product logo, a white microphone on a red rounded square, transparent around it, in every
// place it is used: the interface's /tallowick-logo.png (256x256), the program's icons (icons/: 32, 48, 128
// and 256 px RGBA PNGs, the 32 px one also the tray's) and the scalable icon icons/tallowick.svg, all from the
// one drawing below. (The 16 px window icon, the microphone in red on white, is src/config/window_icon.cpp.)
// Run: node scripts/make-logo.mjs
import { writeFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';

const SAMPLES = 4; // per axis, for anti-aliased edges
const RED = [0xb7, 0x10, 0x2a];
const WHITE = [0xff, 0xff, 0xff];

function roundedRect(x, y, x0, y0, x1, y1, r) {
  const cx = Math.min(Math.max(x, x0 + r), x1 - r);
  const cy = Math.min(Math.max(y, y0 + r), y1 - r);
  return x >= x0 && x <= x1 && y >= y0 && y <= y1 && (x - cx) ** 2 + (y - cy) ** 2 <= r * r;
}

function ring(x, y, cx, cy, r, width, minAngle, maxAngle) {
  const d = Math.hypot(x - cx, y - cy);
  if (Math.abs(d - r) > width / 2) return false;
  const a = Math.atan2(y - cy, x - cx);
  return a >= minAngle && a <= maxAngle;
}

// Which colour covers a point of the 256 by 256 drawing: null (transparent), RED or WHITE.
function shade(x, y) {
  if (!roundedRect(x, y, 8, 8, 248, 248, 56)) return null;
  const capsule = roundedRect(x, y, 104, 48, 152, 148, 24);
  const cradle = ring(x, y, 128, 116, 50, 12, 0, Math.PI);
  const stem = x >= 122 && x <= 134 && y >= 166 && y <= 196;
  const base = roundedRect(x, y, 92, 192, 164, 204, 6);
  return capsule || cradle || stem || base ? WHITE : RED;
}

function render(size) {
  const scale = 256 / size;
  const rgba = Buffer.alloc(size * size * 4);
  for (let py = 0; py < size; py++) {
    for (let px = 0; px < size; px++) {
      let r = 0, g = 0, b = 0, covered = 0;
      for (let sy = 0; sy < SAMPLES; sy++) {
        for (let sx = 0; sx < SAMPLES; sx++) {
          const c = shade((px + (sx + 0.5) / SAMPLES) * scale, (py + (sy + 0.5) / SAMPLES) * scale);
          if (!c) continue;
          r += c[0]; g += c[1]; b += c[2]; covered++;
        }
      }
      const o = (py * size + px) * 4;
      if (covered > 0) {
        rgba[o] = Math.round(r / covered);
        rgba[o + 1] = Math.round(g / covered);
        rgba[o + 2] = Math.round(b / covered);
        rgba[o + 3] = Math.round((255 * covered) / (SAMPLES * SAMPLES));
      }
    }
  }
  return rgba;
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const byte of buf) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

function png(size) {
  const rgba = render(size);
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // colour type RGBA
  const raw = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y++) {
    raw[y * (size * 4 + 1)] = 0; // filter: none
    rgba.copy(raw, y * (size * 4 + 1) + 1, y * size * 4, (y + 1) * size * 4);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// The same drawing as shade(), as SVG.
const hex = (c) => '#' + c.map((v) => v.toString(16).padStart(2, '0')).join('');
const svg = `<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">
  <title>Tallowick AI</title>
  <rect x="8" y="8" width="240" height="240" rx="56" fill="${hex(RED)}"/>
  <g fill="${hex(WHITE)}">
    <rect x="104" y="48" width="48" height="100" rx="24"/>
    <path d="M72 116 A56 56 0 0 0 184 116 H172 A44 44 0 0 1 84 116 Z"/>
    <rect x="122" y="166" width="12" height="30"/>
    <rect x="92" y="192" width="72" height="12" rx="6"/>
  </g>
</svg>
`;

const write = (path, data) => {
  const out = new URL(path, import.meta.url);
  writeFileSync(out, data);
  console.log(`wrote ${out.pathname} (${data.length} bytes)`);
};
write('../public/tallowick-logo.png', png(256));
write('../../icons/32x32.png', png(32));
write('../../icons/48x48.png', png(48));
write('../../icons/128x128.png', png(128));
write('../../icons/128x128@2x.png', png(256));
write('../../icons/tallowick.svg', svg);
