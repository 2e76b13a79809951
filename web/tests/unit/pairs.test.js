'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const looseAssert = require('node:assert');
const { loadScripts } = require('../helpers/load-script.js');

const sandbox = loadScripts(['core/pairs.js']);
// The page has structured cloning; the sandbox borrows node's.
sandbox.structuredClone = structuredClone;
const P = sandbox.KirvoPairs;
const HALF = 0.7071067690849304;

const plain = (v) => JSON.parse(JSON.stringify(v, (k, x) => (ArrayBuffer.isView(x) ? Array.from(x) : x)));
const same = (actual, expected, message) => assert.deepEqual(plain(actual), plain(expected), message);
const words = (text) => text.split(' ');
const tone = (n, step, gain = 0.5) => Float32Array.from({ length: n }, (_, k) => gain * Math.sin(k * step));

function window(labels, options = {}) {
  const n = options.frames || 64;
  return {
    channels: labels.map((label, i) => ({ label, samples: tone(n, 0.1 * (i + 1)), ...(options.channel ? options.channel(label, i) : {}) })),
    sampleRate: 48000,
    ...(options.input || {})
  };
}

test('the downmix matrix by role, with LFE on request and an explicit matrix', () => {
  const [lo, ro] = P.makeDownmixMatrix(words('L R C LFE Ls Rs'), { includeLFE: false });
  same(lo, [1, 0, HALF, 0, HALF, 0]);
  same(ro, [0, 1, HALF, 0, 0, HALF]);
  assert.equal(P.HALF, HALF);
  const withLfe = P.makeDownmixMatrix(words('LFE LFE1 LFE2 Lt Rt'), { includeLFE: true });
  same(withLfe, [[HALF, HALF, HALF, 0, 0], [HALF, HALF, HALF, 0, 0]]);
  same(P.makeDownmixMatrix(words('Lrs Rtm mono Lw FR')), [[0.5, 0, HALF, HALF, 0], [0, 0.5, HALF, 0, 1]]);
  const explicit = P.makeDownmixMatrix(['X', 'Y'], { matrix: [new Float32Array([1, -64]), new Float64Array([0.25, 64])] });
  same(explicit, [[1, -64], [0.25, 64]]);
});

test('the downmix matrix refuses bad labels and matrices', () => {
  const cases = [
    [['X'], undefined, 'unknown role X'],
    [['l'], undefined, 'unknown role l'],
    [[], undefined, 'labels required'],
    ['L R', undefined, 'labels required'],
    [Array.from({ length: 33 }, (_, i) => 'L' + i), undefined, 'channel count out of bounds'],
    [['L', ''], undefined, 'label invalid'],
    [['L', 'x'.repeat(33)], undefined, 'label invalid'],
    [['L', 'é'.repeat(17)], undefined, 'label invalid'],
    [['L', '\uD800'], undefined, 'label invalid'],
    [['L', 'L'], undefined, 'duplicate label'],
    [['L', 'R'], { matrix: [new Float64Array(2)] }, 'matrix must be 2xN'],
    [['L', 'R'], { matrix: [[1, 0], [0, 1]] }, 'matrix must be Float32Array/Float64Array 2xN'],
    [['L', 'R'], { matrix: [new Float64Array(2), new Float64Array(3)] }, 'matrix must be Float32Array/Float64Array 2xN'],
    [['L', 'R'], { matrix: [new Float64Array([NaN, 0]), new Float64Array(2)] }, 'matrix coefficient invalid'],
    [['L', 'R'], { matrix: [new Float64Array(2), new Float64Array([0, 64.5])] }, 'matrix coefficient invalid'],
    [['L', 'R'], JSON.parse('{"__proto__": {"includeLFE": true}}'), 'options contains forbidden key "__proto__"']
  ];
  for (const [labels, options, message] of cases) {
    assert.throws(() => P.makeDownmixMatrix(labels, options), (err) => err.name === 'RangeError' && err.message === 'KirvoPairs: ' + message, message);
  }
});

