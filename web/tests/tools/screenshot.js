#!/usr/bin/env node
'use strict';
// Screenshot of the page in Debian's Chromium: `node web/tests/tools/screenshot.js <path?query>
// <out.png> [width height]` (default 1440 x 900). It serves web/ itself, waits for "km:ready" and
// two frames, and writes the PNG. Query parameters such as skin and theme last for that load only.
// With `demo=1` (present mode) it waits until the demo is metered and has 2 s of history.
// `--storage <key>=<file>` (repeatable) puts the file's text into web storage under the key
// before the page's scripts run, e.g. a stored Board.
const fs = require('node:fs');
const path = require('node:path');
const { openBrowser, browserMissing } = require('../helpers/browser.js');

const DEMO_HISTORY_MS = 2000;

/** Splits the arguments into positional ones and the `--storage key=file` entries. */
function parseArgs(argv) {
  const positional = [];
  const storage = {};
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] !== '--storage') {
      positional.push(argv[i]);
      continue;
    }
    const entry = argv[++i] || '';
    const at = entry.indexOf('=');
    if (at <= 0) throw new Error(`--storage needs <key>=<file>, got "${entry}"`);
    storage[entry.slice(0, at)] = fs.readFileSync(path.resolve(entry.slice(at + 1)), 'utf8');
  }
  return { positional, storage };
}

async function main() {
  let args;
  try {
    args = parseArgs(process.argv.slice(2));
  } catch (err) {
    console.error(err.message);
    process.exit(2);
  }
  const [target, out, width = '1440', height = '900'] = args.positional;
  if (!target || !out) {
    console.error('usage: screenshot.js <path?query> <out.png> [width height] [--storage <key>=<file>]...');
    process.exit(2);
  }
  const missing = browserMissing();
  if (missing) {
    console.error(missing);
    process.exit(2);
  }
  const browser = await openBrowser();
  try {
    // A page of the same origin first, so storage is seeded before the target's scripts run.
    const page = await browser.page('/__harness__.html', { viewport: { width: Number(width), height: Number(height) } });
    await page.addInitScript((entries) => {
      for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
    }, args.storage);
    await page.goto(browser.url + (target.startsWith('/') ? target : '/' + target));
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
