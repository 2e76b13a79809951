'use strict';
// bench:frames scenario "overlay-panels": the overlay audio-layer renderer drawing, every animation
// frame at 1920 × 1080, a full-width 24-hour Timeline layer (top half, both companions, over an
// injected day) and an eight-column Bridge layer (bottom half, room sources of two channels that
// the fake application host serves). The note gives both layers' status and the owned pixels.
const { installAppHost } = require('../tests/helpers/fake-app-host.js');
const { injectDay, roomPacket, serveRoomSources } = require('./live-fixtures.js');

const ROWS = 8;

/** Runs in the page after the day and the sources: the renderer drawn every frame. */
function start({ uids }) {
  const M = window.KirvoOverlayInstruments;
  if (!M || !KM.overlayTimelinePanels || !KM.overlayBridgePanels) return { error: 'no overlay layers or panels on this page' };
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
    window.requestAnimationFrame(draw);
  };
  window.requestAnimationFrame(draw);
  return problems.length ? { error: 'layer problems: ' + JSON.stringify(problems) } : {};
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
  if (!(await page.evaluate(() => !!(window.KM && KM.live && window.__fakeApp)))) throw new Error('no live state or fake application host on this page');
  const uids = Array.from({ length: ROWS }, (_, i) => `kirvo:connect:shared|s|panel${i}`);
  await page.evaluate(injectDay);
  await page.evaluate(serveRoomSources, { bytes: roomPacket(), uids, name: 'Panel' });
  const got = await page.evaluate(start, { uids });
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
