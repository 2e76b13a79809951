'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');

const { KM } = loadScripts(['ui/storage.js', 'ui/theme.js', 'ui/draw.js', 'ui/draw-helpers.js', 'ui/draw-hero.js', 'ui/draw-panorama.js', 'ui/draw-history.js']);
const D = KM.draw;
const T = {
  ink: '#eeeeee', muted: '#999999', faint: '#555555', line: '#222222', 'line-strong': '#333333', recess: '#111111',
  accent: '#4fc7a6', pass: '#00ff00', warn: '#ffaa00', fail: '#ff0000', 'meter-ok': '#00aa00', 'meter-hot': '#aaaa00',
  'meter-over': '#aa0000', 'meter-low': '#0000aa', skin: 'bars'
};

/** A 2D context that records strokes (colour and segments), filled rectangles and texts. */
function recorder() {
  const ops = { strokes: [], rects: [], texts: [], gradients: 0 };
  let segs = [];
  let pen = null;
  const c = {
    ops, font: '', fillStyle: '', strokeStyle: '', lineWidth: 1, globalAlpha: 1, textAlign: '', textBaseline: '',
    measureText: (t) => ({ width: 6 * String(t).length }),
    setTransform() {}, clearRect() {}, closePath() {}, fill() {}, strokeRect() {}, setLineDash() {}, save() {}, restore() {}, clip() {}, rect() {}, arc() {},
    createLinearGradient() { ops.gradients += 1; return { addColorStop() {} }; },
    beginPath() { segs = []; pen = null; },
    moveTo(x, y) { pen = [x, y]; },
    lineTo(x, y) { if (pen) segs.push([pen, [x, y]]); pen = [x, y]; },
    stroke() { ops.strokes.push({ colour: this.strokeStyle, width: this.lineWidth, segs: segs.slice() }); },
    fillRect(x, y, w, h) { ops.rects.push({ x, y, w, h, fill: this.fillStyle }); },
    fillText(text, x, y) { ops.texts.push({ text: String(text), x, y, fill: this.fillStyle }); }
  };
  return c;
}

function canvas(c, w = 400, h = 300) {
  return { clientWidth: w, clientHeight: h, width: 0, height: 0, getContext: () => c };
}

function live(extra) {
  return Object.assign({ view: { scale: '9' }, target: { lufs: -23, tol: 1, ceiling: -1 }, res: {}, hist: { m: [], s: [], lv: [], total: 0 } }, extra);
}

test('history radar: each segment takes the colour of its deviation from the target', () => {
  // [short-term value, expected colour]: above +3 LU fail, above +1 warn, from −1 up pass, below ink.
  const cases = [[-19.5, T.fail], [-21.5, T.warn], [-23.9, T.pass], [-24.5, T.ink]];
  for (const [s, colour] of cases) {
    const c = recorder();
    const series = Array(20).fill(s);
    D.radar(canvas(c), live({ hist: { m: series, s: series, total: 20 } }), T);
    const drawn = c.ops.strokes.filter((st) => st.width === 2 && st.segs.length > 0);
    assert.deepEqual(drawn.map((st) => st.colour), [colour], `S ${s}`);
    assert.equal(drawn[0].segs.length, 19);
  }
});

test('history radar and distribution: waiting and unavailable texts', () => {
  const master = { rerovevMaster: { available: true, i: -23 } };
  const cases = [
    ['radar', live(), 'Waiting for signal'],
    ['radar', live(master), 'Master radar unavailable'],
    ['distribution', live(master), 'Master distribution unavailable'],
    ['distribution', live({ dist: { m: [0, 0], s: [0, 0], lo: -70, step: 0.5 } }), 'Collecting loudness since reset'],
    ['distribution', live({ programmeDistribution: { m: [0], s: [0], lo: -70, step: 0.5 } }), 'Collecting selected programme loudness'],
    ['levels', live(), 'Waiting for signal']
  ];
  for (const [name, L, text] of cases) {
    const c = recorder();
    D[name](canvas(c), L, T, 1);
    assert.ok(c.ops.texts.some((t) => t.text === text), `${name}: ${text}`);
  }
});

