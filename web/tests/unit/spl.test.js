'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts, runSource } = require('../helpers/load-script.js');
const { noise, feed, sineSegments } = require('../helpers/signals.js');
const { countAllocations } = require('../helpers/allocations.js');

const scope = loadScripts(['core/spl.js']);
const S = scope.KirvoSpl;
const SINE_DB = -3.0103;

function within(actual, expected, tol, what) {
  assert.ok(Math.abs(actual - expected) <= tol, `${what}: ${actual} is not within ${tol} of ${expected}`);
}

/** A sine with a 200 ms raised-cosine fade-in, so the 20 Hz high-pass has no switch-on transient. */
function tone(fs, seconds, freq = 1000, amp = 1) {
  const out = new Float32Array(Math.round(seconds * fs));
  const fade = Math.round(0.2 * fs);
  for (let i = 0; i < out.length; i++) {
    const g = i < fade ? 0.5 - 0.5 * Math.cos(Math.PI * i / fade) : 1;
    out[i] = g * amp * Math.sin(2 * Math.PI * freq * i / fs);
  }
  return out;
}

test('a full-scale 1 kHz sine reads -3.01 dB on A, C and Z and LCpeak 0.00', () => {
  for (const fs of [44100, 48000]) {
    const r = S.SoundLevel.analyze([tone(fs, 8)], fs);
    for (const w of S.WEIGHTINGS) {
      const row = r.channels[0][w];
      for (const key of ['fast', 'slow', 'imp', 'maxF']) within(row[key], SINE_DB, 0.02, `${w} ${key} at ${fs}`);
      // The fade-in carries 0.125 s less energy than the full tone.
      within(row.leq, SINE_DB + 10 * Math.log10((8 - 0.125) / 8), 0.005, `${w} leq at ${fs}`);
      within(row.sel, row.leq + 10 * Math.log10(8), 1e-9, `${w} SEL`);
      assert.equal(row.seconds, 8);
    }
    // A sample peak: at 48 samples a cycle the crest may fall between samples (up to 0.019 dB).
    within(r.channels[0].cPeak, 0, 0.02, `LCpeak at ${fs}`);
    assert.equal(r.seconds, 8);
    assert.equal(r.calDb, 0);
  }
});

test('minima wait for the settle time: LAFmin null for 0.625 s, LASmin for 5 s', () => {
  const fs = 8000;
  const meter = new S.SoundLevel(fs, 1);
  const sig = tone(fs, 6);
  const settleF = Math.round(0.625 * fs);
  const settleS = 5 * fs;
  const stops = [settleF - 1, settleF, settleS - 1, settleS];
  let at = 0;
  const seen = [];
  for (const stop of stops) {
    meter.process([sig.subarray(at, stop)], stop - at);
    at = stop;
    const row = meter.read().channels[0].A;
    seen.push([row.minF !== null, row.minS !== null, row.l50 !== null]);
  }
  // Statistics start at the first 10 ms tick after F settled.
  assert.deepEqual(seen, [[false, false, false], [true, false, false], [true, false, true], [true, true, true]]);
  meter.process([sig.subarray(at)], sig.length - at);
  const row = meter.read().channels[0].A;
  within(row.minS, SINE_DB, 0.05, 'LASmin after settling (5 time constants leave -0.03 dB)');
  assert.equal(row.l10, row.l90, 'a steady tone has one statistics bin');
  within(row.l50, SINE_DB, 0.05, 'L50 is the bin centre');
  assert.deepEqual(Array.from(meter.percentiles(0)), [row.l10, row.l50, row.l90]);
});

test('the sum row of two identical channels reads 3.01 dB above one channel', () => {
  const fs = 48000;
  const left = noise(fs, 9, 0.3);
  const quiet = Float32Array.from(left, (v) => v * 0.5);
  const same = S.SoundLevel.analyze([left, left], fs);
  const mixed = S.SoundLevel.analyze([left, quiet], fs);
  for (const w of S.WEIGHTINGS) {
    for (const key of ['fast', 'slow', 'leq', 'maxF', 'maxI']) {
      within(same.sum[w][key] - same.channels[0][w][key], 10 * Math.log10(2), 1e-9, `${w} ${key}`);
    }
    within(mixed.sum[w].leq - mixed.channels[0][w].leq, 10 * Math.log10(1.25), 1e-9, `${w} energy sum`);
  }
  assert.equal(mixed.sum.cPeak, mixed.channels[0].cPeak, 'the sum peak is the largest channel peak');
  assert.ok(mixed.channels[1].cPeak < mixed.channels[0].cPeak - 6);
});

