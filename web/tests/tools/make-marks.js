'use strict';
// Draws the two product marks (assets/kirvo-meter-mark-dark.png and -light.png, 512 x 512): a
// rounded tile holding a loudness ring with a gap at the bottom and three level bars inside it.
// Run `node web/tests/tools/make-marks.js` to draw them again.
const fs = require('node:fs');
const path = require('node:path');
const { PNG } = require('pngjs');

const SIZE = 512;
const SS = 4; // supersampling per axis for smooth edges

function inRoundedRect(x, y, x0, y0, x1, y1, r) {
  const cx = Math.min(Math.max(x, x0 + r), x1 - r);
  const cy = Math.min(Math.max(y, y0 + r), y1 - r);
  return (x - cx) ** 2 + (y - cy) ** 2 <= r * r && x >= x0 && x <= x1 && y >= y0 && y <= y1;
}

/** Which layer covers (x, y): 0 none, 1 tile, 2 ring or bar. */
function layer(x, y) {
  if (!inRoundedRect(x, y, 16, 16, 496, 496, 112)) return 0;
  const dx = x - 256;
  const dy = y - 256;
  const d = Math.hypot(dx, dy);
  const angle = Math.atan2(dx, dy); // 0 straight down
  if (d >= 150 && d <= 186 && Math.abs(angle) > 0.55) return 2;
  const bars = [[196, 236, 300], [238, 278, 196], [280, 320, 250]];
  for (const [bx0, bx1, top] of bars) if (inRoundedRect(x, y, bx0, top, bx1, 340, 8)) return 2;
  return 1;
}

function draw(tile, ink) {
  const png = new PNG({ width: SIZE, height: SIZE });
  for (let y = 0; y < SIZE; y++) {
    for (let x = 0; x < SIZE; x++) {
      const acc = [0, 0, 0, 0];
      for (let sy = 0; sy < SS; sy++) {
        for (let sx = 0; sx < SS; sx++) {
          const l = layer(x + (sx + 0.5) / SS, y + (sy + 0.5) / SS);
          if (l === 0) continue;
          const c = l === 1 ? tile : ink;
          acc[0] += c[0]; acc[1] += c[1]; acc[2] += c[2]; acc[3] += 255;
        }
      }
      const n = SS * SS;
      const i = (y * SIZE + x) * 4;
      const a = acc[3] / n;
      png.data[i] = a ? Math.round(acc[0] / (acc[3] / 255)) : 0;
      png.data[i + 1] = a ? Math.round(acc[1] / (acc[3] / 255)) : 0;
      png.data[i + 2] = a ? Math.round(acc[2] / (acc[3] / 255)) : 0;
      png.data[i + 3] = Math.round(a);
    }
  }
  return PNG.sync.write(png);
}

const out = path.resolve(__dirname, '..', '..', 'assets');
fs.writeFileSync(path.join(out, 'kirvo-meter-mark-dark.png'), draw([28, 31, 35], [79, 199, 166]));
fs.writeFileSync(path.join(out, 'kirvo-meter-mark-light.png'), draw([240, 241, 243], [0, 113, 164]));
