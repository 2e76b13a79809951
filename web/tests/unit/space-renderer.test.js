'use strict';
// The SPACE renderer without a page: marks per snapshot kind, the energy colours, the frequency
// axis and the status texts.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');
const { fakeContext, canvasOf } = require('../helpers/fake-context.js');
const { publication, FIVE_ONE } = require('./spatial-fixture.js');

const sb = loadScripts(['core/layouts.js', 'core/spatial-field.js', 'core/space-view-core.js', 'ui/draw.js', 'ui/space-renderer.js']);
const R = sb.KirvoSpaceRenderer;
const S = sb.KirvoSpaceViewCore;
const F = sb.KirvoSpatialField;
const THEME = { name: 'dark', ink: '#eee', muted: '#999', faint: '#777', line: '#333', 'line-strong': '#555', recess: '#111', warn: '#fa0' };
const resolve = (labels) => sb.KirvoLayouts.resolve({ channelCount: labels.length, labels });
const near = (a, b, what, tol = 1e-9) => assert.ok(Math.abs(a - b) < tol, `${what}: ${a} vs ${b}`);

function snapOf(labels, powers, settings, o = {}, layout = resolve(labels)) {
  const core = S.makeSpaceViewCore();
  if (settings) assert.equal(core.setSettings(settings).ok, true);
  core.tick(F.spatialField(publication(labels, powers, o), layout));
  return core.viewSnapshot();
}

function paint(snap, settings = { halo: 0 }, w = 400, h = 300) {
  const c = fakeContext();
  const out = R.create({ draw: sb.KM.draw }).render(canvasOf(c, w, h), snap, settings, [], THEME, null, { sourceLabel: 'Full Mix' });
  return { c, out };
}

test('intensity is the square root of the share of the largest display energy', () => {
  const I = R.intensities({ displayEffPower: Float64Array.from([4, 1, 0, 0.25]) });
  assert.deepEqual(Array.from(I), [1, 0.5, 0, 0.25]);
  assert.equal(R.rampColour(R.FALLBACK_PALETTE, 0), 'rgb(90, 42, 8)');
  assert.equal(R.rampColour(R.FALLBACK_PALETTE, 1), 'rgb(255, 216, 106)');
  assert.equal(R.rampColour(R.FALLBACK_PALETTE, 0.125), 'rgb(114, 52, 11)');
});

test('identical channels draw a dot per band in the centre; independent ones bars across the spread', () => {
  const bands = [1, 1, 1, 1];
  const same = paint(snapOf(['L', 'R'], [bands, bands], null, { coherent: bands.map((p) => 4 * p) }));
  assert.equal(same.out.ok, true);
  const P = same.out.layout.plot;
  const dots = same.c.calls.filter((k) => k.op === 'arc' && k.fill.startsWith('rgb'));
  assert.equal(dots.length, 4);
  for (const d of dots) near(d.args[0], P.x + P.w / 2, 'centre column');
  const apart = paint(snapOf(['L', 'R'], [bands, bands], null, { coherent: bands.map((p) => 2 * p) }));
  const bars = apart.c.calls.filter((k) => k.op === 'fillRect' && k.fill.startsWith('rgb') && k.args[3] === 2);
  assert.equal(bars.length, 4);
  // L and R at ±30°: x = ∓0.5, so the spread covers half the plot either side of the centre.
  const Q = apart.out.layout.plot;
  for (const b of bars) near(b.args[2], Q.w / 2, 'bar width', 1e-6);
});

