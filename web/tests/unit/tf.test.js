'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts, makeProcessor } = require('../helpers/load-script.js');
const { countAllocations } = require('../helpers/allocations.js');

const scope = loadScripts(['core/tf.js']);
const Tf = scope.KirvoTf;
const FS = 48000;

function near(actual, expected, tol, what) {
  assert.ok(Math.abs(actual - expected) <= tol, `${what}: ${actual} is not within ${tol} of ${expected}`);
}

function noise(n, seed) {
  const g = new Tf.Generator(FS, { seed });
  g.configure({ type: 'white', levelDb: -10 });
  const out = new Float32Array(n);
  g.render(out);
  return out;
}

function peakAbs(x) {
  let p = 0;
  for (const v of x) p = Math.max(p, Math.abs(v));
  return p;
}

function rms(x, from = 0, to = x.length) {
  let s = 0;
  for (let i = from; i < to; i++) s += x[i] * x[i];
  return Math.sqrt(s / (to - from));
}

test('the FFT matches a direct DFT, round-trips, and refuses bad lengths', () => {
  const n = 64;
  const re = Float64Array.from({ length: n }, (_, i) => Math.sin(i * 0.7) + (i % 5) * 0.1);
  const im = Float64Array.from({ length: n }, (_, i) => Math.cos(i * 0.3) * 0.5);
  const r = re.slice();
  const m = im.slice();
  Tf.fft(r, m);
  for (const k of [0, 1, 7, 31, 32, 63]) {
    let sr = 0;
    let si = 0;
    for (let t = 0; t < n; t++) {
      const a = -2 * Math.PI * k * t / n;
      sr += re[t] * Math.cos(a) - im[t] * Math.sin(a);
      si += re[t] * Math.sin(a) + im[t] * Math.cos(a);
    }
    near(r[k], sr, 1e-9, `Re X[${k}]`);
    near(m[k], si, 1e-9, `Im X[${k}]`);
  }
  Tf.ifft(r, m);
  for (let t = 0; t < n; t++) near(r[t], re[t], 1e-12, 'round trip');
  assert.throws(() => Tf.fft(new Float64Array(12), new Float64Array(12)), { message: 'KirvoTf.fft: length 12 is not a power of two' });
  assert.throws(() => Tf.fft(new Float64Array(8), new Float64Array(4)), { message: 'KirvoTf.fft: re and im differ in length' });
  assert.throws(() => Tf.makeWindow('kaiser', 8), { message: "KirvoTf.makeWindow: unknown window 'kaiser'" });
  const hann = Tf.makeWindow('hann', 1024);
  near(hann.coherentGain, 0.5, 1e-12, 'hann coherent gain');
  near(hann.enbw, 1.5, 1e-9, 'hann ENBW in bins');
  near(hann.powerGain, 0.375, 1e-12, 'hann power gain');
});

test('an identity system reads 0 dB, 0°, coherence 1 and a unit impulse at N/2 with H1 and H2', () => {
  const x = noise(4096 * 4, 7);
  for (const estimator of ['h1', 'h2']) {
    const dual = new Tf.DualFFT(FS, { size: 1024, average: 'infinite', estimator });
    assert.equal(dual.result(), null, 'no result before the first block');
    assert.ok(dual.push(x, x) > 0);
    const r = dual.result();
    for (let k = 1; k < r.freq.length - 1; k += 37) {
      near(r.magDb[k], 0, 1e-9, `${estimator} magnitude`);
      near(r.phaseDeg[k], 0, 1e-9, `${estimator} phase`);
      near(r.coherence[k], 1, 1e-9, 'coherence');
    }
    assert.equal(r.irZero, 512);
    near(r.ir[512], 1, 1e-5, 'ir[N/2]');
    assert.equal(r.irPeak.samples, 0);
    assert.equal(r.estimator, estimator);
  }
  // Noise on the measurement only: H1 stays unbiased, H2 reads high.
  const n = noise(x.length, 99);
  const y = Float32Array.from(x, (v, i) => v + n[i]);
  const h1 = new Tf.DualFFT(FS, { size: 1024, average: 'infinite', estimator: 'h1' });
  const h2 = new Tf.DualFFT(FS, { size: 1024, average: 'infinite', estimator: 'h2' });
  h1.push(x, y);
  h2.push(x, y);
  near(h1.result().magDb[200], 0, 1.5, 'H1 with measurement noise');
  assert.ok(h2.result().magDb[200] > 2, 'H2 with measurement noise reads high');
});

