'use strict';
// The Scope renderer without a page: where particles land, how long they last, how often they are
// drawn, and the two rows of speaker labels.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');
const { fakeContext, canvasOf } = require('../helpers/fake-context.js');
const { publication } = require('./spatial-fixture.js');

const sb = loadScripts(['core/layouts.js', 'core/spatial-field.js', 'core/scope-view.js', 'ui/draw.js', 'ui/particle-halo.js', 'ui/scope-renderer.js']);
const R = sb.KirvoScopeRenderer;
const THEME = { name: 'dark', line: '#333', accent: '#0af', warn: '#fa0', muted: '#999', glass: '#000' };
const SEVEN_ONE_FOUR = ['L', 'R', 'C', 'LFE', 'Lss', 'Rss', 'Lrs', 'Rrs', 'Ltf', 'Rtf', 'Ltr', 'Rtr'];
const near = (a, b, what, tol = 1e-9) => assert.ok(Math.abs(a - b) < tol, `${what}: ${a} vs ${b}`);

function field(labels, powers, end) {
  return sb.KirvoSpatialField.spatialField(publication(labels, powers, { sampleEnd: end }),
    sb.KirvoLayouts.resolve({ channelCount: labels.length, labels }));
}

function projector(settings) {
  const v = sb.KirvoScopeView.create();
  v.configure(settings || {});
  return (f) => {
    v.append(f);
    return v.snapshot();
  };
}

/** The particles' dots (the halo's flat stand-ins without a document are larger than any dot). */
function dots(c) {
  return c.calls.filter((k) => k.op === 'arc' && /^hsl/.test(k.fill) && k.args[2] <= 9);
}

test('the arc warp pulls particles outwards by the square root of their radius', () => {
  for (const [r, warp, d] of [[0.25, 0, 25], [0.25, 1, 50], [0.25, 0.5, 37.5], [1, 0.7, 100], [0, 1, 0]]) near(R.distance(r, warp, 100), d, `r ${r} warp ${warp}`);
});

test('a hard-left stereo band sits near the rim at -30 degrees; copies by density', () => {
  for (const [density, copies] of [[4, 8], [0.25, 1]]) {
    const project = projector({ density, blur: 0, speakers: false, axesRings: false });
    const c = fakeContext();
    const out = R.create({ draw: sb.KM.draw }).render(canvasOf(c, 400, 400), project(field(['L', 'R'], [[1], [0]], 8192)), THEME);
    assert.equal(out.ok, true);
    const drawn = dots(c);
    assert.equal(drawn.length, copies, `density ${density}`);
    const geo = R.geometry(400, 400);
    // Copies spread along the rim, min(3, radius/80) px apart, centred on the particle.
    const angles = drawn.map((k) => {
      const dx = k.args[0] - geo.cx;
      const dy = geo.cy - k.args[1];
      near(Math.hypot(dx, dy), geo.radius, 'on the rim', 0.5);
      return Math.atan2(dx, dy) * 180 / Math.PI;
    });
    near(angles.reduce((a, b) => a + b, 0) / angles.length, -30, 'angle', 1e-6);
    for (let j = 1; j < angles.length; j++) near((angles[j] - angles[j - 1]) * Math.PI / 180 * geo.radius, Math.min(3, geo.radius / 80), 'copy step', 1e-6);
  }
});

