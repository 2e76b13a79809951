/*
 * KirvoSpectrogramHistory: the bounded column list of one spectrogram card. Each accepted analysis
 * result adds one column of per-bin power (an owned copy) with the sample range it newly covers
 * ([supportedStart, sampleEnd]); at most `capacity` columns (≤ 512) of at most `maxBins` bins
 * (≤ 8193) are kept within `byteBudget` bytes (≤ 32 MiB, the shared frequency array included),
 * the oldest evicted first.
 *
 * `append` is transactional: the whole input is validated first and any refusal, or a failure
 * inside the transaction, leaves the retained columns, revision and count as they were. It answers
 * { accepted, reason, revision, count, status } with status "accepted", "preserved" (a duplicate
 * or backward window) or "rejected". `snapshot()` answers owned copies; `view()` the same record
 * over the history's own arrays, for readers that never write them. `settings` and `create` throw an Error whose message is
 * "KirvoSpectrogramHistory: " and the reason word (also its `code`); after `dispose`, `append`,
 * `snapshot` and `clear` throw "disposed".
 *
 * Classic script without a document: no FFT, no worker, no drawing.
 */
(function kirvoSpectrogramHistoryModule(scope) {
  'use strict';

  var PREFIX = 'KirvoSpectrogramHistory: ';
  // 32768 is not kept: its 16385 bins exceed the bin ceiling.
  var FFT_SIZES = Object.freeze([2048, 4096, 8192, 16384]);
  var MAX_BINS_DEFAULT = 8193;
  var MAX_BINS_MIN = 64;
  var CAPACITY_DEFAULT = 256;
  var CAPACITY_MAX = 512;
  var BYTE_BUDGET_MAX = 32 * 1024 * 1024;
  var VIEW_WINDOW_SEC_DEFAULT = 10;
  var VIEW_WINDOW_SEC_MAX = 600;
  var MIN_FREQ_DEFAULT = 20;
  var MAX_FREQ_DEFAULT = 20000;
  var MAX_FREQ_LIMIT = 200000;
  var SR_MIN = 8000;
  var SR_MAX = 384000;
  var SOURCES = Object.freeze(['fullMix', 'mid', 'left', 'right', 'center', 'side', 'downmix', 'maxLR']);
  var NUMERIC_TAGS = Object.freeze(['Float64Array', 'Float32Array', 'Int8Array', 'Uint8Array', 'Uint8ClampedArray', 'Int16Array', 'Uint16Array', 'Int32Array', 'Uint32Array']);

  var typedArrayTag = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(Uint8Array.prototype), Symbol.toStringTag).get;
  // Page-wide: a renderer may cache per column by serial across histories.
  var nextSerial = 1;

  function fail(word) {
    var err = new Error(PREFIX + word);
    err.code = word;
    throw err;
  }

  function tagOf(x) {
    return ArrayBuffer.isView(x) ? typedArrayTag.call(x) : undefined;
  }

  function isNumericArray(x) {
    return NUMERIC_TAGS.indexOf(tagOf(x)) >= 0;
  }

  function isCount(n) {
    return Number.isSafeInteger(n) && n >= 0;
  }

  function isFiniteNumber(x) {
    return typeof x === 'number' && isFinite(x);
  }

  function isObject(x) {
    return x !== null && typeof x === 'object';
  }

  // ---- Settings ------------------------------------------------------------------------------

  /** Frozen settings; non-integer counts and non-number values fall back to the defaults. */
  function settings(input) {
    var o = input === undefined || input === null ? {} : input;
    if (!isObject(o) || Array.isArray(o)) fail('invalid-settings');
    var capacity = Number.isInteger(o.capacity) ? o.capacity : CAPACITY_DEFAULT;
    if (capacity < 1 || capacity > CAPACITY_MAX) fail('invalid-capacity');
    var maxBins = Number.isInteger(o.maxBins) ? o.maxBins : MAX_BINS_DEFAULT;
    if (maxBins < MAX_BINS_MIN || maxBins > MAX_BINS_DEFAULT) fail('invalid-max-bins');
    var viewWindowSec = typeof o.viewWindowSec === 'number' ? o.viewWindowSec : VIEW_WINDOW_SEC_DEFAULT;
    if (!isFiniteNumber(viewWindowSec) || !(viewWindowSec > 0) || viewWindowSec > VIEW_WINDOW_SEC_MAX) fail('invalid-view-window');
    var minFreq = typeof o.minFreq === 'number' ? o.minFreq : MIN_FREQ_DEFAULT;
    if (!isFiniteNumber(minFreq) || minFreq < 1) fail('invalid-min-freq');
    var maxFreq = typeof o.maxFreq === 'number' ? o.maxFreq : MAX_FREQ_DEFAULT;
    if (!isFiniteNumber(maxFreq) || !(maxFreq > minFreq) || maxFreq > MAX_FREQ_LIMIT) fail('invalid-max-freq');
    var byteBudget = typeof o.byteBudget === 'number' ? o.byteBudget : BYTE_BUDGET_MAX;
    if (!Number.isInteger(byteBudget) || byteBudget < 1 || byteBudget > BYTE_BUDGET_MAX) fail('invalid-byte-budget');
    var analysisSource = o.analysisSource === undefined ? 'fullMix' : o.analysisSource;
    if (SOURCES.indexOf(analysisSource) < 0) fail('invalid-analysis-source');
    return Object.freeze({
      capacity: capacity, maxBins: maxBins, viewWindowSec: viewWindowSec, minFreq: minFreq, maxFreq: maxFreq,
      byteBudget: byteBudget, analysisSource: analysisSource
    });
  }

  // ---- Input checks --------------------------------------------------------------------------

  function Refusal(word) {
    this.word = word;
  }

  function refuse(word) {
    throw new Refusal(word);
  }

  /** The envelope of an analysis state or of { result, packet }. */
  function envelopeOf(input) {
    if (!isObject(input) || !isObject(input.result)) refuse('invalid-envelope');
    var r = input.result;
    if (isObject(input.packet)) {
      var p = input.packet;
      return {
        result: r, sourceId: p.sourceId, generation: p.generation, continuityEpoch: p.continuityEpoch,
        sampleStart: p.sampleStart, sampleEnd: p.sampleEnd, sampleRate: p.sampleRate,
        fftSize: p.actualFrames !== undefined ? p.actualFrames : r.fftSize
      };
    }
    if (typeof input.sampleStart !== 'number' || typeof input.sampleEnd !== 'number' || input.continuityEpoch === undefined) refuse('invalid-envelope');
    return {
      result: r,
      sourceId: input.sourceId !== undefined ? input.sourceId : r.sourceId,
      generation: input.generation !== undefined ? input.generation : r.generation,
      continuityEpoch: input.continuityEpoch, sampleStart: input.sampleStart, sampleEnd: input.sampleEnd,
      sampleRate: input.sampleRate !== undefined ? input.sampleRate : r.sampleRate,
      fftSize: r.fftSize
    };
  }

  function checkEnvelope(e) {
    if (!isCount(e.sampleStart)) refuse('invalid-start');
    if (!isCount(e.sampleEnd)) refuse('invalid-end');
    if (e.sampleEnd - e.sampleStart !== e.fftSize) refuse('packet-not-aligned');
    if (!isFiniteNumber(e.sampleRate)) refuse('invalid-sample-rate');
    if (e.sampleRate < SR_MIN || e.sampleRate > SR_MAX) refuse('sample-rate-out-of-range');
    if (typeof e.sourceId !== 'string') refuse('invalid-source-id');
    if (!isCount(e.generation)) refuse('invalid-generation');
    if (!isCount(e.continuityEpoch)) refuse('invalid-epoch');
  }

  function checkResult(e) {
    var r = e.result;
    if (FFT_SIZES.indexOf(e.fftSize) < 0) refuse('invalid-fft-size');
    if (!isObject(r)) refuse('invalid-result');
    if (r.fftSize !== e.fftSize) refuse('fft-mismatch');
    if (!isNumericArray(r.freq) || r.freq.length !== e.fftSize / 2 + 1) refuse('invalid-freq');
    if (typeof r.identity !== 'string' || r.identity.length === 0) refuse('invalid-identity');
    if (!isFiniteNumber(r.sampleRate)) refuse('invalid-result-sample-rate');
    if (typeof r.window !== 'string') refuse('invalid-result-window');
    if (!isObject(r.sources)) refuse('invalid-sources');
    if (e.sampleRate !== r.sampleRate) refuse('envelope-result-sample-rate-mismatch');
  }

  function descriptorOf(sources, key) {
    if (Array.isArray(sources)) {
      for (var i = 0; i < sources.length; i++) if (isObject(sources[i]) && sources[i].source === key) return sources[i];
      return null;
    }
    return Object.prototype.hasOwnProperty.call(sources, key) && isObject(sources[key]) ? sources[key] : null;
  }

  function allPowers(a) {
    for (var i = 0; i < a.length; i++) if (!(a[i] >= 0) || a[i] === Infinity) return false;
    return true;
  }

  /** An owned copy of the configured source's power per bin. */
  function columnPower(r, key, maxBins) {
    var d = descriptorOf(r.sources, key);
    if (d === null || d.available !== true) refuse('source-unavailable');
    if (key === 'downmix') {
      if (tagOf(d.lo) !== 'Float64Array' || tagOf(d.ro) !== 'Float64Array') refuse('invalid-downmix-type');
      if (d.lo.length !== d.ro.length || d.lo.length > maxBins) refuse('invalid-downmix-length');
      if (!allPowers(d.lo) || !allPowers(d.ro)) refuse('invalid-downmix-power');
      var mean = new Float64Array(d.lo.length);
      for (var i = 0; i < mean.length; i++) mean[i] = (d.lo[i] + d.ro[i]) / 2;
      return mean;
    }
    var p = d.powerPerBin;
    if (!isNumericArray(p)) refuse('invalid-powerperbin');
    if (p.length > maxBins) refuse('invalid-powerperbin-length');
    var tag = tagOf(p);
    if (tag !== 'Float64Array' && tag !== 'Float32Array') refuse('invalid-powerperbin-type');
    if (!allPowers(p)) refuse('invalid-power');
    return tag === 'Float64Array' ? new Float64Array(p) : new Float32Array(p);
  }

  // ---- The history ---------------------------------------------------------------------------

  function create(input) {
    var cfg = settings(input);
    var disposed = false;
    var h = emptyState();

    function emptyState() {
      return {
        columns: [], byteBytes: 0, identity: null, resultIdentity: null, sampleRate: null, fftSize: null, window: null,
        freq: null, lastEnd: null, lastReason: 'empty', revision: 0
      };
    }

    function saved() {
      var copy = Object.assign({}, h);
      copy.columns = h.columns.slice();
      return copy;
    }

    function answer(accepted, reason, status) {
      return Object.freeze({ accepted: accepted, reason: reason, revision: h.revision, count: h.columns.length, status: status });
    }

    function ensureLive() {
      if (disposed) fail('disposed');
    }

    function transact(e, power) {
      var r = e.result;
      var key = r.identity + '|' + e.sourceId + '|' + e.generation + '|' + e.continuityEpoch;
      if (key !== h.identity || r.sampleRate !== h.sampleRate || r.fftSize !== h.fftSize || r.window !== h.window) {
        var freq = tagOf(r.freq) === 'Float32Array' ? new Float32Array(r.freq) : new Float64Array(r.freq);
        h.columns = [];
        h.byteBytes = freq.byteLength;
        h.freq = freq;
        h.identity = key;
        h.resultIdentity = r.identity;
        h.sampleRate = r.sampleRate;
        h.fftSize = r.fftSize;
        h.window = r.window;
        h.lastEnd = e.sampleStart; // the first column covers exactly its own window
        h.lastReason = 'identity-changed';
      }
      var bytes = power.byteLength;
      if (bytes > cfg.byteBudget) return 'column-oversize';
      if (e.sampleEnd <= h.lastEnd) {
        h.lastReason = 'duplicate-or-backward';
        return 'preserved';
      }
      var supportedStart = Math.max(h.lastEnd, e.sampleStart);
      while (h.columns.length > 0 && (h.columns.length + 1 > cfg.capacity || h.byteBytes + bytes > cfg.byteBudget)) {
        h.byteBytes -= h.columns.shift().bytes;
      }
      if (h.byteBytes + bytes > cfg.byteBudget) return 'column-oversize';
      h.columns.push(Object.freeze({
        supportedStart: supportedStart, sampleEnd: e.sampleEnd, dtype: tagOf(power) === 'Float64Array' ? 'float64' : 'float32',
        power: power, bytes: bytes, serial: nextSerial++
      }));
      h.byteBytes += bytes;
      h.lastEnd = e.sampleEnd;
      h.lastReason = 'accepted';
      h.revision += 1;
      return 'accepted';
    }

    function append(input) {
      ensureLive();
      var e;
      var power;
      try {
        e = envelopeOf(input);
        checkEnvelope(e);
        checkResult(e);
        power = columnPower(e.result, cfg.analysisSource, cfg.maxBins);
      } catch (err) {
        if (err instanceof Refusal) return answer(false, err.word, 'rejected');
        return answer(false, err && err.message ? String(err.message) : 'invalid-envelope', 'rejected');
      }
      var before = saved();
      var outcome;
      try {
        outcome = transact(e, power);
      } catch (err) {
        h = before;
        return answer(false, err && err.message ? String(err.message) : 'append-failed', 'rejected');
      }
      if (outcome === 'accepted') return answer(true, 'accepted', 'accepted');
      if (outcome === 'preserved') return answer(false, 'duplicate-or-backward', 'preserved');
      h = before;
      return answer(false, outcome, 'rejected');
    }

    function state() {
      return Object.freeze({
        disposed: disposed, revision: h.revision, count: h.columns.length, capacity: cfg.capacity, maxBins: cfg.maxBins,
        byteBytes: h.byteBytes, byteBudget: cfg.byteBudget, viewWindowSec: cfg.viewWindowSec, minFreq: cfg.minFreq,
        maxFreq: cfg.maxFreq, analysisSource: cfg.analysisSource, identity: h.identity, resultIdentity: h.resultIdentity,
        lastEnd: h.lastEnd, sampleRate: h.sampleRate, fftSize: h.fftSize, window: h.window, lastReason: h.lastReason
      });
    }

    function snapshot() {
      var out = view();
      if (out.freq !== null) out.freq = out.freq.slice();
      out.columns.forEach(function (c) { c.power = c.power.slice(); });
      return out;
    }

    /**
     * The snapshot's record without copies: the frequency table and the column powers are the
     * history's own arrays (never written after an append), for readers that only read them.
     */
    function view() {
      ensureLive();
      return {
        revision: h.revision, count: h.columns.length, capacity: cfg.capacity, maxBins: cfg.maxBins, byteBudget: cfg.byteBudget,
        byteBytes: h.byteBytes, viewWindowSec: cfg.viewWindowSec, minFreq: cfg.minFreq, maxFreq: cfg.maxFreq, freqScale: 'log',
        analysisSource: cfg.analysisSource, identity: h.identity, resultIdentity: h.resultIdentity, sampleRate: h.sampleRate,
        fftSize: h.fftSize, window: h.window, freq: h.freq, lastEnd: h.lastEnd, lastReason: h.lastReason,
        columns: h.columns.map(function (c) {
          return { supportedStart: c.supportedStart, sampleEnd: c.sampleEnd, serial: c.serial, bins: c.power.length, dtype: c.dtype, bytes: c.bytes, power: c.power };
        })
      };
    }

    function clear(reason) {
      ensureLive();
      var revision = h.revision;
      h = emptyState();
      h.revision = revision;
      h.lastReason = typeof reason === 'string' && reason !== '' ? reason : 'cleared';
      return state();
    }

    function dispose() {
      if (disposed) return;
      disposed = true;
      var revision = h.revision;
      h = emptyState();
      h.revision = revision;
      h.lastReason = 'disposed';
    }

    return Object.freeze({
      append: append,
      snapshot: snapshot,
      view: view,
      state: state,
      clear: clear,
      dispose: dispose,
      settings: function () { return cfg; },
      get disposed() { return disposed; }
    });
  }

  scope.KirvoSpectrogramHistory = Object.freeze({
    FFT_SIZES: FFT_SIZES,
    MAX_BINS_DEFAULT: MAX_BINS_DEFAULT,
    CAPACITY_DEFAULT: CAPACITY_DEFAULT,
    CAPACITY_MAX: CAPACITY_MAX,
    BYTE_BUDGET_MAX: BYTE_BUDGET_MAX,
    VIEW_WINDOW_SEC_DEFAULT: VIEW_WINDOW_SEC_DEFAULT,
    SR_MIN: SR_MIN,
    SR_MAX: SR_MAX,
    SOURCES: SOURCES,
    settings: settings,
    create: create
  });
})(typeof globalThis !== 'undefined' ? globalThis : this);
