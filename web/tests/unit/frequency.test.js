'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');

const S = loadScripts(['core/frequency.js']).KirvoSpectrum;
const N = 2048;

function sine(bin, amplitude = 1, n = N) {
  const x = new Float32Array(n);
  for (let i = 0; i < n; i++) x[i] = amplitude * Math.sin((2 * Math.PI * bin * i) / n);
  return x;
}

function own(x) { return Array.from(x); }

function input(labels, channels, extra = {}) {
  return { labels, channels, sampleRate: 48000, ...extra };
}

test('a unit-peak bin-centred sine sums to 0.5 in power and reads amplitude 1 in every window', () => {
  for (const window of S.SUPPORTED_WINDOWS) {
    const r = S.analyse(input(['M'], [sine(64)]), { window });
    const total = r.channelPowers[0].reduce((a, b) => a + b, 0);
    assert.ok(Math.abs(total - 0.5) < 1e-6, `${window}: ${total}`);
    const amp = S.toneAmplitude({ channels: [sine(64)] }, { fftSize: N, window });
    assert.ok(Math.abs(amp[64] - 1) < 1e-6, `${window}: ${amp[64]}`);
    assert.equal(r.freq.length, N / 2 + 1);
    assert.equal(r.freq[64], (64 * 48000) / N);
  }
  // DC and Nyquist bins are not doubled: a constant reads its own mean square.
  const dc = S.analyse(input(['M'], [new Float32Array(N).fill(0.5)]));
  assert.ok(Math.abs(dc.channelPowers[0].reduce((a, b) => a + b, 0) - 0.25) < 1e-9);
  const nyquist = Float32Array.from({ length: N }, (_, i) => (i % 2 ? -1 : 1));
  assert.ok(Math.abs(S.analyse(input(['M'], [nyquist])).channelPowers[0].reduce((a, b) => a + b, 0) - 1) < 1e-9);
  // The inverse undoes the forward transform.
  const re = Float64Array.from(sine(5)); const im = new Float64Array(N);
  S.fft(re, im); S.ifft(re, im);
  assert.ok(Math.abs(re[7] - Math.sin((2 * Math.PI * 5 * 7) / N)) < 1e-6);
  assert.throws(() => S.fft(new Float64Array(1000), new Float64Array(1000)), /fft: length 1000/);
});

test('all-zero input floors: no raw power, the normalise anchor stays 0', () => {
  const r = S.analyse(input(['L', 'R'], [new Float32Array(N), new Float32Array(N)]));
  const d = S.buildBands(r, 'fullMix', { normalize: true, floor: -60 });
  assert.equal(d.anyRawPower, false);
  assert.equal(d.peakWeightedDb, 0);
  for (const b of d.bands) { assert.equal(b.rawDb, -Infinity); assert.equal(b.displayDb, -60); }
  // Non-finite samples read as silence and the input is left as it was.
  const bad = new Float32Array(N).fill(NaN);
  S.analyse(input(['M'], [bad]));
  assert.ok(Number.isNaN(bad[0]));
});

test('band lattices: one-third natural, sixth half by default, other lattices by table', () => {
  const third = S.bandList(3);
  assert.equal(third.length, 30);
  assert.ok(Math.abs(third[0].center - 25.12) < 0.01 && Math.abs(third[29].center - 19952.6) < 0.1);
  const sixth = S.bandList(6);
  assert.equal(sixth.length, 62);
  assert.equal(sixth[0].lattice, 'half');
  assert.equal(Math.abs(sixth[0].k % 1), 0.5);
  for (const [f, lattice, count] of [[1, 'natural', 10], [2, 'natural', 20], [12, 'natural', 120], [12, 'half', 122], [24, 'half', 242]]) {
    assert.equal(S.bands[f][lattice].length, count, `${f} ${lattice}`);
  }
  assert.throws(() => S.bandList(5), /bandList: unsupported fraction/);
});

