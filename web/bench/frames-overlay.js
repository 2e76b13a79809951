'use strict';
// bench:frames scenario "overlay-utilities": the overlay utilities renderer painting a full
// frame every animation frame at 1920 × 1080 CSS pixels and device pixel ratio 2 — four masks,
// clock and date, a fitted timecode and a four-line outlined watermark (no audio layers).
// Scenario "overlay-output": the page's overlay controller feeding its output window, the child
// at 1280 × 720 CSS pixels and ratios 1 and 2; the note gives the frames the child drew per
// second, the parent's producing time per frame (tick to post) and the most unacknowledged frames.
// Scenario "overlay-layers": every audio layer whose view is registered, on a 6 × 3 grid of a
// 1920 × 1080 frame at ratio 2, drawn by the controller's preview path every animation frame
// while the demo plays; the note gives the render time per frame, the layers drawn and refused,
// and the physical pixels the layers own.

/** Runs in the page: starts the per-frame render and answers a note for the row. */
function startOverlayFrames() {
  const W = window.KirvoOverlayWorkspace;
  if (!W || !window.KirvoOverlayUtilities || !KM.draw || !KM.theme) return { error: 'the overlay scripts are not on this page' };
  const utilities = KirvoOverlayUtilities.create({ draw: KM.draw, theme: KM.theme });
  const size = { width: 1920, height: 1080 };
  const ratio = 2;
  const canvas = document.createElement('canvas');
  canvas.width = size.width * ratio;
  canvas.height = size.height * ratio;
  canvas.style.cssText = 'position:fixed;left:0;top:0;width:480px;height:270px;pointer-events:none';
  document.body.appendChild(canvas);
  const ctx = canvas.getContext('2d');

  const scene = W.defaultScene();
  scene.masks = [
    { enabled: true, rect: { left: 0, top: 0, width: 100, height: 12 }, color: '#000000', opacity: 0.4 },
    { enabled: true, rect: { left: 0, top: 85, width: 100, height: 15 }, color: 'recess', opacity: 0.6 },
    { enabled: true, rect: { left: 0, top: 12, width: 8, height: 73 }, color: 'rgba(0, 0, 0, 0.5)', opacity: 1 },
    { enabled: true, rect: { left: 92, top: 12, width: 8, height: 73 }, color: 'hsl(210 40% 10%)', opacity: 0.7 }
  ];
  scene.timecode = { ...scene.timecode, enabled: true, fitToRect: true, showLabel: true, rect: { left: 1, top: 1.7, width: 13.7, height: 7.4 } };
  scene.watermark = { ...scene.watermark, text: 'KIRVO\nMETER\nLIVE\nSTUDIO A', fontSize: 40, rect: { left: 60, top: 70, width: 34, height: 26 } };
  let frame = 0;
  function draw() {
    frame += 1;
    const epochMs = Date.UTC(2024, 0, 2, 3, 4, 5) + frame * 16;
    const tc = `01:00:${String(Math.floor(frame / 25) % 60).padStart(2, '0')}:${String(frame % 25).padStart(2, '0')}`;
    const renderScene = W.toRenderScene(scene, { epochMs, timeZone: 'UTC' }, { available: true, text: tc });
    utilities.clear(ctx, size);
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    const report = utilities.render(ctx, size, renderScene, { assets: new Map(), drawInstruments: () => {} });
    window.__overlayLast = report;
    window.requestAnimationFrame(draw);
  }
  window.requestAnimationFrame(draw);
  return {};
}

const OUTPUT_SIZE = { width: 1280, height: 720 };

/** Runs in every page of the context: the output child sees a 1280 × 720 window at `ratio`. */
function fakeOutputWindow({ size, ratio }) {
  // The popup keeps the window of its first empty document, so this runs before the page loads.
  if (!window.opener) return;
  Object.defineProperty(window, 'innerWidth', { configurable: true, get: () => size.width });
  Object.defineProperty(window, 'innerHeight', { configurable: true, get: () => size.height });
  Object.defineProperty(window, 'devicePixelRatio', { configurable: true, get: () => ratio });
}

/** Runs in the meter page: opens the output through the controller and measures its frames. */
function startOverlayOutput() {
  const c = KM.overlay && KM.overlay.controller;
  if (!c) return { error: 'no overlay controller on this page' };
  const stats = { producingMs: [], mostUnacked: 0 };
  const handle = c.handleOutputMessage;
  c.handleOutputMessage = (event) => {
    const t0 = performance.now();
    const r = handle(event);
    const done = (x) => {
      if (x && x.ok && typeof x.sequence === 'number') stats.producingMs.push(performance.now() - t0);
      stats.mostUnacked = Math.max(stats.mostUnacked, c.getOutputState().unacked.length);
      return x;
    };
    return r && typeof r.then === 'function' ? r.then(done) : done(r);
  };
  window.__overlayOutputStats = stats;
  const opened = c.openOutput();
  return opened.ok ? {} : { error: 'the output did not open (' + opened.reason + ')' };
}

