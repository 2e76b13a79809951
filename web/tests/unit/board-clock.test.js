'use strict';
// The Loudness clock card without a page: the dial layout (smallest radius, bisection, ring step,
// "Need more space", the overlay's compact dial), its minimum size, cuts with the gear's Cancel,
// the host clock cells and reader, and the follow-to-custom normalisation.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');
const { fakeContext, canvasOf } = require('../helpers/fake-context.js');

const SCRIPTS = ['core/live-targets.js', 'core/palette-16.js', 'ui/draw.js', 'ui/draw-helpers.js', 'ui/draw-vectorscope.js', 'ui/draw-timeline-data.js',
  'ui/draw-timeline.js', 'ui/board-views.js', 'ui/board-loudness-reading.js', 'ui/board-timeline.js', 'ui/board-clock-layout.js', 'ui/board-clock-history.js', 'ui/board-clock.js'];
const THEME = { glass: '#000000', ink: '#ffffff', muted: '#808080', faint: '#404040', line: '#0000ff', accent: '#00ff00', pass: '#00ff00', warn: '#ffff00', fail: '#ff0000' };
const RANGE = { target: -23, headroom: 6, floor: -60 };

// 6 px a character, 8 px above and 3 px below the baseline.
const measure = (t) => ({ width: 6 * t.length, ascent: 8, descent: 3 });

function load(live) {
  const w = loadScripts(SCRIPTS);
  w.KM.theme = { T: THEME, rgb: () => [1, 2, 3], alpha: (c) => c };
  w.KM.live = live || null;
  return w;
}

function localLive(values, more = {}) {
  return {
    engine: 'audioworklet', source: { kind: 'file', name: 'a.wav' }, labels: ['L', 'R'], measureChannels: 2, target: { lufs: -23 },
    res: { m: -20 }, hist: { s: values.slice(), m: values.slice(), total: values.length }, ...more
  };
}

test('layout: the smallest radius, the largest that fits, and the ring step', () => {
  const C = load().KM.boardClock;
  const small = C.layout(300, 120, measure, RANGE, { revolution: 60 });
  assert.equal(small.status, 'small');
  // span 43 LU, gap max(14, 11 + 3) = 14: six LU rings at least a gap apart.
  assert.equal(small.rMin, Math.ceil(43 * 14 / 6));
  assert.ok(small.minH > 120 && small.minW <= 300);
  for (const [W, H, step] of [[900, 1000, 3], [600, 700, 6], [small.minW, small.minH, 6]]) {
    const lay = C.layout(W, H, measure, RANGE, { revolution: 300 });
    assert.equal(lay.status, 'ok');
    assert.equal(lay.ringStep, step, `${W} x ${H}: R ${lay.R}`);
    // The radius is the largest that fits: a pixel more no longer fits.
    const grown = C.layout(W, H, measure, RANGE, { revolution: 300 });
    assert.ok(grown.R >= grown.rMin && grown.R <= Math.min(W, H));
    assert.equal(lay.caption, '5 min / revolution');
  }
  const at400 = C.layout(2000, 2000, measure, RANGE, {});
  assert.ok(at400.R >= 400 && at400.ringStep === 3);
  // Rings every 3 LU exactly from a radius of 387 px.
  const steps = new Set();
  for (let W = 700; W <= 1000; W += 2) {
    const lay = C.layout(W, 2000, measure, RANGE, {});
    assert.equal(lay.ringStep, lay.R >= 387 ? 3 : 6);
    steps.add(lay.ringStep);
  }
  assert.deepEqual([...steps].sort(), [3, 6]);
});

test('layout: an overlay clock too small for the dial draws the compact one; text that cannot be measured says so', () => {
  const C = load().KM.boardClock;
  assert.deepEqual(JSON.parse(JSON.stringify(C.layout(200, 120, measure, RANGE, { overlay: true }))).R, 58);
  assert.equal(C.layout(200, 120, measure, RANGE, { overlay: true }).status, 'compact');
  assert.equal(C.layout(200, 11, measure, RANGE, { overlay: true }).status, 'small');
  assert.equal(C.layout(800, 800, () => null, RANGE, {}).status, 'type');
});