test('labels compare upper-cased; a downmix row is checked whole before row 0 is used', () => {
  assert.throws(() => S.analyse(input(['L', 'l'], [sine(3), sine(4)])), /analyse: label 1 repeats/);
  const rows = [[1, 0], [0, NaN]];
  let read = 0;
  const spy = new Proxy(rows[0], { get(t, k) { if (k === '0') read += 1; return t[k]; } });
  assert.throws(() => S.analyse(input(['L', 'R'], [sine(3), sine(4)]), { downmix: [spy, rows[1]] }), /downmix row 1 coefficient 1/);
  // Row 0 was looked at by the check only (once), never folded.
  assert.equal(read, 1);
  // A matrix without the "downmix" source requested is ignored.
  assert.doesNotThrow(() => S.analyse(input(['L', 'R'], [sine(3), sine(4)]), { downmix: [[NaN]], sources: ['fullMix'] }));
});

test('sources: C + LFE gives a full mix of C alone; L/R sources, downmix identity and the coherent sum', () => {
  const r = S.analyse(input(['C', 'LFE'], [sine(10), sine(20)]));
  const by = Object.fromEntries(r.sources.map((s) => [s.source, s]));
  assert.deepEqual(Array.from(by.fullMix.channels), ['C']);
  assert.equal(by.fullMix.identity, 'fullMix:role=lfe-1:ch=[C]');
  assert.equal(by.mid.available, false);
  assert.equal(by.side.reason, "side requires actually-present 'L' and 'R'");
  assert.equal(by.center.available, true);
  assert.equal(r.coherentPower, null);
  assert.deepEqual(Array.from(by.fullMix.powerPerBin), Array.from(r.channelPowers[0]));

  const lr = S.analyse(input(['L', 'R'], [sine(10), sine(10)]), { downmix: [[1, -0], [0.5, 0.25]] });
  const s = Object.fromEntries(lr.sources.map((x) => [x.source, x]));
  // In phase: side is silent, mid and the coherent sum carry the tone.
  assert.ok(s.side.powerPerBin[10] < 1e-20);
  assert.ok(Math.abs(s.mid.powerPerBin[10] - lr.channelPowers[0][10]) < 1e-12);
  assert.ok(Math.abs(lr.coherentPower[10] - 4 * lr.channelPowers[0][10]) < 1e-9);
  assert.equal(s.downmix.identity, 'downmix:role=lfe-1:coefs=L=1,-0;R=0.5,0.25');
  assert.equal(s.maxLR.identity, 'maxLR:L+R');
  const only = S.analyse(input(['L'], [sine(3)]), { sources: ['maxLR'] });
  assert.equal(only.sources.find((x) => x.source === 'maxLR').identity, 'maxLR:L');
  assert.equal(only.sources.find((x) => x.source === 'fullMix').identity, 'fullMix:unrequested');
});

test('band integration sums bins into their band and weighting follows the analogue forms', () => {
  const r = S.analyse(input(['M'], [sine(43)])); // 1007.8 Hz
  const bands = S.pickBands(r, { fraction: 3 });
  const p = S.integrateBands(r.freq, r.channelPowers[0], bands);
  const at = bands.findIndex((b) => Math.abs(b.center - 1000) < 1);
  assert.ok(p[at] / p.reduce((a, b) => a + b, 0) > 0.99);
  assert.ok(Math.abs(S.weightDb(1000, 'A')) < 0.01 && Math.abs(S.weightDb(1000, 'c')) < 0.01);
  assert.ok(Math.abs(S.weightDb(100, 'A') + 19.1) < 0.1);
  assert.throws(() => S.weightDb(100, 'B'), /weightDb/);
});

test('SpectrumHistory: lower seq refused, another source resets, frames average by duration', () => {
  const h = new S.SpectrumHistory({ sourceId: 'a' });
  assert.equal(h.integrate({ powerPerBand: [1], seq: 10, durationSec: 1, sourceId: 'a' }), true);
  assert.equal(h.integrate({ powerPerBand: [9], seq: 20, durationSec: 3, sourceId: 'a' }), true);
  assert.deepEqual(Array.from(h.avgPower()), [7]);
  assert.deepEqual(Array.from(h.peakDb()), [10 * Math.log10(9)]);
  assert.equal(h.integrate({ powerPerBand: [100], seq: 15, durationSec: 1, sourceId: 'a' }), false);
  assert.deepEqual(Array.from(h.avgPower()), [7]);
  assert.equal(h.state().frameCount, 2);
  assert.equal(h.integrate({ powerPerBand: [4], seq: 1, durationSec: 1, sourceId: 'b' }), true);
  assert.deepEqual(Array.from(h.avgPower()), [4]);
  assert.equal(h.integrate({ powerPerBand: [4], seq: 2, durationSec: 0, sourceId: 'b' }), false);
  assert.throws(() => h.integrate({ powerPerBand: [4], seq: 2.5, durationSec: 1 }), /seq/);
});

