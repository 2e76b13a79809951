/*
 * KirvoOverlayHostLive: the overlay host page's live state (`KM.live` in this mode) built from the
 * host's live frame and the history models, and the canvas backing size of the host's window.
 *
 * - `liveState(input)`: input {frame, source, epoch, ring, short, journal, archive, projection}
 *   → a fresh live record (engine "external-overlay" with a frame or any history, else "none").
 * - `backingSize(cssWidth, cssHeight, ratio)` → {width, height, scale} or null below 1 × 1 CSS px;
 *   never more than 4,096 pixels per axis or 8,388,608 pixels in all.
 *
 * DOM-free classic script; node tests load it with require.
 */
(function kirvoOverlayHostLiveModule(scope) {
  'use strict';

  var MAX_AXIS = 4096;
  var MAX_PIXELS = 8388608;
  var DEFAULT_RATE = 48000;
  var CORR_FLOOR = 1e-20;

  function isObject(v) { return v !== null && typeof v === 'object' && !Array.isArray(v); }
  function finite(v) { return typeof v === 'number' && isFinite(v); }
  function orZero(v) { return finite(v) ? v : 0; }
  function orMinus(v) { return finite(v) ? v : -Infinity; }
  function text(v) { return typeof v === 'string' ? v : finite(v) && Number.isSafeInteger(v) ? String(v) : null; }

  function backingSize(width, height, ratio) {
    if (!finite(width) || !finite(height) || width < 1 || height < 1) return null;
    var r = finite(ratio) && ratio > 0 ? ratio : 1;
    var scale = Math.min(r, MAX_AXIS / width, MAX_AXIS / height, Math.sqrt(MAX_PIXELS / (width * height)));
    return {
      width: Math.max(1, Math.floor(width * scale)), height: Math.max(1, Math.floor(height * scale)), scale: scale
    };
  }

  /** The correlation image: only for two channels with signal and a finite value. */
  function imageOf(frame, channels) {
    if (channels.length < 2 || !finite(frame.corr)) return null;
    var samples = Number(text(frame.samples));
    if (!finite(samples)) return null;
    if (!(channels[0].rms * channels[1].rms * samples > CORR_FLOOR)) return null;
    return { corr: frame.corr };
  }

  function liveState(input) {
    var frame = isObject(input.frame) ? input.frame : null;
    var ring = input.ring && input.ring.n > 0 ? input.ring : null;
    var short = input.short ? input.short.model() : null;
    var journal = input.journal && input.journal.steps.length ? input.journal : null;
    var projection = input.projection || null;
    var archive = input.archive || null;
    var hasHistory = !!(ring || short || journal || archive);
    var on = !!frame || hasHistory;
    var rawChannels = frame && Array.isArray(frame.channels) ? frame.channels.filter(isObject) : [];
    var chan = rawChannels.map(function (c) {
      return { label: typeof c.label === 'string' ? c.label : '', peak: orZero(c.peak), tp: orZero(c.tp), rms: orZero(c.rms) };
    });
    var selected = projection ? projection.history : null;
    var sr = frame && finite(frame.sampleRate) ? frame.sampleRate
      : ring ? ring.sampleRate
        : selected && finite(selected.sampleRate) ? selected.sampleRate
          : short && finite(short.sampleRate) ? short.sampleRate : DEFAULT_RATE;
    var captureEnd = frame && text(frame.captureEnd) !== null ? Number(text(frame.captureEnd)) : NaN;
    var retained = null;
    if (!short && archive && projection && archive.retainedShort && archive.source === input.source && archive.epoch === input.epoch &&
      projection.index.liveGeneration === archive.liveGeneration) retained = archive.retainedShort;
    var live = {
      engine: on ? 'external-overlay' : 'none',
      source: on ? { kind: 'overlay' } : null,
      chan: chan,
      labels: chan.map(function (c) { return c.label; }),
      // The Board's idle rule counts the measured channels.
      measureChannels: chan.length,
      image: frame ? imageOf(frame, chan) : null,
      sr: sr,
      analysisSamples: Number.isSafeInteger(captureEnd) ? captureEnd : null,
      target: { lufs: -23, tol: 1 },
      view: { units: 'abs', scale: '9' },
      snap: { tpMax: rawChannels.map(function (c) { return orMinus(c.tpMax); }) },
      res: frame
        ? { m: orMinus(frame.m), s: orMinus(frame.s), i: orMinus(frame.i), lra: orMinus(frame.lra), mMax: orMinus(frame.mMax), sMax: orMinus(frame.sMax), tp: orMinus(frame.tpMaxDb) }
        : { m: -Infinity, s: -Infinity, i: -Infinity, lra: -Infinity, mMax: -Infinity, sMax: -Infinity, tp: -Infinity },
      programmeDuration: frame && finite(frame.seconds) ? frame.seconds : 0,
      programmeTransport: frame && isObject(frame.transport) ? frame.transport : null,
      measurement: input.source && input.epoch ? { sessionSerial: input.source + ':' + input.epoch } : null,
      programmeSelectedShort: short || retained,
      programmeSelectedTransport: journal ? journal.steps : null,
      long: selected ? emptyLong() : ring || emptyLong(),
      programmeArchiveLong: selected,
      programmeArchive: projection ? projection.index : null,
      overlaySessionAxis: projection ? projection.axis : null
    };
    return live;
  }

  function emptyLong() {
    return {
      cap: 1, n: 0, head: 0, total: 0, sMax: new Float32Array(1), mMax: new Float32Array(1), tp: new Float32Array(1),
      rms: new Float32Array(1), sMin: new Float32Array(1), i: new Float32Array(1)
    };
  }

  var api = Object.freeze({ MAX_AXIS: MAX_AXIS, MAX_PIXELS: MAX_PIXELS, backingSize: backingSize, liveState: liveState });
  scope.KirvoOverlayHostLive = api;
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
