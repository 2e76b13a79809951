#!/usr/bin/env node
'use strict';
// Drives the overlay host page the way the overlay host does: `node
// web/tests/tools/overlay-host-demo.js <out.png> [width height] [--scene <file> | --layers
// meters,rta,…]` serves web/,
// opens overlay-host.html, makes 3 s of page calls at 30 a second with generated documents (live
// frame, meter view, history, seconds, spectrum, spatial) and writes a screenshot. Without
// --scene the page shows its fallback scene (meters and the compact M/S/I readouts); --layers
// builds a scene with those layers on in a grid. The
// screenshot puts a dark backdrop under the transparent page, standing in for the video.
const fs = require('node:fs');
const path = require('node:path');
const { openBrowser, browserMissing } = require('../helpers/browser.js');
const F = require('../helpers/overlay-host-docs.js');

const CALLS = 90;

function parseArgs(argv) {
  const positional = [];
  let scene = null;
  let layers = null;
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--scene') scene = fs.readFileSync(path.resolve(argv[++i] || ''), 'utf8');
    else if (argv[i] === '--layers') layers = (argv[++i] || '').split(',').filter(Boolean);
    else positional.push(argv[i]);
  }
  return { positional, scene, layers };
}

/** Runs in the page: the default scene without the clock, `kinds` on in a three-column grid. */
function gridScene(kinds) {
  const s = KirvoOverlayWorkspace.defaultScene();
  s.clockDate.enabled = false;
  const rows = Math.ceil(kinds.length / 3);
  kinds.forEach((kind, i) => {
    s.instruments[kind].enabled = true;
    s.instruments[kind].rect = { left: 1 + (i % 3) * 33, top: 1 + Math.floor(i / 3) * (98 / rows), width: 32, height: 98 / rows - 1 };
  });
  return JSON.stringify(s);
}

async function main() {
  const { positional, scene: sceneFile, layers } = parseArgs(process.argv.slice(2));
  let scene = sceneFile;
  const [out, width = '1280', height = '720'] = positional;
  if (!out) {
    console.error('usage: node web/tests/tools/overlay-host-demo.js <out.png> [width height] [--scene <file>]');
    process.exit(2);
  }
  const missing = browserMissing();
  if (missing) {
    console.error(`overlay-host-demo: ${missing}`);
    process.exit(1);
  }
  const browser = await openBrowser();
  try {
    const page = await browser.page('/overlay-host.html', { viewport: { width: Number(width), height: Number(height) } });
    await page.waitForFunction(() => typeof window.kirvoDisplayExternalOverlay === 'function');
    if (layers) scene = await page.evaluate(gridScene, layers);
    const calls = F.callSequence(CALLS).map((named, k) => {
      const all = Object.assign({ sceneID: F.SOURCE + ':1', sourceEpoch: F.EPOCH, document: k === 0 ? scene : null }, named);
      return F.callArgs(all);
    });
    const results = [];
    for (const args of calls) {
      results.push(await page.evaluate((a) => window.kirvoDisplayExternalOverlay(...a), args));
      await page.waitForTimeout(1000 / 30);
    }
    const live = await page.evaluate(() => ({ engine: KM.live.engine, m: KM.live.res.m, i: KM.live.res.i, seconds: KM.live.programmeArchiveLong ? KM.live.programmeArchiveLong.n : 0 }));
    await page.addStyleTag({ content: 'html { background: linear-gradient(135deg, #1d2733, #3a2f2a) !important; }' });
    await page.screenshot({ path: path.resolve(out) });
    const refused = results.filter((r) => r !== true).length;
    console.log(`overlay-host-demo: ${calls.length} calls (${refused} answered false), engine ${live.engine}, M ${live.m.toFixed(1)}, I ${live.i.toFixed(1)}, ${live.seconds} s of history; wrote ${out}`);
    if (page.errors.length) console.log('page errors:\n' + page.errors.join('\n'));
  } finally {
    await browser.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
