'use strict';
// The RTA renderer without a page: peak hold on presentation or audio time (never on the redraw
// rate), the dominant-resonance takeover rules, the badges and the fit.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');
const { fakeContext, canvasOf } = require('../helpers/fake-context.js');

const THEME = { ink: '#eee', muted: '#999', line: '#333', 'line-strong': '#555', recess: '#111', accent: '#0af', pass: '#0f0', warn: '#fa0', fail: '#f00', 'meter-hot': '#f80', 'meter-over': '#f00' };
const RATE = 48000;

function setup() {
  const sb = loadScripts(['core/frequency.js', 'ui/draw.js', 'ui/rta-renderer.js']);
  const R = sb.KirvoRtaRenderer.create({ draw: sb.KM.draw, spectrum: sb.KirvoSpectrum });
  return { R, sb };
}

function bands(levels) {
  return levels.map((db, i) => {
    const center = 100 * Math.pow(2, i);
    return { center, lower: center / Math.SQRT2, upper: center * Math.SQRT2, power: Math.pow(10, db / 10), tiltedRawDb: db };
  });
}

function snap(levels, sampleEnd, display = levels) {
  return { bands: bands(levels), displayDb: display, sampleEnd, sourceId: 's', generation: 1, continuityEpoch: 0 };
}

const VIEW = { lo: 20, hi: 20000 };
const DISPLAY = { sampleRate: RATE, floorDb: -60, holdSec: 1, fallDbPerSec: 33, peakHold: true, dominant: true, reference: false };

test('a 40 dB drop holds 1 s, then falls to the new level 40/33 s later at any frame rate', () => {
  for (const fps of [10, 100]) {
    const { R } = setup();
    const canvas = canvasOf(fakeContext(), 400, 240);
    R.render(canvas, snap([-10, -30], 0), VIEW, { ...DISPLAY, presentationTimestamp: 0 }, THEME);
    for (let f = 1; f <= 4 * fps; f++) {
      const t = f / fps;
      R.render(canvas, snap([-50, -30], f * 100), VIEW, { ...DISPLAY, presentationTimestamp: t }, THEME);
      const want = Math.max(-50, -10 - 33 * Math.max(0, t - 1));
      assert.ok(Math.abs(R.state.peaks[0] - want) < 1e-6, `${fps} fps at ${t}s: ${R.state.peaks[0]} vs ${want}`);
    }
  }
});

test('without timestamps the hold runs on the sample clock; a rewind reseeds', () => {
  const { R } = setup();
  const canvas = canvasOf(fakeContext(), 400, 240);
  R.render(canvas, snap([-10, -30], 0), VIEW, DISPLAY, THEME);
  for (let k = 0; k < 5; k++) R.render(canvas, snap([-50, -30], 48000 * 1.5), VIEW, DISPLAY, THEME); // redraws of one state
  assert.ok(Math.abs(R.state.peaks[0] - (-10 - 33 * 0.5)) < 1e-6);
  R.render(canvas, snap([-50, -30], 1000), VIEW, DISPLAY, THEME);
  assert.equal(R.state.peaks[0], -50);
});

test('the dominant band: 1 dB for 0.2 s stays, 0.3 s takes over, 1.5 dB takes over at once', () => {
  const step = 0.05 * RATE;
  const cases = [
    [1, 0.2, 0],
    [1, 0.3, 1],
    [1.5, 0, 1],
    [0.5, 2, 1] // a closer challenger still wins once it has lasted
  ];
  for (const [louder, seconds, want] of cases) {
    const { R } = setup();
    const canvas = canvasOf(fakeContext(), 400, 240);
    let end = 0;
    R.render(canvas, snap([-20, -30], end), VIEW, DISPLAY, THEME);
    assert.equal(R.state.dominant.index, 0);
    const frames = Math.round(seconds / 0.05);
    let r;
    for (let f = 0; f <= frames; f++) {
      end += step;
      r = R.render(canvas, snap([-20, -20 + louder], end), VIEW, DISPLAY, THEME);
    }
    assert.equal(r.dominant.index, want, `${louder} dB for ${seconds} s`);
  }
  const { R } = setup();
  const r = R.render(canvasOf(fakeContext(), 400, 240), snap([-18.4, -59.5], 0), VIEW, DISPLAY, THEME);
  assert.equal(r.dominantLabel, 'DOM 100 \u221218dB');
  assert.equal(R.state.dominant.index, 0); // -59.5 is within 1 dB of the floor and never counts
});

test('badges, the waiting reasons and the fit', () => {
  const { R } = setup();
  const ctx = fakeContext();
  const a = R.render(canvasOf(ctx, 400, 240), snap([-20, -30], 0), VIEW, { ...DISPLAY, weighting: 'A', normalize: true }, THEME);
  assert.equal(a.ok, true);
  const texts = ctx.calls.filter((c) => c.op === 'fillText').map((c) => c.args[0]);
  assert.ok(texts.includes('A-WT') && texts.includes('NORM'));
  assert.equal(a.anchor, -20);
  assert.equal(R.render(canvasOf(fakeContext(), 190, 240), snap([-20, -30], 0), VIEW, DISPLAY, THEME).reason, 'presentation-too-small');
  assert.equal(R.render(canvasOf(fakeContext(), 400, 240), { bands: [] }, VIEW, DISPLAY, THEME).reason, 'waiting-for-input');
  const bad = snap([-20, -30], 0);
  bad.bands[1] = { ...bad.bands[1], lower: bad.bands[1].upper };
  assert.equal(R.render(canvasOf(fakeContext(), 400, 240), bad, VIEW, DISPLAY, THEME).reason, 'invalid-band-geometry');
  const gap = R.render(canvasOf(fakeContext(), 400, 240), snap([-20, -30], 0, [-20, NaN]), VIEW, DISPLAY, THEME);
  assert.deepEqual([gap.ok, gap.reason, gap.invalidValues], [true, 'invalid-values-skipped', 1]);
});

test('frequency labels: hertz, then kilohertz with one decimal below 10k', () => {
  const { sb } = setup();
  const cases = [[20, '20'], [500, '500'], [1000, '1k'], [1500, '1.5k'], [1200, '1.2k'], [10000, '10k'], [20000, '20k']];
  for (const [f, text] of cases) assert.equal(sb.KirvoRtaRenderer.freqText(f), text);
});
