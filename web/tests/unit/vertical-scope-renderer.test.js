'use strict';
// The vertical scope renderer without a page: the frontal projection, where labels go, the
// minimum size of a crowded layout, and what the frame and the particles paint.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');
const { fakeContext, canvasOf } = require('../helpers/fake-context.js');
const { publication } = require('./spatial-fixture.js');

const sb = loadScripts(['core/layouts.js', 'core/spatial-field.js', 'core/scope-view.js', 'ui/draw.js', 'ui/particle-halo.js', 'ui/vertical-scope-renderer.js']);
const R = sb.KirvoVerticalScopeRenderer;
const THEME = { name: 'dark', line: '#333', 'line-strong': '#555', accent: '#0af', warn: '#fa0', muted: '#999', glass: '#000' };
const SEVEN_ONE_FOUR = ['L', 'R', 'C', 'LFE', 'Lss', 'Rss', 'Lrs', 'Rrs', 'Ltf', 'Rtf', 'Ltr', 'Rtr'];
const near = (a, b, what, tol = 1e-9) => assert.ok(Math.abs(a - b) < tol, `${what}: ${a} vs ${b}`);
const DEG = Math.PI / 180;

/** A unit direction the way the spatial field gives speaker positions. */
function dir(az, el) {
  return { x: -Math.sin(az * DEG) * Math.cos(el * DEG), y: Math.cos(az * DEG) * Math.cos(el * DEG), z: Math.sin(el * DEG) };
}

function snapshot(labels, powers, settings = {}, end = 8192) {
  const f = sb.KirvoSpatialField.spatialField(publication(labels, powers, { sampleEnd: end }), sb.KirvoLayouts.resolve({ channelCount: labels.length, labels }));
  const v = sb.KirvoScopeView.create();
  v.configure(settings);
  v.append(f);
  return v.snapshot();
}

test('the frontal projection: azimuth across from rear to rear, elevation angle up from the ear line', () => {
  const plot = { x: 100, y: 20, w: 360, h: 200 };
  const mid = plot.y + plot.h / 2;
  // [azimuth, elevation, x, y]: the listener's left (positive azimuth) is drawn to the left.
  const table = [
    [0, 0, 280, mid],
    [30, 0, 250, mid],
    [-30, 0, 310, mid],
    [90, 0, 190, mid],
    [45, 45, 235, mid - 50], // halfway between the ear line and the top edge
    [-135, 30, 415, mid - 100 / 3],
    [0, 90, 280, plot.y],
    [0, -90, 280, plot.y + plot.h]
  ];
  for (const [az, el, x, y] of table) {
    const at = R.project(dir(az, el), plot);
    near(at.x, x, `x of ${az}/${el}`, 1e-6);
    near(at.y, y, `y of ${az}/${el}`, 1e-6);
  }
  // The rear centre sits on an edge: the right one from just right of the rear, else the left one.
  const rear = R.project(dir(180, 0), plot).x;
  assert.ok(Math.abs(rear - plot.x) < 1e-6 || Math.abs(rear - plot.x - plot.w) < 1e-6, `rear ${rear}`);
  near(R.project({ x: 1e-9, y: -1, z: 0 }, plot).x, plot.x + plot.w, 'rear, just right', 1e-6);
  near(R.project({ x: -1e-9, y: -1, z: 0 }, plot).x, plot.x, 'rear, just left', 1e-6);
});

test('labels go beside their markers, away from the axis labels, and stay inside the canvas', () => {
  const c = fakeContext();
  const draw = sb.KM.draw;
  const W = 420;
  const H = 240;
  const speakers = [{ role: 'Cs', x: 1e-9, y: -1, z: 0 }, { role: 'L', ...dir(30, 0) }, { role: 'R', ...dir(-30, 0) }, { role: 'Cs2', x: -1e-9, y: -1, z: 0 }];
  const lay = R.presentationLayout(speakers, W, H, c, draw, { frame: true, markers: true });
  assert.equal(lay.fits, true);
  assert.deepEqual([...lay.axis.map((b) => b.text)], ['CEILING', 'EAR HEIGHT', 'FLOOR']);
  for (const lb of lay.labels) {
    assert.ok(lb.x >= 2 && lb.x + lb.w <= W - 2 && lb.y >= 2 && lb.y + lb.h <= H - 2, `${lb.role} inside`);
    for (const b of lay.axis) assert.ok(lb.x >= b.x + b.w + 3 || lb.x + lb.w <= b.x - 3 || lb.y >= b.y + b.h + 3 || lb.y + lb.h <= b.y - 3, `${lb.role} clear of ${b.text}`);
  }
  const [cs, l, r] = lay.labels;
  assert.ok(cs.x + cs.w <= cs.sx - 7 + 1e-9, 'right edge: label to the left of its marker');
  near(l.x, l.sx + 7, 'left half: label 7 px to the right');
  near(r.x + r.w, r.sx - 7, 'right half: label 7 px to the left');
  // Without the frame there is no axis zone.
  assert.equal(R.presentationLayout(speakers, W, H, c, draw, { frame: false }).plot.x, 26);
});

