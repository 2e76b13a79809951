'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');
const { fakeContext, canvasOf } = require('../helpers/fake-context.js');

const { KM } = loadScripts(['ui/storage.js', 'ui/theme.js', 'ui/draw.js', 'ui/draw-helpers.js', 'ui/draw-frequency.js']);
const D = KM.draw;
const T = {
  glass: '#050505', line: '#222222', muted: '#999999', ink: '#eeeeee', recess: '#111111', warn: '#ffaa00',
  colorKey: 'dark|auto', trace: KM.theme.makeTrace('auto', { skin: 'panel', name: 'dark', accent: '#4fc7a6', ink: '#eeeeee' })
};

/** An analyser of 48 kHz with bins at `floor` dB and the bins of `tones` ({hz: dB}) raised. */
function analyser(tones, floor = -120, sampleRate = 48000, fftSize = 8192) {
  const bins = fftSize / 2;
  const a = {
    frequencyBinCount: bins, fftSize, context: { sampleRate }, tones,
    getFloatFrequencyData(out) {
      out.fill(floor);
      for (const [hz, db] of Object.entries(a.tones)) out[Math.round(Number(hz) / (sampleRate / fftSize))] = db;
    }
  };
  return a;
}

function draw(an, state, options, w = 600, h = 300) {
  const c = fakeContext();
  D.spectrum(canvasOf(c, w, h), an, T, state, options);
  return c.calls;
}

function argmax(v) {
  let best = 0;
  for (let i = 1; i < v.length; i++) if (v[i] > v[best]) best = i;
  return best;
}

test('weighting: A and C from their analogue definitions, 0 dB at 1 kHz', () => {
  const cases = [[1000, 'a', 0], [1000, 'c', 0], [100, 'a', -19.1], [100, 'c', -0.3], [10000, 'a', -2.5], [31.5, 'a', -39.5], [8000, 'c', -3.0], [50, 'z', 0]];
  for (const [f, kind, want] of cases) assert.ok(Math.abs(D.weighting(f, kind) - want) < 0.06, `${kind} ${f}: ${D.weighting(f, kind)}`);
});

test('bandCentres: base-2 midbands between 20 Hz and the top frequency', () => {
  const cases = [[3, 20000, 29, 24.8, 16000], [1, 20000, 10, 31.25, 16000], [24, 20000, 239, 20.1, 19740], [3, 15680, 28, 24.8, 12700]];
  for (const [n, fmax, count, first, last] of cases) {
    const c = D.bandCentres(n, fmax);
    assert.equal(c.length, count, `1/${n}`);
    assert.ok(Math.abs(c[0] - first) / first < 0.01, `1/${n} first ${c[0]}`);
    assert.ok(Math.abs(c[c.length - 1] - last) / last < 0.01, `1/${n} last ${c[c.length - 1]}`);
  }
});

test('spectrumLayout: top frequency from the sample rate, lines inside it, levels by view', () => {
  const at441 = D.spectrumLayout(600, 300, { view: 'fft', sampleRate: 44100 });
  assert.equal(at441.fmax, 20000);
  assert.equal(at441.freqs.at(-1).label, '20k');
  const at32 = D.spectrumLayout(600, 300, { view: 'fft', sampleRate: 32000 });
  assert.equal(at32.fmax, 15680);
  assert.ok(!at32.freqs.some((q) => q.f === 20000), 'no 20 kHz line at 32 kHz');
  assert.deepEqual([at441.lo, at441.hi, at441.lines[0]], [-100, -10, -20]);
  const rta = D.spectrumLayout(600, 300, { view: 'rta' });
  assert.deepEqual([rta.lo, rta.hi, rta.lines[0]], [-80, 0, -20]);
  assert.ok(rta.labels.some((l) => l.db === 0) && rta.labels.some((l) => l.db === -80));
  assert.ok(Math.abs(at441.xOf(20) - at441.x0) < 1e-9 && Math.abs(at441.xOf(20000) - at441.x1) < 1e-9);
});

test('RTA bands: count and gaps by resolution', () => {
  const cases = [[1, 10, 3], [3, 29, 1], [24, 239, 0]];
  for (const [res, count, gap] of cases) {
    const calls = draw(analyser({ 1000: -20 }), {}, { view: 'rta', res, avg: 'off' }, 1400);
    const slots = calls.filter((k) => k.op === 'fillRect' && k.fill === T.recess);
    assert.equal(slots.length, count, `1/${res}`);
    const step = slots[1].args[0] - slots[0].args[0];
    assert.ok(Math.abs(step - slots[0].args[2] - gap) < 1e-9, `1/${res} gap`);
  }
});

