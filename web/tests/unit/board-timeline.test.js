'use strict';
// The Timeline card without a page: settings (strict and lenient), the history offset range and
// clamps, the overview press and the divider arithmetic, and the leases a routed copy holds.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');

const SCRIPTS = ['core/live-targets.js', 'core/palette-16.js', 'ui/draw.js', 'ui/draw-vectorscope.js', 'ui/board-views.js', 'ui/board-loudness-reading.js', 'ui/board-timeline.js', 'ui/board-timeline-detail.js'];

function load() {
  return loadScripts(SCRIPTS);
}

test('settings: strict edits refuse, lenient reading falls back on the defaults as a whole', () => {
  const w = load();
  const def = w.KM.boardViews.get('timeline');
  const card = { kind: 'timeline', sourceId: 'own', settings: { ...def.defaults } };
  const bad = [{ window: 3 }, { top: 7 }, { bottom: -20 }, { top: -40, bottom: -41 }, { fillOpacity: 1.2 }, { distributionWidth: 0.5 },
    { historyHeight: 0.04 }, { zoneFrom3: -36 }, { zoneColour2: 'Pink' }, { tcAxis: 'session' }, { tpColour: 'red' }];
  for (const patch of bad) assert.throws(() => def.validateSettings(card, patch), /^RangeError: Invalid Timeline scale or fill opacity$/, JSON.stringify(patch));
  for (const patch of [{ window: 1 / 6 }, { window: 1440, top: 6, bottom: -90 }, { distributionWidth: 0.15 }, { zoneFrom2: -40 }]) def.validateSettings(card, patch);
  const shown = def.displaySettings({ settings: { window: 30, fillOpacity: 2 } });
  assert.equal(shown.window, 1);
  assert.equal(shown.fillOpacity, 0.78);
  assert.equal(def.displaySettings({ settings: { window: 30 } }).window, 30);
});

test('offset range: the window fits in what is held, the viewport gives its own bounds', () => {
  const TL = load().KM.boardTimeline;
  const cases = [
    // available s, window min, viewport, range
    [0, 1, null, [0, 0]],
    [59, 1, null, [0, 0]],
    [3600, 1, null, [0, 3540]],
    [3600, 1 / 6, null, [0, 3590]],
    [100.7, 0.5, null, [0, 70]],
    [5000, 1, { minOffset: -12, maxOffset: 400 }, [-12, 400]]
  ];
  for (const [available, minutes, vp, range] of cases) {
    const r = TL.offsetRange(available, minutes, vp);
    assert.deepEqual([r.min, r.max], range, `${available} s, ${minutes} min`);
  }
  const range = { min: 0, max: 3540 };
  assert.deepEqual([-5, 12.4, 12.6, 99999, NaN].map((v) => TL.clampOffset(v, range)), [0, 12, 13, 3540, 0]);
});

test('an overview press: the ends select the oldest and the newest window', () => {
  const TL = load().KM.boardTimeline;
  // A 600 px strip at x = 100: its plot runs from 144 to 144 + 544.
  assert.equal(TL.overviewFraction(100 + 20, 100, 600), 0);
  assert.equal(TL.overviewFraction(100 + 44 + 272, 100, 600), 0.5);
  assert.equal(TL.overviewFraction(100 + 600, 100, 600), 1);
  const range = TL.offsetRange(3600, 1, null);
  assert.equal(TL.clampOffset(TL.overviewOffset(0, 3600, 60, null), range), 3540);
  assert.equal(TL.clampOffset(TL.overviewOffset(1, 3600, 60, null), range), 0);
  assert.equal(TL.overviewOffset(0.5, 3600, 60, null), 1770);
  const vp = { liveStart: 900, start: 0, total: 1000, minOffset: -10, maxOffset: 950 };
  assert.equal(TL.overviewOffset(0.25, 1000, 60, vp), 900 - (250 - 30));
});

test('divider: dragging right narrows the panel, arrows step by 0.01 within 0.15..0.45', () => {
  const TL = load().KM.boardTimeline;
  assert.equal(TL.dividerWidth(0.24, 100, 1000), 0.15);
  assert.ok(Math.abs(TL.dividerWidth(0.24, 40, 1000) - 0.2) < 1e-12);
  assert.ok(Math.abs(TL.dividerWidth(0.24, -60, 1000) - 0.3) < 1e-12);
  assert.equal(TL.dividerWidth(0.24, -900, 1000), 0.45);
  assert.deepEqual([TL.dividerKey(0.24, 'ArrowLeft'), TL.dividerKey(0.24, 'ArrowRight'), TL.dividerKey(0.45, 'ArrowLeft'), TL.dividerKey(0.15, 'ArrowRight'), TL.dividerKey(0.24, 'ArrowUp')],
    [0.25, 0.23, 0.45, 0.15, null]);
});