test('analyse: pairs by role, group means and the declared-but-unavailable rule', () => {
  const a714 = P.analyse(window(words('L R C LFE Lss Rss Lrs Rrs Ltf Rtf Ltr Rtr')));
  const top = a714.groups.top;
  same([top.leftIndices, top.rightIndices, top.leftCoefficients], [[8, 10], [9, 11], [0.5, 0.5]]);
  const ch = window(words('L R C LFE Lss Rss Lrs Rrs Ltf Rtf Ltr Rtr')).channels;
  assert.ok(Math.abs(top.left[5] - (ch[8].samples[5] + ch[10].samples[5]) / 2) < 1e-12);
  assert.ok(Math.abs(top.right[5] - (ch[9].samples[5] + ch[11].samples[5]) / 2) < 1e-12);
  same(a714.pairs.heights, top);
  same([a714.pairs.rear.leftLabel, a714.pairs.rear.rightLabel, a714.pairs.side.leftLabel], ['Lrs', 'Rrs', 'Lss']);
  same([a714.groups.sideRear.leftIndices, a714.groups.sideRear.rightIndices], [[4, 5], [6, 7]]);

  const a51 = P.analyse(window(words('L R C LFE Ls Rs')));
  same([a51.pairs.rear.leftLabel, a51.pairs.rear.rightLabel, a51.pairs.rear.leftIndex], ['Ls', 'Rs', 4]);
  assert.equal(a51.groups.sideRear.available, false, 'no rear channels on 5.1');
  const backs = P.analyse(window(words('L R Ls Rs Lrs Rrs'))).groups.sideRear;
  same([backs.leftIndices, backs.rightIndices], [[2, 3], [4, 5]], 'without Lss/Rss the sides are Ls/Rs');
  assert.equal(a51.pairs.centreLfe.available, true);
  assert.equal(a51.pairs.centreLfe.name, 'centre/LFE');
  assert.equal(a51.pairs.front.correlation, plain(P.pairCorrelations(window(words('L R C LFE Ls Rs')))).front.correlation);

  // A declared LFE that is unavailable is not replaced by LFE1.
  const off = (names) => ({ channel: (label) => (names.includes(label) ? { available: false } : {}) });
  const noLfe = P.analyse(window(words('L R C LFE LFE1 Ls Rs'), off(['LFE'])));
  same(noLfe.pairs.centreLfe, { name: 'centre/LFE', available: false, reason: 'missing-unavailable-or-empty' });
  assert.equal(noLfe.pairs.lfe.leftLabel, 'LFE1', 'the lfe pair takes the first available');
  const noLs = P.analyse(window(words('L R C Ls Rs Lss Rss'), off(['Ls'])));
  same(noLs.groups.side, { name: 'side', available: false, reason: 'missing-unavailable-or-empty-window' });
  assert.equal(noLs.groups.bed.available, false);
  assert.equal(noLs.pairs.side.leftLabel, 'Lss');
  same(P.analyse(window(words('Lt Rt'))).pairs.ltRt.name, 'Lt/Rt');
  assert.equal(P.analyse(window(words('Lt Rt'))).downmix.available, false, 'Lt/Rt contribute nothing');
});

test('analyse: the fold, statistics and invalid samples', () => {
  const input = window(words('L R C LFE Ls Rs'));
  input.channels[2].samples[3] = NaN;
  input.channels[3].samples[0] = Infinity;
  const a = P.analyse(input);
  const s = input.channels.map((c) => c.samples);
  const k = 7;
  assert.ok(Math.abs(a.downmix.left[k] - (s[0][k] + HALF * s[2][k] + HALF * s[4][k])) < 1e-12);
  assert.ok(Math.abs(a.downmix.right[k] - (s[1][k] + HALF * s[2][k] + HALF * s[5][k])) < 1e-12);
  assert.ok(Math.abs(a.downmix.left[3] - (s[0][3] + HALF * s[4][3])) < 1e-12, 'a non-finite sample folds as 0');
  same([a.invalidSamples, a.downmix.invalidSamples, a.pairs.centre.invalidSamples], [2, 1, 2]);
  assert.equal(a.pairs.centre.left[3], 0);
  same(a.downmix.coefficients, [[1, 0, HALF, 0, HALF, 0], [0, 1, HALF, 0, 0, HALF]]);
  same(P.downmixPlan(input), { name: 'downmix', available: true, frameCount: 64, coefficients: a.downmix.coefficients, invalidSamples: 1 });
  // The LFE is not needed without includeLFE; the centre is.
  const lfeOff = window(words('L R C LFE Ls Rs'), { channel: (l) => (l === 'LFE' ? { available: false } : {}) });
  assert.equal(P.downmixPlan(lfeOff).available, true);
  assert.equal(P.downmixPlan({ ...lfeOff, includeLFE: true }).available, false);
  const cOff = P.analyse(window(words('L R C'), { channel: (l) => (l === 'C' ? { frameCount: 10 } : {}) }));
  same([cOff.downmix.available, cOff.downmix.left.length, cOff.downmix.rmsL], [false, 0, null]);

  const sig = tone(256, 0.05);
  const anti = P.analyse({ channels: [{ label: 'L', samples: sig }, { label: 'R', samples: sig.map((x) => -x) }], sampleRate: 48000 });
  assert.equal(anti.pairs.front.correlation, -1);
  assert.ok(Math.abs(anti.pairs.front.rmsL - Math.sqrt(sig.reduce((t, x) => t + x * x, 0) / 256)) < 1e-12);
  assert.equal(anti.pairs.front.peakL, Math.max(...sig.map(Math.abs)));
  const silent = P.analyse({ channels: [{ label: 'L', samples: sig }, { label: 'R', samples: new Float32Array(256) }], sampleRate: 48000 });
  same([silent.pairs.front.correlation, silent.pairs.front.rmsR], [null, 0]);
  const empty = P.analyse({ channels: [{ label: 'L', samples: new Float32Array(0) }, { label: 'R', samples: new Float32Array(0) }], sampleRate: 48000 });
  assert.equal(empty.pairs.front.available, false);

  // Folds far above full scale keep finite statistics: every square is taken after scaling by the peak.
  const n = 32768;
  const huge = new Float64Array(n).fill(1e150);
  const loud = P.analyse({
    channels: [{ label: 'A', samples: huge }, { label: 'B', samples: huge }], sampleRate: 48000,
    matrix: [new Float64Array([64, 64]), new Float64Array([-64, -64])]
  });
  assert.ok(Math.abs(loud.downmix.rmsL / 1.28e152 - 1) < 1e-12, String(loud.downmix.rmsL));
  assert.equal(loud.downmix.correlation, -1);
});