test('coherence is γ²: independent noise of equal power on the measurement reads about 0.5 (γ would be 0.71)', () => {
  const x = noise(1024 * 128, 7);
  const n = noise(x.length, 99);
  const y = Float32Array.from(x, (v, i) => v + n[i]);
  const dual = new Tf.DualFFT(FS, { size: 1024, average: 'infinite' });
  dual.push(x, y);
  const c = dual.result().coherence;
  let sum = 0;
  for (let k = 8; k < 504; k++) sum += c[k];
  near(sum / 496, 0.5, 0.03, 'mean coherence over the band');
});

test('a 120-sample delay reads its phase slope and is found; after setDelay(120) the peak sits at zero', () => {
  const x = noise(48000, 11);
  const y = new Float32Array(x.length);
  for (let i = 120; i < y.length; i++) y[i] = x[i - 120];
  const dual = new Tf.DualFFT(FS, { size: 4096, average: 'infinite' });
  dual.push(x, y);
  const r = dual.result();
  for (const k of [3, 10, 20]) {
    const expected = -360 * r.freq[k] * 120 / FS;
    const wrapped = ((r.phaseDeg[k] - expected) % 360 + 540) % 360 - 180;
    near(wrapped, 0, 2, `phase at ${r.freq[k]} Hz`);
  }
  const unwrapped = Tf.unwrapDeg(r.phaseDeg);
  near(unwrapped[40], -360 * r.freq[40] * 120 / FS, 2, 'the unwrapped phase follows the slope');
  near(dual.findDelay(), 120, 0.01, 'findDelay');
  assert.equal(dual.setDelay(120), 120);
  assert.equal(dual.averages, 0, 'a change of delay resets the averages');
  dual.push(x, y);
  const aligned = dual.result();
  near(aligned.irPeak.samples, 0, 0.01, 'peak offset after setDelay');
  near(aligned.magDb[50], 0, 0.1, 'aligned magnitude');
  assert.equal(dual.setDelay(1e9), dual.maxDelay, 'clamped to the delay line');
});

test('levels: a bin-centred sine reads its peak amplitude in dB', () => {
  const size = 1024;
  const k = 64;
  const x = Float32Array.from({ length: size * 4 }, (_, i) => 0.5 * Math.sin(2 * Math.PI * k * i / size));
  const dual = new Tf.DualFFT(FS, { size, window: 'hann', average: 'infinite' });
  dual.push(x, x);
  near(dual.result().refDb[k], 20 * Math.log10(0.5), 1e-6, 'refDb at the sine bin');
});

test('"exp" equals the arithmetic mean for the first count blocks; fifo holds the last count', () => {
  const x = noise(256 * 12, 3);
  const y = noise(256 * 12, 5);
  const mk = (average) => new Tf.DualFFT(FS, { size: 256, overlap: 0, average, count: 8 });
  const exp = mk('exp');
  const inf = mk('infinite');
  assert.equal(exp.push(x.subarray(0, 256 * 8), y.subarray(0, 256 * 8)), 8);
  inf.push(x.subarray(0, 256 * 8), y.subarray(0, 256 * 8));
  const a = exp.spectra();
  const b = inf.spectra();
  for (let k = 0; k < a.gxx.length; k += 13) {
    near(a.gxx[k], b.gxx[k], 1e-9 * b.gxx[k], 'gxx');
    near(a.gxyIm[k], b.gxyIm[k], 1e-9 * Math.abs(b.gxx[k]), 'gxy');
  }
  const fifo = mk('fifo');
  fifo.push(x, y);
  const last = mk('infinite');
  last.push(x.subarray(256 * 4), y.subarray(256 * 4));
  assert.equal(fifo.averages, 8);
  const f = fifo.spectra();
  const l = last.spectra();
  for (let k = 0; k < f.gxx.length; k += 13) near(f.gyy[k], l.gyy[k], 1e-9 * l.gyy[k], 'fifo mean of the last 8 blocks');
});

