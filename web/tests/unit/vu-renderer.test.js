'use strict';
// The VU dial renderer without a page: the dial mapping in 32-bit float steps, the memoised
// mandatory-mark fit, the cell plan that never hides a channel, the minimum geometry, and what a
// render writes on a recording context.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');
const { fakeContext, canvasOf } = require('../helpers/fake-context.js');

const sandbox = loadScripts(['ui/theme-tokens.js', 'ui/vu-renderer.js']);
const R = sandbox.KirvoVuRenderer;

const THEME = {
  ink: '#eeeeee', muted: '#999999', line: '#444444', 'line-strong': '#666666', recess: '#111111',
  pass: '#00aa00', warn: '#aaaa00', fail: '#aa0000', glass: '#000000'
};

function helper() {
  return {
    prep: (canvas) => ({ c: canvas.getContext('2d'), W: canvas.clientWidth, H: canvas.clientHeight }),
    font: (px, w) => (w || 500) + ' ' + px + 'px sans',
    mono: (px, w) => (w || 500) + ' ' + px + 'px mono',
    alpha: (colour, a) => colour + '@' + a
  };
}

// A recording context whose text metrics include glyph ink, as a browser's do.
function inkContext() {
  const c = fakeContext();
  c.measureText = (t) => ({ width: 6.6 * String(t).length, actualBoundingBoxAscent: 8, actualBoundingBoxDescent: 2 });
  return c;
}

function snapshot(labels, more = {}) {
  const n = labels.length;
  return {
    ok: true,
    settings: { referenceDb: -20, restThresholdDb: -60, channels: 'all', face: 'dark', needleColour: 'cream', ...(more.settings || {}) },
    state: { available: true, unavailableReason: null },
    channels: {
      labels,
      dbfs: Float64Array.from(more.dbfs || labels.map(() => -20)),
      relativeVu: Float64Array.from(more.rel || labels.map(() => 0)),
      led: new Uint8Array(n),
      parked: new Uint8Array(more.parked || n),
      available: Uint8Array.from(labels.map(() => 1))
    }
  };
}

const texts = (c) => c.calls.filter((k) => k.op === 'fillText').map((k) => k.args[0]);

test('the dial maps −20..+3 VU onto 222°..318° in 32-bit float steps', () => {
  const cases = [[-20, 222], [3, 318], [-40, 222], [12, 318], [NaN, 222], [Infinity, 222], [-Infinity, 222]];
  for (const [vu, deg] of cases) assert.equal(R.dialAngle(vu), deg, String(vu));
  for (const vu of [-10, -3, 0, 1.5]) {
    const a = R.dialAngle(vu);
    assert.equal(a, Math.fround(a), 'a 32-bit value at ' + vu);
    assert.ok(a > 222 && a < 318);
  }
  // The 1.35 power puts 0 VU well past the middle of the sweep.
  const f = Math.fround;
  const p = f(Math.pow(f(f(20) / f(23)), f(1.35)));
  assert.equal(R.dialAngle(0), f(270 + f(f(p * 96) - 48)));
  assert.ok(R.dialAngle(0) > 300);
});

test('readings and the footer carry their sign, one decimal and the reference', () => {
  assert.equal(R.relativeText(0, -18), '+0.0 VU');
  assert.equal(R.relativeText(0.26, -17.7), '+0.3 VU');
  assert.equal(R.relativeText(-3.04, -21), '\u22123.0 VU');
  assert.equal(R.relativeText(-124, -143), '\u2014');
  assert.equal(R.referenceText(-18), '0 VU = \u221218 dBFS');
  assert.equal(R.referenceText(-18.5), '0 VU = \u221218.5 dBFS');
});

test('the mandatory-mark fit refuses small sides and is measured once per side and font', () => {
  const r = R.create({ draw: helper() });
  const c = inkContext();
  let measured = 0;
  const measure = c.measureText;
  c.measureText = (t) => { measured += 1; return measure(t); };
  const small = r.planCells(c, 60, 100, 1);
  assert.equal(small.shown, 0);
  const first = r.planCells(c, 300, 240, 2);
  assert.equal(first.shown, 2);
  const after = measured;
  r.planCells(c, 300, 240, 2);
  assert.equal(measured, after, 'a second plan measures nothing again');
  r.reset();
  r.planCells(c, 300, 240, 2);
  assert.ok(measured > after);
});

test('the cell plan shows every channel, else nothing; among full plans the larger side wins', () => {
  const r = R.create({ draw: helper() });
  const c = inkContext();
  const cases = [
    // [W, H, n, columns, rows, shown]
    [400, 240, 2, 2, 1, 2],
    [240, 460, 2, 1, 2, 2],
    [400, 240, 12, 4, 2, 8],
    [1000, 600, 12, 4, 3, 12]
  ];
  for (const [W, H, n, cols, rows, shown] of cases) {
    const p = r.planCells(c, W, H, n);
    assert.deepEqual([p.columns, p.rows, p.shown], [cols, rows, shown], `${W}x${H} n=${n}`);
    assert.ok(p.cellW >= 80 && p.cellH >= 80);
  }
});

