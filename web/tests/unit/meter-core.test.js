'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');
const { sineSegments, noise, feed } = require('../helpers/signals.js');

const K = loadScripts(['core/meter-core.js']).KirvoMeterCore;
const FS = 48000;

function within(actual, expected, tol, what) {
  assert.ok(Math.abs(actual - expected) <= tol, `${what}: ${actual} is not within ${tol} of ${expected}`);
}

test('EBU Tech 3341 cases 1 to 6 read -23.0 LUFS integrated within 0.1 LU', () => {
  const cases = [
    { name: 'case 1', ch: 2, segs: [{ seconds: 20, dbfs: -23 }], expect: -23 },
    { name: 'case 2', ch: 2, segs: [{ seconds: 20, dbfs: -33 }], expect: -33 },
    { name: 'case 3', ch: 2, segs: [[10, -36], [60, -23], [10, -36]], expect: -23 },
    { name: 'case 4', ch: 2, segs: [[10, -72], [10, -36], [60, -23], [10, -36], [10, -72]], expect: -23 },
    { name: 'case 5', ch: 2, segs: [[20, -26], [20.1, -20], [20, -26]], expect: -23 },
    { name: 'case 6 (5.0)', ch: 5, segs: [{ seconds: 20, dbfs: [-28, -28, -24, -30, -30] }], expect: -23 }
  ];
  for (const c of cases) {
    const segs = c.segs.map((s) => (Array.isArray(s) ? { seconds: s[0], dbfs: s[1] } : s));
    const labels = c.ch === 5 ? ['L', 'R', 'C', 'Ls', 'Rs'] : null;
    const snap = K.MeterCore.analyze(sineSegments(FS, segs, c.ch), FS, labels && K.weightsFor(labels));
    within(snap.i, c.expect, 0.1, c.name + ' integrated');
    if (c.name === 'case 1') {
      within(snap.m, -23, 0.1, 'case 1 momentary');
      within(snap.s, -23, 0.1, 'case 1 short-term');
    }
  }
});

test('EBU Tech 3342 cases 1 to 4 give the loudness range to 0.01 LU', () => {
  const cases = [
    { levels: [-20, -30], expect: 10 },
    { levels: [-20, -15], expect: 5 },
    { levels: [-40, -20], expect: 20 },
    { levels: [-50, -35, -20, -35, -50], expect: 15 }
  ];
  for (const [k, c] of cases.entries()) {
    const segs = c.levels.map((dbfs) => ({ seconds: 20, dbfs }));
    const snap = K.MeterCore.analyze(sineSegments(FS, segs, 2), FS, null);
    within(snap.lra, c.expect, 1, `case ${k + 1} (document tolerance)`);
    within(snap.lra, c.expect, 0.01, `case ${k + 1} (exact)`);
  }
});

test('the relative gate sits at -10 LU: a quieter half between the -10 and -8 LU gates counts only for G10', () => {
  // The second half reads -32 LUFS; the whole programme's mean is about -23 LUFS, so its blocks
  // pass a gate at -33 and fall under one at -31 (or -32).
  const snap = K.MeterCore.analyze(sineSegments(FS, [{ seconds: 20, dbfs: -20.007 }, { seconds: 20, dbfs: -32.007 }], 2), FS, null, 4800);
  within(snap.i, -22.745, 0.005, 'integrated, gate -10 LU');
  within(snap.iG8, -20.03, 0.01, 'integrated, gate -8 LU');
});

