'use strict';
// The Measure workspace's DOM-free halves: the transfer-function view and its painting, the impulse
// response window, the control texts, the sound-level readouts and history, and the calibration.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');
const { fakeContext } = require('../helpers/fake-context.js');

const { KM } = loadScripts(['ui/storage.js', 'ui/theme.js', 'ui/draw.js', 'ui/draw-helpers.js', 'core/tf.js', 'ui/measure-view.js', 'ui/measure-level.js']);
const V = KM.measureView;
const L = KM.measureLevel;
const T = { glass: '#050505', line: '#222222', muted: '#999999', ink: '#eeeeee', accent: '#4fc7a6' };
const FAINT = KM.theme.alpha(T.accent, 0.3);
// The scripts run in their own realm: compare plain copies.
const plain = (v) => JSON.parse(JSON.stringify(v));

/** A result-shaped record over 0..24 kHz in `bins` bins from per-frequency functions. */
function resultOf({ bins = 4097, mag = () => 0, phase = () => 0, coh = () => 1, fs = 48000 } = {}) {
  const freq = new Float64Array(bins);
  const magDb = new Float64Array(bins);
  const phaseDeg = new Float64Array(bins);
  const coherence = new Float64Array(bins);
  for (let k = 0; k < bins; k++) {
    freq[k] = k * fs / (2 * (bins - 1));
    magDb[k] = mag(freq[k]);
    phaseDeg[k] = phase(freq[k]);
    coherence[k] = coh(freq[k]);
  }
  return { freq, magDb, phaseDeg, coherence, sampleRate: fs };
}

test('tfView: smoothing keeps a flat +6 dB, a pure phase and full coherence; fraction 0 passes through', () => {
  const r = resultOf({ mag: () => 6, phase: () => -30, coh: () => 1 });
  const raw = V.tfView(r, 0);
  assert.equal(raw.magDb, r.magDb);
  const v = V.tfView(r, 12);
  for (const k of [100, 1000, 3000]) {
    assert.ok(Math.abs(v.magDb[k] - 6) < 1e-9, `magnitude ${v.magDb[k]}`);
    assert.ok(Math.abs(v.phaseDeg[k] + 30) < 1e-9, `phase ${v.phaseDeg[k]}`);
    assert.ok(Math.abs(v.coherence[k] - 1) < 1e-12);
  }
  // Magnitude is the mean of the power: 0 and +10 dB neighbours average to 10·log10(5.5), not +5.
  const alt = V.tfView(resultOf({ mag: (f) => (Math.round(f / 5.859375) % 2 ? 10 : 0) }), 3);
  assert.ok(Math.abs(alt.magDb[2000] - 10 * Math.log10(5.5)) < 0.05, `power mean ${alt.magDb[2000]}`);
  assert.equal(V.tfView(null, 12), null);
});

test('tfColumns: the mean power and coherence of a column, the phase of its most coherent bin', () => {
  const r = resultOf({ bins: 9, fs: 16 }); // bins at 0, 1, …, 8 Hz
  r.magDb.set([0, 0, 0, 0, 0, 10, 0, 0, 0]);
  r.coherence.set([1, 1, 1, 1, 1, 0.2, 0.9, 1, 1]);
  r.phaseDeg.set([0, 0, 0, 0, 0, 50, 70, 0, 0]);
  const lay = { x0: 0, w: 1, fOf: (x) => (x === 0 ? 4.5 : 6.5) }; // one column over 4.5..6.5 Hz: bins 5 and 6
  const cols = V.tfColumns(r, lay);
  assert.ok(Math.abs(cols.mag[0] - 10 * Math.log10(5.5)) < 1e-9);
  assert.ok(Math.abs(cols.coh[0] - 0.55) < 1e-12);
  assert.equal(cols.phase[0], 70);
});

/** [x0, y0, x1, y1] of every lineTo with the stroke colour in force, in drawing order. */
function segments(calls) {
  const out = [];
  let at = null;
  for (const c of calls) {
    if (c.op === 'moveTo') at = c.args;
    else if (c.op === 'lineTo') {
      if (at) out.push({ from: at, to: c.args, stroke: c.stroke });
      at = c.args;
    }
  }
  return out;
}

