'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts, runSource } = require('../helpers/load-script.js');
const { noise, feed } = require('../helpers/signals.js');
const { countAllocations } = require('../helpers/allocations.js');

const scope = loadScripts(['core/levels.js']);
const L = scope.KirvoLevels;

function within(actual, expected, tol, what) {
  assert.ok(Math.abs(actual - expected) <= tol, `${what}: ${actual} is not within ${tol} of ${expected}`);
}

function tone(fs, seconds, freq = 1000, amp = 1) {
  const out = new Float32Array(Math.round(seconds * fs));
  for (let i = 0; i < out.length; i++) out[i] = amp * Math.sin(2 * Math.PI * freq * i / fs);
  return out;
}

/** One bank's reading of a steady signal: 2 s to settle, then the interval of the next 0.5 s. */
function steadyRead(fs, signal, options = {}) {
  const bank = new L.LevelBank(fs, 1).configure(options);
  bank.process([signal(fs, 2)], 2 * fs);
  bank.read();
  bank.process([signal(fs, 0.5)], fs / 2);
  return bank.read();
}

test('a full-scale 1 kHz sine reads 0 dBFS on every sine-referenced meter, -3.01 on plain RMS', () => {
  for (const fs of [44100, 48000]) {
    const r = steadyRead(fs, (f, s) => tone(f, s));
    for (const kind of ['peak', 'ppm1', 'ppm2', 'vu', 'kPeak', 'kRms']) within(r[kind][0], 0, 0.01, `${kind} at ${fs}`);
    within(r.rms[0], -3.0103, 0.005, `rms at ${fs}`);
    within(r.crest[0], 3.0103, 0.01, `crest at ${fs}`);
    assert.equal(r.rmsWindowSamples, Math.round(0.3 * fs));
    assert.equal(r.kWindowSamples, Math.round(0.6 * fs));
    const aes = steadyRead(fs, (f, s) => tone(f, s), { aes17: true });
    within(aes.rms[0], 0, 0.005, `AES17 rms at ${fs}`);
    assert.equal(aes.aes17, true);
  }
  const square = steadyRead(48000, (f, s) => tone(f, s).map((v) => (v >= 0 ? 0.5 : -0.5)));
  within(square.crest[0], 0, 1e-6, 'square crest');
  within(square.rms[0], -6.0206, 1e-4, 'square rms');
});

test('PPM burst responses follow the type II and type I tables at 48 kHz', () => {
  const fs = 48000;
  const steady = steadyRead(fs, (f, s) => tone(f, s, 5000));
  // [meter, burst ms, dB below the steady reading, tolerance]. The 0.4 ms burst is 19 samples:
  // where they fall on the 5 kHz wave moves the reading by about 0.1 dB.
  const cases = [
    ['ppm2', 100, -0.03, 0.1], ['ppm2', 10, -2.03, 0.1], ['ppm2', 5, -3.88, 0.1],
    ['ppm2', 1.5, -9.25, 0.1], ['ppm2', 0.5, -16.49, 0.1],
    ['ppm1', 100, -0.02, 0.1], ['ppm1', 10, -0.94, 0.1], ['ppm1', 5, -2.17, 0.1],
    ['ppm1', 3, -3.71, 0.1], ['ppm1', 0.4, -15.31, 0.2]
  ];
  for (const [kind, ms, expected, tol] of cases) {
    const bank = new L.LevelBank(fs, 1);
    const burst = new Float32Array(fs / 2);
    burst.set(tone(fs, ms / 1000, 5000));
    bank.process([burst], burst.length);
    within(bank.read()[kind][0] - steady[kind][0], expected, tol, `${kind} ${ms} ms burst`);
  }
});

test('releases: PPM I 20 dB in 1.7 s, PPM II 24 dB in 2.8 s, K-peak 26 dB in 3 s', () => {
  const fs = 48000;
  for (const [kind, seconds, dropDb] of [['ppm1', 1.7, 20], ['ppm2', 2.8, 24], ['kPeak', 3, 26]]) {
    const bank = new L.LevelBank(fs, 1);
    bank.process([tone(fs, 1)], fs);
    const before = bank.value(kind, 0);
    const silence = new Float32Array(Math.round(seconds * fs));
    bank.process([silence], silence.length);
    within(before - bank.value(kind, 0), dropDb, 0.05, `${kind} fall`);
  }
});