test('time weightings decay at F 34.7, S 4.34 and Impulse 2.90 dB per second', () => {
  const fs = 8000;
  const meter = new S.SoundLevel(fs, 1);
  meter.process([tone(fs, 3)], 3 * fs);
  const before = meter.read().channels[0].Z;
  meter.process([new Float32Array(fs / 4)], fs / 4);
  const after = meter.read().channels[0].Z;
  const perSecond = (key) => (before[key] - after[key]) * 4;
  within(perSecond('fast'), 10 * Math.log10(Math.E) / 0.125, 0.5, 'F');
  within(perSecond('slow'), 10 * Math.log10(Math.E) / 1, 0.05, 'S');
  within(perSecond('imp'), 10 * Math.log10(Math.E) / 1.5, 0.05, 'Impulse');
  assert.equal(after.maxF, before.maxF, 'the maximum holds');
  // Impulse rises in 35 ms: a 10 ms burst reads well above F on Impulse.
  const burst = sineSegments(fs, [{ seconds: 0.01, dbfs: 0 }, { seconds: 0.99, dbfs: null }], 1);
  const r = S.SoundLevel.analyze(burst, fs).channels[0].Z;
  assert.ok(r.maxI > r.maxF + 3, `Impulse ${r.maxI} above F ${r.maxF}`);
  within(r.maxF, SINE_DB + 10 * Math.log10(1 - Math.exp(-0.01 / 0.125)), 0.05, 'F of a 10 ms burst');
});

test('statistics: L10, L50 and L90 split a two-level signal', () => {
  const fs = 8000;
  const meter = new S.SoundLevel(fs, 1, { settleTau: 0 });
  // 2 s at -3 dB then 8 s at -43 dB: L10 loud, L50 and L90 quiet.
  const sig = sineSegments(fs, [{ seconds: 2, dbfs: 0 }, { seconds: 8, dbfs: -40 }], 1);
  meter.process(sig, sig[0].length);
  const [l10, l50, l90] = meter.percentiles(2);   // channel 1, Z
  within(l10, SINE_DB, 0.1, 'L10');
  within(l50, SINE_DB - 40, 0.1, 'L50');
  within(l90, SINE_DB - 40, 0.1, 'L90');
  assert.deepEqual(Array.from(meter.percentiles(99)), [null, null, null]);
  assert.deepEqual(Array.from(new S.SoundLevel(fs, 1).percentiles(0)), [null, null, null]);
});

test('the digital A and C weightings stay close to the analytic curves', () => {
  const grid = [10, 12.5, 16, 20, 25, 31.5, 40, 50, 63, 80, 100, 125, 160, 200, 250, 315, 400, 500, 630,
    800, 1000, 1250, 1600, 2000, 2500, 3150, 4000, 5000, 6300, 8000, 10000];
  // [fs, A tolerance, C tolerance] in dB (the figures as rounded to 0.001)
  const cases = [[44100, 0.087, 0.082], [48000, 0.087, 0.082], [96000, 0.005, 0.005], [192000, 0.001, 0.001]];
  for (const [fs, tolA, tolC] of cases) {
    for (const f of grid) {
      within(S.filterResponseDb('A', fs, f), S.weightingDb('A', f), tolA + 0.0005, `A at ${f} Hz, ${fs}`);
      within(S.filterResponseDb('C', fs, f), S.weightingDb('C', f), tolC + 0.0005, `C at ${f} Hz, ${fs}`);
    }
  }
  within(S.filterResponseDb('A', 44100, 18900) - S.weightingDb('A', 18900), -0.82, 0.01, 'A at 18.9 kHz, 44.1 kHz');
  within(S.filterResponseDb('A', 48000, 19900) - S.weightingDb('A', 19900), -0.82, 0.01, 'A at 19.9 kHz, 48 kHz');
  // The bilinear comparison forces a zero at Nyquist.
  within(S.filterResponseDb('C', 44100, 10000, { design: 'bilinear' }) - S.weightingDb('C', 10000), -1.5, 0.01, 'bilinear 10 kHz');
  within(S.filterResponseDb('C', 44100, 16000, { design: 'bilinear' }) - S.weightingDb('C', 16000), -8.5, 0.05, 'bilinear 16 kHz');
  assert.ok(Math.abs(S.filterResponseDb('C', 44100, 16000, { design: 'prewarp' }) - S.weightingDb('C', 16000)) > 2);
  const d = S.designWeighting('A', 48000);
  assert.equal(d.sections.length, 3);
  assert.deepEqual({ ...S.designWeighting('C', 48000).sections[1] }, { ...d.sections[1] }, 'A shares C\'s sections');
  assert.equal(S.designWeighting('Z', 48000).sections.length, 0);
  assert.throws(() => S.designWeighting('A', 48000, { design: 'fir' }), /unknown design fir/);
});

