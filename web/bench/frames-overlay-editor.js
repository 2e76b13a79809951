'use strict';
// bench:frames scenario "overlay-editor": the overlay editor open over the page with the demo
// playing and the Meters and Loudness layers on. The note gives the preview repaints per second
// (the heartbeat allows at most ten) and their cost in milliseconds (mean and worst).

/** Runs in the page: opens the editor and times every preview repaint. */
function openEditor() {
  const o = KM.overlay;
  if (!o || !o.editor || !o.controller) return { error: 'the overlay editor is not mounted' };
  const c = o.controller;
  c.patchLayer('meters', { enabled: true });
  c.patchLayer('loudness', { enabled: true });
  window.__previewMs = [];
  const render = c.renderPreview;
  c.renderPreview = function timedRenderPreview(...args) {
    const t0 = performance.now();
    try {
      return render.apply(this, args);
    } finally {
      window.__previewMs.push(performance.now() - t0);
    }
  };
  o.editor.open(document.getElementById('btn-overlay'));
  return {};
}

module.exports = {
  'overlay-editor': {
    rows: () => [{ label: 'overlay editor demo', query: '' }],
    ready: () => !!(window.KM && KM.ui && KM.overlay && KM.overlay.editor),
    async prepare(page) {
      if (!(await page.evaluate(() => KM.audio.toggleDemo()))) throw new Error('needs the demo signal');
      const got = await page.evaluate(openEditor);
      if (got.error) throw new Error(got.error);
      await page.waitForTimeout(500);
      await page.evaluate(() => { window.__previewMs.length = 0; });
      return '';
    },
    async finish(page, seconds) {
      const ms = await page.evaluate(() => window.__previewMs.slice());
      const mean = ms.length ? ms.reduce((a, b) => a + b, 0) / ms.length : 0;
      const worst = ms.length ? Math.max(...ms) : 0;
      return `preview ${(ms.length / seconds).toFixed(1)} repaints/s, ${mean.toFixed(2)} ms mean, ${worst.toFixed(2)} ms max`;
    }
  }
};