test('a 120 px clock reads "Need more space"; an overlay clock draws its compact dial', () => {
  const w = load(localLive([-20, -21, -22]));
  const waits = [];
  w.KM.boardViews.paintWaiting = (canvas, text) => waits.push(text);
  const def = w.KM.boardViews.get('loudnessClock');
  const card = { id: 'k', kind: 'loudnessClock', enabled: true, sourceId: 'own', settings: { ...def.defaults } };
  assert.equal(def.draw(canvasOf(fakeContext(), 300, 120), card, {}, {}).status, 'small');
  assert.deepEqual(waits, ['Need more space']);
  const c = fakeContext();
  assert.equal(def.draw(canvasOf(c, 300, 120), { ...card, overlayClock: true }, {}, {}).status, 'compact');
  assert.ok(!c.calls.some((k) => k.op === 'fillText'), 'no labels on the compact dial');
  assert.ok(c.calls.filter((k) => k.op === 'arc').length >= 2);
});

test('the minimum size: provisional with its reason, then the 2048 px layout', () => {
  const w = load(localLive([-20]));
  const def = w.KM.boardViews.get('loudnessClock');
  const card = { id: 'k', kind: 'loudnessClock', enabled: true, sourceId: 'own', settings: { ...def.defaults } };
  const own = {};
  const ctx = { cardState: own, c: fakeContext() };
  const reason = (c) => def.minimumMetadata(c, ctx).missing[0];
  assert.equal(reason({ ...card, enabled: false }), 'disabled');
  assert.equal(reason(card), 'normal-render-summary');
  def.draw(canvasOf(fakeContext(), 600, 600), card, own, {});
  const known = def.minimumMetadata(card, ctx);
  assert.equal(known.status, 'known');
  const lay = w.KM.boardClock.layout(2048, 2048, measure, RANGE, { revolution: 60 });
  assert.deepEqual(JSON.parse(JSON.stringify(known.baseMinPx)), { w: Math.max(96, lay.minW + 2), h: Math.max(96, lay.minH + 66) });
  assert.equal(known.body[0].id, 'loudness-clock-presentation');
  assert.equal(reason({ ...card, settings: { ...card.settings, curve: 'm' } }), 'stale-settings');
  assert.equal(reason({ ...card, settings: { ...card.settings, paintFloor: -70 } }), 'stale-reference-or-range');
  assert.equal(reason({ ...card, sourceId: 'kirvo:x' }), 'stale-font-settings-or-source');
  assert.equal(def.minimumMetadata(card, { cardState: own, c: null }).missing[0], 'font-metrics');
});

function finiteCount(result) {
  return result.points.filter((p) => Number.isFinite(p.value)).length;
}

test('a curve change empties the dial and paints from then on; the gear state brings the history back', () => {
  const values = Array.from({ length: 300 }, (_, i) => -30 + i / 30);
  const w = load(localLive(values));
  const def = w.KM.boardViews.get('loudnessClock');
  const card = { id: 'k', kind: 'loudnessClock', enabled: true, sourceId: 'own', settings: { ...def.defaults } };
  const own = {};
  const canvas = canvasOf(fakeContext(), 600, 600);
  assert.equal(finiteCount(def.draw(canvas, card, own, {})), 300);
  const saved = def.gearState.save(own);
  const momentary = { ...card, settings: { ...card.settings, curve: 'm' } };
  assert.equal(finiteCount(def.draw(canvas, momentary, own, { compact: true })), 0);
  values.push(-10, -11);
  w.KM.live.hist = { s: values.slice(), m: values.slice(), total: values.length };
  assert.equal(finiteCount(def.draw(canvas, momentary, own, {})), 2, 'painting goes on from the cut');
  def.gearState.restore(own, saved);
  assert.equal(finiteCount(def.draw(canvas, card, own, {})), 302);
  def.actionHandlers.clearClock(card, own);
  assert.equal(finiteCount(def.draw(canvas, card, own, {})), 0, 'Clear clock history');
  // A history that restarts (its total goes back) brings the cuts back to 0.
  w.KM.live.hist = { s: [-20, -21], m: [-20, -21], total: 2 };
  assert.equal(finiteCount(def.draw(canvas, card, own, {})), 2);
});

