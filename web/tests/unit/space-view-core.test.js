'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');
const { publication } = require('./spatial-fixture.js');

const sandbox = loadScripts(['core/layouts.js', 'core/spatial-field.js', 'core/space-view-core.js']);
const F = sandbox.KirvoSpatialField;
const S = sandbox.KirvoSpaceViewCore;
const resolve = (labels) => sandbox.KirvoLayouts.resolve({ channelCount: labels.length, labels });
const STEREO = ['L', 'R'];
const field = (powers, o = {}) => F.spatialField(publication(STEREO, powers, o), resolve(STEREO));
const near = (a, b, message) => assert.ok(Math.abs(a - b) < 1e-12, `${message}: ${a} vs ${b}`);

test('a non-finite display energy refuses the frame and keeps the snapshot object', () => {
  const core = S.makeSpaceViewCore();
  const first = core.tick(field([[1, 1], [1, 1]], { sampleEnd: 8192 }));
  assert.equal(first.ok, true);
  assert.equal(core.setSettings({ energy: 4, trail: 1 }).ok, true);
  const refused = core.tick(field([[1e308, 1], [1e308, 1]], { sampleEnd: 12288 }));
  assert.equal(refused, first);
  assert.equal(core.snapshot, first);
  assert.deepEqual({ ...core.viewSnapshot().refusal }, { code: 'energy-overflow', detail: 0 });
  assert.equal(core.snapshot.refusal, null);
  assert.equal(core.state.frame.sampleEnd, 8192);
  assert.equal(core.state.trailCount, 0);
  // The next good frame clears the refusal.
  core.tick(field([[1, 1], [1, 1]], { sampleEnd: 12288 }));
  assert.equal(core.viewSnapshot().refusal, null);
});

test('coherence scales the spread: identical channels draw a point, independent ones the energy spread', () => {
  const p = 2;
  const cases = [
    // [coherent band power, expected factor on the plain spread]
    ['identical', 4 * p, 0],
    ['uncorrelated', 2 * p, 1],
    ['opposite', 0, Math.SQRT2],
    ['no coherent value', null, 1]
  ];
  for (const [name, coherent, factor] of cases) {
    const core = S.makeSpaceViewCore();
    const snap = core.tick(field([[p, p], [p, p]], coherent === null ? {} : { coherent: [coherent, coherent] }));
    assert.equal(snap.kind, 'directional-mix', name);
    assert.deepEqual(Array.from(snap.directionValid), [1, 1], name);
    near(snap.x[0], 0, name);
    near(snap.spreadX[0], 0.5 * factor, name); // L at −0.5 and R at +0.5
    assert.deepEqual({ ...snap.centroidCrossCheck }, { checked: 2, mismatched: 0 }, name);
  }
});

test('the left source sits at L at every band with energy, even below the floor gate', () => {
  const core = S.makeSpaceViewCore();
  assert.equal(core.setSettings({ sourceKey: 'left' }).ok, true);
  const snap = core.tick(field([[1e-9, 1, 0], [1, 1, 1]]));
  assert.equal(snap.kind, 'single-channel');
  assert.deepEqual(Array.from(snap.directionValid), [1, 1, 0]);
  near(snap.x[0], -0.5, 'quiet band at L');
  near(snap.x[1], -0.5, 'loud band at L');
  assert.deepEqual(Array.from(snap.displayEffPower), [0, 1, 0]);
  near(snap.position.x, -0.5, 'position');

  const mono = S.makeSpaceViewCore();
  mono.setSettings({ sourceKey: 'mid' });
  const m = mono.tick(field([[1], [1]]));
  assert.deepEqual([m.kind, m.directionValid[0], m.displayEffPower[0]], ['mono-energy', 0, 1]);
  const energyOnly = S.makeSpaceViewCore().tick(F.spatialField(publication(STEREO, [[1], [1]]), null));
  assert.deepEqual([energyOnly.kind, energyOnly.directionValid[0]], ['unresolved-geometry', 0]);
});

