'use strict';
// The ceiling renderer without a page: the mirrored view, the height ring, the rings switch and
// labels that must all find a place.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');
const { fakeContext, canvasOf } = require('../helpers/fake-context.js');
const { publication } = require('./spatial-fixture.js');

const sb = loadScripts(['core/layouts.js', 'core/spatial-field.js', 'core/scope-view.js', 'ui/draw.js', 'ui/particle-halo.js', 'ui/vertical-scope-renderer.js', 'ui/ceiling-renderer.js']);
const R = sb.KirvoCeilingRenderer;
const THEME = { name: 'dark', line: '#333', accent: '#0af', warn: '#fa0', muted: '#999', glass: '#000' };
const SEVEN_ONE_FOUR = ['L', 'R', 'C', 'LFE', 'Lss', 'Rss', 'Lrs', 'Rrs', 'Ltf', 'Rtf', 'Ltr', 'Rtr'];
const near = (a, b, what, tol = 1e-9) => assert.ok(Math.abs(a - b) < tol, `${what}: ${a} vs ${b}`);

function snapshot(labels, powers, settings = {}) {
  const f = sb.KirvoSpatialField.spatialField(publication(labels, powers), sb.KirvoLayouts.resolve({ channelCount: labels.length, labels }));
  const v = sb.KirvoScopeView.create();
  v.configure(settings);
  v.append(f);
  return v.snapshot();
}

test('seen from below: a hard-left band lands on the right half, the L speaker too', () => {
  const snap = snapshot(['L', 'R'], [[1], [0]]);
  const geo = R.geometry(300, 300);
  const p = snap.particles[0];
  const at = R.place(p, geo, 0);
  assert.ok(at.x > geo.cx + 0.4 * geo.radius, `x ${at.x}`);
  near(Math.atan2(at.x - geo.cx, geo.cy - at.y) * 180 / Math.PI, 30, 'mirrored angle', 1e-6);
  const l = R.speakerPoint(snap.speakers.find((s) => s.role === 'L'), geo);
  near(Math.hypot(l.x - geo.cx, l.y - geo.cy), 1.02 * geo.radius, 'bed ring', 1e-6);
  assert.ok(l.x > geo.cx);
});

test('a band carried only by height speakers sits on the 0.58 ring whatever its horizontal radius', () => {
  const labels = SEVEN_ONE_FOUR;
  const only = (roles) => labels.map((l) => [roles.includes(l) ? 1 : 0]);
  for (const roles of [['Ltf'], ['Ltf', 'Rtf'], ['Ltf', 'Rtr']]) {
    const p = snapshot(labels, only(roles)).particles[0];
    assert.equal(p.heightFraction, 1);
    near(R.particleDistance(p, 0, 100), 58, roles.join('+'), 1e-9);
  }
  // Half a height share pulls a rim band halfway to the ring; the arc warp then bends the result.
  near(R.particleDistance({ radius: 1, heightFraction: 0.5 }, 0, 100), 79, 'half share');
  near(R.particleDistance({ radius: 1, heightFraction: 0.5 }, 1, 100), 100 * Math.sqrt(0.79), 'warped');
});

test('rings off hide both rings and the rim ticks while the particles still draw', () => {
  const rings = (c) => c.calls.filter((k) => k.op === 'arc' && k.stroke === '#333');
  const ticks = (c) => c.calls.filter((k) => k.op === 'moveTo' && k.stroke === '#333');
  for (const axesRings of [true, false]) {
    const c = fakeContext();
    const out = R.create({ draw: sb.KM.draw }).render(canvasOf(c, 400, 400), snapshot(['L', 'R'], [[1, 0.5], [0.2, 1]], { axesRings, blur: 0 }), THEME);
    assert.equal(out.ok, true);
    assert.ok(out.particles >= 2, 'particles');
    const radius = R.geometry(400, 400).radius;
    if (axesRings) {
      assert.deepEqual(rings(c).map((k) => k.args[2] / radius), [0.58, 1]);
      assert.equal(ticks(c).length, 2 + 12, 'two axes and 12 rim ticks');
    } else {
      assert.equal(rings(c).length + ticks(c).length, 0);
    }
  }
});

test('7.1.4 on a 200 × 160 card: every label fits or nothing but "Need more room" is painted, and the minimum holds them all', () => {
  const snap = snapshot(SEVEN_ONE_FOUR, SEVEN_ONE_FOUR.map(() => [1]));
  const c = fakeContext();
  const out = R.create({ draw: sb.KM.draw }).render(canvasOf(c, 200, 160), snap, THEME);
  const texts = c.calls.filter((k) => k.op === 'fillText').map((k) => k.args[0]);
  if (!out.ok) {
    assert.equal(out.reason, 'presentation-does-not-fit');
    assert.deepEqual(texts, ['Need more room']);
    assert.equal(c.calls.filter((k) => k.op === 'arc').length, 0);
  }
  const g = R.minimumGeometry({ labelFont: 'x', speakers: snap.speakers, markers: true }, { c });
  assert.equal(g.status, 'known');
  const { minW, minH } = g.body[0];
  assert.equal((minW - 200) % 16, 0);
  assert.equal(minW - 200, minH - 160);
  assert.equal(out.ok, minW === 200);
  const lay = R.presentationLayout(snap.speakers, minW, minH, c, { mono: () => 'x' });
  assert.equal(lay.fits, true);
  // Placed labels keep clear of one another and inside the card; a moved label is marked so.
  for (let i = 0; i < lay.labels.length; i++) {
    const a = lay.labels[i];
    assert.ok(a.x >= 2 && a.y >= 2 && a.x + a.w <= minW - 2 && a.y + a.h <= minH - 2, a.role);
    for (let j = 0; j < i; j++) {
      const b = lay.labels[j];
      assert.ok(a.x >= b.x + b.w + 3 || b.x >= a.x + a.w + 3 || a.y >= b.y + b.h + 2 || b.y >= a.y + a.h + 2, `${a.role} / ${b.role}`);
    }
  }
  if (minW > 200) assert.equal(R.presentationLayout(snap.speakers, minW - 16, minH - 16, c, { mono: () => 'x' }).fits, false);
  // Squeezed below that, nothing but the text is painted.
  const tiny = fakeContext();
  assert.equal(R.create({ draw: sb.KM.draw }).render(canvasOf(tiny, 64, 48), snap, THEME).reason, 'presentation-does-not-fit');
  assert.deepEqual(tiny.calls.filter((k) => k.op === 'fillText').map((k) => k.args[0]), ['Need more room']);
  assert.equal(tiny.calls.filter((k) => k.op === 'arc' || k.op === 'drawImage').length, 0);
  // Without a summary: the 13-speaker probe, provisional.
  const probe = R.minimumGeometry(null, { c });
  assert.equal(probe.status, 'provisional');
  assert.ok(probe.body[0].minW >= 200);
});