test('a 150 px high 7.1.4 strip draws anyway while its minimum grows to hold every label', () => {
  const snap = snapshot(SEVEN_ONE_FOUR, SEVEN_ONE_FOUR.map(() => [1, 0.5]), { blur: 0 });
  assert.equal(snap.speakers.length, 11);
  const c = fakeContext();
  const out = R.create({ draw: sb.KM.draw }).render(canvasOf(c, 240, 150), snap, THEME);
  assert.equal(out.ok, true);
  assert.equal(out.fits, false);
  assert.ok(out.particles > 0, 'particles drawn');
  const g = R.minimumGeometry({ labelFont: 'x', speakers: snap.speakers, markers: true, frame: true }, { c });
  assert.equal(g.status, 'known');
  const { minW, minH } = g.body[0];
  assert.ok(minW > 240 || minH > 150, `${minW} × ${minH}`);
  assert.equal(R.presentationLayout(snap.speakers, minW, minH, c, { mono: () => 'x' }, {}).fits, true);
  if (minH > 110) assert.equal(R.presentationLayout(snap.speakers, minW, minH - 1, c, { mono: () => 'x' }, {}).fits, false);
  assert.equal(R.presentationLayout(snap.speakers, minW - 1, minH, c, { mono: () => 'x' }, {}).fits, false);
  assert.deepEqual([...R.minimumGeometry(null, { c }).missing], ['verticalScope-font-pending-normal-draw']);
});

test('frame, markers and trays: what the strip paints', () => {
  const both = snapshot(['L', 'R'], [[1], [0]], { blur: 0, mode: 'tray', trayLength: 10, density: 0.25, axesRings: true });
  const c = fakeContext();
  const r = R.create({ draw: sb.KM.draw });
  const out = r.render(canvasOf(c, 400, 200), both, THEME);
  const P = out.layout.plot;
  const texts = c.calls.filter((k) => k.op === 'fillText').map((k) => k.args[0]);
  for (const t of ['CEILING', 'EAR HEIGHT', 'FLOOR', 'L', 'R']) assert.ok(texts.includes(t), t);
  // gridCell − 1 vertical lines plus the ear line, on the plot rectangle.
  assert.equal(c.calls.filter((k) => k.op === 'strokeRect').length, 1);
  assert.equal(c.calls.filter((k) => k.op === 'moveTo' && k.args[1] === P.y && k.stroke === '#333').length, 11);
  // The hard-left band's tray: a vertical stroke downwards of trayLength × half height / 30.
  const at = R.project(dir(30, 0), P);
  const tray = c.calls.findIndex((k) => k.op === 'moveTo' && Math.abs(k.args[0] - at.x) < 1e-6 && Math.abs(k.args[1] - at.y) < 1e-6 && /^hsl/.test(k.stroke));
  assert.ok(tray >= 0, 'tray start');
  const end = c.calls[tray + 1];
  near(end.args[0], at.x, 'vertical');
  near(end.args[1], Math.min(P.y + P.h, at.y + 10 * (P.h / 2) / 30), 'length');
  // Frame and markers off: no axis texts, no labels.
  const bare = snapshot(['L', 'R'], [[1], [0]], { blur: 0, speakers: false, axesRings: false });
  const c2 = fakeContext();
  r.render(canvasOf(c2, 400, 200), bare, THEME);
  assert.equal(c2.calls.filter((k) => k.op === 'fillText').length, 0);
  assert.equal(c2.calls.filter((k) => k.op === 'strokeRect').length, 0);
});

test('the layer colour has no LFE case on the strip', () => {
  const s = sb.KirvoScopeView.settings({ colour: 'layer' });
  const colour = R.colourFor(s);
  assert.equal(colour({ heightFraction: 0, bedFraction: 0, lfeFraction: 0.9 }), sb.KirvoParticleHalo.hsl({ heightFraction: 0, bedFraction: 1, lfeFraction: 0 }, s).css);
  assert.match(colour({ heightFraction: 0.8, bedFraction: 0.2, lfeFraction: 0 }), /^hsl\(274,/);
});