function outputNote() {
  const stats = window.__overlayOutputStats;
  const w = KM.overlay.controller.getOutputWindow();
  const child = w && w.__kirvoOverlayOutput ? w.__kirvoOverlayOutput.state() : null;
  const ms = stats.producingMs.slice().sort((a, b) => a - b);
  return { frames: child ? child.frames : 0, p50: ms[Math.floor(ms.length / 2)], max: ms[ms.length - 1], mostUnacked: stats.mostUnacked, canvas: child ? child.canvasWidth + 'x' + child.canvasHeight : '-' };
}

/** Runs in every page of the context: the page reports a device pixel ratio of 2. */
function ratioTwo() {
  Object.defineProperty(window, 'devicePixelRatio', { configurable: true, get: () => 2 });
}

/** Runs in the meter page: every available audio layer on, rendered into a 1920 × 1080 frame. */
async function startOverlayLayers() {
  const c = KM.overlay && KM.overlay.controller;
  const M = window.KirvoOverlayInstruments;
  if (!c || !M || typeof KM.audio.toggleDemo !== 'function') return { error: 'no overlay audio layers or demo signal on this page' };
  if (!(await KM.audio.toggleDemo())) return { error: 'the demo signal did not start (no audio context?)' };
  c.applyFactoryLayout('Clear Overlay');
  const kinds = M.KINDS.filter((k) => M.available(k));
  kinds.forEach((kind, i) => {
    c.patchLayer(kind, { enabled: true, opacity: 1, rect: { left: (i % 6) * (100 / 6), top: Math.floor(i / 6) * (100 / 3), width: 100 / 6, height: 100 / 3 } });
  });
  c.setPreviewActive(true);
  const size = { width: 1920, height: 1080 };
  const canvas = document.createElement('canvas');
  canvas.width = size.width * 2;
  canvas.height = size.height * 2;
  const ctx = canvas.getContext('2d');
  const stats = (window.__overlayLayers = { ms: [], report: null });
  function draw() {
    const t0 = performance.now();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    ctx.setTransform(2, 0, 0, 2, 0, 0);
    stats.report = c.renderPreview(ctx, size).instruments;
    stats.ms.push(performance.now() - t0);
    window.requestAnimationFrame(draw);
  }
  window.requestAnimationFrame(draw);
  return {};
}

function layersNote() {
  const s = window.__overlayLayers;
  const ms = s.ms.slice().sort((a, b) => a - b);
  const layers = s.report ? s.report.layers : [];
  const by = (st) => layers.filter((l) => l.status === st).map((l) => l.layer);
  const px = KM.overlay.controller.instrumentResources().totals;
  return `render p50 ${ms[Math.floor(ms.length / 2)].toFixed(2)} ms max ${ms[ms.length - 1].toFixed(2)} ms, ` +
    `${by('rendered').length} drawn, refused [${layers.filter((l) => l.status === 'invalid').map((l) => l.layer + ':' + l.reason).join(' ')}], ` +
    `owned ${px.ownedPixels} px (${(px.ownedBytes / 1048576).toFixed(1)} MiB) on ${px.ownedCanvases} canvases`;
}

module.exports = {
  'overlay-layers': {
    rows: () => [{ label: 'overlay layers 2x', query: '?skin=studio&theme=dark' }],
    install: (page) => page.addInitScript(ratioTwo),
    async prepare(page) {
      const got = await page.evaluate(startOverlayLayers);
      if (got.error) throw new Error(got.error);
      await page.waitForFunction(() => window.__overlayLayers.ms.length > 10, null, { timeout: 15000 });
      return '';
    },
    async finish(page) {
      return page.evaluate(layersNote);
    }
  },
  'overlay-output': {
    rows: () => [1, 2].map((ratio) => ({ label: `overlay output ${ratio}x`, query: '?skin=studio&theme=dark', ratio })),
    async prepare(page, row) {
      await page.context().addInitScript(fakeOutputWindow, { size: OUTPUT_SIZE, ratio: row.ratio });
      const got = await page.evaluate(startOverlayOutput);
      if (got.error) throw new Error(got.error);
      await page.waitForFunction(() => window.__overlayOutputStats.producingMs.length > 0, null, { timeout: 10000 });
      const seconds = 2;
      const before = await page.evaluate(outputNote);
      await page.waitForTimeout(seconds * 1000);
      const n = await page.evaluate(outputNote);
      const f = (v) => (Number.isFinite(v) ? v.toFixed(2) : '-');
      return `child ${n.canvas}: ${((n.frames - before.frames) / seconds).toFixed(1)} frames/s, producing p50 ${f(n.p50)} ms max ${f(n.max)} ms, most unacked ${n.mostUnacked}`;
    }
  },
  'overlay-utilities': {
    rows: () => [{ label: 'overlay utilities 2x', query: '?skin=studio&theme=dark' }],
    async prepare(page) {
      const got = await page.evaluate(startOverlayFrames);
      if (got.error) throw new Error(got.error);
      await page.waitForFunction(() => !!window.__overlayLast);
      const report = await page.evaluate(() => window.__overlayLast);
      return `rendered ${report.rendered.join(',')}${report.ok ? '' : ' (not ok: ' + JSON.stringify(report.invalid.concat(report.layoutTooSmall)) + ')'}`;
    }
  }
};