test('DualFFT refuses bad options with its messages', () => {
  const cases = [
    [{ size: 1000 }, 'DualFFT: size must be a power of two ≥ 16'],
    [{ size: 8 }, 'DualFFT: size must be a power of two ≥ 16'],
    [{ overlap: 1 }, 'DualFFT: overlap must be in [0, 1)'],
    [{ average: 'median' }, 'DualFFT: average must be one of exp, fifo, infinite'],
    [{ estimator: 'h3' }, "DualFFT: estimator must be 'h1' or 'h2'"]
  ];
  for (const [options, message] of cases) assert.throws(() => new Tf.DualFFT(FS, options), { message });
});

test('generator levels: a sine at -3.01 dB peaks at 1.0, white at -20 dB and pink have RMS 0.1', () => {
  const g = new Tf.Generator(FS, { seed: 1 });
  const out = new Float32Array(FS);
  g.configure({ type: 'sine', levelDb: -3.0103, freq: 1000 });
  g.render(out);
  near(peakAbs(out), 1, 1e-4, 'sine peak');
  for (const type of ['white', 'pink']) {
    g.configure({ type, levelDb: -20 });
    const long = new Float32Array(FS * 4);
    g.render(long);
    near(rms(long), 0.1, 0.003, `${type} RMS`);
    if (type === 'white') assert.ok(peakAbs(long) <= 0.1 * Math.sqrt(3) + 1e-6, 'white never clips past its crest factor');
  }
  g.configure({ type: 'silence' });
  g.render(out);
  assert.equal(peakAbs(out), 0);
});

test('the generator is seeded, and render allocates nothing', () => {
  const a = new Tf.Generator(FS, { seed: 42 }).configure({ type: 'pink' });
  const b = new Tf.Generator(FS, { seed: 42 }).configure({ type: 'pink' });
  const x = new Float32Array(128);
  const y = new Float32Array(128);
  a.render(x);
  b.render(y);
  assert.deepEqual(x, y);
  const zero = new Tf.Generator(FS, { seed: 0 });
  assert.equal(zero.state >>> 0, 0x9e3779b9);
  for (const type of ['pink', 'white', 'sine', 'sweep', 'silence']) {
    const g = new scope.KirvoTf.Generator(FS, { seed: 9 }).configure({ type });
    assert.equal(countAllocations(scope, () => { for (let q = 0; q < 20; q++) g.render(x, 128); }), 0, type);
  }
});

test('configuration errors throw and leave the generator as it was, also through the worklet', () => {
  const g = new Tf.Generator(FS, { seed: 1 }).configure({ type: 'sine' });
  const sweepMessage = 'Generator: sweep needs 0 < f1 < f2 and seconds > 0';
  for (const sweep of [{ f1: 1000, f2: 1000 }, { f1: 2000, f2: 100 }, { f1: 0 }, { seconds: 0 }]) {
    assert.throws(() => g.configure({ type: 'sweep', sweep }), { message: sweepMessage });
  }
  assert.throws(() => g.configure({ type: 'square' }), { message: "Generator: unknown type 'square'" });
  assert.equal(g.type, 'sine');

  const worklet = loadScripts(['core/tf.js', 'core/processors.js'], { worklet: { sampleRate: FS } });
  const gen = makeProcessor(worklet, 'kirvo-generator', { seed: 3 });
  gen.send({ type: 'config', config: { type: 'sweep', sweep: { f1: 20000, f2: 20 } } });
  assert.deepEqual({ ...gen.posted[0].data }, { type: 'error', message: sweepMessage });
  gen.send({ type: 'config', config: { type: 'sine', levelDb: -3.0103 } });
  gen.send({ type: 'run', value: true });
  const out = [[new Float32Array(128)]];
  let peak = 0;
  for (let q = 0; q < 4; q++) {
    gen.process([], out);
    peak = Math.max(peak, ...out[0][0]);
  }
  assert.equal(gen.posted.length, 1);
  near(peak, 1, 0.01, 'the worklet renders the real generator');
});