/** A fake engine that counts the leases open per name and gives a ready page of session "7". */
function fakeRoom(session = '7') {
  const open = {};
  const ring = { capacity: 86400, first: 0, end: 120, sMax: new Float64Array(86400).fill(-20), mMax: new Float64Array(86400).fill(-19), gap: new Uint8Array(86400), marks: new Uint8Array(86400), host: [], clock: [] };
  const lease = (name, latest) => {
    open[name] = (open[name] || 0) + 1;
    return { get latest() { return latest; }, release() { open[name] -= 1; } };
  };
  return {
    open,
    audio: {
      rerovevSourcePicker: true,
      isRerovevPcmSource: (uid) => uid.startsWith('kirvo:connect:shared|'),
      isLanPcmSource: () => false,
      openRerovevLoudness: () => lease('loudness', { sourceId: 'mix', generation: 1, sessionSerial: '7', m: -20, s: -21 }),
      openRerovevTimeline: (uid, rate) => lease(rate === 10 ? 'timeline10' : 'timeline1', { ring, total: 120, generation: 1, session, ready: true, playing: true, readout: null }),
      openRerovevDistribution: () => lease('distribution', null)
    }
  };
}

test('a routed copy holds its 10 Hz and distribution leases only while wanted', () => {
  const w = load();
  const room = fakeRoom();
  w.KM.audio = room.audio;
  const def = w.KM.boardViews.get('timeline');
  const card = { id: 'c', kind: 'timeline', enabled: true, base: false, copy: true, sourceId: 'kirvo:connect:shared|s|mix', settings: { ...def.defaults, window: 5 } };
  const own = {};
  def.draw({}, card, own, {});
  assert.deepEqual({ ...room.open }, { loudness: 1, timeline1: 1, timeline10: 1, distribution: 1 });
  def.draw({}, { ...card, settings: { ...card.settings, window: 30 } }, own, {});
  assert.equal(room.open.timeline10, 0);
  def.draw({}, { ...card, settings: { ...card.settings, window: 30, distributionPanel: false } }, own, {});
  assert.deepEqual({ ...room.open }, { loudness: 1, timeline1: 1, timeline10: 0, distribution: 0 });
  def.hide(own);
  assert.deepEqual({ ...room.open }, { loudness: 0, timeline1: 0, timeline10: 0, distribution: 0 });
});

test('a routed page of another session is no history: "Source history unavailable"', () => {
  const w = load();
  const room = fakeRoom('8');
  w.KM.audio = room.audio;
  const messages = [];
  w.KM.boardViews.paintWaiting = (canvas, text) => messages.push(text);
  const def = w.KM.boardViews.get('timeline');
  const card = { id: 'c', kind: 'timeline', enabled: true, base: false, copy: true, sourceId: 'kirvo:connect:shared|s|mix', settings: { ...def.defaults } };
  assert.equal(def.draw({}, card, {}, {}), null);
  assert.deepEqual(messages, ['Source history unavailable']);
});

test('a routed Master detail reads its viewport and every section page by page, all checked', async () => {
  const w = load();
  const uid = 'kirvo:connect:shared|m|main';
  const record = { sourceId: 'main', generation: 1, sessionSerial: '7', resetAuthorityEpoch: '3' };
  const pages = [];
  let revisions = ['r1', 'r1', 'r1'];
  const section = { base: 'seg-1', generation: '4', sampleRate: 48000, first: 100, rows: 2500, archived: true };
  w.KM.audio = {
    readRerovevArchiveViewport: async () => ({ complete: true, sections: [section] }),
    readRerovevArchivedTimeline: async (u, m, base, after, count) => {
      const start = after === null ? section.first : after + 1;
      pages.push([after, count]);
      return { generation: '4', sampleRate: 48000, cursorEvicted: false, revision: revisions[pages.length - 1], rows: Array.from({ length: count }, (_, k) => ({ index: start + k })) };
    }
  };
  // The detail's delay runs on timers the test fires itself; the reads answer in microtasks.
  const timers = [];
  Object.assign(w, { setTimeout: (fn, ms) => timers.push({ fn, ms }), clearTimeout: () => {} });
  const D = w.KM.boardTimelineDetail;
  const run = async () => {
    const own = { leases: { loudness: { uid, lease: { latest: record } } } };
    const L = { measurement: record, routedTen: null };
    const settings = { window: 1, tcAxis: 'absolute' };
    const cb = D.callback(own, { routed: true, uid }, L, settings, 30);
    const vp = { first: 100, anchor: 160, start: 0, end: 1000, dawTime: true };
    assert.equal(cb(vp), null, 'the one-second view until the detail is loaded');
    assert.deepEqual(timers.map((t) => t.ms), [80], 'read 80 ms after the new view');
    timers.shift().fn();
    await new Promise(setImmediate);
    return cb(vp);
  };
  const model = await run();
  assert.deepEqual(pages, [[null, 1024], [1123, 1024], [2147, 452]]);
  assert.equal(model.sections[0].rows.length, 2500);
  pages.length = 0;
  revisions = ['r1', 'r2', 'r1'];
  assert.equal(await run(), null, 'a page of another revision keeps the one-second view');
  const ok = { generation: '4', sampleRate: 48000, cursorEvicted: false, revision: 'r', rows: [{ index: 5 }, { index: 6 }] };
  const cases = [[ok, true], [{ ...ok, cursorEvicted: true }, false], [{ ...ok, generation: '5' }, false], [{ ...ok, sampleRate: 44100 }, false], [{ ...ok, rows: [{ index: 6 }, { index: 7 }] }, false], [{ ...ok, rows: [{ index: 5 }] }, false]];
  for (const [page, good] of cases) assert.equal(D.checkPage(page, section, 5, 2, null), good, JSON.stringify(page));
});
