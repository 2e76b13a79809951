'use strict';
// The orbis renderer without a page: vertex distances per shape, the bezel's coloured share, the
// surfaces of a partly silent 5.1 source, the motion trail and the legend and label layout.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');
const { fakeContext, canvasOf } = require('../helpers/fake-context.js');
const { publication } = require('./spatial-fixture.js');

const sb = loadScripts(['core/layouts.js', 'core/spatial-field.js', 'core/orbis-view.js', 'core/palette-16.js', 'ui/draw.js', 'ui/particle-halo.js', 'ui/vertical-scope-renderer.js', 'ui/orbis-renderer.js']);
const R = sb.KirvoOrbisRenderer;
const THEME = { name: 'dark', line: '#333', ink: '#eee', accent: '#0af', warn: '#fa0', muted: '#999', pass: '#0f0', fail: '#f00' };
const FIVE_ONE = ['L', 'R', 'C', 'LFE', 'Ls', 'Rs'];
const near = (a, b, what, tol = 1e-9) => assert.ok(Math.abs(a - b) < tol, `${what}: ${a} vs ${b}`);
const DEG = Math.PI / 180;

function projection(labels, powers, settings = {}, end = 8192, phase = null) {
  const f = sb.KirvoSpatialField.spatialField(publication(labels, powers, { sampleEnd: end }), sb.KirvoLayouts.resolve({ channelCount: labels.length, labels }));
  return sb.KirvoOrbisView.project(f, settings, phase && { sourceId: f.identity.sourceId, generation: f.identity.generation, continuityEpoch: f.identity.continuityEpoch, sampleStart: end - 4096, sampleEnd: end, pairs: phase });
}

test('vertex distances per shape, in radii', () => {
  const table = [
    ['polar', 0.25, 0, 0.25], ['polar', 1, 90, 1],
    ['gemCircle', 0.25, 30, 0.5], ['gemCircle', 1, 0, 1],
    ['gemSquare', 0.5, 0, 0.5], ['gemSquare', 0.5, 45, 0.5 / Math.SQRT1_2], ['gemSquare', 1, 30, 1 / Math.cos(30 * DEG)], ['gemSquare', 0.4, -135, 0.4 / Math.SQRT1_2]
  ];
  for (const [shape, level, deg, d] of table) near(R.vertexDistance(shape, level, deg * DEG), d, `${shape} ${level} at ${deg}°`);
});

test('the bezel: four quarter arcs, each coloured for the share (c + 1) / 2 of its length', () => {
  const arcs = R.bezelArcs(0, 0, 100, { front: 1, side: 0, rear: -0.5, heights: null });
  assert.deepEqual([...arcs.map((a) => a.key)], ['front', 'side', 'rear', 'heights']);
  near(arcs[0].start, -3 * Math.PI / 4 + 0.08, 'front starts left of the top');
  near(arcs[0].end - arcs[0].start, Math.PI / 2 - 0.16, 'inset at both ends');
  near(arcs[0].radius, 111, 'bezel radius');
  for (const [i, share, sign] of [[0, 1, 'pass'], [1, 0.5, 'pass'], [2, 0.25, 'fail'], [3, 0, 'pass']]) {
    near(arcs[i].share, share, arcs[i].key);
    near(arcs[i].to - arcs[i].start, share * (arcs[i].end - arcs[i].start), `${arcs[i].key} length`);
    if (arcs[i].known) assert.equal(arcs[i].sign, sign, arcs[i].key);
  }
  assert.equal(arcs[3].known, false);
  assert.equal(R.bezelArcs(0, 0, 100, { front: -1 })[0].share, 0, 'out of phase: nothing coloured');
});

