#!/usr/bin/env node
'use strict';
// Screenshot of the page in Debian's Chromium: `node web/tests/tools/screenshot.js <path?query>
// <out.png> [width height]` (default 1440 x 900). It serves web/ itself, waits for "km:ready" and
// two frames, and writes the PNG. Query parameters such as skin and theme last for that load only.
// With `demo=1` (present mode) it waits until the demo is metered and has 2 s of history.
const path = require('node:path');
const { openBrowser, browserMissing } = require('../helpers/browser.js');

const DEMO_HISTORY_MS = 2000;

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
    if (new URLSearchParams(target.split('?')[1] || '').get('demo') === '1') {
      await page.waitForFunction(() => KM.live.source.kind === 'demo' && Number.isFinite(KM.live.res.m), null, { timeout: 30000 });
      await page.waitForTimeout(DEMO_HISTORY_MS);
    }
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
