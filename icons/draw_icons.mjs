// Draws the program's icons (a friendly robot head on a blue tile) and writes
// them as RGBA PNGs plus an .ico holding the PNG sizes. Node built-ins only.
//   node icons/draw_icons.mjs
import {writeFileSync} from 'node:fs';
import {dirname, join} from 'node:path';
import {fileURLToPath} from 'node:url';

import {encodePng} from '../tools/png.mjs';

const here = dirname(fileURLToPath(import.meta.url));

// Signed distances in unit coordinates (0..1): negative inside.
const roundRect = (x, y, cx, cy, hw, hh, r) => {
  const qx = Math.abs(x - cx) - hw + r;
  const qy = Math.abs(y - cy) - hh + r;
  return Math.hypot(Math.max(qx, 0), Math.max(qy, 0)) + Math.min(Math.max(qx, qy), 0) - r;
};
const circle = (x, y, cx, cy, r) => Math.hypot(x - cx, y - cy) - r;

const hex = (h) => [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16) / 255);
const mix = (a, b, t) => a.map((v, i) => v + (b[i] - v) * t);
const TOP = hex('#2563eb');
const BOTTOM = hex('#00b2ff');
const WHITE = hex('#ffffff');
const NAVY = hex('#0b1220');
const GLOW = hex('#7fe3ff');
const CAP = hex('#1d4ed8');

// Layers from back to front: [distance function, colour function].
const layers = [
  [(x, y) => roundRect(x, y, 0.5, 0.5, 0.47, 0.47, 0.2), (x, y) => mix(TOP, BOTTOM, y)],
  [
    (x, y) =>
        Math.min(roundRect(x, y, 0.5, 0.21, 0.025, 0.07, 0.02), circle(x, y, 0.5, 0.15, 0.05)),
    () => WHITE
  ],
  [(x, y) => roundRect(x, y, 0.5, 0.56, 0.31, 0.25, 0.12), () => WHITE],
  [(x, y) => roundRect(x, y, 0.5, 0.36, 0.31, 0.06, 0.06), () => CAP],
  [
    (x, y) => Math.min(circle(x, y, 0.38, 0.56, 0.085), circle(x, y, 0.62, 0.56, 0.085)), () => NAVY
  ],
  [
    (x, y) => Math.min(circle(x, y, 0.38, 0.56, 0.045), circle(x, y, 0.62, 0.56, 0.045)), () => GLOW
  ],
  [(x, y) => roundRect(x, y, 0.5, 0.71, 0.08, 0.022, 0.022), () => NAVY],
];

function draw(size) {
  const out = Buffer.alloc(size * size * 4);
  const ss = 4;  // 4x4 samples per pixel
  for (let py = 0; py < size; py++) {
    for (let px = 0; px < size; px++) {
      let r = 0, g = 0, b = 0, a = 0;
      for (let sy = 0; sy < ss; sy++) {
        for (let sx = 0; sx < ss; sx++) {
          const x = (px + (sx + 0.5) / ss) / size;
          const y = (py + (sy + 0.5) / ss) / size;
          let c = [0, 0, 0];
          let alpha = 0;
          for (const [dist, colour] of layers) {
            if (dist(x, y) <= 0) {
              c = colour(x, y);
              alpha = 1;
            }
          }
          r += c[0] * alpha;
          g += c[1] * alpha;
          b += c[2] * alpha;
          a += alpha;
        }
      }
      const n = ss * ss;
      const o = (py * size + px) * 4;
      // Straight (not premultiplied) alpha, as PNG stores it.
      out[o] = a ? Math.round((r / a) * 255) : 0;
      out[o + 1] = a ? Math.round((g / a) * 255) : 0;
      out[o + 2] = a ? Math.round((b / a) * 255) : 0;
      out[o + 3] = Math.round((a / n) * 255);
    }
  }
  return encodePng(size, size, out);
}

function ico(images) {
  const header = Buffer.alloc(6 + 16 * images.length);
  header.writeUInt16LE(0, 0);
  header.writeUInt16LE(1, 2);
  header.writeUInt16LE(images.length, 4);
  let offset = header.length;
  images.forEach(([size, data], i) => {
    const e = 6 + 16 * i;
    header[e] = size >= 256 ? 0 : size;
    header[e + 1] = size >= 256 ? 0 : size;
    header.writeUInt16LE(1, e + 4);   // planes
    header.writeUInt16LE(32, e + 6);  // bits per pixel
    header.writeUInt32LE(data.length, e + 8);
    header.writeUInt32LE(offset, e + 12);
    offset += data.length;
  });
  return Buffer.concat([header, ...images.map(([, d]) => d)]);
}

const group = [16, 24, 32, 48, 64, 128, 256].map((s) => [s, draw(s)]);
for (const [s, data] of group) writeFileSync(join(here, `${s}x${s}.png`), data);
writeFileSync(join(here, 'icon.png'), draw(512));
writeFileSync(join(here, 'icon.ico'), ico(group));
