'use strict';
// bench:frames scenario "overlay-panels": the overlay audio-layer renderer drawing, every animation
// frame at 1920 × 1080, a full-width 24-hour Timeline layer (top half, both companions, over an
// injected day) and an eight-column Bridge layer (bottom half, room sources of two channels that
// the fake application host serves). The note gives both layers' status and the owned pixels.
const { installAppHost } = require('../tests/helpers/fake-app-host.js');
const { krav } = require('../tests/helpers/krav.js');

const ROWS = 8;

/** Runs in the page: the day, the served sources, the renderer drawn every frame. */
function start({ bytes, rows }) {
  const M = window.KirvoOverlayInstruments;
  if (!M || !KM.overlayTimelinePanels || !KM.overlayBridgePanels || !window.__fakeApp) return { error: 'no overlay layers, panels or fake application host on this page' };
  const cap = 86400;
  const f = () => new Float64Array(cap);
  const long = { n: cap, cap, head: 0, total: cap, sMax: f(), mMax: f(), tp: f(), rms: f(), gap: new Uint8Array(cap), marks: new Uint8Array(cap) };
  for (let k = 0; k < cap; k++) {
    long.sMax[k] = -23 + 6 * Math.sin(k / 900);
    long.mMax[k] = long.sMax[k] + 2 * Math.sin(k / 7);
    long.tp[k] = long.sMax[k] + 12;
    long.rms[k] = long.sMax[k] - 3;
  }
  const hist = Array.from({ length: 6000 }, (_, i) => -23 + 4 * Math.sin(i / 50));
  KM.live = Object.assign({}, KM.live, {
    engine: 'audioworklet', source: { kind: 'file', name: 'day.wav' }, labels: ['L', 'R'], measureChannels: 2, sr: 48000,
    meteringClockMode: 'free-run', long, hist: { s: hist, m: hist, lv: null, flags: [], total: hist.length },
    res: Object.assign({}, KM.live.res, { m: -21, s: -22 })
  });
  const uids = Array.from({ length: rows }, (_, i) => `kirvo:connect:shared|s|panel${i}`);
  const urls = uids.map((u) => `kirvo-connect://pcm/analysis-4096.bin?uid=${encodeURIComponent(u)}`);
  const packet = Uint8Array.from(bytes);
  const view = new DataView(packet.buffer);
  let at = 1000;
  const advance = () => {
    at += 4800;
    view.setBigInt64(34, BigInt(at), true);
    view.setBigInt64(42, BigInt(at + 4096), true);
    urls.forEach((u) => __fakeApp.serve(u, packet));
  };
  advance();
  setInterval(advance, 100);
  KM.audio.listRerovevSources = () => Promise.resolve(uids.map((u, i) => ({ deviceId: u, label: `Panel ${i} \u00b7 2 ch`, channels: 2, kind: 'rerovev' })));
  const problems = [];
  const layers = M.normalizeInstruments({
    timeline: { enabled: true, rect: { left: 0, top: 0, width: 100, height: 50 }, settings: { window: 1440, tpCurve: true, rmsCurve: true } },
    bridge: {
      enabled: true, rect: { left: 0, top: 50, width: 100, height: 50 },
      settings: { followMain: false, selectedSource: '', sources: uids.map((uid, i) => ({ uid, label: 'Panel ' + i, clps: i % 2 === 0, scale: 'AUTO', colour: 'Theme', m01: {} })) }
    }
  }, problems);
  const r = M.create({ document, window, readLayer: (kind) => layers[kind] || null });
  r.setDemand(true);
  const size = { width: 1920, height: 1080 };
  const canvas = document.createElement('canvas');
  canvas.width = size.width;
  canvas.height = size.height;
  canvas.style.cssText = 'position:fixed;left:0;top:0;width:480px;height:270px;pointer-events:none';
  document.body.appendChild(canvas);
  const ctx = canvas.getContext('2d');
  const draw = () => {
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, size.width, size.height);
    window.__panelsReport = r.drawInstruments(ctx, size, layers, { masterOpacity: 1 });
    window.__panelsState = r.state();
    window.requestAnimationFrame(draw);
  };
  window.requestAnimationFrame(draw);
  return { problems: problems.length };
}

function note() {
  const rep = window.__panelsReport;
  const pick = (k) => rep.layers.find((l) => l.layer === k) || {};
  const t = pick('timeline');
  const b = pick('bridge');
  const live = [...document.querySelectorAll('[data-kirvo-overlay-bridge-staging] .bridge-status')].filter((e) => e.textContent === 'LIVE').length;
  return `timeline ${t.status}${t.reason ? ' ' + t.reason : ''}, bridge ${b.status}${b.reason ? ' ' + b.reason : ''} (${live} live columns), owned ${(rep.totals.ownedPixels / 1e6).toFixed(2)} Mpx`;
}

async function prepare(page) {
  const samples = Array.from({ length: 2 * 4096 }, (_, i) => 0.4 * Math.sin((2 * Math.PI * 997 * (i % 4096)) / 48000));
  const bytes = Array.from(krav({ Uint8Array, DataView }, { actualFrames: 4096, labels: ['L', 'R'], samples }));
  const got = await page.evaluate(start, { bytes, rows: ROWS });
  if (got.error) throw new Error(got.error);
  await page.waitForFunction((n) => [...document.querySelectorAll('[data-kirvo-overlay-bridge-staging] .bridge-status')].filter((e) => e.textContent === 'LIVE').length === n, ROWS, { timeout: 15000 });
  return page.evaluate(note);
}

module.exports = {
  'overlay-panels': {
    rows: () => [{ label: 'overlay-panels 24 h + 8 columns', query: '?skin=studio&theme=dark' }],
    install: installAppHost,
    prepare
  }
};
