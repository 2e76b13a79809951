'use strict';
// bench:frames scenario "board-bridge-16": a Board with one bridge card of sixteen columns, each
// routed to a room source that the fake application host serves (two channels, 4096 frames, the
// packets advanced by 4800 frames every 100 ms). Reports the reads per row per second, which the
// card keeps at ten or fewer.
const { installAppHost } = require('../tests/helpers/fake-app-host.js');
const { roomPacket, serveRoomSources } = require('./live-fixtures.js');

const ROWS = 16;
const uidOf = (i) => `kirvo:connect:shared|s|bench${i}`;
const urlOf = (i) => `kirvo-connect://pcm/analysis-4096.bin?uid=${encodeURIComponent(uidOf(i))}`;

async function prepare(page) {
  const ready = await page.evaluate(() => !!(KM.ws && KM.ws.board && KM.boardViews.get('bridge') && window.__fakeApp));
  if (!ready) throw new Error('no Board, bridge card or fake application host on this page');
  const uids = Array.from({ length: ROWS }, (_, i) => uidOf(i));
  await page.evaluate(serveRoomSources, { bytes: roomPacket(), uids, name: 'Bench' });
  const got = await page.evaluate(({ uids }) => {
    const B = KM.ws.board;
    KM.ui.setWorkspace('board', false);
    const sources = uids.map((uid, i) => ({ uid, label: 'Bench ' + i, clps: i % 2 === 0, scale: 'AUTO', colour: 'Theme', m01: {} }));
    B._model().restore({
      schema: 'kirvo-meter-board', version: 1, role: 'analyzer', shared: {}, activePreset: 'Default',
      cards: [{ id: 'b1', kind: 'bridge', base: true, enabled: true, sourceId: 'own', settings: { followMain: false, selectedSource: '', sources }, layouts: { landscape: { x: 0, y: 0, width: 1, height: 1 }, portrait: null }, z: 1 }],
      orientations: { landscape: { width: 1, height: 1 }, portrait: null }, currentOrientation: 'landscape'
    });
    B._sync();
    return {};
  }, { uids });
  if (got.error) throw new Error(got.error);
  await page.waitForFunction((n) => [...document.querySelectorAll('.bridge-status')].filter((e) => e.textContent === 'LIVE').length === n, ROWS, { timeout: 15000 });
  await page.evaluate(() => { window.__bridgeFetched0 = __fakeApp.fetched.length; window.__bridgeAt0 = performance.now(); });
  return `${ROWS} live columns`;
}

async function finish(page) {
  const r = await page.evaluate((urls) => {
    const since = window.__bridgeAt0;
    const seconds = (performance.now() - since) / 1000;
    const per = urls.map((u) => __fakeApp.fetched.filter((f) => f.url === u && f.at >= since).length / seconds);
    return { max: Math.max(...per), mean: per.reduce((a, b) => a + b, 0) / per.length };
  }, Array.from({ length: ROWS }, (_, i) => urlOf(i)));
  return `polls/row/s mean ${r.mean.toFixed(1)} max ${r.max.toFixed(1)} (limit 10)`;
}

module.exports = {
  'board-bridge-16': {
    rows: () => [{ label: 'board-bridge-16 dark', query: '?skin=studio&theme=dark' }],
    install: installAppHost,
    prepare,
    finish
  }
};