test('analyse refuses a bad window before computing anything', () => {
  const f = () => new Float32Array(4);
  const two = (a = {}, b = {}) => [{ label: 'L', samples: f(), ...a }, { label: 'R', samples: f(), ...b }];
  const cases = [
    [{ sampleRate: 48000 }, 'channels required'],
    [{ channels: [], sampleRate: 48000 }, 'channels required'],
    [{ channels: Array.from({ length: 33 }, (_, i) => ({ label: 'C' + i, samples: f() })), sampleRate: 48000 }, 'channel count out of bounds'],
    [{ channels: two(), sampleRate: 7999 }, 'sampleRate out of bounds'],
    [{ channels: two(), sampleRate: 48000.5 }, 'sampleRate out of bounds'],
    [{ channels: [two()[0], null], sampleRate: 48000 }, 'channel invalid'],
    [{ channels: two({ samples: [0, 0] }), sampleRate: 48000 }, 'samples must be Float32Array/Float64Array'],
    [{ channels: two({ frameCount: 5 }), sampleRate: 48000 }, 'short samples'],
    [{ channels: two({ frameCount: -1 }), sampleRate: 48000 }, 'frameCount out of bounds'],
    [{ channels: two({ samples: new Float32Array(32769) }), sampleRate: 48000 }, 'frameCount out of bounds'],
    [{ channels: two({ sourceId: 'a' }, { sourceId: 'b' }), sampleRate: 48000 }, 'incoherent channel metadata'],
    [{ channels: two({ generation: 2 }), sampleRate: 48000, generation: 1 }, 'incoherent channel metadata'],
    [{ channels: two(), sampleRate: 48000, sourceId: '' }, 'sourceId invalid'],
    [{ channels: two(), sampleRate: 48000, sourceId: 'x'.repeat(161) }, 'sourceId invalid'],
    [{ channels: two(), sampleRate: 48000, sampleStart: Number.MAX_SAFE_INTEGER - 1 }, 'sample end out of bounds'],
    [{ channels: two({ samples: new Float64Array([0, 2e150, 0, 0]) }), sampleRate: 48000 }, 'sample arithmetic overflow'],
    [{ channels: two({ label: 'X' }), sampleRate: 48000 }, 'unknown role X'],
    [{ channels: two({ label: 'R' }), sampleRate: 48000 }, 'duplicate label'],
    [JSON.parse('{"channels": [], "constructor": 1}'), 'input contains forbidden key "constructor"'],
    [{ channels: [JSON.parse('{"label": "L", "__proto__": null}')], sampleRate: 48000 }, 'channel contains forbidden key "__proto__"']
  ];
  for (const [input, message] of cases) {
    for (const call of [P.analyse, P.downmixPlan, P.pairCorrelations]) {
      assert.throws(() => call(input), { message: 'KirvoPairs: ' + message }, message);
    }
  }
  // Metadata may come from the first channel that carries it.
  assert.equal(P.analyse({ channels: two({ sourceId: 's', sampleStart: 10 }, { sourceId: 's' }), sampleRate: 48000 }).pairs.front.available, true);
});