test('a sweep runs once then stays silent, or loops; its inverse filter deconvolves to an impulse', () => {
  const fs = 8000;
  const g = new Tf.Generator(fs, { seed: 1 }).configure({ type: 'sweep', levelDb: -3.0103, sweep: { f1: 50, f2: 3000, seconds: 0.5, tail: 0.25 } });
  const once = new Float32Array(fs * 2);
  g.render(once);
  assert.ok(rms(once, 0, 4000) > 0.5);
  assert.equal(rms(once, 4000), 0, 'tail, then silence at the end');
  g.configure({ sweep: { loop: true } });
  g.render(once);
  near(rms(once, 6000, 10000), rms(once, 0, 4000), 1e-6, 'the loop restarts after sweep and tail');

  const sweep = g.renderSweep();
  assert.equal(sweep.length, 4000);
  const inverse = g.inverseFilter();
  assert.ok(Math.abs(inverse[0]) > 10 * Math.abs(inverse[3999]) || rms(inverse, 0, 200) > 4 * rms(inverse, 3800), 'falls as it descends');
  const recording = new Float32Array(sweep.length + 400);
  for (let i = 0; i < sweep.length; i++) recording[i + 37] = 0.5 * sweep[i];
  const { ir, zeroIndex } = g.deconvolve(recording, sweep);
  assert.equal(zeroIndex, 3999);
  assert.equal(ir.length, recording.length + inverse.length - 1);
  let at = 0;
  for (let i = 1; i < ir.length; i++) if (Math.abs(ir[i]) > Math.abs(ir[at])) at = i;
  assert.equal(at - zeroIndex, 37, 'the delay of the recording');
  // Unit RMS gain over the sweep's band: the recording's half amplitude reads 0.5 there.
  const n = Tf.nextPow2(ir.length);
  const re = new Float64Array(n);
  const im = new Float64Array(n);
  re.set(ir);
  Tf.fft(re, im);
  let power = 0;
  let bins = 0;
  for (let k = Math.ceil(2 * 50 * n / fs); k <= Math.floor(3000 / 2 * n / fs); k++) {
    power += re[k] * re[k] + im[k] * im[k];
    bins += 1;
  }
  near(Math.sqrt(power / bins), 0.5, 0.01, 'band gain of the recording');
  const plain = Tf.deconvolve(recording, sweep, inverse);
  near(plain.ir[at] / ir[at], 1, 0.15, 'band from the 6 dB rule');
});

test('fractional-octave smoothing is a rectangular mean; f ≤ 0 passes through', () => {
  const freq = Float64Array.from({ length: 2000 }, (_, k) => k * 10);
  const values = Float64Array.from(freq, (f, k) => (k % 2 ? 1 : 3));
  const out = Tf.smoothOctave(freq, values, 3);
  assert.equal(out[0], 3);
  near(out[1000], 2, 0.01, 'alternating values average out');
  // Direct mean at one bin, as the definition says.
  const k = 777;
  const lo = freq[k] * Math.pow(2, -1 / 6);
  const hi = freq[k] * Math.pow(2, 1 / 6);
  let s = 0;
  let c = 0;
  for (let i = 0; i < freq.length; i++) if (freq[i] >= lo && freq[i] <= hi) { s += values[i]; c += 1; }
  near(out[k], s / c, 1e-12, 'mean over the band');
  const cx = Tf.smoothComplex(freq, values, values.map((v) => -v), 3);
  near(cx.im[1000], -2, 0.01, 'imaginary part smoothed alike');
  // The closed form equals the pink filter's summed squared impulse response.
  const poles = [0.99886, 0.99332, 0.969, 0.8665, 0.55, -0.7616];
  const gains = [0.0555179, 0.0750759, 0.153852, 0.3104856, 0.5329522, -0.016898];
  let energy = (0.5362 + gains.reduce((a, b) => a + b)) ** 2 + (0.115926 + gains.reduce((a, g, i) => a + g * poles[i], 0)) ** 2;
  for (let t = 2; t < 40000; t++) energy += gains.reduce((a, g, i) => a + g * poles[i] ** t, 0) ** 2;
  near(Tf.PINK_POWER_GAIN, energy, 1e-9 * energy, 'pink power gain');
  assert.equal(Tf.nextPow2(1025), 2048);
  assert.equal(typeof scope.KirvoTfSource, 'string');
});
