'use strict';
// The overlay host page in Chromium, driven through its page call with documents built in code:
// the fallback scene (meters left, compact M/S/I right), one document per scene id, a bad scene
// retried, seconds of another selection ignored, silence without a correlation image, the
// backing-store cap, and a call without a scene id clearing the display and the layers' staging.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openBrowser, browserMissing } = require('../helpers/browser.js');
const { recordCanvasText } = require('../helpers/canvas-text.js');
const F = require('../helpers/overlay-host-docs.js');

const missing = browserMissing();
if (missing) console.log(`skipping the overlay host page test: ${missing}`);

const PAGE = '/overlay-host.html';

async function call(page, named) {
  return page.evaluate((a) => window.kirvoDisplayExternalOverlay(...a), F.callArgs(named));
}

async function open(browser, viewport = { width: 1000, height: 500 }) {
  const page = await browser.page(PAGE, { viewport });
  await recordCanvasText(page);
  await page.reload();
  await page.waitForFunction(() => typeof window.kirvoDisplayExternalOverlay === 'function');
  return page;
}

/** Alpha of the stage canvas at CSS points (fractions of its size), and the backing size. */
function probe(page, points) {
  return page.evaluate((pts) => {
    const c = document.getElementById('overlay-stage');
    const ctx = c.getContext('2d');
    return {
      width: c.width, height: c.height,
      alpha: pts.map(([fx, fy]) => ctx.getImageData(Math.floor(fx * c.width), Math.floor(fy * c.height), 1, 1).data[3])
    };
  }, points);
}

/** Painted pixels in the stage canvas's column band [x0, x1) (fractions), sampled every `step` px. */
function paintedIn(page, x0, x1, step = 8) {
  return page.evaluate(([a, b, step]) => {
    const c = document.getElementById('overlay-stage');
    const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let painted = 0;
    for (let y = 0; y < c.height; y += step) {
      for (let x = Math.floor(a * c.width); x < Math.floor(b * c.width); x += step) if (data[(y * c.width + x) * 4 + 3] > 0) painted += 1;
    }
    return painted;
  }, [x0, x1, step]);
}

const texts = (page) => page.evaluate(() => Array.from(document.querySelectorAll('canvas')).flatMap((c) => window.__canvasText.texts(c)));

const SCENE = 'plug-7:1';
const live = (named) => Object.assign({ sceneID: SCENE, sourceEpoch: F.EPOCH, frame: F.frame(3), meterView: F.meterView(3) }, named);