test('mono sources and unresolved layouts ring in the neutral lane and name their kind', () => {
  const mono = paint(snapOf(['L', 'R'], [[1, 0.25], [1, 0.25]], { sourceKey: 'mid' }));
  const unresolved = paint(snapOf(FIVE_ONE, FIVE_ONE.map(() => [1, 1]), null, {}, null));
  for (const [name, { c, out }, kind] of [['mid', mono, 'MONO-ENERGY'], ['5.1 unresolved', unresolved, 'UNRESOLVED-GEOMETRY']]) {
    const lane = out.layout.lane;
    const rings = c.calls.filter((k) => k.op === 'arc' && k.stroke.startsWith('rgb'));
    assert.equal(rings.length, 2, name);
    for (const r of rings) near(r.args[0], lane.x + 6, `${name} ring in the lane`);
    assert.ok(c.calls.some((k) => k.op === 'fillText' && k.args[0] === kind), `${name} kind`);
    assert.ok(c.calls.some((k) => k.op === 'fillText' && k.args[0] === 'SPACE \u00b7 Full Mix \u00b7 KIRVO Amber'), `${name} title`);
  }
  // Radius 2 + 2 × intensity.
  const radii = mono.c.calls.filter((k) => k.op === 'arc' && k.stroke.startsWith('rgb')).map((k) => k.args[2]);
  assert.deepEqual(radii, [4, 3]);
});

test('status texts, the refusal note and the frequency axis', () => {
  const cases = [
    ['no-input', null, 'Waiting for input'], ['stopped', 'x', 'Transport stopped'], ['invalid', null, 'Invalid field (unknown)'],
    ['incompatible', 'layout-mismatch', 'Incompatible layout (layout-mismatch)'], ['source-unavailable', 'gone', 'Source unavailable \u2014 gone'],
    ['source-unavailable', null, 'Source unavailable'], ['source-unknown', 'k', 'Source not published (k)'], ['odd', null, 'odd (unknown)']
  ];
  for (const [kind, reason, text] of cases) assert.equal(R.statusText(kind, reason), text);
  const { c } = paint({ ok: false, kind: 'stopped', reason: null, B: 0, refusal: { code: 'bands-over-cap' } });
  assert.ok(c.calls.some((k) => k.op === 'fillText' && k.args[0] === 'Transport stopped'));
  const note = c.calls.find((k) => k.op === 'fillText' && k.args[0] === 'refused: bands-over-cap');
  assert.equal(note.fill, '#fa0');
  // Band centres 100 Hz .. 12.8 kHz: both ends, then round values that keep clear of them.
  const axis = paint(snapOf(['L', 'R'], [[1, 1, 1, 1, 1, 1, 1, 1], [1, 1, 1, 1, 1, 1, 1, 1]]), { halo: 0 }, 400, 400);
  const labels = axis.c.calls.filter((k) => k.op === 'fillText' && k.fill === '#999').map((k) => k.args[0]);
  for (const l of ['100', '13k', '200', '500', '1k', '2k', '5k']) assert.ok(labels.includes(l), `${l} in ${labels}`);
  assert.ok(!labels.includes('20k') && !labels.includes('50'), 'values outside the bands are left out');
  // In a short plot the round values that would touch a placed label are left out.
  const short = paint(snapOf(['L', 'R'], [[1, 1, 1, 1, 1, 1, 1, 1], [1, 1, 1, 1, 1, 1, 1, 1]]), { halo: 0 }, 400, 170);
  const ys = short.c.calls.filter((k) => k.op === 'fillText' && k.fill === '#999' && /^[0-9]/.test(k.args[0])).map((k) => k.args[2]).sort((a, b) => a - b);
  assert.ok(ys.length >= 2 && ys.length < labels.filter((l) => /^[0-9]/.test(l)).length, `${ys}`);
  for (let i = 1; i < ys.length; i++) assert.ok(ys[i] - ys[i - 1] >= 13, `labels ${ys[i - 1]} and ${ys[i]} collide`);
});

test('the minimum size and the fit', () => {
  const c = fakeContext();
  const g = R.minimumGeometry({ font: 'x', sourceLabel: 'Max L/R', paletteName: 'KIRVO Amber', kind: 'directional-mix', bandRange: [20, 20000] }, { c });
  assert.equal(g.status, 'known');
  assert.ok(g.body[0].minW >= 200 && g.body[0].minH >= 160);
  assert.equal(R.minimumGeometry({}, { c }).status, 'provisional');
  const tiny = paint(snapOf(['L', 'R'], [[1], [1]]), { halo: 0 }, 60, 60);
  assert.deepEqual([tiny.out.ok, tiny.out.reason], [false, 'too-small']);
});