test('distribution: shares of each series, the top label and the integrated line in its verdict colour', () => {
  const s = new Float64Array(160);
  const m = new Float64Array(160);
  s[92] = 3; // −24 LUFS
  s[94] = 1;
  m[92] = 1;
  m[100] = 19; // momentary has its own total
  const c = recorder();
  const lay = D.distribution(canvas(c, 500, 200), live({ dist: { m, s, lo: -70, step: 0.5 }, res: { i: -20.5 } }), T);
  assert.equal(lay.top, 0.95);
  assert.ok(c.ops.texts.some((t) => t.text === '95 %'));
  const bars = c.ops.rects.filter((r) => r.fill === D.alpha(T.ink, 0.45));
  assert.equal(bars.length, 2);
  // 75 % of the short-term entries sit in one bin: its bar is 0.75 / 0.95 of the plot height.
  const tall = Math.max(...bars.map((b) => b.h));
  assert.ok(Math.abs(tall - 0.75 / 0.95 * (lay.y1 - lay.y0)) < 1e-6);
  const integrated = c.ops.strokes.find((st) => st.width === 1.5);
  assert.equal(integrated.colour, T.warn);
  assert.ok(Math.abs(integrated.segs[0][0][0] - lay.xOf(-20.5)) < 1e-9);
  const small = recorder();
  const flat = new Float64Array(160).fill(1, 80, 92); // 12 bins of 8.3 % each
  D.distribution(canvas(small, 500, 200), live({ dist: { m: new Float64Array(160), s: flat, lo: -70, step: 0.5 } }), T);
  assert.ok(small.ops.texts.some((t) => t.text === '8.3 %'), 'one decimal under 10 %');
});

test('level history: the window grows from 100 entries to the span, newest at the right', () => {
  const entry = { tpL: 0.5, tpR: 0.25, rmsL: 0.1, rmsR: 0.05, rmsAll: 0.08 };
  // [entries, minutes, expected window]
  const cases = [[40, 1, 100], [300, 1, 300], [1000, 1, 600], [1000, 10, 1000]];
  for (const [n, minutes, want] of cases) {
    const c = recorder();
    const lay = D.levels(canvas(c, 600, 200), live({ labels: ['L', 'R'], hist: { m: [], s: [], lv: Array(n).fill(entry), total: n } }), T, minutes);
    assert.equal(lay.count, want, `${n} entries, ${minutes} min`);
    const tpL = c.ops.strokes.find((st) => st.colour === T.ink && st.width === 1.5);
    const last = tpL.segs.at(-1)[1];
    assert.ok(Math.abs(last[0] - lay.x1) < 1e-9);
    assert.ok(Math.abs(last[1] - lay.yOf(20 * Math.log10(0.5))) < 1e-9);
  }
  const mono = recorder();
  D.levels(canvas(mono, 600, 200), live({ labels: ['M'], hist: { m: [], s: [], lv: [entry, entry], total: 2 } }), T, 1);
  assert.equal(mono.ops.strokes.filter((st) => st.colour === T.muted && st.width === 1.5).length, 0, 'no second channel for one');
});

test('timeline distribution: bars within the range, normalised to the larger peak share', () => {
  const s = new Float64Array(160);
  const m = new Float64Array(160);
  s[100] = 1; // −20 LUFS
  s[101] = 1;
  m[100] = 1;
  m[101] = 1; // momentary peak share 1 / 2
  s[10] = 5; // −65 LUFS: below the −45 floor
  const c = recorder();
  const lay = D.timelineDistribution(canvas(c, 100, 300), live({ dist: { m, s, lo: -70, step: 0.5 } }), T, {});
  assert.equal(lay.peak, 5 / 7, 'the short-term peak share (−65 LUFS, out of range) is the larger');
  const bars = c.ops.rects.filter((r) => r.fill === D.alpha(T.ink, 0.55));
  assert.equal(bars.length, 2);
  assert.ok(bars.every((b) => Math.abs(b.w - (1 / 7) / (5 / 7) * 84) < 1e-9));
  assert.ok(c.ops.texts.some((t) => t.text === 'DIST'));
  assert.ok(c.ops.rects.some((r) => r.fill === T.accent && Math.abs(r.y - Math.round(lay.yOf(-23))) < 1e-9));
});

test('loudness panorama: nothing under 180 × 90 px; the zone gradient is built once per canvas', () => {
  const c = recorder();
  assert.equal(D.loudPanorama(canvas(c, 179, 200), live(), T), null);
  assert.equal(D.loudPanorama(canvas(c, 300, 89), live(), T), null);
  const hist = { m: Array(50).fill(-24), s: Array(50).fill(-23), total: 50 };
  const L = live({ hist, res: { i: -23, m: -24, s: -23 } });
  const cv = canvas(c, 400, 200);
  const lay = D.loudPanorama(cv, L, T, { seconds: 30 });
  D.loudPanorama(cv, L, T, { seconds: 30 });
  assert.equal(c.ops.gradients, 1);
  assert.ok(lay.bars, 'bargraphs by default');
  assert.ok(c.ops.texts.some((t) => t.text === '\u221230 s') && c.ops.texts.some((t) => t.text === 'now'));
  L.target = { lufs: -16, tol: 1 };
  D.loudPanorama(cv, L, T, { seconds: 30 });
  assert.equal(c.ops.gradients, 2, 'a new target rebuilds it');
  assert.equal(D.loudPanorama(canvas(recorder(), 400, 200), L, T, { bars: false }).bars, null);
});

