'use strict';
// Screenshot comparison against stored references (web/tests/screenshots/<name>.png) with a
// tolerance per picture: the share of pixels allowed to differ beyond pixelmatch's colour
// threshold. KIRVO_UPDATE_SCREENSHOTS=1 rewrites the references instead of comparing; a missing
// reference is written and reported, so a new picture is never silently trusted twice.
const fs = require('node:fs');
const path = require('node:path');
const { PNG } = require('pngjs');
const pixelmatch = require('pixelmatch');

const REF_DIR = path.resolve(__dirname, '..', 'screenshots');
const UPDATE = process.env.KIRVO_UPDATE_SCREENSHOTS === '1';

/**
 * @param {Buffer} png the new screenshot
 * @param {string} name reference name without extension
 * @param {{maxDiffShare?: number, threshold?: number}} [options] defaults 0.002 and 0.1
 * @returns {{written: boolean, diffShare: number, diffPath: string|null}}
 */
function compareScreenshot(png, name, options = {}) {
  const ref = path.join(REF_DIR, name + '.png');
  if (UPDATE || !fs.existsSync(ref)) {
    fs.mkdirSync(REF_DIR, { recursive: true });
    fs.writeFileSync(ref, png);
    return { written: true, diffShare: 0, diffPath: null };
  }
  const a = PNG.sync.read(fs.readFileSync(ref));
  const b = PNG.sync.read(png);
  if (a.width !== b.width || a.height !== b.height) {
    throw new Error(`${name}: size ${b.width}x${b.height} differs from the reference ${a.width}x${a.height}`);
  }
  const diff = new PNG({ width: a.width, height: a.height });
  const n = pixelmatch(a.data, b.data, diff.data, a.width, a.height, { threshold: options.threshold ?? 0.1 });
  const share = n / (a.width * a.height);
  let diffPath = null;
  if (share > (options.maxDiffShare ?? 0.002)) {
    diffPath = path.join(require('node:os').tmpdir(), `kirvo-${name}-diff.png`);
    fs.writeFileSync(diffPath, PNG.sync.write(diff));
  }
  return { written: false, diffShare: share, diffPath };
}

module.exports = { compareScreenshot, REF_DIR };