test('a 1 kHz tone peaks at the 1 kHz column and band', () => {
  const fft = {};
  draw(analyser({ 1000: -20 }), fft, { view: 'fft', avg: 'off' });
  const lay = D.spectrumLayout(600, 300, { view: 'fft', sampleRate: 48000 });
  assert.ok(Math.abs(argmax(fft.vals) - (lay.xOf(1000) - lay.x0)) <= 1, 'FFT column');
  const rta = {};
  draw(analyser({ 1000: -20 }), rta, { view: 'rta', res: 3, weight: 'a', avg: 'off' });
  assert.equal(Math.round(rta.centres[argmax(rta.vals)]), 1000);
  assert.ok(Math.abs(rta.vals[argmax(rta.vals)] + 20) < 0.01, 'A weighting leaves 1 kHz alone');
});

test('averaging: Slow follows slowly, a switch to Infinite drops the average; peak falls 12 dB/s', () => {
  const an = analyser({ 1000: -20 });
  const state = {};
  const opts = (avg, now) => ({ view: 'rta', res: 1, avg, peak: true, now });
  draw(an, state, opts('slow', 0));
  const band = argmax(state.vals);
  an.tones = { 1000: -60 };
  draw(an, state, opts('slow', 0.5));
  assert.ok(state.vals[band] > -25, `slow keeps most of the old power: ${state.vals[band]}`);
  assert.ok(state.peak[band] >= state.vals[band]);
  draw(an, state, opts('inf', 0.6));
  assert.ok(Math.abs(state.vals[band] + 60) < 0.01, `infinite restarts from now: ${state.vals[band]}`);
  assert.ok(Math.abs(state.peak[band] + 60) < 0.01, 'the peak curve restarts too');
  draw(an, state, opts('inf', 0.7));
  an.tones = { 1000: -30 };
  draw(an, state, opts('inf', 0.8));
  const mean = 10 * Math.log10((2 * 1e-6 + 1e-3) / 3);
  assert.ok(Math.abs(state.vals[band] - mean) < 0.05, 'infinite is the running mean of the powers');
  const off = {};
  an.tones = { 1000: -20 };
  draw(an, off, opts('off', 0));
  an.tones = { 1000: -60 };
  draw(an, off, opts('off', 0.5));
  assert.ok(Math.abs(off.peak[band] - (-20 - 6)) < 1e-6, `peak fell 6 dB in 0.5 s: ${off.peak[band]}`);
  draw(an, off, opts('off', 2));
  assert.ok(Math.abs(off.peak[band] - (-26 - 6)) < 1e-6, 'a frame gap counts at most 0.5 s');
});

test('Freeze: drawn dashed under the same key only', () => {
  const an = analyser({ 1000: -20 });
  const state = {};
  assert.equal(D.capture(state), null);
  draw(an, state, { view: 'fft', avg: 'off' });
  state.frozen = D.capture(state);
  const dashed = (calls) => calls.filter((k) => k.op === 'stroke' && k.stroke === T.warn && k.dash.join() === '4,3').length;
  assert.equal(dashed(draw(an, state, { view: 'fft', avg: 'off' })), 1);
  assert.equal(dashed(draw(an, state, { view: 'rta', res: 3, avg: 'off' })), 0, 'not in RTA');
  assert.equal(dashed(draw(an, state, { view: 'fft', avg: 'slow' })), 0, 'not under another averaging');
});

test('missing analyser: the frame and "Waiting for signal"', () => {
  const calls = draw(null, {}, { view: 'fft' });
  assert.ok(calls.some((k) => k.op === 'fillText' && k.args[0] === 'Waiting for signal'));
});

test('wave: triggers on the first rising zero crossing of the first half', () => {
  const buf = new Float32Array(2048).map((_, i) => Math.sin(2 * Math.PI * (i + 0.3) / 100));
  const i = D.waveTrigger(buf);
  assert.ok(buf[i - 1] < 0 && buf[i] >= 0 && i <= 100, String(i));
  assert.equal(D.waveTrigger(new Float32Array(2048).fill(0.5)), 0);
});

test('spectrogram row map: top row at the top frequency, bottom towards 20 Hz, computed per size', () => {
  const map = D.spectrogramRowMap(200, 4096, 48000 / 8192, 20000);
  assert.equal(map[0], Math.round(20000 / (48000 / 8192)));
  assert.ok(map[199] <= 4 && map[199] >= 1);
  for (let y = 1; y < 200; y++) assert.ok(map[y] <= map[y - 1]);
});

test('spectrogram: one image copy and one column per frame', () => {
  const state = {};
  const c = fakeContext();
  const cv = canvasOf(c, 300, 120);
  const an = analyser({ 1000: -20 });
  D.spectrogram(cv, an, T, state);
  const map = state.map;
  c.calls.length = 0;
  D.spectrogram(cv, an, T, state);
  assert.equal(c.calls.filter((k) => k.op === 'drawImage').length, 1);
  const put = c.calls.filter((k) => k.op === 'putImageData');
  assert.equal(put.length, 1);
  assert.equal(put[0].args[1], cv.width - 1);
  assert.equal(state.map, map, 'row map kept while the size stays');
});