test('bars hero: true-peak ladders in 1 dB zone segments (hot −9, over −3) with the hold mark', () => {
  const c = recorder();
  const L = live({ labels: ['L', 'R'], chan: [{ tp: Math.pow(10, -2 / 20), hold: -0.5 }, { tp: Math.pow(10, -10 / 20), hold: -8 }], chanStats: [{ tp: -0.5 }, { tp: -7 }] });
  const geo = D.hero(canvas(c, 600, 400), L, T);
  const [left, right] = geo.ladders;
  const colourAt = (ladder, db) => c.ops.rects.find((r) => r.x === ladder.x && r.w === ladder.w && Math.abs(r.y - ladder.yOf(db + 1)) < 1e-9);
  assert.equal(colourAt(left, -30).fill, T['meter-ok']);
  assert.equal(colourAt(left, -9).fill, T['meter-hot']);
  assert.equal(colourAt(left, -3).fill, T['meter-over']);
  assert.equal(colourAt(left, -2), undefined, 'unlit above the value');
  assert.equal(colourAt(right, -10), undefined);
  const marks = c.ops.rects.filter((r) => r.h === 2 && (r.x === left.x || r.x === right.x));
  assert.deepEqual(marks.map((r) => r.fill), [T.fail, T.ink], 'hold marks: fail above the −1 dBTP limit');
  const maxima = c.ops.texts.filter((t) => t.text === '\u22120.5' || t.text === '\u22127.0');
  assert.deepEqual(maxima.map((t) => t.fill), [T.fail, T.ink]);
  assert.ok(c.ops.texts.some((t) => t.text === 'dBTP'));
});

test('displayLoudness: native statistics, the Master\'s clock statistics and the held display replace the engine\'s values', () => {
  const res = { i: -23, s: -22, m: -21, lra: 4, lraLow: -27, lraHigh: -23, tp: -3, plr: 20, psr: 8, seconds: 30 };
  const own = (extra) => (KM.live = Object.assign({ res: Object.assign({}, res), gateUsed: 'g10', measuring: true }, extra));
  const native = { integrated: -24.5, lraValid: true, lra: 6, lraLow: -30, lraHigh: -24 };
  KM.audio = { nativeHistoryStatistics: () => native };
  const other = { res: Object.assign({}, res), gateUsed: 'g10' };
  assert.equal(D.displayLoudness(other).i, -23, 'another live state keeps its own values');
  let got = D.displayLoudness(own());
  assert.deepEqual([got.i, got.plr, got.lra, got.lraLow, got.lraHigh, got.lraSettled], [-24.5, 21.5, 6, -30, -24, true]);
  got = D.displayLoudness(own({ gateUsed: 'g8' }));
  assert.deepEqual([got.i, got.plr, got.lra], [-23, 20, 6], 'only the G10 integrated value is replaced');
  KM.audio = {
    nativeHistoryStatistics: () => null,
    rerovevClockReadout: () => ({ i: -19, lra: 2, lraLow: -20, lraHigh: -18, lraSettled: true })
  };
  got = D.displayLoudness(own({ rerovevMaster: { available: true, clockStatistics: {} } }));
  assert.deepEqual([got.i, got.plr, got.lra, got.lraSettled], [-19, 16, 2, true]);
  got = D.displayLoudness(own({ rerovevMaster: { available: true, clockStatistics: null } }));
  assert.equal(got.i, -23, 'no clock statistics, no replacement');
  const archive = {};
  const held = { programmeArchive: archive, programmeHoldDisplay: { owner: archive, m: -30, s: -31 }, programmeTransport: { playing: true } };
  got = D.displayLoudness(own(Object.assign({ measuring: false }, held)));
  assert.deepEqual([got.m, got.s, got.psr], [-30, -31, -Infinity]);
  got = D.displayLoudness(own(Object.assign({ measuring: true }, held)));
  assert.deepEqual([got.m, got.s, got.psr], [-21, -22, 8], 'not held: the live values');
  assert.equal(KM.live.res.i, -23, 'the engine\'s results are never changed');
  delete KM.live;
  delete KM.audio;
});

test('target scale: the last minute of loudness above the bar only in a tall, wide box', () => {
  const panel = Object.assign({}, T, { skin: 'panel' });
  const L = live({ hist: { m: Array(20).fill(-24), s: Array(20).fill(-23), total: 20 } });
  // [width, height, panorama drawn]
  const cases = [[400, 160, true], [400, 110, false], [210, 160, false]];
  for (const [w, h, drawn] of cases) {
    const c = recorder();
    D.hero(canvas(c, w, h), L, panel);
    assert.equal(c.ops.texts.some((t) => t.text === '\u221260 s'), drawn, `${w} × ${h}`);
  }
});
