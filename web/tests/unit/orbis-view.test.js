'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');
const { publication, FIVE_ONE } = require('./spatial-fixture.js');

const sandbox = loadScripts(['core/layouts.js', 'core/pairs.js', 'core/spatial-field.js', 'core/orbis-view.js']);
const F = sandbox.KirvoSpatialField;
const O = sandbox.KirvoOrbisView;
const resolve = (labels) => sandbox.KirvoLayouts.resolve({ channelCount: labels.length, labels });
const near = (a, b, message) => assert.ok(Math.abs(a - b) < 1e-9, `${message}: ${a} vs ${b}`);

/** A provider packet of the labels with `fill(c, i)` samples. */
function packet(labels, fill, o = {}) {
  const n = 256;
  const data = new Float32Array(labels.length * n);
  labels.forEach((_, c) => { for (let i = 0; i < n; i++) data[c * n + i] = fill(c, i); });
  return {
    ok: true, ready: true, sourceId: 'room:1', generation: 1, continuityEpoch: o.epoch ?? 0, channels: labels.length, labels,
    sampleRate: 48000, sampleStart: 4096, sampleEnd: 4096 + n, actualFrames: n, requestedFrames: n,
    availability: o.availability ? Uint8Array.from(o.availability) : undefined, data
  };
}

const tone = (c, i) => 0.5 * Math.sin(0.05 * i) * (c === 1 ? -1 : 1); // R in opposite phase

test('pair facts come from the raw PCM; an unavailable channel empties its pair', () => {
  const labels = ['L', 'R', 'C', 'LFE', 'Ls', 'Rs'];
  const facts = O.pairFacts(packet(labels, tone), sandbox.KirvoPairs);
  near(facts.pairs.front, -1, 'L against an inverted R');
  near(facts.pairs.side, 1, 'Ls with Rs');
  assert.equal(facts.pairs.heights, null);
  assert.deepEqual([facts.sampleStart, facts.sampleEnd, facts.continuityEpoch], [4096, 4352, 0]);

  const noR = O.pairFacts(packet(labels, tone, { availability: [1, 0, 1, 1, 1, 1] }), sandbox.KirvoPairs);
  assert.equal(noR.pairs.front, null);
  near(noR.pairs.side, 1, 'the side pair stays');

  const analyseOnly = { analyse: sandbox.KirvoPairs.analyse };
  near(O.pairFacts(packet(labels, tone), analyseOnly).pairs.front, -1, 'through analyse');
  const short = packet(labels, tone);
  short.sampleEnd += 1;
  assert.equal(O.pairFacts(short, sandbox.KirvoPairs), null);
  assert.equal(O.pairFacts(packet(labels, tone), {}), null);
  assert.equal(O.pairFacts(packet(labels, tone), { analyse() { throw new Error('boom'); } }), null);
});

test('a projection has bed and height rings, a centroid, and phases only from matching facts', () => {
  const labels = ['L', 'R', 'C', 'LFE', 'Ls', 'Rs', 'Ltm', 'Rtm'];
  const powers = labels.map((l) => (l === 'L' ? [1, 1] : l === 'Ltm' ? [0.01, 0] : l === 'LFE' ? [100, 100] : [0, 0]));
  const field = F.spatialField(publication(labels, powers, { sampleStart: 0, sampleEnd: 4352 }), resolve(labels));
  const facts = O.pairFacts(packet(labels, tone), sandbox.KirvoPairs);
  const p = O.project(field, {}, facts);
  assert.equal(p.ok, true);
  assert.deepEqual(Array.from(p.layers.bed).map((s) => s.role), ['Ls', 'L', 'C', 'R', 'Rs']);
  assert.deepEqual(Array.from(p.layers.height).map((s) => s.role), ['Ltm', 'Rtm']);
  const l = p.layers.bed[1];
  near(l.db, 10 * Math.log10(2), 'L level in dB');
  near(l.level, 1, 'L above 0 dB is full');
  assert.equal(p.layers.bed[2].level, 0);
  // L and Ltm lit, weighted 2 : 0.01.
  near(p.centroid.x, (2 * -0.5 + 0.01 * -Math.SQRT1_2) / 2.01, 'centroid x');
  near(p.phasePairs.front, -1, 'matching facts count');

  const older = O.project(field, {}, O.pairFacts(packet(labels, tone, { epoch: 1 }), sandbox.KirvoPairs));
  assert.deepEqual({ ...older.phasePairs }, { front: null, side: null, rear: null, heights: null });
  const later = { ...facts, sampleStart: 4352, sampleEnd: 4608 };
  assert.equal(O.project(field, {}, later).phasePairs.front, null);

  const silent = F.spatialField(publication(labels, labels.map(() => [0, 0])), resolve(labels));
  assert.equal(O.project(silent, {}).centroid, null);
});

test('fields that are not resolved are refused with a reason', () => {
  const unresolved = F.spatialField(publication(['L', 'R'], [[1], [1]]), null);
  assert.deepEqual({ ...O.project(unresolved, {}) }, { ok: false, reason: 'layout-unresolved', settings: O.project(unresolved, {}).settings });
  assert.equal(O.project(F.spatialField({}, null), {}).reason, 'result-missing');
  const f = F.spatialField(publication(['L', 'R'], [[1], [1]]), resolve(['L', 'R']));
  const negative = { ...f, channels: [{ ...f.channels[0], energyPerBand: Float64Array.of(-1) }, f.channels[1]] };
  assert.equal(O.project(negative, {}).reason, 'invalid-energy');
});

test('orbis settings are strict', () => {
  const cases = [
    [{ sparkle: 1 }, 'Unknown Orbis setting: sparkle'],
    [{ shape: 'star' }, 'Invalid Orbis option'],
    [{ autoScale: 1 }, 'Invalid Orbis option'],
    [{ fill: 2 }, 'Invalid Orbis fill'],
    [[], 'Invalid Orbis settings']
  ];
  for (const [input, message] of cases) assert.throws(() => O.settings(input), { message });
  assert.throws(() => O.project(null, { glow: 9 }), { message: 'Invalid Orbis glow' });
  assert.equal(O.settings({ shape: 'gemCircle' }).thresholdDb, -60);
});