test('pairCorrelations equals what analyse reports', () => {
  const input = window(words('L R C LFE Lss Rss Lrs Rrs Ltf Rtf Ltr Rtr'));
  const a = P.analyse(input);
  const brief = (r) => ({ available: r.available, correlation: r.correlation });
  same(P.pairCorrelations(input), { front: brief(a.pairs.front), side: brief(a.pairs.side), rear: brief(a.pairs.rear), heights: brief(a.pairs.heights) });
});

// ---- RollingCorrelation ------------------------------------------------------------------------

const FS = 8000;
const meta = (sampleStart, extra = {}) => ({ sampleRate: FS, sourceId: 'src', generation: 1, sampleStart, ...extra });

/** Correlation of the last `n` frames, computed directly. */
function naive(x, y, n) {
  let xx = 0, yy = 0, xy = 0;
  for (let i = x.length - n; i < x.length; i++) { xx += x[i] * x[i]; yy += y[i] * y[i]; xy += x[i] * y[i]; }
  return xy / Math.sqrt(xx * yy);
}

test('rolling correlation: L = -R reads -1 and stays frozen at -1 through silence', () => {
  const rc = new P.RollingCorrelation();
  const sig = tone(4000, 0.07);
  const first = rc.process(sig, sig.map((x) => -x), meta(0));
  same([first.available, first.frozen, first.correlation, first.count, first.sampleStart], [true, false, -1, 1200, 2800]);
  const quiet = rc.process(new Float32Array(4000).fill(1e-6), new Float32Array(4000).fill(1e-6), meta(4000));
  assert.equal(quiet.frozen, true);
  assert.ok(quiet.correlation < -0.9999, String(quiet.correlation));
  const silent = rc.process(new Float32Array(4000), new Float32Array(4000), meta(8000));
  same([silent.frozen, silent.rmsL, silent.midPower, silent.sidePower], [true, 0, 0, 0], 'a loud window leaves no residue');
  assert.equal(silent.correlation, quiet.correlation);

  const exact = new P.RollingCorrelation();
  exact.process(sig, sig.map((x) => -x), meta(0));
  same(exact.process(new Float32Array(2000), new Float32Array(2000), meta(4000)).correlation, -1);
});

test('rolling correlation matches a direct computation however the input is chunked', () => {
  const n = 6000;
  const x = Float64Array.from({ length: n }, (_, k) => Math.sin(k * 0.03) + 0.3 * Math.sin(k * 0.71));
  const y = Float64Array.from({ length: n }, (_, k) => Math.sin(k * 0.03 + 0.8) * (k < 3000 ? 1 : 1e-3));
  const whole = new P.RollingCorrelation({ seconds: 0.1 });
  const one = whole.process(x, y, meta(0));
  assert.equal(one.count, 800);
  assert.ok(Math.abs(one.correlation - naive(x, y, 800)) < 1e-12);
  const chunked = new P.RollingCorrelation({ seconds: 0.1 });
  let last;
  for (let at = 0; at < n; at += 37) last = chunked.process(x.subarray(at, Math.min(n, at + 37)), y.subarray(at, Math.min(n, at + 37)), meta(at));
  assert.equal(last.correlation, one.correlation);
  assert.equal(last.rmsR, one.rmsR);
  // After a loud stretch the quiet tail's level is exact: nothing was ever subtracted.
  const tail = Array.from(y.subarray(n - 800));
  const rms = Math.sqrt(tail.reduce((t, v) => t + v * v, 0) / 800);
  assert.ok(Math.abs(one.rmsR / rms - 1) < 1e-12, `${one.rmsR} vs ${rms}`);
});

test('rolling correlation: overlaps throw and change nothing, gaps and new streams clear', () => {
  const rc = new P.RollingCorrelation();
  const sig = tone(1000, 0.05);
  rc.process(sig, sig, meta(0));
  const before = plain(rc.process(new Float32Array(0), new Float32Array(0), meta(1000)));
  for (const start of [0, 500, 999]) {
    assert.throws(() => rc.process(sig.map((v) => -v), sig, meta(start)), { message: 'KirvoPairs: repeated or overlapping sample range' });
  }
  same(rc.process(new Float32Array(0), new Float32Array(0)), before, 'the window is unchanged');
  const next = rc.process(sig.subarray(0, 100), sig.subarray(0, 100), meta(1000));
  same([next.gap, next.count, next.sampleStart], [false, 1100, 0]);
  const gap = rc.process(sig.subarray(0, 100), sig.subarray(0, 100), meta(1500));
  same([gap.gap, gap.count, gap.sampleStart], [true, 100, 1500]);
  // Another source may start anywhere.
  same([rc.process(sig, sig, meta(0, { sourceId: 'other' })).gap, rc.process(sig, sig, meta(0, { generation: 2 })).gap], [true, true]);
  const rate = rc.process(sig, sig, meta(1000, { generation: 2, sampleRate: 16000 }));
  same([rate.gap, rate.count, rc.capacity], [true, 1000, 2400]);
});

