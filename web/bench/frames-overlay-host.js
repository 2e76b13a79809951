'use strict';
// bench:frames scenario "overlay-host": the overlay host page (overlay-host.html) on a 1920 × 1080
// CSS-pixel stage called 30 times a second, as the overlay host calls it, with generated frame,
// meter view, history, seconds, spectrum and spatial documents and a scene of meters, loudness,
// RTA, SPACE and Timeline layers. The calls run inside animation frames, so the row's frame times
// include them; the note gives the page call's own p50 / p95 / max and the backing size.
const F = require('../tests/helpers/overlay-host-docs.js');

const CALLS_PER_SECOND = 30;
const PREPARED = 300;

/** Runs in the page: the stage at 1920 × 1080 CSS px and a scene document with five layers. */
function sceneDocument() {
  const c = document.getElementById('overlay-stage');
  c.style.width = '1920px';
  c.style.height = '1080px';
  const s = KirvoOverlayWorkspace.defaultScene();
  s.clockDate.enabled = false;
  const on = (kind, left, top, width, height) => {
    s.instruments[kind].enabled = true;
    s.instruments[kind].rect = { left, top, width, height };
  };
  on('meters', 1, 2, 30, 60);
  on('loudness', 33, 2, 32, 60);
  on('rta', 67, 2, 32, 30);
  on('space', 67, 34, 32, 28);
  on('timeline', 1, 64, 98, 34);
  return JSON.stringify(s);
}

/** Runs in the page: calls the page 30 times a second inside animation frames, cycling `calls`. */
function startCalls({ calls, rate }) {
  const stats = { ms: [], count: 0, refused: 0 };
  window.__overlayHostStats = stats;
  let next = 0;
  let last = -Infinity;
  let k = 0;
  function tick(now) {
    if (now - last >= 1000 / rate - 1) {
      last = now;
      const args = calls[next];
      next = (next + 1) % calls.length;
      // Every lap moves the live frame on, so nothing repeats.
      args[2] = Object.assign({}, args[2], { seconds: args[2].seconds + k / rate });
      k += 1;
      const t0 = performance.now();
      const ok = window.kirvoDisplayExternalOverlay.apply(null, args);
      stats.ms.push(performance.now() - t0);
      stats.count += 1;
      if (ok !== true) stats.refused += 1;
    }
    window.requestAnimationFrame(tick);
  }
  window.requestAnimationFrame(tick);
}

module.exports = {
  'overlay-host': {
    path: '/overlay-host.html',
    ready: () => typeof window.kirvoDisplayExternalOverlay === 'function',
    drawn: () => (window.__overlayHostStats ? window.__overlayHostStats.count : 0),
    rows: () => [{ label: 'overlay host 30 calls/s', query: '' }],
    async prepare(page) {
      const doc = await page.evaluate(sceneDocument);
      const calls = F.callSequence(PREPARED, CALLS_PER_SECOND).map((named, i) => {
        const all = Object.assign({ sceneID: F.SOURCE + ':1', sourceEpoch: F.EPOCH, document: i === 0 ? doc : null }, named);
        return F.callArgs(all);
      });
      await page.evaluate(startCalls, { calls, rate: CALLS_PER_SECOND });
      await page.waitForFunction((n) => window.__overlayHostStats.count > n, CALLS_PER_SECOND, { timeout: 20000 });
      const on = await page.evaluate(() => {
        const s = KM.overlayHost.controller.getScene();
        return Object.keys(s.instruments).filter((k) => s.instruments[k].enabled).length;
      });
      await page.evaluate(() => { window.__overlayHostStats.ms.length = 0; });
      return `${on} layers`;
    },
    async finish(page) {
      const r = await page.evaluate(() => {
        const s = window.__overlayHostStats;
        const c = document.getElementById('overlay-stage');
        const ms = s.ms.slice().sort((a, b) => a - b);
        const q = (p) => ms[Math.min(ms.length - 1, Math.floor(p * ms.length))];
        return { n: ms.length, p50: q(0.5), p95: q(0.95), max: ms[ms.length - 1], refused: s.refused, backing: c.width + 'x' + c.height };
      });
      const f = (v) => (Number.isFinite(v) ? v.toFixed(2) : '-');
      return `calls ${r.n}: p50 ${f(r.p50)} ms p95 ${f(r.p95)} ms max ${f(r.max)} ms, ${r.refused} false, backing ${r.backing}`;
    }
  }
};