test('the VU needle reaches 99 % in 300 ms and overshoots by about 1.25 %', () => {
  for (const fs of [44100, 48000]) {
    const bank = new L.LevelBank(fs, 1);
    const sig = tone(fs, 1.5);
    const one = new Float32Array(1);
    let rise99 = null;
    let top = 0;
    for (let i = 0; i < sig.length; i++) {
      one[0] = sig[i];
      bank.process([one], 1);
      const v = bank.linear('vu', 0);
      if (rise99 === null && v >= 0.99) rise99 = (i + 1) / fs;
      top = Math.max(top, v);
    }
    within(rise99, 0.3, 0.002, `99 % rise at ${fs}`);
    within(top, 1.0125, 0.0005, `overshoot at ${fs}`);
  }
  const d = L.vuDesign(300, 1.25);
  within(d.zeta, 0.8127, 1e-4, 'damping');
  within(d.fc, d.wn / (2 * Math.PI), 1e-12, 'fc');
  assert.equal(L.vuDesign(300, 0).zeta, 1);
  assert.throws(() => L.vuDesign(0, 1.25), /vu-design-invalid:rise99Ms/);
});

test('one signal in blocks of 1, 128 and 4096 frames gives identical readings', () => {
  const fs = 48000;
  const frames = Math.round(1.3 * fs) + 17;
  const left = noise(frames, 5, 0.4);
  for (let i = 20000; i < 20500; i++) left[i] *= 2.4;   // a burst
  const right = noise(frames, 11, 0.05);
  const readings = [1, 128, 4096].map((block) => {
    const bank = new L.LevelBank(fs, 3).configure({ rmsWindowMs: 50, kWindowMs: 120 });
    feed(bank, [left, right, null], block);
    return { read: bank.read(), vu: bank.value('vu', 0), peak: bank.windowPeak(1) };
  });
  assert.deepEqual(readings[1], readings[0]);
  assert.deepEqual(readings[2], readings[0]);
  assert.deepEqual(readings[0].read.peak[2], -Infinity, 'the missing channel reads as silence');
});

test('the sliding RMS follows the exact mean square of its window', () => {
  const fs = 8000;
  const sig = noise(4 * fs + 333, 3, 0.7);
  for (let i = fs; i < 2 * fs; i++) sig[i] *= 1e-6;            // a quiet stretch after loud noise
  const bank = new L.LevelBank(fs, 1).configure({ rmsWindowMs: 125, kWindowMs: 40 });
  const W = bank.rmsWindowSamples;
  const Wk = bank.kWindowSamples;
  const one = new Float32Array(1);
  for (let i = 0; i < sig.length; i++) {
    one[0] = sig[i];
    bank.process([one], 1);
    if (i % 997 !== 0 || i < W) continue;
    let ms = 0;
    let ks = 0;
    for (let k = i - W + 1; k <= i; k++) ms += Math.fround(sig[k] * sig[k]);
    for (let k = i - Wk + 1; k <= i; k++) ks += Math.fround(sig[k] * sig[k]);
    within(bank.linear('rms', 0) / Math.sqrt(ms / W), 1, 1e-9, `rms at ${i}`);
    within(bank.linear('kRms', 0) / Math.sqrt(ks / Wk), 1, 1e-9, `kRms at ${i}`);
  }
});

test('reads: interval maxima, then the current state on a read without audio (peak excepted)', () => {
  const fs = 48000;
  const bank = new L.LevelBank(fs, 2);
  bank.process([tone(fs, 0.5), null], fs / 2);
  const first = bank.read();
  assert.equal(first.samples, fs / 2);
  const second = bank.read();
  assert.equal(second.samples, 0);
  assert.equal(second.peak[0], -Infinity);
  for (const kind of L.KINDS) {
    assert.ok(Number.isFinite(second[kind][0]), `${kind} keeps the current reading`);
    within(second[kind][0], bank.value(kind, 0), 1e-9, `${kind} is the current value`);
    assert.equal(second[kind][1], -Infinity, `${kind} of the silent channel`);
  }
  // A burst between reads is not missed even though the needle fell since.
  const burst = new Float32Array(2 * fs);
  burst.set(tone(fs, 0.01, 1000, 0.5), fs / 10);
  bank.reset();
  bank.process([burst, burst], 2 * fs);
  const r = bank.read();
  assert.ok(r.ppm2[0] > bank.value('ppm2', 0) + 10, 'the interval keeps the burst');
  assert.equal(r.crest[0], -Infinity, 'crest of a silent window');
  within(r.peak[1], -6.02, 0.01, 'peak of the burst');
});