test('loudness range takes the 10th and 95th percentiles of a slow ramp', () => {
  // A 1 kHz stereo sine rising 20 dB over 83 s at a constant rate r: the short-term value ending
  // at t reads the level at t less a fixed window lag, so the 801 values from 3 s on are evenly
  // spread and Tech 3342's ranks 81 and 761 fall at 11 s and 79 s (a rank off moves them 0.024 LU).
  const seconds = 83;
  const from = -40;
  const rate = 20 / seconds;
  const x = new Float32Array(seconds * FS);
  for (let i = 0; i < x.length; i++) x[i] = Math.pow(10, (from + rate * i / FS) / 20) * Math.sin(2 * Math.PI * 1000 * i / FS);
  const lag = 10 * Math.log10((1 - Math.pow(10, -3 * rate / 10)) / (3 * rate * Math.LN10 / 10));
  const snap = K.MeterCore.analyze([x, x], FS, null, 4800);
  within(snap.lraLow, from + rate * 11 + lag, 0.015, '10th percentile');
  within(snap.lraHigh, from + rate * 79 + lag, 0.015, '95th percentile');
  within(snap.lra, rate * 68, 0.015, 'range');
});

test('the same signal in blocks of 1, 128 and 4096 frames gives identical readings', () => {
  const frames = Math.round(4.5 * FS);
  const left = noise(frames, 7, 0.3);
  const right = noise(frames, 99, 0.05);
  for (let i = frames >> 1; i < frames; i++) right[i] *= 8;   // a step for the range
  const readings = [1, 128, 4096].map((block) => {
    const core = new K.MeterCore(FS, 2);
    feed(core, [left, right], block);
    return core.snapshot();
  });
  assert.ok(Number.isFinite(readings[0].lra) && Number.isFinite(readings[0].i));
  assert.deepEqual(readings[1], readings[0]);
  assert.deepEqual(readings[2], readings[0]);
});

test('default layouts and weights', () => {
  const layout = (n) => Array.from(K.defaultLayout(n));   // out of the sandbox's realm
  assert.deepEqual(layout(8), ['L', 'R', 'C', 'LFE', 'Ls', 'Rs', 'Ltm', 'Rtm']);
  assert.deepEqual(layout(17),
    ['L', 'R', 'C', 'LFE', 'LFE2', 'Lss', 'Rss', 'Lrs', 'Rrs', 'Lw', 'Rw', 'Ltf', 'Rtf', 'Ltm', 'Rtm', 'Ltr', 'Rtr']);
  assert.deepEqual(layout(3), ['Ch1', 'Ch2', 'Ch3']);
  assert.deepEqual(layout(0), []);
  assert.deepEqual(Array.from(K.weightsFor(K.defaultLayout(17))),
    [1, 1, 1, 0, 0, 1.41, 1.41, 1, 1, 1.41, 1.41, 1, 1, 1, 1, 1, 1]);
  const cases = [['Ls', 1.41], ['LS', 1], ['lfe', 0], ['LFE1', 0], ['LF', 1], ['', 1], ['Cs', 1],
    ['Ltm', 1], ['Lw', 1.41], ['Rss', 1.41], ['Ch3', 1], ['toString', 1]];
  for (const [label, weight] of cases) assert.equal(K.channelWeight(label), weight, label);

  // Unlabelled cores take the default layout's weights; weights of the wrong length are ignored.
  assert.deepEqual(Array.from(new K.MeterCore(FS, 8).weights), [1, 1, 1, 0, 1.41, 1.41, 1, 1]);
  assert.deepEqual(Array.from(new K.MeterCore(FS, 17).weights), Array.from(K.weightsFor(K.defaultLayout(17))));
  assert.deepEqual(Array.from(new K.MeterCore(FS, 2, [1, 1, 1]).weights), [1, 1]);
  assert.equal(new K.MeterCore(FS, 0).channels, 1);
});

test('K-weighting at 48 and 44.1 kHz matches the BS.1770 tables', () => {
  const table = {
    48000: [1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585,
      -1.99004745483398, 0.99007225036621],
    44100: [1.53084123005035, -2.65097999515473, 1.16907907992159, -1.66365511325602, 0.71259542807323,
      -1.98916967362980, 0.98919903578704]
  };
  for (const [fs, want] of Object.entries(table)) {
    const k = K.kWeightingCoefs(Number(fs));
    const got = [k.shelf.b0, k.shelf.b1, k.shelf.b2, k.shelf.a1, k.shelf.a2, k.hp.a1, k.hp.a2];
    got.forEach((v, i) => within(v, want[i], 1e-12, `${fs} coefficient ${i}`));
  }
});