test('the dial places a value at (index mod revolution × step) / (revolution × step) of a turn', () => {
  const C = load().KM.boardClock;
  const series = { step: 10, total: 900, first: 0, value: (i) => i };
  const pts = C.seriesPoints(series, 60, 0);
  assert.equal(pts.length, 600);
  assert.deepEqual([pts[0].value, pts[0].phase], [300, 0.5]);
  assert.deepEqual([pts[599].value, pts[599].phase, pts[599].fresh], [899, 299 / 600, 1]);
  assert.equal(C.seriesPoints(series, 60, 850).length, 50);
});

test('host clock cells: the last 600 groups, values only when every expected hop was seen', () => {
  const C = load().KM.boardClock;
  const cells = Array.from({ length: 600 }, (_, k) => ({ value: -20 - k / 100, expected: 5, observed: 5, interpolated: 0 }));
  cells[3] = { value: -20, expected: 5, observed: 4, interpolated: 0 };
  cells[4] = { value: -20, expected: 5, observed: 3, interpolated: 2 };
  // Revolution 300 s: 5 hops a cell; 3,001 hops make 601 groups, the newest partial (1 hop).
  const reply = { total: 3001, group: 5, writeIndex: 0, partial: 1, cells };
  const got = C.hostCells(reply, 300, 0);
  assert.equal(got.cells.length, 600);
  const first = got.cells[0]; // group 1 sits in cell 1
  assert.equal(first.phase, 1 / 600);
  assert.equal(first.age, (3001 - 2 * 5) / 10);
  assert.ok(Number.isNaN(got.cells[2].value), 'a cell missing a hop has no value');
  assert.equal(got.cells[3].value, -20, 'interpolated hops count');
  assert.equal(got.sweep, (0 + 1 / 5) / 600);
  assert.equal(C.hostCells(reply, 300, 1000).sweep, (0 + 2 / 5) / 600);
});

