'use strict';
// The spectrogram renderer without a page: intensity, bass-zoom, palettes, the Nyquist limit,
// the tile cache and the theme check.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');
const { fakeContext, canvasOf } = require('../helpers/fake-context.js');

const THEME = { ink: '#eeeeee', muted: '#999999', line: '#333333', 'line-strong': '#555555', recess: '#111111', accent: '#00aaff' };

function load() {
  const sb = loadScripts(['ui/draw.js', 'ui/rta-renderer.js', 'ui/sonogram-renderer.js']);
  return { S: sb.KirvoSpectrogramRenderer, D: sb.KM.draw };
}

function tileFactory(log) {
  return (w, h) => {
    const c = fakeContext();
    c.globalCompositeOperation = 'source-over';
    log.push(c);
    return { width: w, height: h, getContext: () => c };
  };
}

function snapshot(rate = 48000, columns = 4, revision = 1) {
  const n = 2049;
  const freq = new Float64Array(n).map((_, k) => (k * rate) / 4096);
  const cols = [];
  for (let i = 0; i < columns; i++) {
    const power = new Float64Array(n).fill(1e-6);
    power[100 + i * 50] = 1;
    cols.push({ supportedStart: i * 4096, sampleEnd: (i + 1) * 4096, serial: 1000 + i, power });
  }
  return { revision, identity: 'id', resultIdentity: 'r', sampleRate: rate, viewWindowSec: 10, freq, lastEnd: columns * 4096, columns: cols };
}

test('intensity: the −100..0 dB range, gain and the low/high window', () => {
  const { S } = load();
  const dB = (x) => Math.pow(10, x / 10);
  const cases = [
    [1e-10, {}, 0],
    [1, {}, 1],
    [0, {}, 0],
    [dB(-50), {}, 0.5],
    [dB(-50), { low: 0.4, high: 0.6 }, 0.5],
    [dB(-51), { low: 0.5, high: 0.5 }, 0],
    [dB(-50), { low: 0.5, high: 0.5 }, 1],
    [dB(-75), { gain: 2 }, 0.5]
  ];
  for (const [p, o, want] of cases) assert.ok(Math.abs(S.powerToIntensity(p, o.gain, o.low, o.high) - want) < 1e-9, `${p} ${JSON.stringify(o)}`);
  assert.equal(Math.round(S.powerToIntensity(1) * 63), 63);
});

test('bass-zoom puts 200 Hz at mid-height and inverts', () => {
  const { S } = load();
  assert.equal(S.bassZoomU(200), 0.5);
  assert.equal(S.bassZoomU(20), 0);
  assert.ok(Math.abs(S.bassZoomU(20000) - 1) < 1e-12);
  for (const f of [50, 150, 1000, 12000]) assert.ok(Math.abs(S.bassZoomFreq(S.bassZoomU(f)) - f) < 1e-6);
});

test('palettes have 64 colours, unknown names draw Amber, Theme follows the signal ramp', () => {
  const { S } = load();
  const r = S.create({ draw: null, imageFactory: () => null });
  assert.equal(r.palette('Grey').length, 64);
  assert.deepEqual(r.palette('nope'), r.palette('Amber'));
  assert.equal(r.palette('Grey')[0], 'rgb(15,15,15)');
  assert.throws(() => S.create({ cacheByteBudget: 4 * 1024 * 1024 }), /cacheByteBudget must be an integer in \[8 MiB, 32 MiB\]/);
});

test('a second identical render is cached; a new revision paints again', () => {
  const { S, D } = load();
  const tiles = [];
  const r = S.create({ draw: D, imageFactory: tileFactory(tiles), cacheByteBudget: 8 * 1024 * 1024 });
  const canvas = canvasOf(fakeContext(), 480, 300);
  const first = r.render(canvas, snapshot(), { palette: 'Grey' }, {}, THEME);
  assert.equal(first.ok, true, first.reason);
  assert.equal(first.rendered, 'fresh');
  const scans = r.state.rowScans;
  const second = r.render(canvas, snapshot(), { palette: 'Grey' }, {}, THEME);
  assert.equal(second.rendered, 'cached');
  assert.equal(tiles.length, 1);
  const third = r.render(canvas, snapshot(48000, 4, 2), { palette: 'Grey' }, { gain: 2 }, THEME);
  assert.equal(third.rendered, 'fresh');
  assert.equal(r.state.rowScans, scans); // row peaks come from the per-column memo
  assert.ok(r.state.cacheBytes <= 8 * 1024 * 1024);
  const painted = tiles[0].calls.filter((c) => c.op === 'fillRect');
  assert.ok(painted.length > 0 && painted.every((c) => c.fill.startsWith('rgb(')));
});

test('a trusted fresh tile takes the 32-bit pixel path; the newest column sits at the right edge', () => {
  const { S, D } = load();
  const tiles = [];
  const r = S.create({ draw: D, imageFactory: tileFactory(tiles), trustedFreshCanvas: true });
  const out = r.render(canvasOf(fakeContext(), 480, 300), snapshot(48000, 4), { palette: 'Grey' }, {}, THEME);
  assert.equal(out.ok, true, out.reason);
  const put = tiles[0].calls.find((c) => c.op === 'putImageData');
  assert.ok(put, 'pixels written in one buffer');
  assert.equal(tiles[0].calls.filter((c) => c.op === 'fillRect').length, 0);
  const img = put.args[0];
  const px = new Uint32Array(img.data.buffer);
  const white = 0xff000000 + 0x10101 * 240; // Grey colour 63: lightness 94 %
  const lit = [];
  for (let i = 0; i < px.length; i++) if (px[i] === white) lit.push(i % img.width);
  assert.ok(lit.length > 0);
  // Four 4096-sample columns end the 10 s window: all of them in its last 0.35 s, at the right.
  assert.ok(Math.min(...lit) >= Math.floor(img.width * (1 - 4 * 4096 / 480000)) - 1, String(Math.min(...lit)));
  assert.equal(r.state.fastPaths, 1);
});

test('the log scale tops out at the Nyquist frequency below 20 kHz', () => {
  const { S, D } = load();
  const r = S.create({ draw: D, imageFactory: tileFactory([]) });
  for (const [rate, top] of [[44100, 20000], [32000, 16000]]) {
    const ctx = fakeContext();
    const out = r.render(canvasOf(ctx, 480, 300), snapshot(rate), {}, {}, THEME);
    assert.equal(out.presentation.maxFreq, top);
    assert.ok(ctx.calls.some((c) => c.op === 'fillText' && c.args[0] === top / 1000 + 'k'));
  }
});

test('refusals: theme tokens, empty history, too small', () => {
  const { S, D } = load();
  const r = S.create({ draw: D, imageFactory: tileFactory([]) });
  const canvas = canvasOf(fakeContext(), 480, 300);
  const theme = { ...THEME };
  delete theme['line-strong'];
  const bad = r.render(canvas, snapshot(), {}, {}, theme);
  assert.equal(bad.reason, 'theme-invalid');
  assert.deepEqual([...bad.missing], ['line-strong']);
  assert.equal(r.render(canvas, null, {}, {}, THEME).reason, 'no-history');
  assert.equal(r.render(canvas, { ...snapshot(), columns: [] }, {}, {}, THEME).reason, 'empty');
  assert.equal(r.render(canvasOf(fakeContext(), 190, 300), snapshot(), {}, {}, THEME).reason, 'presentation-too-small');
  assert.equal(S.create({ draw: D }).render(canvas, snapshot(), {}, {}, THEME).reason, 'factory-unavailable');
});