test('paintTf: faint lines below the blanking coherence, no phase line across a half-turn jump, placeholders', () => {
  const W = 800;
  const H = 420;
  const r = resultOf({ phase: (f) => (f < 5000 ? 170 : -170), coh: (f) => (f < 1000 ? 0.2 : 0.9) });
  const c = fakeContext();
  const lay = V.paintTf(c, W, H, T, V.tfView(r, 0), { blank: 0.5, running: true });
  const x1k = lay.xOf(1000);
  const [mag, phase] = lay.panels;
  const inPanel = (s, p) => s.to[1] >= p.y0 - 1 && s.to[1] <= p.y1 + 1 && s.from[1] >= p.y0 - 1 && s.from[1] <= p.y1 + 1;
  const lines = segments(c.calls).filter((s) => s.stroke === T.accent || s.stroke === FAINT);
  const magLines = lines.filter((s) => inPanel(s, mag));
  assert.ok(magLines.length > 100);
  for (const s of magLines) {
    if (s.to[0] < x1k - 2) assert.equal(s.stroke, FAINT, 'low coherence is faint');
    if (s.from[0] > x1k + 2) assert.equal(s.stroke, T.accent, 'high coherence is bright');
  }
  const phaseLines = lines.filter((s) => inPanel(s, phase));
  assert.ok(phaseLines.length > 100);
  const jumps = phaseLines.filter((s) => Math.abs(s.to[1] - s.from[1]) > (phase.y1 - phase.y0) / 2);
  assert.deepEqual(jumps, [], 'the phase line lifts at the wrap');

  const texts = (opts) => {
    const ctx = fakeContext();
    V.paintTf(ctx, W, H, T, null, opts);
    return ctx.calls.filter((k) => k.op === 'fillText').map((k) => k.args[0]);
  };
  const idle = texts({ running: false });
  assert.ok(idle.includes('Press Run: the generator is the reference, the selected input is the measurement'));
  assert.deepEqual(['Magnitude dB', 'Phase', 'Coherence'].filter((t) => idle.includes(t)), ['Magnitude dB', 'Phase', 'Coherence']);
  assert.ok(texts({ running: true }).includes('Collecting the first block\u2026'));
  assert.equal(V.paintTf(fakeContext(), W, H, { glass: '#000' }, null, {}), null, 'no painting with missing tokens');
});

test('irWindow and irLabel: zero delay is the centre unless the peak lies beyond 40 ms; ms or metres', () => {
  const fs = 48000;
  const ir = new Float32Array(8192);
  const base = { ir, irZero: 4096, sampleRate: fs };
  ir[4096 + 120] = 0.5;
  const near = V.irWindow({ ...base, irPeak: { index: 4216, samples: 120, seconds: 0.0025 } });
  assert.deepEqual([near.centre, near.from, near.to, near.peak, near.scale], [4096, 4096 - 480, 4096 + 1920, 4216, 2]);
  const far = V.irWindow({ ...base, ir: new Float32Array(16384), irZero: 8192, irPeak: { index: 8192 + 2400, samples: 2400, seconds: 0.05 } });
  assert.deepEqual([far.centre, far.from, far.to], [10592, 10112, 12512]);
  assert.deepEqual([V.irLabel(-0.01, 'ms'), V.irLabel(0.02, 'ms'), V.irLabel(0.01, 'm'), V.irLabel(0, 'm')], ['\u221210 ms', '20 ms', '3.4 m', '0.0 m']);
  const c = fakeContext();
  V.paintIr(c, 400, 120, T, null, 'ms');
  assert.ok(c.calls.some((k) => k.op === 'fillText' && k.args[0] === 'The impulse response appears with the transfer function'));
});

test('control texts: signal titles, generator and analyser notes, the delay note', () => {
  const P = { genType: 'pink', genLevel: '-30', genFreq: '1000', genSweep: '5', genOut: 'off' };
  const cases = [
    [{}, 'Pink noise \u00b7 not audible'],
    [{ genOut: 'on' }, 'Pink noise'],
    [{ genType: 'white', genOut: 'on' }, 'White noise'],
    [{ genType: 'sine', genFreq: '31.5', genOut: 'on' }, 'Sine 31.5 Hz'],
    [{ genType: 'sine', genFreq: '16000', genOut: 'on' }, 'Sine 16 kHz'],
    [{ genType: 'sweep', genSweep: '10', genOut: 'on' }, 'Log sweep 20 Hz \u2013 20 kHz \u00b7 10 s']
  ];
  for (const [patch, want] of cases) assert.equal(V.signalTitle({ ...P, ...patch }), want);
  assert.equal(V.generatorNote(true, P), 'Running \u00b7 \u221230 dBFS RMS');
  assert.equal(V.generatorNote(false, { ...P, genLevel: '0' }), 'Stopped \u00b7 0 dBFS RMS');
  assert.match(V.generatorWarning({ genOut: 'on' }), /^Plays through the output device/);
  assert.match(V.generatorWarning({ genOut: 'off' }), /^Analysis only/);
  assert.equal(V.analyserNote(8, 32768, 48000), '8 averages \u00b7 FFT 32k \u00b7 1.46 Hz per bin');
  assert.equal(V.delayNote(null), 'Delay \u2014');
  assert.equal(V.delayNote({ sampleRate: 48000, delay: 100, irPeak: { samples: 20 } }), 'Delay 2.50 ms \u00b7 0.86 m \u00b7 compensated 2.08 ms');
});