test('value and linear: offsets, unknown kinds and channels', () => {
  const fs = 48000;
  const bank = new L.LevelBank(fs, 1).configure({ aes17: true });
  bank.process([tone(fs, 1)], fs);
  within(bank.value('rms', 0), 20 * Math.log10(bank.linear('rms', 0)) + L.AES17_DB, 1e-12, 'rms with AES17');
  within(bank.value('kRms', 0), 20 * Math.log10(bank.linear('kRms', 0)) + L.AES17_DB, 1e-12, 'kRms');
  within(bank.linear('rms', 0), Math.SQRT1_2, 1e-4, 'linear rms has no offset');
  assert.ok(Number.isNaN(bank.value('peak', 0)));
  assert.ok(Number.isNaN(bank.linear('ppm1', 1)));
  assert.ok(Number.isNaN(bank.value('vu', -1)));
});

test('window options: 0 ms is 1 ms, non-finite is 300 ms, above 3000 ms is clamped', () => {
  const fs = 48000;
  const cases = [[0, 48], [-5, 48], [NaN, 14400], [Infinity, 14400], ['80', 3840], [5000, 144000], [3000, 144000]];
  for (const [ms, samples] of cases) {
    const bank = new L.LevelBank(fs, 1).configure({ rmsWindowMs: ms, kWindowMs: ms });
    assert.equal(bank.rmsWindowSamples, samples, `rms window for ${ms}`);
    assert.equal(bank.kWindowSamples, samples, `K window for ${ms}`);
  }
  const defaults = new L.LevelBank(fs, 1);
  assert.deepEqual([defaults.rmsWindowSamples, defaults.kWindowSamples], [14400, 28800], 'defaults 300 and 600 ms');
  const bank = new L.LevelBank(fs, 2);
  assert.throws(() => bank.configure({ ballistics: { ppm1: { tauFast: -1 } } }), /levels-invalid:ballistics\.ppm1\.tauFast/);
  assert.throws(() => bank.configure({ ballistics: JSON.parse('{"vu": {"__proto__": 1}}') }), /levels-invalid:ballistics\.vu\.__proto__/);
  assert.throws(() => bank.configure({ ballistics: { vu: { overshootPct: 100 } } }), /levels-invalid:ballistics\.vu\.overshootPct/);
  assert.equal(bank.ppm1.aFast, new L.LevelBank(fs, 2).ppm1.aFast, 'a refused configuration changes nothing');
  const slow = new L.LevelBank(fs, 1).configure({ ballistics: { kPeak: { releaseDbPerSec: 2 } }, channels: 4 });
  assert.equal(slow.channels, 4);
  slow.process([tone(fs, 0.2)], fs / 5);
  const before = slow.value('kPeak', 0);
  slow.process([new Float32Array(fs)], fs);
  within(before - slow.value('kPeak', 0), 2, 1e-6, 'overridden K-peak release');
  assert.throws(() => new L.LevelBank(NaN, 2), /levels-invalid:sampleRate/);
});

test('a non-finite sample reads as silence and leaves no trace in the detectors', () => {
  const fs = 48000;
  const bank = new L.LevelBank(fs, 1);
  const sig = tone(fs, 0.5, 1000, 0.5);
  sig[100] = NaN;
  sig[200] = Infinity;
  bank.process([sig], sig.length);
  const r = bank.read();
  for (const field of L.READ_FIELDS) assert.ok(Number.isFinite(r[field][0]), `${field}: ${r[field][0]}`);
  within(r.peak[0], -6.02, 0.01, 'peak');
});

test('readInto checks the whole record first and changes nothing when it is malformed', () => {
  const bank = new L.LevelBank(48000, 2);
  const good = () => {
    const rec = { samples: -1 };
    for (const f of L.READ_FIELDS) rec[f] = new Float64Array(2).fill(7);
    return rec;
  };
  const cases = [
    [null, 'readrecord-invalid'],
    ['text', 'readrecord-invalid'],
    [{ ...good(), peak: undefined }, 'readrecord-invalid:peak'],
    [{ ...good(), vu: [0] }, 'readrecord-invalid:vu'],
    [{ ...good(), crest: new Int32Array(2) }, 'readrecord-invalid:crest'],
    [{ ...good(), kPeak: { length: 2 } }, 'readrecord-invalid:kPeak']
  ];
  for (const [rec, message] of cases) {
    const before = structuredClone(rec);
    assert.throws(() => bank.readInto(rec), (err) => err.message === message, message);
    assert.deepEqual(rec, before, `${message}: record untouched`);
  }
  const rec = good();
  rec.rms = [0, 0];
  bank.process([new Float32Array(64).fill(0.5)], 64);
  assert.equal(bank.readInto(rec), rec);
  assert.equal(rec.samples, 64);
  within(rec.peak[0], -6.02, 0.01, 'peak');
  assert.equal(rec.peak[1], -Infinity);
  bank.readInto(rec);
  assert.equal(rec.samples, 64, 'readInto alone keeps the interval');
  bank.consumeInterval();
  bank.readInto(rec);
  assert.equal(rec.samples, 0);
  assert.equal(rec.peak[0], -Infinity);
});

