#!/usr/bin/env node
'use strict';
// Screenshot of the page in Debian's Chromium: `node web/tests/tools/screenshot.js <path?query>
// <out.png> [width height]` (default 1440 x 900). It serves web/ itself, waits for "km:ready" and
// two frames, and writes the PNG. Query parameters such as skin and theme last for that load only.
const path = require('node:path');
const { openBrowser, browserMissing } = require('../helpers/browser.js');

async function main() {
  const [target, out, width = '1440', height = '900'] = process.argv.slice(2);
  if (!target || !out) {
    console.error('usage: screenshot.js <path?query> <out.png> [width height]');
    process.exit(2);
  }
  const missing = browserMissing();
  if (missing) {
    console.error(missing);
    process.exit(2);
  }
  const browser = await openBrowser();
  try {
    const page = await browser.page(target.startsWith('/') ? target : '/' + target, {
      viewport: { width: Number(width), height: Number(height) }
    });
    await page.waitForFunction(() => !!(window.KM && window.KM.ui));
    await page.evaluate(() => document.fonts.ready);
    await page.waitForFunction(() => !window.KM.ui.framesDrawn || window.KM.ui.framesDrawn > 1);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await page.screenshot({ path: path.resolve(out) });
    for (const e of page.errors) console.error('page: ' + e);
  } finally {
    await browser.close();
  }
}

main().catch((err) => {
  console.error(err && err.stack ? err.stack : String(err));
  process.exit(1);
});