test('sound level: keys from the weightings, the chosen row with the sum as fallback, dashes without a reading', () => {
  assert.deepEqual(plain(L.splKeys('C', 'slow').map((k) => k.key)), ['LCS', 'LCeq', 'LCSmax', 'LCSmin', 'LCE', 'LC10', 'LC50', 'LC90']);
  assert.deepEqual(plain(L.splKeys('A', 'fast').map((k) => k.field)), ['fast', 'leq', 'maxF', 'minF', 'sel', 'l10', 'l50', 'l90']);
  const row = (v) => ({ A: { fast: v, leq: v, maxF: v, minF: null, sel: v, l10: v, l50: v, l90: v }, cPeak: v + 3 });
  const reading = { seconds: 2, calDb: 0, channels: [row(-30), row(-40)], sum: row(-27) };
  assert.equal(L.splRow(reading, 'sum'), reading.sum);
  assert.equal(L.splRow(reading, '1'), reading.channels[1]);
  assert.equal(L.splRow(reading, '2'), reading.sum, 'a channel beyond the reading falls back to the sum');
  assert.equal(L.splRow(null, 'sum'), null);
  const shown = L.splReadouts(L.splRow(reading, '7'), 'A', 'fast');
  assert.deepEqual(plain(shown.map((s) => s.text)), ['\u221227.0', '\u221227.0', '\u221227.0', '\u2212\u2212.\u2212', '\u221227.0', '\u221227.0', '\u221227.0', '\u221227.0', '\u221224.0']);
  assert.equal(shown[8].key, 'LCpeak');
  assert.ok(L.splReadouts(null, 'Z', 'slow').every((s) => s.text === '\u2212\u2212.\u2212'));
  assert.equal(L.splUnit('A', 'fast', 0), 'dB re FS (A) Fast');
  assert.equal(L.splUnit('Z', 'slow', 114), 'dB (Z) Slow');
  assert.deepEqual([L.calNote(0), L.calNote(-1.5), L.calNote(114)], ['Uncalibrated', 'Calibrated \u22121.50 dB', 'Calibrated +114.00 dB']);
});

test('history: a ring of 600 levels, oldest first, and a chart range of at least 20 dB in 10 dB steps', () => {
  const h = new L.History();
  for (let i = 0; i < 605; i++) h.push(i);
  const list = h.list();
  assert.equal(list.length, 600);
  assert.deepEqual([list[0], list[599]], [5, 604]);
  const cases = [
    [[-23, -21], { lo: -30, hi: -10, step: 10 }],
    [[-60, -20], { lo: -60, hi: -20, step: 10 }],
    [[-75, -10], { lo: -80, hi: -10, step: 20 }],
    [[-20, -20], { lo: -30, hi: -10, step: 10 }],
    [[NaN, -Infinity], null]
  ];
  for (const [values, want] of cases) assert.deepEqual(plain(L.historyRange(values)), want, JSON.stringify(values));
});

test('calibration: energy between two readings with the offset undone, and its three refusals', () => {
  const at = (seconds, leq, calDb = 0) => ({ seconds, calDb, sum: { Z: { leq: leq + calDb, seconds } }, channels: [] });
  // 1 s at -20 dB, then 3 s more at -26 dB re full scale.
  const e0 = 0.01;
  const e1 = e0 + 3 * Math.pow(10, -2.6);
  const leq1 = 10 * Math.log10(e1 / 4);
  for (const cal of [0, 10]) {
    const out = L.calibrate(L.calEnergy(at(1, -20, cal), 'sum'), L.calEnergy(at(4, leq1, cal), 'sum'), 94);
    assert.equal(out.ok, true);
    assert.ok(Math.abs(out.raw + 26) < 1e-9, `raw ${out.raw}`);
    assert.equal(out.text, 'Measured \u221226.0 dB re full scale (Z) for 94.0 dB SPL \u2192 offset +120.00 dB.');
  }
  const first = L.calEnergy(at(10, -20), 'sum');
  const refusals = [
    [null, first, 'Start the input with the calibrator first.'],
    [first, null, 'The signal stopped.'],
    [first, L.calEnergy(at(1.5, -20), 'sum'), 'The measurement was reset or silent; try again.'],
    [L.calEnergy(at(0.1, -20), 'sum'), L.calEnergy(at(2.0, -20), 'sum'), 'The measurement was reset or silent; try again.'],
    [first, L.calEnergy(at(13, -Infinity), 'sum'), 'The measurement was reset or silent; try again.']
  ];
  for (const [a, b, text] of refusals) assert.deepEqual(plain(L.calibrate(a, b, 94)), { ok: false, text });
});