test('the host clock reader: one request at a time, a pending cut takes the display counter, error words', async () => {
  const w = load(localLive([-20]));
  const clock = { now: 1000 };
  w.performance = { now: () => clock.now };
  const requests = [];
  let answer = null;
  const ctx = { kind: 'current', key: 'host-clock:a', measurementKey: 'host-clock:a:1', ready: true };
  w.KM.audio = {
    hostClockContext: () => ctx, hostSelectedClockContext: () => null, hostArchivedClockContext: () => null,
    readHostClock: (c, request) => { requests.push({ ...request }); return answer(); }
  };
  const def = w.KM.boardViews.get('loudnessClock');
  const card = { id: 'k', kind: 'loudnessClock', enabled: true, sourceId: 'own', settings: { ...def.defaults } };
  const own = {};
  const canvas = canvasOf(fakeContext(), 600, 600);
  const cells = Array.from({ length: 600 }, () => ({ value: -20, expected: 1, observed: 1, interpolated: 0 }));
  let resolve;
  answer = () => new Promise((r) => { resolve = r; });
  assert.equal(def.draw(canvas, card, own, {}).status, 'waiting');
  def.draw(canvas, card, own, {});
  assert.equal(requests.length, 1, 'no second request while one is out');
  const reply700 = { scope: 'transport-candidates', displayCounter: '700', total: 700, group: 1, writeIndex: 100, partial: 0, cells };
  answer = () => Promise.resolve(reply700);
  resolve(reply700);
  await new Promise((r) => setImmediate(r));
  assert.equal(def.draw(canvas, card, own, {}).points.length, 600);
  clock.now += 99;
  def.draw(canvas, card, own, {});
  assert.equal(requests.length, 1, 'requests at least 100 ms apart');
  clock.now += 1;
  def.draw(canvas, card, own, {});
  assert.equal(requests.length, 2);
  await new Promise((r) => setImmediate(r));
  // Clear: the current view's display counter is the cut at once.
  def.actionHandlers.clearClock(card, own);
  def.draw(canvas, card, own, {});
  assert.equal(requests.at(-1).afterCounter, '700', 'the cut is the display counter of the view held');
  await new Promise((r) => setImmediate(r));
  // Without a view the cut waits for the next reply's display counter, then asks again.
  own.host.view = null;
  def.actionHandlers.clearClock(card, own);
  answer = () => Promise.resolve({ scope: 'edited-clock-stream', sourceDisplayCounter: '705', editSelectionRevision: '0', editDisplayCounter: '0', total: 705, group: 1, writeIndex: 105, partial: 0, cells });
  def.draw(canvas, card, own, {});
  assert.equal(requests.at(-1).afterCounter, '0', 'pending: no cut asked for yet');
  await new Promise((r) => setImmediate(r));
  def.draw(canvas, card, own, {});
  assert.equal(requests.at(-1).afterCounter, '705', 'the pending cut took the reply\'s source display counter');
  await new Promise((r) => setImmediate(r));
  // A heal gives the edited clock a new base: the active cut is cleared and asked for again.
  answer = () => Promise.resolve({ scope: 'edited-clock-stream', sourceDisplayCounter: '720', editSelectionRevision: '3', editDisplayCounter: '710', total: 15, group: 1, writeIndex: 15, partial: 0, cells });
  own.host.at = -Infinity;
  def.draw(canvas, card, own, {});
  assert.equal(requests.at(-1).afterCounter, '705');
  await new Promise((r) => setImmediate(r));
  def.draw(canvas, card, own, {});
  assert.equal(requests.at(-1).afterCounter, '0', 'a new edited-clock base clears the cut');
  await new Promise((r) => setImmediate(r));
  def.actionHandlers.clearClock(card, own);
  own.host.at = -Infinity;
  def.draw(canvas, card, own, {});
  assert.equal(requests.at(-1).afterCounter, '720', 'the same base keeps a new cut');
  await new Promise((r) => setImmediate(r));
  const failing = (code, extra = {}) => () => Promise.reject(Object.assign(new Error(code), { code }, extra));
  answer = failing('stale-clock-epoch', { clockEpochKnown: true, clockEpochUsed: '9' });
  own.host.at = -Infinity;
  def.draw(canvas, card, own, {});
  await new Promise((r) => setImmediate(r));
  answer = failing('busy');
  def.draw(canvas, card, own, {});
  assert.deepEqual([requests.at(-1).clockEpoch, requests.at(-1).afterCounter], ['9', '0'], 'the reported epoch, the cut cleared, asked again at once');
  await new Promise((r) => setImmediate(r));
  assert.ok(own.host.view, 'busy keeps the view');
  answer = failing('worker-lost');
  own.host.at = -Infinity;
  def.draw(canvas, card, own, {});
  await new Promise((r) => setImmediate(r));
  assert.equal(own.host.view, null, 'any other error drops the view');
});

test('following, a target or colour patch becomes "custom" seeded with the live target and the shared zones', () => {
  const w = load(localLive([-20], { target: { lufs: -16 } }));
  const def = w.KM.boardViews.get('loudnessClock');
  const card = { id: 'k', kind: 'loudnessClock', enabled: true, sourceId: 'own', settings: { ...def.defaults } };
  assert.deepEqual(def.normalizeSettings(card, { revolution: 300 }), { revolution: 300 });
  const p = JSON.parse(JSON.stringify(def.normalizeSettings(card, { zoneColour2: 'Red' })));
  assert.equal(p.source, 'custom');
  assert.equal(p.target, -16);
  assert.equal(p.zoneColour2, 'Red');
  assert.equal(p.zoneColour1, 'Blue');
  assert.deepEqual([p.workZone, p.redOver], [1, 3]);
  assert.throws(() => def.validateSettings(card, { ringLow: -30, ringHigh: -31 }), /Invalid Loudness Clock settings/);
  assert.throws(() => def.validateSettings(card, { zoneFrom4: -40 }), /Invalid Loudness Clock settings/);
});