test('particles last for the decay time in audio seconds, then go', () => {
  const rate = 48000;
  for (const [decay, leftAfterSilence] of [[0.05, 0], [2, 1]]) {
    const project = projector({ decaySeconds: decay, speakers: false, axesRings: false, density: 0.25, blur: 0 });
    const r = R.create({ draw: sb.KM.draw });
    r.render(canvasOf(fakeContext(), 300, 300), project(field(['L', 'R'], [[1], [1]], 8192)), THEME);
    const c = fakeContext();
    // 4096 samples (85 ms) of silence later.
    r.render(canvasOf(c, 300, 300), project(field(['L', 'R'], [[0], [0]], 8192 + 4096)), THEME);
    assert.equal(dots(c).length, leftAfterSilence, `decay ${decay}`);
    if (leftAfterSilence) near(dots(c)[0].alpha, (0.18 + 0.6 * 1) * Math.pow(1 - 4096 / rate / 2, 1.3), 'faded', 1e-6);
  }
  // The history never holds more than 60 frames, and a snapshot that is not ok forgets it.
  const project = projector({ decaySeconds: 2 });
  const r = R.create({ draw: sb.KM.draw });
  for (let i = 1; i <= 70; i++) r.render(canvasOf(fakeContext(), 200, 200), project(field(['L', 'R'], [[1], [1]], 8192 + i * 256)), THEME);
  assert.equal(r.state.frames, 60);
  const c = fakeContext();
  assert.equal(r.render(canvasOf(c, 200, 200), { ok: false, reason: 'no-input' }, THEME).reason, 'waiting');
  assert.equal(r.state.frames, 0);
  assert.ok(c.calls.some((k) => k.op === 'fillText' && k.args[0] === 'Waiting for spatial input'));
});

test('7.1.4: labels in two rows, height speakers dashed in warn, leader lines to the labels', () => {
  const snap = projector({})(field(SEVEN_ONE_FOUR, SEVEN_ONE_FOUR.map(() => [1]), 8192));
  assert.equal(snap.speakers.length, 11);
  const c = fakeContext();
  const out = R.create({ draw: sb.KM.draw }).render(canvasOf(c, 480, 480), snap, THEME);
  const lay = out.layout;
  assert.equal(lay.fits, true);
  assert.ok(lay.top >= 4 && lay.bottom >= 4, `${lay.top} / ${lay.bottom}`);
  assert.ok(Math.abs(lay.top - lay.bottom) <= 1, 'ties balance the rows');
  const top = lay.labels.filter((l) => l.row === 'top').map((l) => l.role);
  for (const role of ['L', 'R', 'C', 'Ltf', 'Rtf']) assert.ok(top.includes(role), `${role} on top`);
  for (const row of ['top', 'bottom']) {
    const boxes = lay.labels.filter((l) => l.row === row);
    for (let i = 1; i < boxes.length; i++) near(boxes[i].x - (boxes[i - 1].x + boxes[i - 1].w), 4, 'gap');
  }
  const rings = c.calls.filter((k) => k.op === 'arc' && (k.args[2] === 3 || k.args[2] === 4) && k.stroke !== '');
  const strokes = c.calls.filter((k) => k.op === 'stroke' && (k.stroke === '#fa0' || k.stroke === '#0af'));
  assert.equal(strokes.filter((k) => k.stroke === '#fa0' && k.dash.join() === '2,2').length, 4, 'four dashed height rings');
  assert.ok(rings.length >= 11);
  assert.equal(c.calls.filter((k) => k.op === 'fillText' && SEVEN_ONE_FOUR.includes(k.args[0])).length, 11);
});

test('the minimum size holds the label rows and grows with the labels', () => {
  const c = fakeContext();
  const speakers = SEVEN_ONE_FOUR.filter((l) => l !== 'LFE').map((role, i) => ({ role, x: Math.sin(i), y: i < 6 ? 0.5 : -0.5, isHeight: i > 6 }));
  const g = R.minimumGeometry({ font: sb.KM.draw.mono(10), speakers, speakersOn: true }, { c });
  assert.equal(g.status, 'known');
  const { minW, minH } = g.body[0];
  assert.equal(R.presentationLayout(speakers, minW, minH, c, { mono: () => '' }, {}).fits, true);
  assert.equal(R.presentationLayout(speakers, minW, minH - 1, c, { mono: () => '' }, {}).fits, minH === 160);
  const wide = speakers.map((s) => ({ ...s, role: s.role + 'XXXXXXXXXX' }));
  assert.ok(R.minimumGeometry({ font: 'x', speakers: wide }, { c }).body[0].minW > minW);
  assert.deepEqual([...R.minimumGeometry(null, { c }).missing], ['scope-font-pending-normal-draw']);
});
