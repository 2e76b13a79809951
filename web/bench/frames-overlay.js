'use strict';
// bench:frames scenario "overlay-utilities": the overlay utilities renderer painting a full
// frame every animation frame at 1920 × 1080 CSS pixels and device pixel ratio 2 — four masks,
// clock and date, a fitted timecode and a four-line outlined watermark (no audio layers).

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

module.exports = {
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