test('a step that existed only during a hold does not raise the programme true peak', () => {
  const core = new K.MeterCore(FS, 1);
  const quiet = sineSegments(FS, [{ seconds: 0.1, dbfs: -20 }], 1, 997)[0];
  core.process([quiet], quiet.length);
  const before = core.snapshot().tpMax[0];
  core.running = false;
  core.process([new Float32Array(4800).fill(0.9)], 4800);
  core.running = true;
  core.process([quiet], quiet.length);
  const snap = core.snapshot();
  assert.equal(snap.tpMax[0], before);
  assert.ok(snap.tp[0] > 0.9, 'the interval true peak still shows the hold');
});

test('after resume the filter overshoot of a step counts for the interval, not the programme', () => {
  const core = new K.MeterCore(FS, 1);
  core.running = false;
  core.process([new Float32Array(480)], 480);
  core.running = true;
  core.process([new Float32Array(480).fill(1)], 480);
  const snap = core.snapshot();
  within(snap.tp[0], 1.1158447265625, 1e-12, 'interval true peak');
  within(snap.tpMax[0], 20 * Math.log10(1.0015869140625), 1e-9, 'programme true peak');
});

test('plain RMS epoch advances on a reset after audio, not on a second reset', () => {
  const core = new K.MeterCore(FS, 2);
  const epoch = () => core.snapshot().plainRms.epoch;
  const first = epoch();
  core.reset();
  assert.equal(epoch(), first);
  core.process([new Float32Array(128).fill(0.5), null], 128);
  core.reset();
  const second = epoch();
  assert.equal(second, String(Number(first) + 1));
  core.reset();
  assert.equal(epoch(), second);
  const rms = core.snapshot().plainRms;
  assert.equal(rms.captureEnd, '128');
  assert.equal(rms.recorded, true);
});

test('fma32 rounds once, where rounding the double sum would round twice', () => {
  const f = Math.fround;
  const cases = [
    // exact value just above the midpoint between 1 and 1 + 2^-23: the double sum lands on it
    [-(1 + 2 ** -15), f(2 ** -24 * (1 - 2 ** -15)), 1 + 2 ** -23, 1 + 2 ** -23],
    // the mirror case below the midpoint between 1 + 2^-23 and 1 + 2^-22
    [1 + 2 ** -15, f(2 ** -24 * (1 - 2 ** -15)), 1 + 2 ** -23, 1 + 2 ** -23],
    [f(0.1), f(0.3), f(-0.03), f(f(0.1) * f(0.3) + f(-0.03))]
  ];
  for (const [a, b, c, want] of cases) {
    assert.equal(K.fma32(a, b, c), want, `${a} * ${b} + ${c}`);
  }
  assert.notEqual(f(-(1 + 2 ** -15) * f(2 ** -24 * (1 - 2 ** -15)) + (1 + 2 ** -23)), 1 + 2 ** -23,
    'the first case must be one where the naive rounding fails');
});

test('a non-finite sample does not stay in the filter or the plain RMS', () => {
  for (const bad of [NaN, Infinity, -Infinity]) {
    const [left, right] = sineSegments(FS, [{ seconds: 7, dbfs: -23 }], 2);
    left[1000] = bad;
    const core = new K.MeterCore(FS, 2);
    feed(core, [left, right], 128);
    const snap = core.snapshot();
    within(snap.m, -23, 0.1, `${bad}: momentary`);
    within(snap.s, -23, 0.1, `${bad}: short-term`);
    if (Number.isNaN(bad)) within(snap.i, -23, 0.1, 'NaN: integrated');
    assert.equal(snap.plainRms.valid, true, `${bad}: plain RMS`);
    within(snap.plainRms.db, -23 - 10 * Math.log10(2), 0.05, `${bad}: plain RMS level (sine RMS)`);
  }
});