test('the trail follows the sample clock', () => {
  const core = S.makeSpaceViewCore();
  core.setSettings({ trail: 0.5 }); // 1 s of 48 kHz
  const at = (end, start = end - 4096) => core.tick(field([[1], [2]], { sampleEnd: end, sampleStart: start }));
  at(4096);
  at(8192);
  at(12288);
  assert.equal(core.state.trailCount, 3);
  const first = Array.from(core.readTrail());
  assert.deepEqual(first.map((r) => r.sampleEnd), [4096, 8192, 12288]);
  assert.ok(Object.isFrozen(first[0]));

  at(40000); // starts after the previous end
  assert.equal(core.state.lastClear, 'sample-gap');
  assert.deepEqual(Array.from(core.readTrail()).map((r) => r.sampleEnd), [40000]);

  for (let end = 44096; end <= 100000; end += 4096) at(end);
  const ends = Array.from(core.readTrail()).map((r) => r.sampleEnd);
  assert.ok(ends[0] >= ends[ends.length - 1] - 48000, 'records older than the window are dropped');

  at(20000);
  assert.equal(core.state.lastClear, 'clock-backward');
  core.tick(field([[1], [2]], { sampleEnd: 30000, sourceId: 'room:2', sampleStart: 29000 }));
  assert.equal(core.state.lastClear, 'identity-changed+sample-gap');

  const capped = S.makeSpaceViewCore({ maxTrailRecords: 3 });
  capped.setSettings({ trail: 1 });
  for (let end = 4096; end <= 40960; end += 4096) capped.tick(field([[1], [2]], { sampleEnd: end }));
  assert.deepEqual(Array.from(capped.readTrail()).map((r) => r.sampleEnd), [32768, 36864, 40960]);
});

test('the same frame twice is the same snapshot; availability and stops publish empty snapshots', () => {
  const core = S.makeSpaceViewCore();
  const f = field([[1], [2]]);
  const a = core.tick(f);
  assert.equal(core.tick(f), a);
  assert.equal(core.tick(field([[1], [2]])), a);

  const cases = [
    [() => null, 'no-input', null],
    [() => ({ schemaVersion: 1, kind: 'field' }), 'invalid', 'schema-version-unsupported'],
    [() => F.spatialField({}, null), 'invalid', 'result-missing'],
    [() => ({ schemaVersion: 2, kind: 'strange' }), 'invalid', 'unknown-field-kind'],
    [() => field([[1], [1]], { requested: ['mid'] }), 'source-unavailable', 'not requested']
  ];
  for (const [make, kind, reason] of cases) {
    const c = S.makeSpaceViewCore();
    c.setSettings({ trail: 1 });
    c.tick(f);
    const snap = c.tick(make());
    assert.deepEqual([snap.ok, snap.kind, snap.reason, c.state.trailCount, c.state.frame], [false, kind, reason, 0, null], kind);
  }
  const stopped = core.tick(f, { state: 'stopped', reason: null });
  assert.deepEqual([stopped.kind, stopped.reason], ['stopped', 'transport stopped']);
  core.dispose();
  assert.equal(core.tick(f).kind, 'disposed');
});

test('settings are strict and a source change starts fresh under the new name', () => {
  const core = S.makeSpaceViewCore();
  core.tick(field([[1], [2]]));
  for (const [patch, reason] of [[{ floorGate: -20 }, 'floorGate-out-of-range'], [{ trail: 2 }, 'trail-out-of-range'],
    [{ sourceKey: 'rear' }, 'sourceKey-invalid'], [7, 'settings-not-object'], [{ energy: NaN }, 'energy-out-of-range']]) {
    const r = core.setSettings(patch);
    assert.deepEqual([r.ok, r.reason, r.settings.floorGate], [false, reason, -60]);
  }
  assert.equal(core.state.settingsVersion, 0);
  assert.equal(core.setSettings({ sourceKey: 'right' }).ok, true);
  assert.deepEqual([core.snapshot.kind, core.snapshot.sourceKey, core.state.frame], ['no-input', 'right', null]);
  const again = core.tick(field([[1], [2]]));
  assert.deepEqual([again.kind, again.sourceKey], ['single-channel', 'right']);
  near(again.x[0], 0.5, 'R sits right');
});

test('the byte account names the worst retained trail', () => {
  const core = S.makeSpaceViewCore();
  core.setSettings({ trail: 1 });
  core.tick(field([[1, 1], [2, 2]]));
  const b = core.byteAccount();
  assert.equal(b.worstCaseRetainedBytes, 60 * 512 * 25 + 60 * 16);
  assert.equal(b.retainedTrailBytes, 60 * (2 * 25 + 16));
  assert.equal(b.currentOutputBytes, 2 * 49);
  assert.throws(() => S.makeSpaceViewCore({ maxTrailRecords: 61 }), { name: "RangeError" });
});
