/*
 * KirvoAnalysisViews: per-card views over one shared analysis (the page's `KM.analysis`, a
 * per-source analysis service, or any object with the same members). Each view has its own
 * source, band fraction, range, weighting, tilt, normalisation, floor and rise/decay ballistics,
 * and its own MAX and duration-weighted AVG since its own reset, weighted by audio time.
 *
 * `create({ analysis })` returns a hub of at most 64 views. A view's snapshot (frozen) carries
 * sampleStart, sampleEnd, sourceId, generation, continuityEpoch, bands (display bands), rawPower,
 * displayDb (smoothed), maxDb and avgPower/avgDb (null before any accumulated frame), frameCount
 * and durationSec. Refused arguments throw an Error whose message is "KirvoAnalysisViews: " and
 * the reason word, which is also its `code`; a refused update leaves the view as it was.
 *
 * Classic script without a document; no FFT, no worker, no drawing.
 */
(function kirvoAnalysisViewsModule(scope) {
  'use strict';

  var PREFIX = 'KirvoAnalysisViews: ';
  var SOURCES = Object.freeze(['fullMix', 'mid', 'left', 'right', 'center', 'side', 'downmix', 'maxLR']);
  var FRACTIONS = Object.freeze([1, 2, 3, 6, 12]);
  var WEIGHTINGS = Object.freeze(['Z', 'A', 'C']);
  var SHARED_KEYS = Object.freeze(['fftSize', 'window', 'downmix', 'includeLfe']);
  var FFT_SIZES = Object.freeze([2048, 4096, 8192, 16384, 32768]);
  var WINDOWS = Object.freeze(['hann', 'hamming', 'blackman', 'blackman-harris']);
  var VIEW_KEYS = Object.freeze(['source', 'fraction', 'lattice', 'lo', 'hi', 'weighting', 'tiltDbPerOct', 'normalize', 'floorDb', 'riseMs', 'decayDbPerSec']);
  var DEFINITION_KEYS = Object.freeze(['source', 'fraction', 'lattice', 'lo', 'hi']);
  var DEFAULTS = Object.freeze({
    source: 'fullMix', fraction: 3, lattice: 'natural', lo: 20, hi: 20000, weighting: 'Z', tiltDbPerOct: 0,
    normalize: false, floorDb: -80, riseMs: 150, decayDbPerSec: 12
  });
  var MAX_VIEWS = 64;
  var MAX_ID_CHARS = 64;
  var MAX_CHANNELS = 32;
  var MAX_DOWNMIX_COEF = 16;

  var hasOwn = Object.prototype.hasOwnProperty;

  function fail(word) {
    var err = new Error(PREFIX + word);
    err.code = word;
    throw err;
  }

  function isFiniteNumber(x) {
    return typeof x === 'number' && isFinite(x);
  }

  function isPlainObject(x) {
    if (x === null || typeof x !== 'object' || Array.isArray(x)) return false;
    var proto = Object.getPrototypeOf(x);
    return proto === null || Object.getPrototypeOf(proto) === null;
  }

  function isPrototypeKey(id) {
    return id === '__proto__' || id === 'prototype' || id in Object.prototype;
  }

  function latticeFor(fraction) {
    return fraction % 2 === 0 ? 'half' : 'natural';
  }

  function inRange(x, lo, hi) {
    return isFiniteNumber(x) && x >= lo && x <= hi;
  }

  // ---- View settings -------------------------------------------------------------------------

  /** Validates `patch` whole against `previous`; `nyquist` (when finite) limits hi. Frozen or a throw. */
  function viewSettings(patch, previous, nyquist) {
    var base = previous || DEFAULTS;
    var p = patch === undefined || patch === null ? {} : patch;
    if (!isPlainObject(p)) fail('invalid-view-patch');
    var given = Object.keys(p);
    for (var i = 0; i < given.length; i++) if (VIEW_KEYS.indexOf(given[i]) < 0 || isPrototypeKey(given[i])) fail('unknown-view-setting');
    var v = {};
    VIEW_KEYS.forEach(function (k) { v[k] = hasOwn.call(p, k) ? p[k] : base[k]; });
    if (SOURCES.indexOf(v.source) < 0) fail('invalid-source');
    if (FRACTIONS.indexOf(v.fraction) < 0) fail('invalid-fraction');
    if (!hasOwn.call(p, 'lattice')) v.lattice = latticeFor(v.fraction);
    if (v.lattice !== latticeFor(v.fraction)) fail('invalid-lattice');
    if (!isFiniteNumber(v.lo) || v.lo < 20) fail('invalid-lo');
    if (!isFiniteNumber(v.hi) || v.hi <= 0 || v.hi > 20000) fail('invalid-hi');
    if (isFiniteNumber(nyquist) && v.hi > nyquist) v.hi = nyquist;
    if (!(v.lo < v.hi)) fail('invalid-range');
    if (WEIGHTINGS.indexOf(v.weighting) < 0) fail('invalid-weighting');
    if (!inRange(v.tiltDbPerOct, -6, 6)) fail('invalid-tilt');
    if (typeof v.normalize !== 'boolean') fail('invalid-normalize');
    if (!inRange(v.floorDb, -160, -20)) fail('invalid-floor');
    if (!inRange(v.riseMs, 0, 5000)) fail('invalid-rise');
    if (!inRange(v.decayDbPerSec, 0, 120)) fail('invalid-decay');
    return Object.freeze(v);
  }

  function copyDownmix(m) {
    if (m === null) return null;
    if (!Array.isArray(m) || m.length !== 2) fail('invalid-downmix');
    var width = m[0] && m[0].length;
    if (!Number.isInteger(width) || width < 1 || width > MAX_CHANNELS) fail('invalid-downmix');
    return [0, 1].map(function (r) {
      var row = m[r];
      if (!row || (!Array.isArray(row) && !ArrayBuffer.isView(row)) || row.length !== width) fail('invalid-downmix');
      var out = [];
      for (var c = 0; c < width; c++) {
        if (!isFiniteNumber(row[c]) || Math.abs(row[c]) > MAX_DOWNMIX_COEF) fail('invalid-downmix');
        out.push(row[c]);
      }
      return out;
    });
  }

  // ---- Bands of one view ---------------------------------------------------------------------

  function sourceOf(result, key) {
    var list = result && Array.isArray(result.sources) ? result.sources : [];
    for (var i = 0; i < list.length; i++) if (list[i] && list[i].source === key) return list[i];
    return null;
  }

  function displayChannels(key, desc) {
    if (key === 'downmix') return ['lo', 'ro'];
    return desc.channels && desc.channels.length ? Array.prototype.slice.call(desc.channels) : ['mono'];
  }

  /** Pre-integrated band powers of the analysis state that fit the view exactly, or null. */
  function integratedFor(state, s, hi, count) {
    var list = state.integratedBands;
    if (!list) return null;
    if (!Array.isArray(list)) list = [list];
    for (var i = 0; i < list.length; i++) {
      var e = list[i];
      if (e && e.source === s.source && e.fraction === s.fraction && e.lattice === s.lattice && e.lo === s.lo && e.hi === hi &&
          e.power && e.power.length === count) return e.power;
    }
    return null;
  }

  /** { display, desc } of a view over an analysis state, or { reason } when it has nothing to show. */
  function bandsOf(S, state, s) {
    var r = state.result;
    if (!r || typeof r !== 'object') return { reason: 'unavailable' };
    var desc = sourceOf(r, s.source);
    if (!desc || desc.available !== true) return { reason: desc && desc.reason ? desc.reason : 'source-unavailable' };
    var hi = Math.min(s.hi, r.sampleRate / 2);
    var options = {
      fraction: s.fraction, lattice: s.lattice, lo: s.lo, hi: hi, weighting: s.weighting, tiltDbPerOct: s.tiltDbPerOct,
      normalize: s.normalize, floor: s.floorDb
    };
    var bands = S.pickBands(r, options);
    var power = integratedFor(state, s, hi, bands.length);
    var display = power !== null
      ? S.applyDisplay(power, bands, options, displayChannels(s.source, desc))
      : S.buildBands(r, s.source, options);
    if (!display) return { reason: 'source-unavailable' };
    return { display: display, desc: desc };
  }

  function clockOf(state) {
    var r = state.result;
    return {
      sampleStart: state.sampleStart, sampleEnd: state.sampleEnd,
      sourceId: state.sourceId !== undefined ? state.sourceId : r.sourceId,
      generation: state.generation !== undefined ? state.generation : r.generation,
      continuityEpoch: state.continuityEpoch
    };
  }

  function keysOf(state, s, desc) {
    var r = state.result;
    var c = clockOf(state);
    return {
      result: JSON.stringify([c.continuityEpoch, c.generation, c.sourceId, c.sampleStart, c.sampleEnd, r.fftSize, r.window,
        s.source, s.fraction, s.lattice, s.lo, s.hi, desc.identity === undefined ? null : desc.identity]),
      base: JSON.stringify([c.continuityEpoch, c.generation, c.sourceId, r.fftSize, r.window])
    };
  }

  function toDb(p) {
    return p > 0 ? 10 * Math.log10(p) : -Infinity;
  }

  // ---- The hub -------------------------------------------------------------------------------

  function create(options) {
    var analysis = options && options.analysis;
    if (!analysis || typeof analysis.listen !== 'function' || typeof analysis.configure !== 'function') fail('analysis-required');
    var S = scope.KirvoSpectrum;
    var views = Object.create(null);
    var order = [];
    var unsubscribe = null;
    var destroyed = false;
    var inPass = false;
    var again = false;
    var current = { latest: null, status: null };

    function read(name) {
      var v = analysis[name];
      return typeof v === 'function' ? v.call(analysis) : v;
    }

    function nyquist() {
      var s = read('settings');
      return s && isFiniteNumber(s.sampleRate) ? s.sampleRate / 2 : undefined;
    }

    function dropAccumulators(v) {
      v.max = null;
      v.sum = null;
      v.duration = 0;
      v.count = 0;
      v.held = null;
      v.lastEnd = null;
      v.lastKey = null;
      v.baseKey = null;
    }

    function resetView(v, reason) {
      dropAccumulators(v);
      v.latest = null;
      v.reason = reason;
    }

    function snapshotOf(v, state, display, held) {
      var c = clockOf(state);
      var raw = display.bands.map(function (b) { return b.power; });
      var avg = v.count > 0 && v.duration > 0 ? v.sum.map(function (x) { return x / v.duration; }) : null;
      return Object.freeze({
        sampleStart: c.sampleStart, sampleEnd: c.sampleEnd, sourceId: c.sourceId, generation: c.generation, continuityEpoch: c.continuityEpoch,
        bands: Object.freeze(display.bands.map(function (b) {
          return Object.freeze(Object.assign({}, b, { channels: Object.freeze(Array.prototype.slice.call(b.channels)) }));
        })),
        rawPower: Object.freeze(raw),
        displayDb: Object.freeze(held ? held.slice() : display.bands.map(function (b) { return b.displayDb; })),
        maxDb: v.max !== null && v.count > 0 ? Object.freeze(v.max.map(toDb)) : null,
        avgPower: avg ? Object.freeze(avg) : null,
        avgDb: avg ? Object.freeze(avg.map(toDb)) : null,
        frameCount: v.count,
        durationSec: v.duration
      });
    }

    /** Renders a newly notified state: accumulates it once when its window advanced. */
    function renderNew(v, state) {
      if (state === null) return resetView(v, (current.status && current.status.reason) || 'unavailable');
      var b = bandsOf(S, state, v.settings);
      if (b.reason) return resetView(v, b.reason);
      var keys = keysOf(state, v.settings, b.desc);
      if (keys.result === v.lastKey) return;
      var count = b.display.bands.length;
      if (keys.base !== v.baseKey || (v.sum !== null && v.sum.length !== count)) {
        dropAccumulators(v);
        v.baseKey = keys.base;
      }
      var r = state.result;
      var end = state.sampleEnd;
      var frames = v.count === 0 || v.lastEnd === null ? r.fftSize : Math.min(r.fftSize, end - v.lastEnd);
      var dt = frames / r.sampleRate;
      if (!(dt > 0) || !isFinite(dt) || (v.lastEnd !== null && !(end > v.lastEnd))) return;
      var raw = b.display.bands.map(function (band) { return band.power; });
      if (v.sum === null) v.sum = raw.map(function () { return 0; });
      if (v.max === null) v.max = raw.map(function () { return 0; });
      for (var i = 0; i < count; i++) {
        var p = raw[i];
        if (!isFiniteNumber(p)) continue;
        if (p > v.max[i]) v.max[i] = p;
        v.sum[i] += p * dt;
      }
      v.duration += dt;
      v.count += 1;
      v.lastEnd = end;
      v.lastKey = keys.result;
      var target = b.display.bands.map(function (band) { return band.displayDb; });
      if (v.held === null || v.held.length !== count) {
        v.held = target;
      } else {
        var s = v.settings;
        var riseGain = s.riseMs === 0 ? 1 : 1 - Math.exp(-dt / (s.riseMs / 1000));
        for (var k = 0; k < count; k++) {
          if (target[k] > v.held[k]) v.held[k] += (target[k] - v.held[k]) * riseGain;
          else v.held[k] = Math.max(target[k], v.held[k] - s.decayDbPerSec * dt);
        }
      }
      v.latest = snapshotOf(v, state, b.display, v.held);
      v.reason = null;
    }

    /** Renders the current state without counting it; `adopt` marks it as already counted. */
    function renderStatic(v, adopt) {
      var state = current.latest;
      if (state === null || state === undefined) return resetView(v, (current.status && current.status.reason) || 'unavailable');
      var b = bandsOf(S, state, v.settings);
      if (b.reason) return resetView(v, b.reason);
      var count = b.display.bands.length;
      if (v.sum !== null && v.sum.length !== count) dropAccumulators(v);
      if (adopt) {
        var keys = keysOf(state, v.settings, b.desc);
        v.lastKey = keys.result;
        v.baseKey = keys.base;
        v.lastEnd = state.sampleEnd;
      }
      v.latest = snapshotOf(v, state, b.display, v.held !== null && v.held.length === count ? v.held : null);
      v.reason = null;
    }

    function tell(v) {
      if (typeof v.callback !== 'function') return;
      try {
        v.callback(v.latest, { reason: v.reason, frameCount: v.count, disposed: v.disposed });
      } catch (err) {
        // A card's failure stays with the card.
      }
    }

    function receive(latest, status) {
      current = { latest: latest === undefined ? null : latest, status: status || null };
      if (inPass) {
        again = true;
        return;
      }
      inPass = true;
      try {
        var passes = 0;
        do {
          again = false;
          passes += 1;
          var list = order.slice();
          list.forEach(function (v) { if (!v.disposed) renderNew(v, current.latest); });
          list.forEach(function (v) { if (!v.disposed) tell(v); });
        } while (again && passes < 2);
      } finally {
        inPass = false;
        again = false;
      }
    }

    function listenIfNeeded() {
      if (unsubscribe !== null) return;
      var s = read('settings');
      var sources = s && s.sources;
      var full = Array.isArray(sources) && sources.length === SOURCES.length && SOURCES.every(function (k, i) { return sources[i] === k; });
      if (!full) analysis.configure({ sources: SOURCES.slice() });
      unsubscribe = analysis.listen(receive);
    }

    function release(v) {
      if (v.disposed) return false;
      v.disposed = true;
      delete views[v.id];
      order.splice(order.indexOf(v), 1);
      v.latest = null;
      v.reason = 'disposed';
      tell(v);
      if (order.length === 0 && unsubscribe !== null) {
        var off = unsubscribe;
        unsubscribe = null;
        off();
      }
      return true;
    }

    function handleOf(v) {
      return Object.freeze({
        get latest() { return v.latest; },
        get status() { return Object.freeze({ disposed: v.disposed, reason: v.reason, frameCount: v.count }); },
        get settings() { return v.settings; },
        update: function (patch) {
          if (v.disposed) return false;
          var next = viewSettings(patch, v.settings, nyquist());
          var redefined = DEFINITION_KEYS.some(function (k) { return next[k] !== v.settings[k]; });
          v.settings = next;
          v.held = null;
          if (redefined) dropAccumulators(v);
          renderStatic(v, redefined);
          tell(v);
          return true;
        },
        resetMax: function () {
          if (v.disposed) return false;
          v.max = null;
          renderStatic(v, false);
          tell(v);
          return true;
        },
        resetHistory: function () {
          if (v.disposed) return false;
          dropAccumulators(v);
          renderStatic(v, true);
          tell(v);
          return true;
        },
        dispose: function () { return release(v); }
      });
    }

    function subscribeView(id, settingsPatch, callback) {
      if (destroyed) fail('hub-destroyed');
      if (typeof id !== 'string' || id.length < 1 || id.length > MAX_ID_CHARS || isPrototypeKey(id)) fail('invalid-view-id');
      if (order.length >= MAX_VIEWS) fail('view-cap');
      if (views[id]) fail('duplicate-view-id');
      var s = viewSettings(settingsPatch, DEFAULTS, nyquist());
      var v = { id: id, settings: s, callback: callback, latest: null, reason: null, disposed: false };
      dropAccumulators(v);
      // Listening first: the listener's first call must not count the state this view adopts below.
      listenIfNeeded();
      views[id] = v;
      order.push(v);
      current = { latest: read('latest') || null, status: read('status') || null };
      renderStatic(v, true);
      tell(v);
      return handleOf(v);
    }

    function configureShared(patch) {
      if (destroyed) fail('hub-destroyed');
      if (!isPlainObject(patch)) fail('invalid-shared-patch');
      var keys = Object.keys(patch);
      for (var i = 0; i < keys.length; i++) if (SHARED_KEYS.indexOf(keys[i]) < 0) fail('unknown-shared-setting');
      var out = {};
      if (hasOwn.call(patch, 'fftSize')) {
        if (FFT_SIZES.indexOf(patch.fftSize) < 0) fail('invalid-fft-size');
        out.fftSize = patch.fftSize;
      }
      if (hasOwn.call(patch, 'window')) {
        if (WINDOWS.indexOf(patch.window) < 0) fail('invalid-window');
        out.window = patch.window;
      }
      if (hasOwn.call(patch, 'includeLfe')) {
        if (typeof patch.includeLfe !== 'boolean') fail('invalid-include-lfe');
        out.includeLfe = patch.includeLfe;
      }
      if (hasOwn.call(patch, 'downmix')) {
        out.downmix = copyDownmix(patch.downmix);
        var latest = read('latest');
        var labels = latest && latest.result && latest.result.labels;
        if (out.downmix !== null && labels && labels.length !== out.downmix[0].length) fail('invalid-downmix-channels');
      }
      return analysis.configure(out) === true;
    }

    function destroy() {
      if (destroyed) return;
      destroyed = true;
      order.slice().forEach(release);
      if (unsubscribe !== null) {
        var off = unsubscribe;
        unsubscribe = null;
        off();
      }
    }

    return Object.freeze({
      subscribeView: subscribeView,
      configureShared: configureShared,
      destroy: destroy,
      get status() {
        return Object.freeze({ destroyed: destroyed, views: order.length, subscribed: unsubscribe !== null, service: read('status') || null });
      }
    });
  }

  scope.KirvoAnalysisViews = Object.freeze({
    SOURCES: SOURCES,
    FRACTIONS: FRACTIONS,
    SHARED_KEYS: SHARED_KEYS,
    DEFAULTS: DEFAULTS,
    MAX_VIEWS: MAX_VIEWS,
    settings: viewSettings,
    create: create
  });
})(typeof globalThis !== 'undefined' ? globalThis : this);
