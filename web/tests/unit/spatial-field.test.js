'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');
const { publication, FIVE_ONE } = require('./spatial-fixture.js');

const sandbox = loadScripts(['core/layouts.js', 'core/spatial-field.js']);
const F = sandbox.KirvoSpatialField;
const resolve = (labels) => sandbox.KirvoLayouts.resolve({ channelCount: labels.length, labels });
const near = (a, b, message) => assert.ok(Math.abs(a - b) < 1e-12, `${message}: ${a} vs ${b}`);

/** A layout record with its roles changed, shaped like the resolver's. */
function withRoles(layout, edit) {
  const copy = JSON.parse(JSON.stringify(layout));
  edit(copy.roles);
  return copy;
}

test('a 5.1 result over its resolved layout is a field whose LFE has energy but never a direction', () => {
  // Band 0: L and LFE loud; band 1: only the LFE; band 2: L and R equal.
  const powers = [[4, 0, 1], [0, 0, 1], [0, 0, 0], [9, 9, 0], [0, 0, 0], [0, 0, 0]];
  for (const includeLfe of [false, true]) {
    const f = F.spatialField(publication(FIVE_ONE, powers, { includeLfe }), resolve(FIVE_ONE));
    assert.equal(f.kind, 'field');
    assert.equal(f.reason, null);
    assert.ok(Object.isFrozen(f) && Object.isFrozen(f.channels[0]));
    const lfe = f.channels[3];
    assert.equal(lfe.isLFE, true);
    assert.equal(lfe.position, null);
    assert.deepEqual(Array.from(lfe.energyPerBand), [9, 9, 0]);
    near(f.channels[0].position.x, -0.5, 'L sits left');
    const mix = f.sources.fullMix;
    assert.equal(mix.kind, 'directional-mix');
    assert.equal(mix.count, includeLfe ? 6 : 5);
    assert.deepEqual(Array.from(mix.directionValid), [1, 0, 1]);
    near(mix.centroidX[0], -0.5, 'band 0 at L although the LFE is louder');
    near(mix.centroidX[2], 0, 'band 2 between L and R');
    assert.equal(mix.centroidX[1], 0);
    assert.equal(f.sources.left.kind, 'single-channel');
    near(f.sources.left.position.x, -0.5, 'left source at L');
    assert.equal(f.sources.mid.kind, 'mono-energy');
  }
});

test('the field owns copies of what it was given', () => {
  const pub = publication(['L', 'R'], [[1], [2]]);
  const f = F.spatialField(pub, resolve(['L', 'R']));
  pub.channelBands[0][0] = 99;
  pub.sourceBands.fullMix[0] = 99;
  assert.equal(f.channels[0].energyPerBand[0], 1);
  assert.equal(f.sources.fullMix.displayPowerPerBand[0], 1.5);
});

test('one bad angle leaves an energy-only field; swapped roles are incompatible', () => {
  const powers = [[1, 2], [3, 0], [0, 0], [0, 0], [1, 1], [0, 1]];
  const pub = publication(FIVE_ONE, powers);
  const bent = withRoles(resolve(FIVE_ONE), (roles) => { roles[4].azimuth = 200; });
  const f = F.spatialField(pub, bent);
  assert.equal(f.kind, 'unresolved');
  assert.ok(f.channels.every((ch) => ch.position === null));
  assert.deepEqual(Array.from(f.sources.fullMix.displayPowerPerBand), [1, 0.8]);
  assert.deepEqual(Array.from(f.sources.fullMix.directionValid), [0, 0]);
  assert.equal(f.sources.left.position, null);

  assert.equal(F.spatialField(pub, null).kind, 'unresolved');
  assert.equal(F.spatialField(pub, null).layout.status, 'unknown');
  assert.equal(F.spatialField(pub, null).channels[3].isLFE, true);

  const swapped = withRoles(resolve(FIVE_ONE), (roles) => {
    [roles[0], roles[1]] = [roles[1], roles[0]];
    roles[0].index = 0;
    roles[1].index = 1;
  });
  const bad = F.spatialField(pub, swapped);
  assert.deepEqual([bad.kind, bad.reason], ['incompatible', 'layout-mismatch']);
  assert.deepEqual(Object.keys(bad), ['schemaVersion', 'kind', 'reason']);
});

test('sources that were not requested carry no band powers and leave the field valid', () => {
  const f = F.spatialField(publication(['L', 'R'], [[1], [1]], { requested: ['fullMix'] }), resolve(['L', 'R']));
  assert.equal(f.kind, 'field');
  for (const key of ['mid', 'left', 'right', 'center', 'side', 'downmix', 'maxLR']) {
    const s = f.sources[key];
    assert.deepEqual([s.available, s.reason, s.kind, s.displayPowerPerBand], [false, 'not requested', 'empty', null], key);
  }
});

test('a band where every directional channel is silent has no direction', () => {
  const f = F.spatialField(publication(['L', 'R', 'C'], [[0, 1], [0, 0], [0, 1]]), resolve(['L', 'R', 'C']));
  const mix = f.sources.fullMix;
  assert.deepEqual([mix.centroidX[0], mix.centroidY[0], mix.centroidZ[0], mix.directionValid[0]], [0, 0, 0, 0]);
  near(mix.centroidX[1], -0.25, 'band 1 between L and C');
});

test('bad publications name the failed check and never throw', () => {
  const good = () => publication(['L', 'R'], [[1, 2], [1, 2]]);
  const cases = [
    ['publication-not-object', () => 7],
    ['result-missing', (p) => { delete p.result; }],
    ['sample-range-invalid', (p) => { p.sampleEnd = p.sampleStart - 1; }],
    ['label-duplicate', (p) => { p.result.labels = ['L', 'l']; }],
    ['sampleRate-invalid', (p) => { p.result.sampleRate = 4000; }],
    ['band-centres-invalid', (p) => { p.bands[1].center = p.bands[0].center; }],
    ['channelBands-shape-invalid', (p) => { p.channelBands[1] = [1, 2]; }],
    ['channelBands-values-invalid', (p) => { p.channelBands[1][0] = NaN; }],
    ['source-key-missing', (p) => { p.result.sources.pop(); }],
    ['sourceBands-key-unknown', (p) => { p.sourceBands.extra = null; }],
    ['sourceBands-available-values-invalid', (p) => { p.sourceBands.left[0] = -1; }],
    ['source-channels-shape-invalid', (p) => { p.result.sources[2].channels = ['R']; }],
    ['fullMix-channels-lfe-without-includeLfe', (p) => {
      p.result.labels = ['L', 'LFE'];
      p.result.sources[0].channels = ['L', 'LFE'];
    }],
    ['requested-unavailable-requires-explicit-null', (p) => { delete p.sourceBands.center; }],
    ['sourceBands-unavailable-must-be-null', (p) => { p.sourceBands.center = new Float64Array(2); }],
    ['publication-unreadable', (p) => { Object.defineProperty(p, 'version', { get() { throw new Error('boom'); } }); }]
  ];
  for (const [reason, edit] of cases) {
    const p = good();
    const replaced = edit(p);
    const f = F.spatialField(replaced === undefined ? p : replaced, resolve(['L', 'R']));
    assert.deepEqual([f.kind, f.reason], ['invalid', reason], reason);
  }
  assert.deepEqual([F.spatialField(null).kind, F.spatialField(undefined).reason], ['no-input', null]);
});
