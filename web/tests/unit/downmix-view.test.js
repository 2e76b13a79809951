'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');

const sandbox = loadScripts(['core/pairs.js', 'core/levels.js', 'core/meter-core.js', 'core/meter-view.js', 'core/downmix-view.js']);
const D = sandbox.KirvoDownmixView;
const MV = sandbox.KirvoMeterView;
const HALF = Math.fround(Math.SQRT1_2);

const same = (actual, expected, message) => assert.deepEqual(JSON.parse(JSON.stringify(actual)), expected, message);

/** A provider packet of the labels, one tone per channel unless `samples` (c, i) says otherwise. */
function packet(labels, o = {}) {
  const n = o.frames ?? 256;
  const data = new Float32Array(labels.length * n);
  const fill = o.samples ?? ((c, i) => 0.3 * Math.sin(0.07 * (c + 1) * i + c));
  labels.forEach((l, c) => { for (let i = 0; i < n; i++) data[c * n + i] = fill(c, i); });
  return {
    ok: true, ready: true, sourceId: 'room:1', generation: 3, continuityEpoch: 2, channels: labels.length, labels,
    sampleRate: 48000, sampleStart: 960, sampleEnd: 960 + n, actualFrames: n, requestedFrames: n,
    availability: Uint8Array.from(o.availability ?? labels.map(() => 1)), data
  };
}

const plane = (p, c) => p.data.subarray(c * p.actualFrames, (c + 1) * p.actualFrames);

test('stereo folds to itself, and the fold is a packet the meter view ingests', () => {
  const p = packet(['L', 'R']);
  const r = D.fold(p);
  assert.equal(r.ok, true);
  assert.deepEqual(Array.from(plane(r.pcm, 0)), Array.from(plane(p, 0)));
  assert.deepEqual(Array.from(plane(r.pcm, 1)), Array.from(plane(p, 1)));
  assert.equal(r.badge, 'RECOVERY LOCK \u00b7 ITU');
  same([r.sourceId, r.generation, r.continuityEpoch, r.sampleStart, r.sampleEnd, r.sampleRate], ['room:1', 3, 2, 960, 1216, 48000]);
  same(r.pcm.labels, ['Lo', 'Ro']);
  assert.ok(Object.isFrozen(r) && Object.isFrozen(r.pcm));

  const view = new MV.MeterView(48000, 2, ['Lo', 'Ro']);
  assert.equal(view.process(r.pcm).reason, 'fresh');
  assert.ok(Math.abs(view.snapshot().main.peak[0] - r.peak[0]) < 1e-9);

  const twin = D.fold(packet(['L', 'R'], { samples: (c, i) => 0.5 * Math.sin(2 * Math.PI * i / 64) }));
  assert.equal(twin.correlation, 1);
  assert.ok(Math.abs(twin.rms[0] - 20 * Math.log10(0.5 / Math.SQRT2)) < 0.001);
});

test('5.1 folds with LFE only on request, in single precision', () => {
  const labels = ['L', 'R', 'C', 'LFE', 'Ls', 'Rs'];
  const values = [0.1, 0.2, 0.3, 0.4, 0.05, 0.06];
  const p = packet(labels, { frames: 4, samples: (c) => values[c] });
  const f = Math.fround;
  const lo = (lfe) => f(f(f(f(0.1) + f(HALF * f(0.3))) + (lfe ? f(HALF * f(0.4)) : 0)) + f(HALF * f(0.05)));
  const without = D.fold(p, { includeLFE: false });
  assert.equal(without.pcm.data[0], lo(false));
  assert.equal(without.badge, 'RECOVERY LOCK \u00b7 ITU');
  const withLfe = D.fold(p, { includeLFE: true });
  assert.equal(withLfe.pcm.data[0], lo(true));
  assert.equal(withLfe.badge, 'RECOVERY LOCK \u00b7 ITU + LFE');
  assert.notEqual(withLfe.pcm.data[0], without.pcm.data[0]);
});

test('unfoldable windows are refused with their reasons', () => {
  const labels = ['L', 'R', 'C', 'LFE', 'Ls', 'Rs'];
  const cases = [
    ['an unavailable centre', packet(labels, { availability: [1, 1, 0, 1, 1, 1] }), 'channel-unavailable'],
    ['an unknown label', packet(['L', 'R', '??']), 'layout-unavailable'],
    ['not ready', { ...packet(['L', 'R']), ready: false }, 'pcm-unavailable'],
    ['a short range', { ...packet(['L', 'R']), sampleEnd: 1000 }, 'pcm-unavailable'],
    ['samples as Float64Array', { ...packet(['L', 'R']), data: new Float64Array(512) }, 'pcm-unavailable'],
    ['a fold past the float range', packet(['L', 'R', 'C'], { samples: () => 3e38 }), 'fold-overflow']
  ];
  for (const [name, p, reason] of cases) {
    const r = D.fold(p, { includeLFE: true });
    assert.equal(r.ok, false, name);
    assert.equal(r.reason, reason, name);
    assert.equal(r.settings.includeLFE, true, name);
  }
  // An unavailable LFE that is not folded in does not matter.
  assert.equal(D.fold(packet(labels, { availability: [1, 1, 1, 0, 1, 1] })).ok, true);
});

test('a silent side has no correlation and reads minus infinity', () => {
  const r = D.fold(packet(['L', 'R'], { samples: (c, i) => (c === 0 ? 0.25 * Math.sin(i) : 0) }));
  assert.equal(r.correlation, null);
  assert.equal(r.peak[1], -Infinity);
  assert.equal(r.rms[1], -Infinity);
  assert.ok(Number.isFinite(r.peak[0]));
  const nan = D.fold(packet(['L', 'R'], { samples: (c, i) => (i === 3 ? NaN : 0.1) }));
  assert.equal(nan.invalidSamples, 2);
  assert.equal(nan.pcm.data[3], 0);
});

test('settings accept only their keys', () => {
  const s = D.settings({ includeLFE: true, meterSettings: { release: 30 } });
  same(s, { includeLFE: true, followMainMeterSettings: true, meterSettings: { release: 30 } });
  assert.ok(Object.isFrozen(s));
  same(D.settings(), { includeLFE: false, followMainMeterSettings: true, meterSettings: null });
  assert.throws(() => D.settings({ colour: 'red' }), { message: 'KirvoDownmixView: Invalid Downmix option' });
  assert.throws(() => D.settings({ colour: true }), { message: 'KirvoDownmixView: Invalid Downmix option' });
  assert.throws(() => D.settings({ includeLFE: 'yes' }), { message: 'KirvoDownmixView: Invalid Downmix option' });
  same(D.settings({ meterSettings: { rmsColour: 'White' } }).meterSettings, { rmsColour: 'Ice' });
  assert.throws(() => D.settings({ meterSettings: { release: 99 } }), { message: 'KirvoDownmixView: Invalid Downmix option' });
  assert.throws(() => D.settings({ meterSettings: [] }), { message: 'KirvoDownmixView: Invalid Downmix option' });
  assert.throws(() => D.settings('loud'), { message: 'KirvoDownmixView: Invalid Downmix settings' });
  assert.throws(() => D.fold(packet(['L', 'R']), { colour: 'red' }), { message: 'KirvoDownmixView: Invalid Downmix option' });
});
