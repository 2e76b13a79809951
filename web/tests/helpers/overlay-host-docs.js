'use strict';
// Documents of the overlay host, built in code: 33-byte seconds and 62-byte transport steps
// (little-endian), the history, seconds and transport documents around them, and a live frame
// with spectrum and spatial documents for the page tests, the demo tool and the frame bench.

const SOURCE = 'plug-7';
const EPOCH = '3';
const RATE = 48000;

/** Base64 of 33-byte seconds; each record {flags, m, s, tp, rms} (a missing reading is NaN). */
function packSeconds(records) {
  const b = Buffer.alloc(records.length * 33);
  records.forEach((r, i) => {
    const at = i * 33;
    b[at] = r.flags;
    ['m', 's', 'tp', 'rms'].forEach((k, j) => b.writeDoubleLE(r[k] === undefined ? NaN : r[k], at + 1 + j * 8));
  });
  return b.toString('base64');
}

/** Base64 of 62-byte steps; each step {begin, end, host, first, last, boundary, base, pulldown, drop, origin, playing, gap}. */
function packSteps(steps) {
  const b = Buffer.alloc(steps.length * 62);
  steps.forEach((s, i) => {
    const at = i * 62;
    b.writeBigInt64LE(BigInt(s.begin), at);
    b.writeBigInt64LE(BigInt(s.end), at + 8);
    b.writeBigInt64LE(BigInt(s.host === undefined ? 0 : s.host), at + 16);
    b.writeBigUInt64LE(BigInt(s.first === undefined ? i * 2 : s.first), at + 24);
    b.writeBigUInt64LE(BigInt(s.last === undefined ? i * 2 + 1 : s.last), at + 32);
    b.writeInt32LE(s.boundary || 0, at + 40);
    b.writeInt32LE(s.base || 0, at + 44);
    b[at + 48] = s.pulldown ? 1 : 0;
    b[at + 49] = s.drop ? 1 : 0;
    b.writeDoubleLE(s.origin === undefined ? 0 : s.origin, at + 50);
    b[at + 58] = s.origin === undefined ? 0 : 1;
    b[at + 59] = s.host === undefined ? 0 : 1;
    b[at + 60] = s.playing === false ? 0 : 1;
    b[at + 61] = s.gap ? 1 : 0;
  });
  return b.toString('base64');
}

/** Steps of `frames` samples each from capture `from`, host position = capture. */
function runSteps(from, count, frames = RATE) {
  return Array.from({ length: count }, (_, i) => ({
    begin: from + i * frames, end: from + (i + 1) * frames, host: from + i * frames, first: Math.floor(from / frames) + i * 2, last: Math.floor(from / frames) + i * 2 + 1
  }));
}

function transportDoc(steps, extra = {}) {
  return Object.assign({ epoch: EPOCH, generation: '5', sampleRate: RATE, packed: packSteps(steps), count: steps.length, retainedBegin: '0', incomplete: false }, extra);
}

function historyRows(fromHop, count, hop = 4800) {
  return Array.from({ length: count }, (_, i) => ({
    epoch: EPOCH, seq: String(fromHop + i), begin: String((fromHop + i) * hop), end: String((fromHop + i + 1) * hop),
    m: -20 - i / 10, s: -21, tp: -3, rms: -24, flags: 0
  }));
}

function historyDoc(rows, extra = {}) {
  return Object.assign({ epoch: EPOCH, generation: '5', selection: '1', sampleRate: RATE, rows }, extra);
}

/** `count` measured seconds from `start` with m = start + i (so a second's value names it). */
function secondsDoc(start, count, extra = {}) {
  const recs = Array.from({ length: count }, (_, i) => ({ flags: 1, m: -(start + i), s: -30, tp: -1, rms: -40 }));
  return Object.assign({ epoch: EPOCH, generation: '5', selection: '1', sampleRate: RATE, origin: '0', packed: packSeconds(recs), count, start: String(start) }, extra);
}

const CTX = { source: SOURCE, epoch: EPOCH };

const dbToLinear = (db) => 10 ** (db / 20);

/**
 * A live frame at time `t` seconds: `labels` channels with levels that move a little with t,
 * M/S/I near −23 LUFS. `o.rms` (linear, all channels) and `o.corr` override.
 */
function frame(t, labels = ['L', 'R'], o = {}) {
  const wobble = Math.sin(t * 1.7);
  return {
    epoch: EPOCH, samples: String(Math.round(RATE / 10)), captureEnd: String(Math.round(t * RATE)), sampleRate: RATE,
    channels: labels.map((label, i) => {
      const db = -18 - i * 2 + 4 * wobble;
      return { label, peak: dbToLinear(db + 6), tp: dbToLinear(db + 6.5), rms: o.rms === undefined ? dbToLinear(db) : o.rms, tpMax: db + 8 };
    }),
    corr: o.corr === undefined ? 0.6 : o.corr, m: -23 + 3 * wobble, s: -23.4 + wobble, i: -23.1, lra: 6.2, mMax: -17, sMax: -19.5, tpMaxDb: -1.2,
    seconds: t, transport: null
  };
}

