/*
 * KirvoGoniometer: per-card state of the goniometer card. A bounded history of raw (unscaled)
 * goniometer points of one signed stereo pair taken from raw PCM provider packets; gain and
 * automatic gain are applied only when a snapshot is read, so a gain change shows at once.
 *
 * Transactional: the envelope and every sample of every available channel are checked before any
 * change. No FFT, no subscription, no wall clock: silence advances the cursor but adds no points.
 * Density and persistence are display filters over the retained points, which are kept for 1.5 s
 * of audio whatever the display shows.
 *
 * Classic script; needs core/pairs.js first. Sets `KirvoGoniometer`, whose `pairInput` helpers
 * (envelope check, input resolution, fold) the vectorscope core shares. Errors are RangeErrors
 * prefixed "KirvoGoniometer: ". `RULES` are the settings rules of `pairInput.mergeSettings`.
 */
(function kirvoGoniometerModule(scope) {
  'use strict';

  var PREFIX = 'KirvoGoniometer: ';
  var MAX_FRAMES = 32768;
  var MAX_CHANNELS = 32;
  var RATE_MIN = 8000;
  var RATE_MAX = 192000;
  var MAX_SAMPLE = 1e6;
  var MAX_SOURCE_ID = 160;
  var MAX_LABEL = 32;
  var DEFAULT_CAP = 8192;
  var HARD_CAP = 16384;
  var POINT_BYTES = 16;
  var BYTE_CAP = 1048576;
  var RETAIN_SEC = 1.5;
  var SILENCE = 1e-9;
  var DEFAULT_RATE = 48000;
  var SQRT2_INV = Math.SQRT1_2;
  var INPUT_NAMES = Object.freeze(['front', 'rear', 'downmix', 'centreLfe', 'ltRt']);
  var COLOUR_NAMES = Object.freeze(['phosphor', 'theme', 'white']);
  var abs = Math.abs;

  function isObject(v) {
    return v !== null && typeof v === 'object' && !Array.isArray(v);
  }
  function isCount(v, min) {
    return typeof v === 'number' && Number.isSafeInteger(v) && v >= min;
  }
  function bitOf(v) {
    return v === 1 || v === true ? 1 : 0;
  }

  // ---- Shared with the vectorscope core ---------------------------------------------------------

  /**
   * The envelope reason of a raw PCM packet (without the "envelope: " prefix), or null when it is
   * well formed. A bad source id or label text throws `thrower(message)`.
   */
  function envelopeReason(p, thrower) {
    if (!isObject(p)) return 'missing';
    if (p.ok !== true || p.ready !== true) return 'not ready';
    if (!isCount(p.channels, 1) || p.channels > MAX_CHANNELS) return 'channels';
    if (!isCount(p.actualFrames, 1) || p.actualFrames > MAX_FRAMES) return 'actualFrames';
    if (typeof p.sampleRate !== 'number' || !Number.isInteger(p.sampleRate) || p.sampleRate < RATE_MIN || p.sampleRate > RATE_MAX) return 'sampleRate';
    if (typeof p.sourceId !== 'string' || p.sourceId.length < 1 || p.sourceId.length > MAX_SOURCE_ID) thrower('envelope: sourceId');
    if (!isCount(p.generation, 0)) return 'generation';
    if (!isCount(p.continuityEpoch, 0)) return 'continuityEpoch';
    if (!isCount(p.sampleStart, 0)) return 'sampleStart';
    if (!isCount(p.sampleEnd, 0)) return 'sampleEnd';
    if (!Array.isArray(p.labels) || p.labels.length !== p.channels) return 'labels';
    for (var i = 0; i < p.labels.length; i++) {
      var l = p.labels[i];
      if (typeof l !== 'string' || l.length < 1 || l.length > MAX_LABEL) thrower('envelope: label');
    }
    var a = p.availability;
    if ((!Array.isArray(a) && !ArrayBuffer.isView(a)) || a.length !== p.channels) return 'availability length';
    for (i = 0; i < a.length; i++) {
      if (a[i] !== 0 && a[i] !== 1) return 'availability[' + i + '] must be 0 or 1';
    }
    if (Object.prototype.toString.call(p.data) !== '[object Float32Array]' || p.data.length !== p.channels * p.actualFrames) return 'data shape';
    if (p.sampleEnd - p.sampleStart !== p.actualFrames) return 'sample range mismatch';
    return null;
  }

  /** True when every sample of every available channel is finite and within the magnitude limit. */
  function samplesValid(p) {
    var n = p.actualFrames;
    for (var c = 0; c < p.channels; c++) {
      if (p.availability[c] !== 1) continue;
      for (var k = c * n, end = k + n; k < end; k++) {
        var x = p.data[k];
        if (!(x >= -MAX_SAMPLE && x <= MAX_SAMPLE)) return false;
      }
    }
    return true;
  }

  function identityKey(p, input, axis) {
    var key = {
      sourceId: p.sourceId,
      generation: p.generation,
      continuityEpoch: p.continuityEpoch,
      sampleRate: p.sampleRate,
      labels: Array.prototype.join.call(p.labels, ','),
      availability: Array.prototype.map.call(Array.prototype.slice.call(p.availability), bitOf).join(','),
      input: input
    };
    if (axis !== undefined) key.axis = axis;
    return JSON.stringify(key);
  }

  function refuse(reason) {
    return { ok: false, reason: reason, left: null, right: null };
  }
  function single(index) {
    return { index: [index], coef: [1] };
  }
  function declared(labels, names) {
    for (var i = 0; i < names.length; i++) {
      var at = labels.indexOf(names[i]);
      if (at >= 0) return at;
    }
    return -1;
  }
  var SIMPLE = {
    front: [['L', 'FL'], ['R', 'FR'], 'front requires available L (or FL) and R (or FR)'],
    rear: [['Ls'], ['Rs'], 'rear requires available Ls and Rs'],
    ltRt: [['Lt'], ['Rt'], 'ltRt requires available Lt and Rt'],
    centreLfe: [['C'], ['LFE', 'LFE1'], 'centreLfe requires available C and LFE (or LFE1)']
  };

  /**
   * Which channels (with coefficients) make the left and right of `input` for this packet.
   * `splitCentreLfe` reports the centre and the LFE separately.
   * @returns {{ok: boolean, reason: string|null, left: {index: number[], coef: number[]}, right}}
   */
  function resolvePair(p, input, pairs, splitCentreLfe) {
    var labels = Array.prototype.slice.call(p.labels), avail = p.availability;
    if (input !== 'downmix') {
      var rule = SIMPLE[input];
      var l = declared(labels, rule[0]), r = declared(labels, rule[1]);
      var lOk = l >= 0 && avail[l] === 1, rOk = r >= 0 && avail[r] === 1;
      if (input === 'centreLfe' && splitCentreLfe) {
        if (!lOk) return refuse('centreLfe requires available C');
        if (!rOk) return refuse('centreLfe requires available LFE (or LFE1) \u2014 absent canonical LFE');
      }
      if (!lOk || !rOk) return refuse(rule[2]);
      return { ok: true, reason: null, left: single(l), right: single(r) };
    }
    var matrix;
    try {
      matrix = pairs.makeDownmixMatrix(labels, { includeLFE: false });
    } catch (err) {
      return refuse('downmix: ' + String(err && err.message).replace(/^KirvoPairs: /, ''));
    }
    var left = { index: [], coef: [] }, right = { index: [], coef: [] };
    for (var i = 0; i < labels.length; i++) {
      if (matrix[0][i] === 0 && matrix[1][i] === 0) continue;
      if (avail[i] !== 1) return refuse("downmix: required contributor '" + labels[i] + "' unavailable");
      if (matrix[0][i] !== 0) { left.index.push(i); left.coef.push(matrix[0][i]); }
      if (matrix[1][i] !== 0) { right.index.push(i); right.coef.push(matrix[1][i]); }
    }
    if (left.index.length === 0 && right.index.length === 0) return refuse('downmix: no Lo/Ro contributors under includeLFE:false');
    return { ok: true, reason: null, left: left, right: right };
  }

  /** Writes one side of the pair for tail frames [skip, skip + n) into `out` (double sums). */
  function foldSide(p, side, skip, n, out) {
    var frames = p.actualFrames;
    for (var k = 0; k < n; k++) out[k] = 0;
    for (var m = 0; m < side.index.length; m++) {
      var at = side.index[m] * frames + skip, coef = side.coef[m];
      for (k = 0; k < n; k++) out[k] += coef * p.data[at + k];
    }
  }

  /** Checks `pairs` offers the downmix matrix; throws `thrower('pairs.makeDownmixMatrix required')`. */
  function pairsFrom(options, thrower) {
    var o = options === undefined || options === null ? {} : options;
    var pairs = o.pairs !== undefined ? o.pairs : scope.KirvoPairs;
    if (!pairs || typeof pairs.makeDownmixMatrix !== 'function') thrower('pairs.makeDownmixMatrix required');
    return pairs;
  }

  /** Folds both sides of the tail into `scratch` ({ l, r }, grown to the frame cap once); returns the lit frame count. */
  function foldPair(p, pair, skip, n, scratch) {
    if (scratch.l.length < n) {
      scratch.l = new Float64Array(MAX_FRAMES);
      scratch.r = new Float64Array(MAX_FRAMES);
    }
    foldSide(p, pair.left, skip, n, scratch.l);
    foldSide(p, pair.right, skip, n, scratch.r);
    var lit = 0;
    for (var k = 0; k < n; k++) if (isLit(scratch.l[k], scratch.r[k])) lit += 1;
    return lit;
  }
  function isLit(l, r) {
    return abs(l) > SILENCE || abs(r) > SILENCE;
  }

  function defaultAllocate(kind, n) {
    return kind === 'f64' ? new Float64Array(n) : new Float32Array(n);
  }

  /**
   * Raw points oldest first: two 32-bit values and the absolute sample index each, in arrays of
   * `cap` points. `allocate(kind, n)` ("f32" or "f64") may throw; `resize` then changes nothing.
   */
  function PointTrail(allocate) {
    this.allocate = typeof allocate === 'function' ? allocate : defaultAllocate;
    this.release();
  }
  /** Sizes the arrays for `next` points keeping the newest; returns how many oldest were dropped. */
  PointTrail.prototype.resize = function resize(next) {
    if (next === this.cap) return 0;
    var a = this.allocate('f32', next), b = this.allocate('f32', next), idx = this.allocate('f64', next);
    var keep = Math.min(this.len, next), from = this.len - keep;
    a.set(this.a.subarray(from, this.len));
    b.set(this.b.subarray(from, this.len));
    idx.set(this.idx.subarray(from, this.len));
    this.a = a; this.b = b; this.idx = idx;
    this.len = keep;
    this.cap = next;
    return from;
  };
  /** Drops the `k` oldest points. */
  PointTrail.prototype.drop = function drop(k) {
    if (k <= 0) return;
    if (k >= this.len) { this.len = 0; return; }
    this.a.copyWithin(0, k, this.len);
    this.b.copyWithin(0, k, this.len);
    this.idx.copyWithin(0, k, this.len);
    this.len -= k;
  };
  PointTrail.prototype.push = function push(a, b, idx) {
    this.a[this.len] = a;
    this.b[this.len] = b;
    this.idx[this.len] = idx;
    this.len += 1;
  };
  /** Drops the points whose sample index is below `limit`; returns how many. */
  PointTrail.prototype.ageOut = function ageOut(limit) {
    var old = 0;
    while (old < this.len && this.idx[old] < limit) old += 1;
    this.drop(old);
    return old;
  };
  PointTrail.prototype.release = function release() {
    this.a = new Float32Array(0);
    this.b = new Float32Array(0);
    this.idx = new Float64Array(0);
    this.len = 0;
    this.cap = 0;
  };

  /** Read-only, non-enumerable diagnostics getters on a core. */
  function defineDiagnostics(core, getters) {
    Object.keys(getters).forEach(function (k) { Object.defineProperty(core, k, { get: getters[k], enumerable: false }); });
  }

  var pairInput = Object.freeze({
    envelopeReason: envelopeReason,
    samplesValid: samplesValid,
    identityKey: identityKey,
    resolvePair: resolvePair,
    foldPair: foldPair,
    isLit: isLit,
    PointTrail: PointTrail,
    defineDiagnostics: defineDiagnostics,
    mergeSettings: mergeSettings,
    pairsFrom: pairsFrom,
    SILENCE: SILENCE,
    RETAIN_SEC: RETAIN_SEC
  });

  // ---- Settings ---------------------------------------------------------------------------------

  var DEFAULTS = Object.freeze({ input: 'front', inputGainDb: 0, autoGain: true, pointSize: 1, density: 60,
    persistenceSec: 0.35, brightness: 1, grid: true, colour: 'phosphor', pointCap: DEFAULT_CAP });

  function fail(message) {
    throw new RangeError(PREFIX + message);
  }

  /**
   * Merges a settings patch onto `current` by `rules`: per key a list of names ("<key> unknown"),
   * "boolean" ("<key> type") or [min, max, integer] ("<key> out of bounds"); any other key throws
   * "unknown setting key <key>". Errors go through `thrower`; returns a frozen null-prototype copy.
   */
  function mergeSettings(current, patch, rules, thrower) {
    if (!isObject(patch)) thrower('settings must be an object');
    var next = Object.assign(Object.create(null), current);
    Object.keys(patch).forEach(function (k) {
      var v = patch[k], rule = Object.prototype.hasOwnProperty.call(rules, k) ? rules[k] : null;
      if (rule === null) thrower('unknown setting key ' + k);
      if (rule === 'boolean') {
        if (typeof v !== 'boolean') thrower(k + ' type');
      } else if (typeof rule[0] === 'string') {
        if (rule.indexOf(v) < 0) thrower(k + ' unknown');
      } else if (typeof v !== 'number' || !(v >= rule[0] && v <= rule[1]) || (rule[2] && !Number.isInteger(v))) {
        thrower(k + ' out of bounds');
      }
      next[k] = v;
    });
    return Object.freeze(next);
  }
  var RULES = {
    input: INPUT_NAMES,
    inputGainDb: [-36, 36, false],
    autoGain: 'boolean',
    pointSize: [0.5, 4, false],
    density: [5, 100, true],
    persistenceSec: [0.05, 1.5, false],
    brightness: [0.1, 4, false],
    grid: 'boolean',
    colour: COLOUR_NAMES,
    pointCap: [64, HARD_CAP, true]
  };
  function merge(current, patch) {
    return mergeSettings(current, patch, RULES, fail);
  }

  /**
   * A goniometer core. `configure(patch)` → true; `append(packet)` → {accepted, newPoints,
   * historyLen, stale, reason, available}; `snapshot()` → {ok, settings, state, points: {x, y
   * (Float32Array, scaled), sampleIdx (Float64Array)}}; `clear()`; `dispose()`.
   * @param {{pairs?: object}} [options] `pairs` defaults to the page's `KirvoPairs`
   * @returns {object} frozen core
   */
  function create(options) {
    var pairs = pairsFrom(options, fail);
    var settings = null;
    var gain = 1;              // inputGainDb as a linear factor
    var disposed = false;
    var identity = null;
    var rate = 0;
    var lastEnd = null;
    var lastAvailable = false;
    var reason = null;
    var trail = new PointTrail();   // a: raw x, b: raw y
    var autoScale = 1, autoPeak = 0;
    var scratch = { l: new Float64Array(0), r: new Float64Array(0) };

    function alive() {
      if (disposed) fail('disposed');
    }
    function hardCap(fs) {
      var c = Math.min(settings ? settings.pointCap : DEFAULT_CAP, HARD_CAP, BYTE_CAP / POINT_BYTES);
      return fs > 0 ? Math.min(c, Math.floor(RETAIN_SEC * fs)) : c;
    }
    function forget(why) {
      trail.len = 0;
      lastEnd = null;
      identity = null;
      autoScale = 1;
      autoPeak = 0;
      reason = why;
      lastAvailable = false;
    }

    function configure(patch) {
      alive();
      var next = merge(settings || DEFAULTS, patch);
      var inputChanged = settings !== null && next.input !== settings.input;
      var persistenceChanged = settings !== null && next.persistenceSec !== settings.persistenceSec;
      settings = next;
      gain = Math.pow(10, settings.inputGainDb / 20);
      if (inputChanged) forget('input changed');
      trail.resize(hardCap(rate));
      if (persistenceChanged) view();
      return true;
    }

    function result(accepted, extra) {
      var out = { accepted: accepted, newPoints: 0, historyLen: 0, stale: false, reason: null, available: lastAvailable };
      for (var k in extra) out[k] = extra[k];
      out.historyLen = trail.len;
      return out;
    }

    function append(p) {
      alive();
      if (settings === null) fail('not configured');
      var bad = envelopeReason(p, fail);
      if (bad !== null) return result(false, { reason: 'envelope: ' + bad });
      if (!samplesValid(p)) return result(false, { reason: 'invalid contributing PCM' });
      var id = identityKey(p, settings.input);
      if (id === identity && p.sampleEnd <= lastEnd) return result(true, { stale: true });
      if (id !== identity) forget(null);
      identity = id;
      rate = p.sampleRate;
      trail.resize(hardCap(rate));
      var pair = resolvePair(p, settings.input, pairs, false);
      if (!pair.ok) {
        lastEnd = lastEnd === null ? p.sampleEnd : Math.max(lastEnd, p.sampleEnd);
        reason = pair.reason;
        lastAvailable = false;
        return result(false, { reason: pair.reason, available: false });
      }
      reason = null;
      lastAvailable = true;
      var skip = lastEnd !== null && p.sampleStart < lastEnd ? lastEnd - p.sampleStart : 0;
      var n = p.actualFrames - skip;
      if (n <= 0) return result(true, {});
      var lit = foldPair(p, pair, skip, n, scratch);
      var skipLit = Math.max(0, lit - trail.cap);
      trail.drop(trail.len + lit - skipLit - trail.cap);
      var added = 0, newest = -1;
      for (var k = 0; k < n; k++) {
        var l = scratch.l[k], r = scratch.r[k];
        if (!isLit(l, r)) continue;
        if (skipLit > 0) { skipLit -= 1; continue; }
        newest = p.sampleStart + skip + k;
        trail.push((r - l) * SQRT2_INV, (l + r) * SQRT2_INV, newest);
        added += 1;
      }
      if (added > 0) trail.ageOut(newest - RETAIN_SEC * rate);
      lastEnd = lastEnd === null ? p.sampleEnd : Math.max(lastEnd, p.sampleEnd);
      return result(true, { newPoints: added });
    }

    /** The shown points (indices into the history), with the automatic gain over them. */
    function view() {
      var fs = rate > 0 ? rate : DEFAULT_RATE;
      var persistence = settings ? settings.persistenceSec : DEFAULTS.persistenceSec;
      var density = settings ? settings.density : DEFAULTS.density;
      var visible = Math.floor(Math.min(RETAIN_SEC, persistence) * fs);
      var end = lastEnd === null ? 0 : lastEnd;
      var shown = [], peak = 0;
      var px = trail.a, py = trail.b;
      for (var i = 0; i < trail.len; i++) {
        var idx = trail.idx[i];
        if (idx < end - visible) continue;
        // (idx·31) mod 100 without losing precision for large indices.
        if (density < 100 && ((idx % 100) * 31) % 100 >= density) continue;
        shown.push(i);
        var m = Math.max(abs(py[i] + px[i]), abs(py[i] - px[i])) * SQRT2_INV;
        if (m > peak) peak = m;
      }
      autoPeak = peak;
      autoScale = peak > SILENCE ? 1 / peak : 1;
      return { shown: shown, visible: visible, persistenceFrames: Math.floor(persistence * fs) };
    }

    function snapshot() {
      alive();
      var v = view();
      var s = settings || DEFAULTS;
      var visual = (s.autoGain ? autoScale : 1) * gain;
      var m = v.shown.length;
      var x = new Float32Array(m), y = new Float32Array(m), sampleIdx = new Float64Array(m);
      for (var j = 0; j < m; j++) {
        var i = v.shown[j];
        x[j] = trail.a[i] * visual;
        y[j] = trail.b[i] * visual;
        sampleIdx[j] = trail.idx[i];
      }
      return Object.freeze({
        ok: true,
        settings: s,
        state: Object.freeze({
          sampleRate: rate,
          sampleEnd: lastEnd,
          continuityEpoch: identity === null ? null : JSON.parse(identity).continuityEpoch,
          identityKey: identity,
          autoGainScale: autoScale,
          autoGainPeak: autoPeak,
          visualGain: visual,
          available: lastAvailable && m > 0,
          historyLen: trail.len,
          historyCap: trail.cap,
          allocatedBytes: trail.cap * POINT_BYTES,
          pointCap: s.pointCap,
          maxHistoryHard: HARD_CAP,
          unavailableReason: reason,
          visibleFrames: v.visible,
          displayPersistenceFrames: v.persistenceFrames,
          displayedPointCount: m
        }),
        points: Object.freeze({ x: x, y: y, sampleIdx: sampleIdx })
      });
    }

    function clear() {
      alive();
      forget('cleared');
      rate = 0;
      if (settings) trail.resize(hardCap(rate));
    }

    function dispose() {
      alive();
      forget('disposed');
      trail.release();
      scratch = { l: new Float64Array(0), r: new Float64Array(0) };
      disposed = true;
    }

    var core = { configure: configure, append: append, snapshot: snapshot, clear: clear, dispose: dispose };
    defineDiagnostics(core, {
      _identity: function () { return identity; },
      _historyLen: function () { return trail.len; },
      _historyCap: function () { return trail.cap; },
      _autoGainScale: function () { return autoScale; },
      _lastSampleEnd: function () { return lastEnd; },
      _lastAvailable: function () { return lastAvailable; },
      _disposed: function () { return disposed; }
    });
    return Object.freeze(core);
  }

  scope.KirvoGoniometer = Object.freeze({
    create: create,
    pairInput: pairInput,
    constants: Object.freeze({
      MAX_FRAMES: MAX_FRAMES, MAX_CHANNELS: MAX_CHANNELS, RATE_MIN: RATE_MIN, RATE_MAX: RATE_MAX,
      MAX_SAMPLE: MAX_SAMPLE, DEFAULT_CAP: DEFAULT_CAP, HARD_CAP: HARD_CAP, BYTE_CAP: BYTE_CAP,
      POINT_BYTES: POINT_BYTES, RETAIN_SEC: RETAIN_SEC, SILENCE: SILENCE,
      INPUT_NAMES: INPUT_NAMES, COLOUR_NAMES: COLOUR_NAMES, SQRT2_INV: SQRT2_INV
    }),
    DEFAULTS: DEFAULTS,
    RULES: Object.freeze(RULES)
  });
  scope.KirvoGoniometerSource = '(' + kirvoGoniometerModule.toString() + ')(globalThis);';
})(typeof globalThis !== 'undefined' ? globalThis : this);