test('process, readInto, consumeInterval, validateReadRecord and reset allocate nothing', () => {
  const sandbox = loadScripts(['core/levels.js']);
  const bank = new sandbox.KirvoLevels.LevelBank(48000, 4);
  const rec = bank.newReadRecord();
  for (const f of sandbox.KirvoLevels.READ_FIELDS) rec[f] = new Float64Array(4);
  const block = [noise(4096, 1), noise(4096, 2), null, noise(4096, 3)];
  bank.process(block, 4096);

  const made = countAllocations(sandbox, () => {
    for (let k = 0; k < 3; k++) {
      bank.process(block, 4096);
      bank.validateReadRecord(rec);
      bank.readInto(rec);
      bank.consumeInterval();
    }
    bank.reset();
  });
  assert.equal(made, 0);
  assert.ok(Number.isFinite(rec.ppm1[0]));
});

test('meter faces carry their alignments, marks, deflection points and K zones', () => {
  const S = L.SCALES;
  assert.deepEqual(Object.keys(S), ['ppmDIN', 'ppmNordic', 'ppmBBC', 'ppmEBU', 'vu', 'k20', 'k14', 'k12']);
  assert.deepEqual(Object.keys(L.REFERENCES), Object.keys(S));
  const at = (face, label) => face.marks.find((m) => m.label === label);
  // [face, detector, default alignment dBFS, permitted max, range, mark label, mark offset, pos]
  const cases = [
    ['ppmDIN', 'ppm1', -18, 9, [-41, 14], '\u221250', -41, undefined],
    ['ppmDIN', 'ppm1', -18, 9, [-41, 14], '+5', 14, undefined],
    ['ppmNordic', 'ppm1', -18, 9, [-36, 9], 'TEST', 0, undefined],
    ['ppmBBC', 'ppm2', -18, 8, [-12, 12], '7', 12, 0.93],
    ['ppmBBC', 'ppm2', -18, 8, [-12, 12], '1', -12, 0.10],
    ['ppmEBU', 'ppm2', -18, 9, [-12, 12], 'TEST', 0, 0.51],
    ['vu', 'vu', -20, 3, [-20, 3], '\u22123', -3, Math.pow(10, -6 / 20)],
    ['k14', 'kRms', -14, 14, [-24, 14], '+12', 12, undefined]
  ];
  for (const [key, detector, align, max, range, label, db, pos] of cases) {
    const face = S[key];
    assert.equal(face.detector, detector, key);
    assert.equal(face.alignmentDbfs[face.defaultAlignment], align, key);
    assert.equal(face.permittedMaxDb, max, key);
    assert.deepEqual([face.range.min, face.range.max], range, key);
    const m = at(face, label);
    assert.ok(m, `${key} has mark ${label}`);
    assert.equal(m.db, db, `${key} ${label}`);
    assert.equal(m.pos, pos, `${key} ${label} position`);
  }
  assert.equal(S.vu.alignmentDbfs.ebu, -18);
  assert.equal(S.ppmDIN.alignmentDbfs.smpte, -20);
  assert.ok(at(S.ppmEBU, '+9').minor && at(S.ppmEBU, '+9').pos === undefined);
  const k20 = S.k20;
  assert.equal(k20.marks.filter((m) => m.label !== '').length, 45, 'every dB from -24 to +20');
  assert.deepEqual(Array.from(k20.marks.filter((m) => m.label === ''), (m) => m.db), [18.5, 19.5]);
  assert.equal(at(k20, '+8').minor, undefined);
  assert.equal(at(k20, '+7').minor, true);
  assert.deepEqual(Array.from(k20.zones, (z) => [z.zone, z.min, z.max]), [['green', null, 0], ['amber', 0, 4], ['red', 4, null]]);
  assert.equal(k20.peakDetector, 'kPeak');
  assert.equal(k20.rmsWindowMs, 600);
  assert.equal(k20.peakHoldSec, 10);
  within(k20.peakFallDbPerSec, 26 / 3, 1e-12, 'K peak fall');
  assert.ok(Object.isFrozen(S.vu.marks) && Object.isFrozen(L.BALLISTICS.ppm1));
});

test('the published source text defines the same module in a fresh scope', () => {
  const fresh = loadScripts([]);
  runSource(fresh, scope.KirvoLevelsSource, 'levels-source.js');
  const bank = new fresh.KirvoLevels.LevelBank(48000, 1);
  bank.process([tone(48000, 1)], 48000);
  within(bank.read().ppm2[0], 0, 0.01, 'ppm2 from the source text');
});