test('DisplaySmoother rises at once and falls at its decay rate, never below the input', () => {
  const sm = new S.DisplaySmoother({ decayDbPerSec: 10 });
  assert.deepEqual(own(sm.step([-20, -20], 0.1)), [-20, -20]);
  assert.deepEqual(own(sm.step([-10, -50], 0.5)), [-10, -25]);
  assert.deepEqual(own(sm.step([-10, NaN], 0.5)), [-10, -25]);
  assert.deepEqual(own(sm.step([-10, -26], 0.5)), [-10, -26]);
  assert.throws(() => new S.DisplaySmoother({ decayDbPerSec: 0 }));
});

// ---- the fast paths against plain textbook forms -------------------------------------------------

/** Radix-2 decimation in time, one stage at a time. */
function plainFft(re, im) {
  const n = re.length;
  for (let i = 1, j = 0; i < n; i++) {
    let bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) { [re[i], re[j]] = [re[j], re[i]]; [im[i], im[j]] = [im[j], im[i]]; }
  }
  const cos = Float64Array.from({ length: n / 2 }, (_, j) => Math.cos((2 * Math.PI * j) / n));
  const sin = Float64Array.from({ length: n / 2 }, (_, j) => Math.sin((2 * Math.PI * j) / n));
  for (let size = 2; size <= n; size <<= 1) {
    for (let start = 0; start < n; start += size) {
      for (let k = 0; k < size / 2; k++) {
        const wr = cos[(k * n) / size], wi = -sin[(k * n) / size];
        const a = start + k, b = a + size / 2;
        const xr = re[b] * wr - im[b] * wi, xi = re[b] * wi + im[b] * wr;
        re[b] = re[a] - xr; im[b] = im[a] - xi; re[a] += xr; im[a] += xi;
      }
    }
  }
}

function plainPower(samples, window) {
  const n = samples.length;
  const w = S.makeWindow(window, n);
  const re = Float64Array.from(samples, (x, i) => (Number.isFinite(x) ? x : 0) * w.w[i]);
  const im = new Float64Array(n);
  plainFft(re, im);
  return Float64Array.from({ length: n / 2 + 1 }, (_, k) => ((k === 0 || k === n / 2 ? 1 : 2) * (re[k] ** 2 + im[k] ** 2)) / (n * w.sumSq));
}

/** Each bin goes to the band whose centre is nearest on a log scale (the wider on a tie); DC last. */
function plainBands(freq, power, bands) {
  const out = new Float64Array(bands.length);
  for (let k = 1; k < freq.length; k++) {
    let best = -1, bestDist = Infinity;
    bands.forEach((b, i) => {
      if (freq[k] < b.lower || freq[k] > b.upper) return;
      const d = Math.abs(Math.log2(freq[k] / b.center));
      if (d < bestDist || (d === bestDist && b.upper > bands[best].upper)) { best = i; bestDist = d; }
    });
    if (best >= 0) out[best] += power[k];
  }
  const dc = bands.map((b) => b.lower <= (freq[1] - freq[0]) / 2).lastIndexOf(true);
  if (dc >= 0) out[dc] += power[0];
  return out;
}

/** Largest difference relative to the largest reference value. */
function relError(got, want) {
  assert.equal(got.length, want.length);
  let peak = 0, worst = 0;
  for (let i = 0; i < want.length; i++) peak = Math.max(peak, Math.abs(want[i]));
  for (let i = 0; i < want.length; i++) worst = Math.max(worst, Math.abs(got[i] - want[i]));
  return peak === 0 ? worst : worst / peak;
}

