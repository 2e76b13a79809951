'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');
const { publication, FIVE_ONE } = require('./spatial-fixture.js');

const sandbox = loadScripts(['core/layouts.js', 'core/spatial-field.js', 'core/scope-view.js']);
const F = sandbox.KirvoSpatialField;
const V = sandbox.KirvoScopeView;
const resolve = (labels) => sandbox.KirvoLayouts.resolve({ channelCount: labels.length, labels });
const field = (labels, powers, o) => F.spatialField(publication(labels, powers, o), resolve(labels));
const near = (a, b, message) => assert.ok(Math.abs(a - b) < 1e-9, `${message}: ${a} vs ${b}`);

test('a band with only LFE energy is a particle without direction with includeLfe, and absent without', () => {
  // Band 0: L only; band 1: LFE only.
  const f = field(FIVE_ONE, [[1, 0], [0, 0], [0, 0], [0, 1], [0, 0], [0, 0]], { includeLfe: true });
  const withLfe = V.create();
  withLfe.configure({ includeLfe: true });
  assert.deepEqual({ ...withLfe.append(f) }, { ok: true, particleCount: 2, speakerCount: 5 });
  const [l, lfe] = withLfe.snapshot().particles;
  assert.deepEqual([lfe.directional, lfe.angle, lfe.radius, lfe.lfeFraction], [false, null, 0, 1]);
  assert.deepEqual([l.directional, l.bedFraction, l.lfeFraction], [true, 1, 0]);
  near(l.x, -0.5, 'L particle left');
  near(l.angle, Math.atan2(-0.5, Math.sqrt(3) / 2), 'L angle negative (left)');
  assert.equal(l.hz, 100);

  const without = V.create();
  without.append(f);
  assert.deepEqual(Array.from(without.snapshot().particles).map((p) => p.hz), [100]);
  assert.ok(without.snapshot().speakers.every((s) => s.role !== 'LFE'));
});

test('the threshold drops a band just below it', () => {
  const db = (x) => 10 ** (x / 10);
  const view = V.create();
  view.append(field(['L', 'R'], [[db(-61), db(-59)], [0, 0]]));
  const particles = view.snapshot().particles;
  assert.equal(particles.length, 1);
  near(particles[0].db, -59, 'kept band');
  near(particles[0].intensity, 1 / 60, 'intensity above the threshold');
});

test('only resolved, well-formed fields project; a repeated frame is refused', () => {
  const view = V.create();
  const unresolved = F.spatialField(publication(['L', 'R'], [[1], [1]]), null);
  assert.deepEqual({ ...view.append(unresolved) }, { ok: false, reason: 'layout-unresolved' });
  assert.deepEqual({ ...view.append(F.spatialField({}, null)) }, { ok: false, reason: 'layout-unresolved' });
  const f = field(['L', 'R'], [[1], [1]]);
  const broken = { ...f, channels: f.channels.map((ch, i) => (i === 0 ? { ...ch, position: { x: 2, y: 0, z: 0 } } : ch)) };
  assert.deepEqual({ ...view.append(broken) }, { ok: false, reason: 'invalid-field' });
  assert.equal(view.snapshot().reason, 'no-input');
  assert.equal(view.append(f).ok, true);
  assert.deepEqual({ ...view.append(f) }, { ok: false, reason: 'duplicate-or-backward' });
  view.configure({ speakers: false });
  assert.deepEqual({ ...view.append(f) }, { ok: true, particleCount: 1, speakerCount: 0 });
  view.reset();
  assert.equal(view.snapshot().reason, 'no-input');
  view.dispose();
  assert.deepEqual({ ...view.append(f) }, { ok: false, reason: 'disposed' });
  assert.deepEqual({ ...view.configure({}) }, { ok: false, reason: 'disposed' });
});

test('scope settings are strict', () => {
  const cases = [
    [() => V.settings({ trayLength: 2.5 }), 'Invalid Scope trayLength'],
    [() => V.settings({ thresholdDb: -20 }), 'Invalid Scope thresholdDb'],
    [() => V.settings({ colour: 'rainbow' }), 'Invalid Scope colour'],
    [() => V.settings({ glow: 1 }), 'Unknown Scope setting: glow'],
    [() => V.settings(null), 'Invalid Scope settings']
  ];
  for (const [call, message] of cases) assert.throws(call, { message });
  const s = V.settings({ mode: 'tray' }, V.settings({ gridCell: 20 }));
  assert.deepEqual([s.mode, s.gridCell, s.density], ['tray', 20, 1.28]);
  const view = V.create();
  assert.throws(() => view.configure({ density: 9 }), { message: 'Invalid Scope density' });
  assert.equal(view.configure({ density: 2 }).settings.density, 2);
});