test('rolling correlation validates its options and input', () => {
  const bad = [[{ seconds: 0.04 }, 'seconds out of bounds'], [{ seconds: 1.5 }, 'seconds out of bounds'], [{ minDb: -100 }, 'minDb out of bounds'],
    [{ minDb: -29 }, 'minDb out of bounds'], [{ seconds: '0.1' }, 'seconds out of bounds']];
  for (const [options, message] of bad) assert.throws(() => new P.RollingCorrelation(options), { message: 'KirvoPairs: ' + message });
  const rc = new P.RollingCorrelation();
  assert.throws(() => rc.configure(200000), { message: 'KirvoPairs: sampleRate out of bounds' });
  const f = new Float32Array(4);
  const cases = [
    [[[0, 0], f, meta(0)], 'left must be Float32Array/Float64Array'],
    [[f, null, meta(0)], 'right must be Float32Array/Float64Array'],
    [[f, new Float32Array(3), meta(0)], 'pair length mismatch'],
    [[new Float32Array(32769), new Float32Array(32769), meta(0)], 'frameCount out of bounds'],
    [[f, f, {}], 'sampleRate out of bounds'],
    [[f, f, meta(-1)], 'sampleStart invalid'],
    [[f, f, meta(0, { sourceId: '' })], 'sourceId invalid'],
    [[new Float64Array([0, 2e6, 0, 0]), f, meta(0)], 'sample arithmetic overflow']
  ];
  for (const [args, message] of cases) assert.throws(() => rc.process(...args), { message: 'KirvoPairs: ' + message }, message);
  const counted = rc.process(new Float32Array([NaN, 1, 1, Infinity]), f, meta(0));
  assert.equal(counted.invalidSamples, 2);
});

// ---- Memo --------------------------------------------------------------------------------------

test('sharedAnalyse: identical windows are one miss then one hit with a separate equal result', () => {
  const input = () => ({ channels: [{ label: 'L', samples: tone(128, 0.1) }, { label: 'R', samples: tone(128, 0.2) }], sampleRate: 48000, sourceId: 's', generation: 1, sampleStart: 0 });
  P.sharedAnalyse.clear();
  const at = plain(P.sharedAnalyse.stats());
  const first = P.sharedAnalyse(input());
  const second = P.sharedAnalyse(input());
  const now = plain(P.sharedAnalyse.stats());
  same([now.misses - at.misses, now.hits - at.hits], [1, 1]);
  assert.notEqual(second, first);
  assert.notEqual(second.pairs.front.left, first.pairs.front.left);
  const third = P.sharedAnalyse(input());
  assert.notEqual(third, second, 'every hit is a fresh clone, never the stored result');
  assert.notEqual(third.pairs.front.left, second.pairs.front.left);
  looseAssert.deepEqual(second, first);

  const memo = P.createAnalyseMemo();
  const a = input();
  memo.analyse(a);
  const changed = input();
  changed.channels[1].samples[127] = -changed.channels[1].samples[127];
  memo.analyse(changed);
  memo.analyse(changed);
  memo.analyse({ ...changed, matrix: [new Float64Array([1, 0]), new Float64Array([0, 1])] });
  memo.analyse(changed);
  const f64 = input();
  f64.channels[0].samples = Float64Array.from(f64.channels[0].samples);
  memo.analyse(f64);
  same(memo.stats(), { hits: 1, misses: 3, bypass: 2 }, 'a changed sample misses; an unkeyable input bypasses and forgets');
  assert.throws(() => memo.analyse({ ...a, sampleRate: 1 }), { message: 'KirvoPairs: sampleRate out of bounds' });

  const bare = loadScripts(['core/pairs.js']).KirvoPairs;
  bare.sharedAnalyse(input());
  bare.sharedAnalyse(input());
  same(bare.sharedAnalyse.stats(), { hits: 0, misses: 0, bypass: 2 }, 'without structured cloning nothing is kept');
});