test('the overlay host page in Chromium', { skip: missing || false, timeout: 360000 }, async (t) => {
  const browser = await openBrowser();
  t.after(() => browser.close());

  await t.test('the fallback scene, one document per scene id, silence, other selections, clearing', async () => {
    const page = await open(browser);
    assert.equal(await call(page, live({})), true);
    assert.equal(await probe(page, []).then((p) => p.width), 1000, 'the canvas fills the window');
    const onLayers = () => page.evaluate(() => {
      const s = KM.overlayHost.controller.getScene();
      return Object.keys(s.instruments).filter((k) => s.instruments[k].enabled).sort();
    });
    assert.deepEqual(await onLayers(), ['loudness', 'meters']);
    // Meters on the left half, the readouts on the right, the gap between them empty.
    const p = await probe(page, [[0.2, 0.5], [0.475, 0.5], [0.01, 0.01]]);
    assert.deepEqual(p.alpha.map((a) => a > 0), [true, false, false]);
    assert.ok(await paintedIn(page, 0.03, 0.45) > 50);
    assert.ok(await paintedIn(page, 0.5, 0.98, 1) > 50, 'the compact readouts are painted');
    const written = await texts(page);
    for (const label of ['M', 'S', 'I', 'L', 'R']) assert.ok(written.includes(label), `"${label}" drawn`);
    const frame = F.frame(3);
    const shown = (v) => (v < 0 ? '\u2212' : '') + Math.abs(v).toFixed(1);
    assert.ok(written.includes(shown(frame.m)) && written.includes(shown(frame.i)), 'M and I readouts: ' + written.filter((x) => /\d/.test(x)).slice(0, 12));

    // A second document under the same scene id is not applied.
    const vuScene = await page.evaluate(() => {
      const s = KM.overlayHost.controller.getScene();
      s.instruments.meters.enabled = false;
      s.instruments.vu.enabled = true;
      return JSON.stringify(s);
    });
    assert.equal(await call(page, live({ document: vuScene })), true);
    assert.deepEqual(await onLayers(), ['loudness', 'meters']);
    // An unusable document under a new id answers false and keeps the scene; it is tried again.
    assert.equal(await call(page, live({ sceneID: 'plug-7:2', document: '{"version": 1, "instruments": ' })), false);
    assert.deepEqual(await onLayers(), ['loudness', 'meters']);
    assert.equal(await call(page, live({ sceneID: 'plug-7:2', document: vuScene })), true);
    assert.deepEqual(await onLayers(), ['loudness', 'vu']);

    // Two silent channels leave the correlation image empty, although corr is 0.
    await call(page, live({ frame: F.frame(4, ['L', 'R'], { rms: 0, corr: 0 }) }));
    assert.equal(await page.evaluate(() => KM.live.image), null);
    await call(page, live({ frame: F.frame(4, ['L', 'R'], { corr: 0.5 }) }));
    assert.deepEqual(await page.evaluate(() => KM.live.image), { corr: 0.5 });

    // A seconds page of another generation and selection than the last history page is ignored.
    await call(page, live({ history: F.historyDoc(F.historyRows(0, 5)), seconds: F.secondsDoc(0, 30, { generation: '6', selection: '2' }) }));
    assert.equal(await page.evaluate(() => KM.live.programmeArchiveLong), null);
    await call(page, live({ seconds: F.secondsDoc(0, 30) }));
    assert.deepEqual(await page.evaluate(() => [KM.live.programmeArchiveLong.n, KM.live.long.n, KM.live.programmeArchive.scope]), [30, 0, 'overlay-selected']);
    assert.equal(await page.evaluate(() => KM.live.programmeSelectedShort.n), 5);
    // A document that does not decode is ignored and never throws.
    assert.equal(await call(page, live({ transport: { epoch: F.EPOCH, packed: 'AAAA', count: 3 }, archive: { epoch: F.EPOCH, serial: 'x' } })), true);

    // A call without a scene id clears the display and releases the layers' staging host.
    const staged = () => page.evaluate(() => document.querySelectorAll('[data-kirvo-overlay-instrument-staging]').length);
    assert.equal(await staged(), 1);
    assert.equal(await call(page, {}), true);
    assert.equal(await staged(), 0);
    assert.equal(await paintedIn(page, 0, 1), 0);
    assert.deepEqual(page.errors, []);
  });

  await t.test('a 6,000 × 3,000 window at ratio 2 gets a 4,096 × 2,048 backing store', async () => {
    const page = await open(browser, { width: 600, height: 300 });
    const size = await page.evaluate(() => {
      Object.defineProperty(window, 'devicePixelRatio', { configurable: true, get: () => 2 });
      const c = document.getElementById('overlay-stage');
      c.style.width = '6000px';
      c.style.height = '3000px';
      return null;
    });
    assert.equal(size, null);
    assert.equal(await call(page, live({})), true);
    assert.deepEqual(await page.evaluate(() => [document.getElementById('overlay-stage').width, document.getElementById('overlay-stage').height]), [4096, 2048]);
    // No size: the call answers false.
    await page.evaluate(() => { document.getElementById('overlay-stage').style.width = '0px'; });
    assert.equal(await call(page, live({})), false);
    assert.deepEqual(page.errors, []);
  });
});
