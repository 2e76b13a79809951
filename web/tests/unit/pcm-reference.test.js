'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');
const { sineSegments } = require('../helpers/signals.js');
const A = require('../helpers/audio-files.js');

const box = loadScripts(['core/meter-core.js', 'ui/fileio.js', 'core/pcm-reference.js']);
box.setTimeout = setTimeout;
box.crypto = globalThis.crypto;
const { KirvoPCMReference: R, KirvoFileIo: F } = box;
const plain = (v) => JSON.parse(JSON.stringify(v));
const clone = (v) => JSON.parse(JSON.stringify(v));

const SOURCE = { tool: 'KIRVO Meter', version: 'Web', evidence: 'Files analysis' };
const PCM = {
  algorithm: 'f32le-interleaved-10hz-sha256-v1', digest: 'ab'.repeat(32), sampleRate: 48000, frames: 480000,
  labels: ['L', 'R'], interval: 'full'
};
const RESULT = { pcm: PCM, i: -23.04, lra: 5.96, tpMax: -Infinity };

test('create keeps the three measured metrics at one decimal and validates', () => {
  const ref = R.create(RESULT, SOURCE);
  assert.deepEqual(plain(ref), {
    schema: 'kirvo-pcm-reference/v1', source: SOURCE, pcm: PCM,
    metrics: { integratedLufs: { decimals: 1, value: -23 }, loudnessRangeLu: { decimals: 1, value: 6 },
      truePeakMaxDbtp: { decimals: 1, value: null } }
  });
  assert.equal(R.validate(ref), true);
  assert.equal(R.validate(JSON.parse(JSON.stringify(ref))), true);
  for (const [result, source] of [[{ ...RESULT, pcm: undefined }, SOURCE], [RESULT, { ...SOURCE, tool: ' ' }],
    [{ ...RESULT, pcm: { ...PCM, frames: 0 } }, SOURCE], [{ ...RESULT, i: 612 }, SOURCE]]) {
    assert.throws(() => R.create(result, source), { message: 'Reference could not be created from this analysis' });
  }
});

test('validate refuses every malformed field', () => {
  const good = R.create(RESULT, SOURCE);
  const broken = {
    'wrong schema': (r) => { r.schema = 'kirvo-pcm-reference/v2'; },
    'blank tool': (r) => { r.source.tool = '   '; },
    'tool too long': (r) => { r.source.tool = 'x'.repeat(97); },
    'control character': (r) => { r.source.evidence = 'line\nbreak'; },
    'missing version': (r) => { delete r.source.version; },
    'upper-case digest': (r) => { r.pcm.digest = 'AB'.repeat(32); },
    'short digest': (r) => { r.pcm.digest = 'ab'; },
    'fractional rate': (r) => { r.pcm.sampleRate = 44100.5; },
    'zero frames': (r) => { r.pcm.frames = 0; },
    'no labels': (r) => { r.pcm.labels = []; },
    'label too long': (r) => { r.pcm.labels[0] = 'x'.repeat(33); },
    'partial interval': (r) => { r.pcm.interval = 'part'; },
    'no metrics': (r) => { r.metrics = {}; },
    'unknown metric': (r) => { r.metrics.peak = { decimals: 1, value: 0 }; },
    'prototype key': (r) => { Object.defineProperty(r.metrics, '__proto__', { value: { decimals: 1, value: 0 }, enumerable: true }); },
    'four decimals': (r) => { r.metrics.integratedLufs.decimals = 4; },
    'not rounded': (r) => { r.metrics.integratedLufs.value = -23.04; },
    'beyond 500': (r) => { r.metrics.loudnessRangeLu = { decimals: 0, value: 501 }; },
    'infinite value': (r) => { r.metrics.integratedLufs.value = -Infinity; },
    'text value': (r) => { r.metrics.integratedLufs.value = '-23'; }
  };
  for (const [name, breakIt] of Object.entries(broken)) {
    const r = clone(good);
    breakIt(r);
    assert.equal(R.validate(r), false, name);
  }
  assert.equal(R.validate(null), false);
  const other = clone(good);
  other.metrics = { leqMDb: { decimals: 3, value: 79.125 } };
  assert.equal(R.validate(other), true, 'a metric this meter does not measure is still a valid reference');
});

test('compare answers the first failing reason in order', () => {
  const ref = R.create(RESULT, SOURCE);
  const cases = [
    ['Invalid PCM reference', { ...RESULT, pcm: null }, { ...ref, schema: 'x' }],
    ['The selected file has no full PCM identity', { ...RESULT, pcm: null }, ref],
    ['The selected file has no full PCM identity', { ...RESULT, pcm: { ...PCM, interval: 'part', sampleRate: 1 } }, ref],
    ['Sample rates differ', { ...RESULT, pcm: { ...PCM, sampleRate: 44100, frames: 1, digest: 'cd'.repeat(32) } }, ref],
    ['Measured frame counts differ', { ...RESULT, pcm: { ...PCM, frames: 1, labels: ['R', 'L'] } }, ref],
    ['Channel labels or order differ', { ...RESULT, pcm: { ...PCM, labels: ['R', 'L'], digest: 'cd'.repeat(32) } }, ref],
    ['Channel labels or order differ', { ...RESULT, pcm: { ...PCM, labels: ['L', 'R', 'C'] } }, ref],
    ['PCM fingerprints differ', { ...RESULT, pcm: { ...PCM, digest: 'cd'.repeat(32) } }, ref]
  ];
  for (const [reason, result, reference] of cases) assert.deepEqual(plain(R.compare(result, reference)), { reason }, reason);
});

test('compare gives one row per metric of the reference', () => {
  const ref = R.create(RESULT, SOURCE);
  ref.metrics.integratedLufs = { decimals: 2, value: -22.95 };
  ref.metrics.dialogueIntegratedLufs = { decimals: 1, value: -24 };
  const out = plain(R.compare({ ...RESULT, lra: 6.04 }, ref));
  assert.deepEqual(out.source, SOURCE);
  assert.deepEqual(out.pcm, PCM);
  assert.deepEqual(out.rows, [
    { key: 'integratedLufs', label: 'I · G10 (LUFS)', meter: -23.04, reference: -22.95, decimals: 2, delta: -0.09, reason: null },
    { key: 'loudnessRangeLu', label: 'LRA (LU)', meter: 6, reference: 6, decimals: 1, delta: 0, reason: null },
    { key: 'truePeakMaxDbtp', label: 'TP max (dBTP)', meter: null, reference: null, decimals: 1, delta: null, reason: 'Measurement unavailable' },
    { key: 'dialogueIntegratedLufs', label: 'Dialogue I (LUFS)', meter: null, reference: -24, decimals: 1, delta: null, reason: 'Meter does not measure this metric' }
  ]);
});

test('references made from analyses: the same PCM matches, another rate does not', async () => {
  const file = (rate) => A.trackedFile(A.wavFile({ channels: 2, rate, bits: 16, planar: sineSegments(rate, [{ seconds: 3.5, dbfs: -20 }], 2) }));
  const a = await F.analyze(file(48000), { comparePCM: true });
  const ref = R.create(a, SOURCE);
  const again = R.compare(await F.analyze(file(48000), { comparePCM: true }), JSON.parse(JSON.stringify(ref)));
  assert.deepEqual(plain(again.rows.map((r) => r.delta)), [0, 0, 0]);
  const other = await F.analyze(file(44100), { comparePCM: true });
  assert.deepEqual(plain(R.compare(other, ref)), { reason: 'Sample rates differ' });
});
