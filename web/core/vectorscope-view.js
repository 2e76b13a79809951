/*
 * KirvoVectorscope: per-card state of the vectorscope card. A bounded trail of raw left/right
 * sample pairs of one signed stereo pair, projected when read as mid/side (x = side, y = mid) or
 * X/Y (x = left, y = right), drawn as polylines that break at gaps and silences.
 *
 * It shares the goniometer core's inputs, envelope check and transactional rules, and differs in:
 * the automatic gain is committed when a packet is appended (a snapshot is a pure read), a refusal
 * is public and sticky until a valid packet is accepted, persistence is normalised (0 shows only
 * the current packet) and a failed allocation refuses the packet with every earlier state intact.
 *
 * Classic script; needs core/pairs.js and core/goniometer.js first. Sets `KirvoVectorscope`.
 * Errors are RangeErrors prefixed "KirvoVectorscope: ".
 */
(function kirvoVectorscopeModule(scope) {
  'use strict';

  var PREFIX = 'KirvoVectorscope: ';
  var Gonio = scope.KirvoGoniometer;
  if (!Gonio || !Gonio.pairInput) throw new Error(PREFIX + 'KirvoGoniometer required');
  var shared = Gonio.pairInput;
  var gc = Gonio.constants;

  var DEFAULT_CAP = 8192;
  var HARD_CAP = 65536;     // 1 MiB at 16 bytes a point: one second at 48 kHz with persistence 1
  var POINT_BYTES = 16;
  var RETAIN_SEC = shared.RETAIN_SEC;
  var SILENCE = shared.SILENCE;
  var DEFAULT_RATE = 48000;
  var SOURCES = gc.INPUT_NAMES;
  var AXES = Object.freeze(['ms', 'xy']);
  var PALETTE = Object.freeze(['blue', 'cyan', 'green', 'yellow', 'amber', 'orange', 'red', 'violet', 'cream',
    'teal', 'lime', 'gold', 'coral', 'magenta', 'ice', 'slate']);
  var COLOUR_NAMES = Object.freeze(['classic', 'theme'].concat(PALETTE));
  var DEFAULTS = Object.freeze({ source: 'front', traceColour: 'theme', traceWeight: 1, glow: 0, persistence: 0,
    autoGain: true, axis: 'ms', pointCap: DEFAULT_CAP });
  var abs = Math.abs;

  function fail(message) {
    throw new RangeError(PREFIX + message);
  }

  var RULES = { source: SOURCES, traceColour: COLOUR_NAMES, traceWeight: [0.5, 4, false], glow: [0, 8, false],
    persistence: [0, 1, false], autoGain: 'boolean', axis: AXES, pointCap: [64, HARD_CAP, true] };
  function merge(current, patch) {
    return shared.mergeSettings(current, patch, RULES, fail);
  }

  /**
   * A vectorscope core. `configure(patch)` → true; `append(packet)` → {accepted, newPoints,
   * historyLen, segmentsInserted, stale?} | {accepted: false, reason, refused, stale, available,
   * allocationFailed}; `snapshot(previewAxis)` → {ok, settings, state, points: {x, y, sampleIdx,
   * segments}, segments} (a pure read); `clear()`; `dispose()` (idempotent).
   * @param {{pairs?: object, allocate?: function(kind: string, n: number)}} [options] `pairs`
   *   defaults to the page's `KirvoPairs`; `allocate` builds the trail arrays ("f32" or "f64")
   * @returns {object} frozen core
   */
  function create(options) {
    var pairs = shared.pairsFrom(options, fail);
    var settings = DEFAULTS;
    var disposed = false;
    var identity = null;
    var rate = 0;
    var lastEnd = null, lastStart = null, epoch = null;
    var lastAccepted = false;
    var refused = null;
    var trail = new shared.PointTrail(options && options.allocate);   // a: raw left, b: raw right
    var segments = [];        // retained indices (> 0) where a new polyline starts
    var autoScale = 1, autoPeak = 0;
    var scratch = { l: new Float64Array(0), r: new Float64Array(0) };

    function alive() {
      if (disposed) fail('disposed');
    }
    function hardCap(fs) {
      return Math.min(settings.pointCap, HARD_CAP, Math.floor(RETAIN_SEC * fs));
    }
    function meta(p) {
      return Object.freeze({ sourceId: p.sourceId, generation: p.generation, continuityEpoch: p.continuityEpoch,
        sampleStart: p.sampleStart, sampleEnd: p.sampleEnd, actualFrames: p.actualFrames, channels: p.channels,
        labels: Object.freeze(Array.prototype.slice.call(p.labels)) });
    }
    function record(reason, p) {
      refused = Object.freeze({ reason: reason, atSampleEnd: p ? p.sampleEnd : lastEnd, packetMeta: p ? meta(p) : null });
    }
    function refusal(extra) {
      var out = { accepted: false, reason: refused.reason, refused: true, stale: false, available: false, allocationFailed: false };
      for (var k in extra) out[k] = extra[k];
      return out;
    }
    /** Shifts the segment starts after the `k` oldest points went. */
    function shiftSegments(k) {
      if (k > 0) segments = segments.map(function (s) { return s - k; }).filter(function (s) { return s > 0; });
    }
    function drop(k) {
      trail.drop(k);
      shiftSegments(k);
    }
    function resetTrail() {
      trail.len = 0;
      segments = [];
      lastEnd = null;
      lastStart = null;
      autoScale = 1;
      autoPeak = 0;
    }
    /** Sizes the trail for `next` points, keeping the newest; false (nothing changed) on failure. */
    function secure(next, p) {
      try {
        shiftSegments(trail.resize(next));
      } catch (err) {
        record('Float32Array allocation failed: ' + String(err && err.message), p);
        return false;
      }
      return true;
    }

    function configure(patch) {
      alive();
      var next = merge(settings, patch);
      var sourceChanged = next.source !== settings.source;
      settings = next;
      if (sourceChanged) {
        resetTrail();
        identity = null;
        lastAccepted = false;
        record('source changed', null);
      }
      return true;
    }

    function append(p) {
      alive();
      var bad = shared.envelopeReason(p, fail);
      if (bad !== null) {
        record('envelope: ' + bad, null);
        lastAccepted = false;
        return refusal({});
      }
      if (!shared.samplesValid(p)) {
        record('invalid contributing PCM', p);
        lastAccepted = false;
        return refusal({});
      }
      var id = shared.identityKey(p, settings.source, settings.axis);
      var same = id === identity;
      if (same && p.sampleEnd <= lastEnd) {
        if (refused !== null) return refusal({ stale: true });
        return { accepted: true, newPoints: 0, historyLen: trail.len, segmentsInserted: 0, stale: true };
      }
      if (!secure(hardCap(p.sampleRate), p)) {
        lastAccepted = false;
        return refusal({ allocationFailed: true });
      }
      if (!same) {
        resetTrail();
        identity = id;
      }
      rate = p.sampleRate;
      epoch = p.continuityEpoch;
      var pair = shared.resolvePair(p, settings.source, pairs, true);
      if (!pair.ok) {
        lastEnd = lastEnd === null ? p.sampleEnd : Math.max(lastEnd, p.sampleEnd);
        lastStart = p.sampleStart;
        record(pair.reason, p);
        lastAccepted = false;
        return refusal({});
      }
      var skip = lastEnd !== null && p.sampleStart < lastEnd ? lastEnd - p.sampleStart : 0;
      var n = p.actualFrames - skip;
      if (n <= 0) {
        lastEnd = Math.max(lastEnd, p.sampleEnd);
        if (refused !== null) return refusal({});
        return { accepted: true, newPoints: 0, historyLen: trail.len, segmentsInserted: 0 };
      }
      var lit = shared.foldPair(p, pair, skip, n, scratch);
      var skipLit = Math.max(0, lit - trail.cap);
      var before = segments.length;
      drop(trail.len + lit - skipLit - trail.cap);
      // A jump of more than one sample since the previous lit point (a gap between packets or a
      // silence inside one) starts a new polyline.
      var added = 0, prevIdx = trail.len > 0 ? trail.idx[trail.len - 1] : -Infinity;
      for (var k = 0; k < n; k++) {
        var l = scratch.l[k], r = scratch.r[k];
        if (!shared.isLit(l, r)) continue;
        if (skipLit > 0) { skipLit -= 1; continue; }
        var idx = p.sampleStart + skip + k;
        if (trail.len > 0 && idx - prevIdx > 1) segments.push(trail.len);
        trail.push(l, r, idx);
        prevIdx = idx;
        added += 1;
      }
      var inserted = segments.length - before;
      if (added > 0) shiftSegments(trail.ageOut(prevIdx - RETAIN_SEC * rate));
      var end = Math.max(lastEnd === null ? 0 : lastEnd, p.sampleEnd);
      var peak = 0;
      for (var i = 0; i < trail.len; i++) {
        if (trail.idx[i] < end - RETAIN_SEC * rate) continue;
        var m = Math.max(abs(trail.a[i]), abs(trail.b[i]));
        if (m > peak) peak = m;
      }
      autoPeak = peak;
      autoScale = peak > SILENCE ? 1 / peak : 1;
      lastEnd = end;
      lastStart = p.sampleStart;
      refused = null;
      lastAccepted = true;
      return { accepted: true, newPoints: added, historyLen: trail.len, segmentsInserted: Math.max(0, inserted) };
    }

    function snapshot(previewAxis) {
      alive();
      var axis = AXES.indexOf(previewAxis) >= 0 ? previewAxis : settings.axis;
      var fs = rate > 0 ? rate : DEFAULT_RATE;
      var persistenceFrames = settings.persistence === 0
        ? (lastEnd === null ? 1 : Math.max(1, lastEnd - lastStart))
        : Math.floor(Math.min(1, settings.persistence) * fs);
      var visible = Math.min(persistenceFrames, Math.floor(RETAIN_SEC * fs));
      var end = lastEnd === null ? 0 : lastEnd;
      var from = 0;
      while (from < trail.len && trail.idx[from] < end - visible) from += 1;
      var m = trail.len - from;
      var visual = settings.autoGain ? autoScale : 1;
      var x = new Float32Array(m), y = new Float32Array(m), sampleIdx = new Float64Array(m);
      for (var j = 0; j < m; j++) {
        var l = trail.a[from + j] * visual, r = trail.b[from + j] * visual;
        if (axis === 'ms') {
          x[j] = (l - r) / 2;
          y[j] = (l + r) / 2;
        } else {
          x[j] = l;
          y[j] = r;
        }
        sampleIdx[j] = trail.idx[from + j];
      }
      var starts = [0];
      segments.forEach(function (s) { if (s > from && s - from < m && starts.indexOf(s - from) < 0) starts.push(s - from); });
      starts.sort(function (a, b) { return a - b; });
      var seg = Uint32Array.from(starts);
      return Object.freeze({
        ok: true,
        settings: settings,
        state: Object.freeze({
          sampleRate: rate,
          sampleEnd: lastEnd,
          sampleStart: lastStart,
          continuityEpoch: epoch,
          identityKey: identity,
          autoGainScale: autoScale,
          autoGainPeak: autoPeak,
          visualGain: visual,
          available: lastAccepted && refused === null && m > 0,
          historyLen: trail.len,
          historyCap: trail.cap,
          allocatedBytes: trail.cap * POINT_BYTES,
          pointCap: settings.pointCap,
          maxHistoryHard: HARD_CAP,
          unavailableReason: refused !== null ? refused.reason : null,
          refused: refused,
          visibleFrames: visible,
          displayPersistenceFrames: persistenceFrames,
          displayedPointCount: m,
          axis: axis,
          source: settings.source
        }),
        points: Object.freeze({ x: x, y: y, sampleIdx: sampleIdx, segments: seg }),
        segments: seg
      });
    }

    function clear() {
      alive();
      resetTrail();
      identity = null;
      rate = 0;
      epoch = null;
      lastAccepted = false;
      record('cleared', null);
    }

    function dispose() {
      if (disposed) return;
      resetTrail();
      trail.release();
      scratch = { l: new Float64Array(0), r: new Float64Array(0) };
      disposed = true;
    }

    var core = { configure: configure, append: append, snapshot: snapshot, clear: clear, dispose: dispose };
    shared.defineDiagnostics(core, {
      _identity: function () { return identity; },
      _historyLen: function () { return trail.len; },
      _historyCap: function () { return trail.cap; },
      _autoGainScale: function () { return autoScale; },
      _lastSampleEnd: function () { return lastEnd; },
      _lastAvailable: function () { return lastAccepted; },
      _disposed: function () { return disposed; },
      _refused: function () { return refused; },
      _segments: function () { return Object.freeze(segments.slice()); }
    });
    return Object.freeze(core);
  }

  scope.KirvoVectorscope = Object.freeze({
    create: create,
    DEFAULTS: DEFAULTS,
    RULES: Object.freeze(RULES),
    constants: Object.freeze({
      MAX_FRAMES: gc.MAX_FRAMES, MAX_CHANNELS: gc.MAX_CHANNELS, RATE_MIN: gc.RATE_MIN, RATE_MAX: gc.RATE_MAX,
      MAX_SAMPLE: gc.MAX_SAMPLE, RETAIN_SEC: RETAIN_SEC, DEFAULT_CAP: DEFAULT_CAP, HARD_CAP: HARD_CAP,
      POINT_BYTES: POINT_BYTES, SILENCE: SILENCE, SOURCES: SOURCES, AXES: AXES, PALETTE: PALETTE,
      COLOUR_NAMES: COLOUR_NAMES
    })
  });
  scope.KirvoVectorscopeSource = '(' + kirvoVectorscopeModule.toString() + ')(globalThis);';
})(typeof globalThis !== 'undefined' ? globalThis : this);