/** A 1/3-octave RTA document (`bands` powers) at time t. */
function spectrum(t, bands = 30) {
  return {
    epoch: EPOCH, source: 'fullMix', fraction: 3, fftSize: 4096, window: 'blackman-harris',
    power: Array.from({ length: bands }, (_, k) => 1e-4 * (1 + Math.sin(k / 3 + t))), sampleEnd: String(Math.round(t * RATE)),
    sampleRate: RATE, generation: '5', continuity: '1'
  };
}

/** A meter reading (JSON text) of `labels` at time t: peaks in dB and linear main levels. */
function meterReading(t, labels = ['L', 'R'], settings = {}) {
  const db = labels.map((_, i) => -12 - i * 3 + 5 * Math.sin(t * 1.3 + i));
  const lin = db.map(dbToLinear);
  return JSON.stringify({
    labels, availability: labels.map(() => true), settings, digitalPeak: db, peakHold: db.map((v) => v + 2), rmsMaxMarker: db.map((v) => v - 4),
    main: { peak: lin, ppm1: lin, ppm2: lin, kRms: lin.map((v) => v / 2), rms: lin.map((v) => v / 2) }
  });
}

/** A meter-view document: `settings` are the M01 settings the layer measures with. */
function meterView(t, labels = ['L', 'R'], settings = {}, clearSerial = '0') {
  return { epoch: EPOCH, snapshot: { clearSerial, configuration: JSON.stringify(settings), meter: meterReading(t, labels, settings) } };
}

const f64 = (values) => Buffer.from(Float64Array.from(values).buffer).toString('base64');

/** A spectrogram document of the full mix: one spectrum of fftSize / 2 + 1 bins at time t. */
function spectrogram(t, fftSize = 4096) {
  const bins = Array.from({ length: fftSize / 2 + 1 }, (_, i) => 1e-6 * (1 + Math.sin(i / 40 + t * 3)) / (1 + i / 200));
  return {
    epoch: EPOCH, source: 'fullMix', channels: 'all', fftSize, window: 'blackman-harris', bins: [f64(bins)],
    sampleEnd: String(Math.round(t * RATE)), sampleRate: RATE, generation: '5', continuity: '1'
  };
}

/** A spatial document for `labels` with `bands` bands at time t. */
function spatial(t, labels = ['L', 'R', 'C', 'LFE', 'Ls', 'Rs'], bands = 24) {
  const centres = Array.from({ length: bands }, (_, k) => 25 * 2 ** (k / 2.5));
  const powers = [];
  labels.forEach((_, c) => { for (let k = 0; k < bands; k++) powers.push(1e-5 * (1 + Math.cos(c + k / 4 + t))); });
  const mix = labels.filter((l) => l !== 'LFE');
  return {
    epoch: EPOCH, fftSize: 4096, window: 'blackman-harris', version: 1, sampleEnd: String(Math.round(t * RATE)), sampleRate: RATE,
    generation: '5', continuity: '1',
    field: { labels, centres: f64(centres), powers: f64(powers), contributors: mix, fullMix: f64(centres.map((_, k) => 1e-5 * (1 + Math.sin(k / 4 + t)))), coherent: null }
  };
}

// The page call's 22 arguments, in order.
const ARGUMENT_NAMES = ['sceneID', 'document', 'frame', 'history', 'seconds', 'spectrum', 'spectrogram', 'vu', 'goniometer', 'downmix',
  'spatial', 'vectorscope', 'bridge', 'backfill', 'secondsBase', 'correlation', 'sourceEpoch', 'viewActions', 'meterView',
  'transport', 'transportBase', 'archive'];

/** The argument list of one call from named documents (the rest null). */
function callArgs(named) {
  return ARGUMENT_NAMES.map((n) => (named[n] === undefined ? null : named[n]));
}

/**
 * Named documents for `count` calls at `rate` calls a second from time `t0`: a frame, a meter
 * view, spectrum, spectrogram and spatial documents on every call, the 100 ms history rows and the seconds
 * completed since the previous call.
 */
function callSequence(count, rate = 30, t0 = 60) {
  const calls = [];
  for (let k = 0; k < count; k++) {
    const t = t0 + k / rate;
    const prev = k ? t0 + (k - 1) / rate : t0 - 1;
    const hopFrom = Math.floor(prev * 10);
    const hopTo = Math.floor(t * 10);
    const secFrom = Math.floor(prev);
    const secTo = Math.floor(t);
    const named = { frame: frame(t), meterView: meterView(t), spectrum: spectrum(t), spectrogram: spectrogram(t), spatial: spatial(t) };
    if (hopTo > hopFrom) named.history = historyDoc(historyRows(hopFrom, hopTo - hopFrom).map((r, i) => Object.assign(r, { m: -23 + 3 * Math.sin((hopFrom + i) / 20), s: -23 + Math.sin((hopFrom + i) / 50) })));
    if (!k) named.seconds = secondsDoc(0, secTo);
    else if (secTo > secFrom) named.seconds = secondsDoc(secFrom, secTo - secFrom);
    calls.push(named);
  }
  return calls;
}

module.exports = { ARGUMENT_NAMES, callArgs, callSequence, SOURCE, EPOCH, RATE, CTX, frame, spectrum, spectrogram, spatial, meterReading, meterView, packSeconds, packSteps, runSteps, transportDoc, historyRows, historyDoc, secondsDoc };