test('5.1 with only L and R: a two-vertex bed surface, the front arc by its correlation, the others empty', () => {
  const powers = FIVE_ONE.map((l) => [l === 'L' || l === 'R' ? 1 : 0]);
  for (const [c, sign] of [[1, '#0f0'], [-1, null]]) {
    const p = projection(FIVE_ONE, powers, { glow: 0 }, 8192, { front: c, side: null, rear: null, heights: null });
    assert.equal(p.ok, true);
    const ctx = fakeContext();
    const out = R.create({ draw: sb.KM.draw, palette: sb.KirvoPalette16 }).render(canvasOf(ctx, 400, 400), p, THEME);
    assert.equal(out.ok, true);
    assert.deepEqual({ ...out.vertices }, { bed: 2, height: 0 });
    // The polygon starts and closes at the centre: moveTo(centre), lineTo L, lineTo R.
    const fills = ctx.calls.filter((k) => k.op === 'fill' && k.fill === '#0af');
    assert.equal(fills.length, 1);
    const coloured = ctx.calls.filter((k) => k.op === 'arc' && (k.stroke === '#0f0' || k.stroke === '#f00'));
    if (sign) {
      assert.equal(coloured.length, 1);
      assert.equal(coloured[0].stroke, sign);
      near(coloured[0].args[4] - coloured[0].args[3], Math.PI / 2 - 0.16, 'the whole front arc');
    } else {
      assert.equal(coloured.length, 0);
    }
    const legend = ctx.calls.filter((k) => k.op === 'fillText' && ['FRONT', 'SIDE', 'REAR', 'HEIGHTS'].includes(k.args[0]));
    assert.deepEqual(legend.map((k) => k.fill), ['#eee', '#999', '#999', '#999']);
  }
});

test('the motion trail: only the newest frame at 0, frames of the last 2.1 s at 1, fading', () => {
  const powers = FIVE_ONE.map((l) => [l === 'L' ? 1 : 0]);
  for (const [trail, drawn] of [[0, 1], [1, 8]]) {
    const r = R.create({ draw: sb.KM.draw, palette: sb.KirvoPalette16 });
    let out = null;
    for (let i = 0; i < 40; i++) out = r.render(canvasOf(fakeContext(), 300, 300), projection(FIVE_ONE, powers, { motionTrail: trail, glow: 0 }, 8192 + i * 4800), THEME);
    assert.equal(out.drawnFrames, drawn, `trail ${trail}`);
    // 40 frames of 0.1 s each: at 1 the history holds the ones within 2.1 s of the newest.
    assert.equal(out.frames, trail === 0 ? 1 : 22, `kept at ${trail}`);
  }
});

test('layout: the legend row on top, labels beside their markers, and a minimum that holds them', () => {
  const p = projection(FIVE_ONE, FIVE_ONE.map(() => [1]));
  const c = fakeContext();
  const lay = R.presentationLayout(p, 320, 300, c, sb.KM.draw, p.settings);
  assert.equal(lay.fits, true, lay.why);
  assert.deepEqual([...lay.legend.map((l) => l.text)], ['FRONT', 'SIDE', 'REAR', 'HEIGHTS']);
  near(lay.legend[1].x - (lay.legend[0].x + lay.legend[0].w), 8, 'legend gap');
  near(lay.radius, 0.38 * Math.min(320, 300 - lay.top), 'auto radius');
  for (const lb of lay.labels) assert.ok(lb.y >= lay.top + 2 && lb.x >= 2 && lb.x + lb.w <= 318, lb.role);
  assert.equal(R.presentationLayout(p, 320, 300, c, sb.KM.draw, { ...p.settings, autoScale: false }).radius, 110);
  assert.equal(R.presentationLayout(p, 240, 200, c, sb.KM.draw, { ...p.settings, autoScale: false }).why, 'orbis-bezel-bounds');
  const summary = { labelFont: 'x', bed: p.layers.bed, height: p.layers.height, speakers: 1, phaseMeters: 1, autoScale: true };
  const g = R.minimumGeometry(summary, { c });
  assert.equal(g.status, 'known');
  const { minW, minH } = g.body[0];
  assert.equal(R.presentationLayout(p, minW, minH, c, { mono: () => 'x' }, summary).fits, true);
  if (minH > 100) assert.equal(R.presentationLayout(p, minW, minH - 1, c, { mono: () => 'x' }, summary).fits, false);
  const fixed = R.minimumGeometry({ ...summary, autoScale: false }, { c }).body[0];
  assert.ok(fixed.minW >= 2 * 1.11 * 110 && fixed.minH >= 2 * 1.11 * 110, 'a fixed 110 px radius needs its bezel');
  assert.deepEqual([...R.minimumGeometry(null, { c }).missing], ['orbis-normal-draw-summary']);
});
