'use strict';
// The correlation renderer without a page: the value colours, the orientation rule, the status
// texts, frozen groups, the room check and the M/S strip, on a recording context.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');
const { fakeContext, canvasOf } = require('../helpers/fake-context.js');

const R = loadScripts(['ui/theme-tokens.js', 'ui/correlation-renderer.js']).KirvoCorrelationRenderer;
const THEME = {
  ink: '#eeeeee', muted: '#999999', line: '#444444', 'line-strong': '#666666', recess: '#111111', accent: '#0000ff',
  pass: '#00aa00', warn: '#aaaa00', fail: '#aa0000', glass: '#000000'
};
const DRAW = { prep: (canvas) => ({ c: canvas.getContext('2d'), W: canvas.clientWidth, H: canvas.clientHeight }), mono: (px, w) => (w || 500) + ' ' + px + 'px mono', font: (px, w) => (w || 500) + ' ' + px + 'px sans', alpha: (c, a) => c + '@' + a };
const NAMES = ['front', 'sides', 'rears', 'sideRear', 'heights', 'bedTop'];

function snapshot(front, settings = {}) {
  return {
    ok: true,
    settings: { integrationSeconds: 0.15, minLevelDb: -80, orientation: 'auto', barSize: 'regular', msTriangle: true, ...settings },
    groups: NAMES.map((name) => (name === 'front' && front
      ? { name, available: true, correlation: 0.5, frozen: false, midPower: 0.3, sidePower: 0.1, ...front }
      : { name, available: false, correlation: null, frozen: false, midPower: 0, sidePower: 0 }))
  };
}

function render(snap, w = 640, h = 360) {
  const c = fakeContext();
  const out = R.create({ draw: DRAW }).render(canvasOf(c, w, h), snap, THEME);
  return { out, c, texts: c.calls.filter((k) => k.op === 'fillText').map((k) => k.args[0]) };
}

test('values take fail, warn, pass or accent at the thresholds', () => {
  const cases = [[-0.5, 'fail'], [-0.51, 'fail'], [-0.49, 'warn'], [-0.2, 'warn'], [-0.19, 'accent'], [0.69, 'accent'], [0.7, 'pass'], [1, 'pass'], [NaN, 'muted']];
  for (const [v, token] of cases) assert.equal(R.valueColour(v, THEME), THEME[token], String(v));
  // The bar itself is painted in that colour.
  for (const [v, token] of [[-0.5, 'fail'], [-0.2, 'warn'], [0.7, 'pass']]) {
    const { c } = render(snapshot({ correlation: v }));
    assert.ok(c.calls.some((k) => k.op === 'fillRect' && k.fill === THEME[token]), String(v));
  }
});

test('orientation: the setting, or for auto horizontal when the canvas is at least as wide as tall', () => {
  const cases = [['auto', 400, 400, 'horizontal'], ['auto', 401, 400, 'horizontal'], ['auto', 399, 400, 'vertical'],
    ['vertical', 800, 200, 'vertical'], ['horizontal', 200, 800, 'horizontal']];
  for (const [setting, w, h, want] of cases) assert.equal(R.orientationFor(setting, w, h), want);
  assert.deepEqual([render(snapshot({}), 1000, 360).out.columns, render(snapshot({}), 640, 360).out.columns], [6, 3]);
  const tall = render(snapshot({}), 360, 400).out;
  assert.deepEqual([tall.orientation, tall.rows, tall.columns], ['vertical', 3, 2]);
  assert.equal(render(snapshot({}), 360, 700).out.rows, 6);
});

test('status texts: waiting without a snapshot, no stereo content without a group, no room when small', () => {
  let r = render(null);
  assert.deepEqual([r.out.reason, r.texts], ['waiting-for-input', ['Waiting for input']]);
  r = render(snapshot(null));
  assert.deepEqual([r.out.reason, r.texts], ['no-stereo-content', ['No stereo content']]);
  r = render(snapshot({}), 220, 150);
  assert.deepEqual([r.out.reason, r.texts], ['presentation-does-not-fit', ['Need more room']]);
  assert.ok(r.out.minW >= 200 && r.out.minH >= 160);
  const bad = render(snapshot({}), 640, 360);
  assert.equal(bad.out.ok, true);
  const c = fakeContext();
  assert.equal(R.create({ draw: DRAW }).render(canvasOf(c), snapshot({}), { ...THEME, accent: undefined }).reason, 'correlation-renderer missing tokens: accent');
  assert.equal(R.create({ draw: DRAW }).render(canvasOf(c), snapshot({}), { ...THEME, pass: 'green' }).reason, 'correlation-renderer invalid colours: pass');
  assert.equal(c.calls.length, 0);
  assert.throws(() => R.create({ draw: {} }), /Correlation renderer requires draw.mono/);
});

test('labels and values: every group named, a value with its sign, a dash when unavailable', () => {
  const { texts } = render(snapshot({ correlation: -0.42 }));
  for (const name of ['L / R', 'SIDE LS / RS', 'REAR LSR / RSR', 'SIDE / REAR', 'HEIGHTS', 'BED / TOP']) assert.ok(texts.includes(name), name);
  assert.ok(texts.includes('\u22120.42'));
  assert.equal(texts.filter((t) => t === '\u2014').length, 5);
  assert.equal(R.valueText(0), ' 0.00');
  assert.equal(R.valueText(0.704), '+0.70');
});

test('a frozen group is pale with a dashed outline; a live one is solid', () => {
  const frozen = render(snapshot({ correlation: 0.8, frozen: true })).c.calls;
  assert.ok(frozen.some((k) => k.op === 'fillRect' && k.fill === THEME.pass + '@0.45'));
  const outline = frozen.find((k) => k.op === 'strokeRect');
  assert.ok(outline);
  assert.deepEqual([outline.stroke, Array.from(outline.dash), outline.width], [THEME.pass + '@0.7', [3, 3], 0.6]);
  const live = render(snapshot({ correlation: 0.8 })).c.calls;
  assert.equal(live.filter((k) => k.op === 'strokeRect').length, 0);
  assert.ok(live.some((k) => k.op === 'fillRect' && k.fill === THEME.pass));
});

test('the M/S strip shows with powers and the switch on, never without them', () => {
  const on = render(snapshot({}));
  assert.equal(on.out.strip, true);
  assert.ok(on.texts.includes('M') && on.texts.includes('S'));
  assert.equal(render(snapshot({}, { msTriangle: false })).out.strip, false);
  assert.equal(render(snapshot({ midPower: 0, sidePower: 0 })).out.strip, false);
});

test('minimum geometry needs the 11 px face; without a summary it is provisional', () => {
  const r = R.create({ draw: DRAW });
  assert.deepEqual(Array.from(r.minimumGeometry({}, {}).missing), ['correlation-canvas-font-metrics']);
  const c = fakeContext();
  assert.deepEqual(Array.from(r.minimumGeometry(null, { c }).missing), ['correlation-presentation-summary']);
  const known = r.minimumGeometry({ groups: snapshot({}).groups, settings: { barSize: 'bold' } }, { c });
  assert.equal(known.status, 'known');
  const shown = render(snapshot({}, { barSize: 'bold' }), known.baseMinPx.w, known.baseMinPx.h).out;
  assert.equal(shown.ok, true, 'the minimum it asks for is enough to draw');
});