/** Tones off bin centres, a DC offset and seeded noise, different per channel. */
function mixture(n, channel) {
  let seed = 12345 + channel;
  const x = new Float32Array(n);
  for (let i = 0; i < n; i++) {
    seed = (seed * 1103515245 + 12345) >>> 0;
    x[i] = 0.5 * Math.sin(i * 0.0137 * (channel + 1)) + 0.2 * Math.cos(i * 0.91 + channel) + 0.05 + (seed / 2 ** 32 - 0.5) * 0.01;
  }
  if (channel === 2) x[7] = NaN;
  return x;
}

test('spectra and band sums match the plain transform and band search on generated signals', () => {
  const cases = [[2048, 'hann'], [4096, 'blackman-harris'], [32768, 'hamming']];
  for (const [n, window] of cases) {
    const channels = [0, 1, 2].map((c) => mixture(n, c));
    const r = S.analyse(input(['L', 'R', 'C'], channels), {
      fftSize: n, window, sources: ['fullMix', 'mid', 'side', 'downmix'], downmix: [[1, 0, 0.7], [0, 1, 0.7]]
    });
    const by = Object.fromEntries(r.sources.map((s) => [s.source, s]));
    const doubles = channels.map((x) => Float64Array.from(x, (v) => (Number.isFinite(v) ? v : 0)));
    const mixOf = (g) => Float64Array.from({ length: n }, (_, i) => g.reduce((a, gain, c) => a + gain * doubles[c][i], 0));
    const want = {
      ch0: plainPower(channels[0], window), ch2: plainPower(channels[2], window),
      mid: plainPower(mixOf([0.5, 0.5, 0]), window), side: plainPower(mixOf([0.5, -0.5, 0]), window),
      coherent: plainPower(mixOf([1, 1, 1]), window), lo: plainPower(mixOf([1, 0, 0.7]), window)
    };
    const got = {
      ch0: r.channelPowers[0], ch2: r.channelPowers[2], mid: by.mid.powerPerBin, side: by.side.powerPerBin,
      coherent: r.coherentPower, lo: by.downmix.lo
    };
    for (const key of Object.keys(want)) assert.ok(relError(got[key], want[key]) < 1e-9, `${n} ${window} ${key}: ${relError(got[key], want[key])}`);

    const bands = S.pickBands(r, { fraction: n === 32768 ? 3 : 24 });
    for (const c of [0, 2]) {
      const e = relError(S.integrateBands(r.freq, r.channelPowers[c], bands), plainBands(r.freq, r.channelPowers[c], bands));
      assert.ok(e < 1e-12, `${n} bands of channel ${c}: ${e}`);
    }
    const fullMix = plainBands(r.freq, by.fullMix.powerPerBin, bands);
    assert.ok(relError(S.sourceBandPowers(r, 'fullMix', bands), fullMix) < 1e-12);
  }
  // The complex transform alone, every supported size, against the plain one.
  for (const n of S.SUPPORTED_FFT_SIZES) {
    const re = Float64Array.from(mixture(n, 0)), im = Float64Array.from(mixture(n, 1));
    const pr = re.slice(), pi = im.slice();
    S.fft(re, im);
    plainFft(pr, pi);
    assert.ok(relError(re, pr) < 1e-11 && relError(im, pi) < 1e-11, `fft ${n}`);
  }
});

test('band integration follows changed frequencies and bands, never a stale bin map', () => {
  const r = S.analyse(input(['M'], [mixture(N, 0)]));
  const power = r.channelPowers[0];
  const thirds = S.pickBands(r, { fraction: 3 });
  const sixths = S.pickBands(r, { fraction: 6 });
  const freq = Float64Array.from(r.freq);
  const runs = [
    ['thirds', () => thirds], ['sixths on the same frequencies', () => sixths],
    ['frequencies rewritten in place', () => { freq.forEach((f, k) => { freq[k] = f * 1.5; }); return sixths; }],
    ['a band edge moved', () => { const b = sixths.map((x) => ({ ...x })); b[10].upper *= 1.2; return b; }],
    ['a copy of the first frequencies', () => { freq.set(r.freq); return thirds; }]
  ];
  for (const [name, next] of runs) {
    const bands = next();
    assert.deepEqual(Array.from(S.integrateBands(freq, power, bands)), Array.from(plainBands(freq, power, bands)), name);
  }
});
