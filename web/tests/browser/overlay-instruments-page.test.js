'use strict';
// The overlay's audio layers on the full page in Chromium at device pixel ratio 2 while the demo
// plays: the per-surface and total pixel budgets with pixel probes, layer × master opacity, the
// demand releasing every view state and subscription, the Meters mode switch, and a factory
// layout painted in the output child window.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openBrowser, browserMissing } = require('../helpers/browser.js');
const { litStagePixels } = require('../helpers/overlay-pages.js');

const missing = browserMissing();
if (missing) console.log(`skipping the overlay audio layer page tests: ${missing}`);

test('the overlay audio layers in Chromium', { skip: missing || false, timeout: 540000 }, async (t) => {
  const browser = await openBrowser();
  t.after(() => browser.close());
  const page = await browser.page('/', { viewport: { width: 1280, height: 800 }, deviceScaleFactor: 2 });
  await page.waitForFunction(() => !!(window.KM && KM.ui && KM.overlay && KM.overlay.controller));
  const playing = await page.evaluate(async () => {
    await KM.audio.toggleDemo();
    const end = performance.now() + 60000;
    while (!(KM.live.source.kind === 'demo' && !KM.live.image.silent)) {
      if (performance.now() > end) return false;
      await new Promise((r) => setTimeout(r, 50));
    }
    // Helpers of this test: a scene of the given layers only, rendered on demand into a canvas,
    // and the lit pixels and highest alpha of a rectangle of that canvas.
    window.__layers = (layers, master = 1) => {
      const c = KM.overlay.controller;
      c.applyFactoryLayout('Clear Overlay');
      c.setMasterOpacity(master);
      for (const [kind, rect, extra] of layers) {
        const r = c.patchLayer(kind, Object.assign({ enabled: true, rect: { left: rect[0], top: rect[1], width: rect[2], height: rect[3] }, opacity: 1 }, extra || {}));
        if (!r.ok) throw new Error(kind + ': ' + r.reason);
      }
    };
    window.__render = async (w, h, frames = 1) => {
      const canvas = document.createElement('canvas');
      canvas.width = w;
      canvas.height = h;
      const g = canvas.getContext('2d', { willReadFrequently: true });
      let report = null;
      for (let i = 0; i < frames; i++) {
        g.clearRect(0, 0, w, h);
        report = KM.overlay.controller.renderInto(g, { width: w, height: h });
        await new Promise((r) => requestAnimationFrame(r));
      }
      window.__canvas = canvas;
      return report.instruments.layers.filter((l) => l.status !== 'skipped-disabled').map((l) => ({ layer: l.layer, status: l.status, reason: l.reason, rect: l.rect }));
    };
    window.__probe = (x, y, w, h) => {
      const d = window.__canvas.getContext('2d').getImageData(x, y, w, h).data;
      let lit = 0;
      let max = 0;
      for (let i = 3; i < d.length; i += 4) {
        if (d[i] > 0) lit++;
        if (d[i] > max) max = d[i];
      }
      return { lit, max };
    };
    return true;
  });
  assert.equal(playing, true);

  await t.test('a full-frame layer of 2,304 × 1,296 at ratio 2 is too large and paints nothing', async () => {
    const r = await page.evaluate(async () => {
      __layers([['meters', [0, 0, 100, 100]]]);
      const layers = await __render(2304, 1296);
      return { layers, probe: __probe(0, 0, 2304, 1296), owned: KM.overlay.controller.instrumentResources().totals.ownedPixels };
    });
    assert.deepEqual(r.layers.map((l) => l.status + ':' + l.reason), ['invalid:instrument-too-large']);
    assert.deepEqual([r.probe.lit, r.owned], [0, 0]);
  });

  await t.test('of five large layers the one passing 16,777,216 pixels is refused; the others are drawn at their rectangles', async () => {
    // Each layer is 500 × 1900 CSS pixels, 1000 × 3800 physical: 3.8 M; the fifth would make 19 M.
    const kinds = ['meters', 'goniometer', 'vu', 'correlation', 'vectorscope'];
    const r = await page.evaluate(async (list) => {
      __layers(list.map((k, i) => [k, [i * 20, 0, 20, 100]]));
      const layers = await __render(2500, 1900, 3);
      return { layers, probes: layers.map((l) => __probe(l.rect.x, l.rect.y, l.rect.w, l.rect.h)), owned: KM.overlay.controller.instrumentResources().totals.ownedPixels };
    }, kinds);
    assert.deepEqual(r.layers.map((l) => l.layer + ':' + l.status), kinds.slice(0, 4).map((k) => k + ':rendered').concat(['vectorscope:invalid']));
    assert.equal(r.layers[4].reason, 'instrument-memory-budget-exceeded');
    r.probes.slice(0, 4).forEach((p, i) => assert.ok(p.lit > 1000, `${kinds[i]} painted ${p.lit}`));
    assert.equal(r.probes[4].lit, 0, 'nothing stale where the refused layer would be');
    assert.equal(r.owned, 4 * 1000 * 3800);
  });

  await t.test('a layer at opacity 0.5 under master 0.5 paints at a quarter alpha', async () => {
    const alpha = await page.evaluate(async () => {
      const out = [];
      for (const [opacity, master] of [[1, 1], [0.5, 0.5]]) {
        __layers([['meters', [0, 0, 40, 80], { opacity }]], master);
        const layers = await __render(800, 600, 2);
        out.push(__probe(layers[0].rect.x, layers[0].rect.y, layers[0].rect.w, layers[0].rect.h).max);
      }
      return out;
    });
    assert.equal(alpha[0], 255);
    assert.ok(Math.abs(alpha[1] - 64) <= 1, `quarter alpha ${alpha[1]}`);
  });

  await t.test('switching the demand off releases every view state, its subscriptions and the staging host', async () => {
    const r = await page.evaluate(async () => {
      const c = KM.overlay.controller;
      const subscribers = () => KM.analysis.pcmStatus.subscribers;
      const hostShown = () => !!document.querySelector('[data-kirvo-overlay-instrument-staging="1"]');
      __layers([['meters', [0, 0, 10, 50]], ['goniometer', [20, 0, 20, 30]], ['downmix', [50, 0, 10, 50]]]);
      const before = subscribers();
      c.setPreviewActive(true);
      const canvas = document.createElement('canvas');
      canvas.width = 800;
      canvas.height = 600;
      for (let i = 0; i < 4; i++) {
        c.renderPreview(canvas.getContext('2d'), { width: 800, height: 600 });
        await new Promise((res) => requestAnimationFrame(res));
      }
      const handles = ['meters', 'goniometer', 'downmix'].map((k) => c.instrumentState(k));
      const on = { subscribers: subscribers(), host: hostShown(), slots: c.instrumentResources().totals.slots, cores: handles.map((h) => Object.keys(h).length > 0) };
      c.setPreviewActive(false);
      const off = {
        subscribers: subscribers(), host: hostShown(), slots: c.instrumentResources().totals.slots,
        states: handles.map((h) => Object.entries(h.m01 || h).filter(([k, v]) => k !== 'm01' && v !== null).length), handle: c.instrumentState('meters')
      };
      return { before, on, off };
    });
    assert.ok(r.on.subscribers > r.before, `subscribed ${r.before} → ${r.on.subscribers}`);
    assert.deepEqual([r.on.host, r.on.slots, r.on.cores], [true, 3, [true, true, true]]);
    assert.deepEqual(r.off, { subscribers: r.before, host: false, slots: 0, states: [0, 0, 0], handle: null });
  });

  await t.test('Meters from "meterView" to "rms" disposes the M01 state first', async () => {
    const r = await page.evaluate(async () => {
      const c = KM.overlay.controller;
      __layers([['meters', [0, 0, 20, 60]]]);
      // The M01 core starts with the first PCM packet.
      const end = performance.now() + 60000;
      do await __render(800, 600, 1);
      while (!c.instrumentState('meters').m01.core && performance.now() < end);
      const handle = c.instrumentState('meters');
      const on = { core: !!handle.m01.core, admitted: KM.meterViewBoard.family().admitted };
      c.patchInstrumentSetting('meters', 'scale', 'rms');
      const layers = await __render(800, 600, 1);
      return { on, after: { m01: Object.keys(handle.m01).length, admitted: KM.meterViewBoard.family().admitted, status: layers[0].status, same: c.instrumentState('meters') === handle } };
    });
    assert.equal(r.on.core, true);
    assert.deepEqual(r.after, { m01: 0, admitted: r.on.admitted - 1, status: 'rendered', same: true });
  });

  await t.test('the "Immersive and Downmix Meter" layout is painted at its rectangles in the output child', async () => {
    const popup = page.waitForEvent('popup');
    const opened = await page.evaluate(() => {
      const c = KM.overlay.controller;
      c.setMasterOpacity(1);
      c.applyFactoryLayout('Immersive and Downmix Meter');
      return c.openOutput();
    });
    assert.equal(opened.ok, true);
    const child = await popup;
    await page.waitForFunction(() => KM.overlay.controller.getOutputState().framesSent >= 4, null, { timeout: 60000 });
    const [meters, downmix, between] = await litStagePixels(child, [
      [0, 0.207, 0.06, 0.86],
      [0.959, 0.205, 0.992, 0.858],
      [0.1, 0.1, 0.9, 0.9]
    ]);
    const painted = { meters, downmix, between };
    const report = await page.evaluate(() => KM.overlay.controller.instrumentReport().layers.filter((l) => l.status !== 'skipped-disabled').map((l) => l.layer + ':' + l.status));
    assert.deepEqual(report, ['meters:rendered', 'downmix:rendered']);
    assert.ok(painted.meters > 500, `meters ${painted.meters}`);
    assert.ok(painted.downmix > 500, `downmix ${painted.downmix}`);
    assert.equal(painted.between, 0);
    await page.evaluate(() => KM.overlay.controller.closeOutput());
  });

  assert.deepEqual(page.errors, []);
});