test('twelve channels in a small canvas read "Need more room" and draw no dial', () => {
  const r = R.create({ draw: helper() });
  const c = inkContext();
  const labels = ['L', 'R', 'C', 'LFE', 'Ls', 'Rs', 'Lrs', 'Rrs', 'Ltf', 'Rtf', 'Ltr', 'Rtr'];
  const out = r.render(canvasOf(c, 400, 240), snapshot(labels), THEME);
  assert.equal(out.ok, false);
  assert.equal(out.reason, 'presentation-does-not-fit');
  assert.deepEqual(texts(c), ['Need more room']);
  assert.equal(r.layout.elements.filter((e) => e.kind === 'needle').length, 0);
});

test('a render draws each dial in order and states the reference', () => {
  const r = R.create({ draw: helper() });
  const c = inkContext();
  const snap = snapshot(['L', 'R'], { settings: { referenceDb: -18, face: 'cream', needleColour: 'cream' }, dbfs: [-18, -18] });
  const out = r.render(canvasOf(c, 400, 240), snap, THEME);
  assert.equal(out.ok, true);
  assert.deepEqual([out.columns, out.rows, out.shown], [2, 1, 2]);
  const t = texts(c);
  assert.equal(t.filter((x) => x === '+0.0 VU').length, 2);
  assert.ok(t.includes('0 VU = \u221218 dBFS'));
  assert.ok(t.includes('L') && t.includes('R') && t.includes('0') && t.includes('+3'));
  // The cream face is filled, and the pale needle gets its ink outline before the needle itself.
  assert.ok(c.calls.some((k) => k.op === 'fill' && k.fill === '#F1E6C8'));
  const strokes = c.calls.filter((k) => k.op === 'stroke').map((k) => [k.stroke, k.width]);
  const outline = strokes.findIndex(([s, w]) => s === '#3A2E14' && w === 2.2);
  const needle = strokes.findIndex(([s, w]) => s === '#E8DEC3' && w === 1.2);
  assert.ok(outline >= 0 && needle > outline);
  const red = strokes.findIndex(([s]) => s === '#D6453C');
  assert.ok(red >= 0 && red < outline, 'the red zone lies under the needle');
});

test('a dark face draws no outline; a parked needle is muted and reads at rest', () => {
  const r = R.create({ draw: helper() });
  const c = inkContext();
  const snap = snapshot(['L'], { dbfs: [-144], rel: [-124], parked: [1] });
  r.render(canvasOf(c, 300, 240), snap, THEME);
  const strokes = c.calls.filter((k) => k.op === 'stroke');
  assert.equal(strokes.filter((k) => k.width === 2.2).length, 0);
  assert.ok(strokes.some((k) => k.stroke === '#999999@0.5' && k.width === 1.2));
  assert.ok(texts(c).includes('\u2014'));
});

test('waiting, refusals, bad themes and disposal', () => {
  const r = R.create({ draw: helper() });
  let c = inkContext();
  assert.equal(r.render(canvasOf(c, 300, 200), null, THEME).reason, 'waiting-for-signal');
  assert.deepEqual(texts(c), ['Waiting for signal']);
  c = inkContext();
  assert.equal(r.render(canvasOf(c, 300, 200), { ok: false, reason: 'packet: labels' }, THEME).reason, 'packet: labels');
  assert.deepEqual(texts(c), ['packet: labels']);
  c = inkContext();
  const { glass, ...noGlass } = THEME;
  assert.equal(r.render(canvasOf(c, 300, 200), snapshot(['L']), noGlass).reason, 'vu-renderer missing tokens: glass');
  assert.equal(r.render(canvasOf(c, 300, 200), snapshot(['L']), { ...THEME, ink: 'bogus' }).reason, 'vu-renderer invalid colours: ink');
  assert.equal(c.calls.length, 0, 'nothing is painted with a bad theme');
  r.dispose();
  assert.equal(r.render(canvasOf(c, 300, 200), snapshot(['L']), THEME).reason, 'disposed');
  assert.throws(() => R.create({ draw: { prep() {} } }), /draw helper with prep\/font\/mono\/alpha required/);
});

test('minimum geometry: a known grid for a roster, provisional without metrics or roster', () => {
  const r = R.create({ draw: helper() });
  assert.equal(r.minimumGeometry({ labels: ['L'] }, {}).missing[0], 'canvas-text-metrics');
  assert.equal(r.minimumGeometry({ labels: ['L'] }, { c: fakeContext() }).missing[0], 'actual-glyph-metrics');
  assert.equal(r.minimumGeometry({ labels: [] }, { c: inkContext() }).missing[0], 'normal-draw-channel-roster');
  const two = r.minimumGeometry({ labels: ['L', 'R'] }, { c: inkContext() });
  assert.equal(two.status, 'known');
  assert.ok(two.baseMinPx.w >= 200 && two.baseMinPx.h >= 160);
  const twelve = r.minimumGeometry({ labels: Array.from({ length: 12 }, (_, i) => 'C' + i) }, { c: inkContext() });
  const g = twelve.grid;
  assert.equal(g.columns * g.rows >= 12, true);
  // The minimum it asks for is a canvas in which the plan shows every channel.
  const plan = r.planCells(inkContext(), twelve.baseMinPx.w, twelve.baseMinPx.h, 12);
  assert.equal(plan.shown, 12);
});