test('analytic weightings, Annex E poles and errors', () => {
  within(S.weightingDb('A', 1000), 0, 0.001, 'A at 1 kHz');
  within(S.weightingDb('C', 1000), 0, 0.001, 'C at 1 kHz');
  within(S.weightingDb('A', 100), -19.1, 0.05, 'A at 100 Hz');
  within(S.weightingDb('C', 31.5), -3.0, 0.05, 'C at 31.5 Hz');
  assert.equal(S.weightingDb('Z', 50), 0);
  assert.equal(S.weightingDb('A', 0), -Infinity);
  assert.equal(S.weightingDb('C', -5), -Infinity);
  for (const bad of ['B', 'a', undefined]) {
    assert.throws(() => S.weightingDb(bad, 1000), (err) => err.message === `unknown weighting ${bad}`);
  }
  assert.throws(() => S.designWeighting('D', 48000), /unknown weighting D/);
  const poles = S.annexEPoles();
  for (const key of ['f1', 'f2', 'f3', 'f4']) within(poles[key], S.POLES[key], 1e-5 * S.POLES[key], key);
});

test('calibration shifts every level and peak; bad settings throw and change nothing', () => {
  const fs = 8000;
  const sig = tone(fs, 2, 1000, 0.1);
  const plain = S.SoundLevel.analyze([sig], fs);
  const cal = S.calibrationOffset(plain.channels[0].A.leq);
  within(cal, 94 - (SINE_DB - 20) - 10 * Math.log10((2 - 0.125) / 2), 0.005, 'offset');
  assert.equal(S.calibrationOffset(90, 114), 24);
  assert.throws(() => S.calibrationOffset(-Infinity), /calibration-invalid/);
  const meter = new S.SoundLevel(fs, 1).configure({ calDb: cal });
  meter.process([sig], sig.length);
  const r = meter.read();
  assert.equal(r.calDb, cal);
  within(r.channels[0].A.leq, 94, 1e-9, 'calibrated Leq');
  for (const key of ['fast', 'maxS', 'minF', 'l50', 'sel']) within(r.channels[0].C[key], plain.channels[0].C[key] + cal, 1e-9, key);
  within(r.sum.cPeak, plain.sum.cPeak + cal, 1e-9, 'cPeak');
  for (const bad of [{ calDb: NaN }, { calDb: '3' }, { settleTau: -1 }, { settleTau: Infinity }]) {
    assert.throws(() => meter.configure(bad), /spl-invalid:(calDb|settleTau)/);
  }
  assert.equal(meter.calDb, cal);
  assert.equal(meter.settleTau, 5);
});

test('reset clears filters and time weightings: nothing from before it reaches a reading', () => {
  const fs = 8000;
  const meter = new S.SoundLevel(fs, 1);
  const step = new Float32Array(fs).fill(0.9);    // a step leaves the high-pass ringing
  meter.process([step], step.length);
  meter.reset();
  meter.process([new Float32Array(fs)], fs);
  const r = meter.read();
  for (const w of S.WEIGHTINGS) {
    for (const key of ['fast', 'slow', 'imp', 'leq', 'maxF', 'maxS', 'maxI']) assert.equal(r.channels[0][w][key], -Infinity, `${w} ${key}`);
  }
  assert.equal(r.channels[0].cPeak, -Infinity);
  assert.equal(r.seconds, 1);
});

test('one signal in blocks of 1, 128 and 4096 frames gives identical readings', () => {
  const fs = 8000;
  const frames = 3 * fs + 77;
  const a = noise(frames, 4, 0.5);
  const b = noise(frames, 8, 0.1);
  a[500] = NaN;                                     // reads as silence
  const reads = [1, 128, 4096].map((block) => {
    const meter = new S.SoundLevel(fs, 3);
    feed(meter, [a, b, null], block);
    return meter.read();
  });
  assert.deepEqual(reads[1], reads[0]);
  assert.deepEqual(reads[2], reads[0]);
  assert.ok(Number.isFinite(reads[0].channels[0].A.leq));
  assert.equal(reads[0].channels[2].Z.leq, -Infinity, 'a missing channel reads as silence');
});

test('process and reset allocate nothing', () => {
  const sandbox = loadScripts(['core/spl.js']);
  const meter = new sandbox.KirvoSpl.SoundLevel(48000, 4);
  const block = [noise(1000, 1), noise(1000, 2), null, noise(1000, 3)];
  meter.process(block, 1000);
  const made = countAllocations(sandbox, () => {
    for (let k = 0; k < 3; k++) meter.process(block, 1000);
    meter.reset();
  });
  assert.equal(made, 0);
});

test('the published source text defines the same module in a fresh scope', () => {
  const fresh = loadScripts([]);
  runSource(fresh, scope.KirvoSplSource, 'spl-source.js');
  const r = fresh.KirvoSpl.SoundLevel.analyze([tone(8000, 2)], 8000);
  within(r.channels[0].A.fast, SINE_DB, 0.05, 'A from the source text');
});
