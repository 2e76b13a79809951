/*
 * KirvoAnalysisService: the shared spectral analysis of the page. `AnalysisService` runs one
 * analysis job at a time in a Worker, at most one dispatch per 1000/30 ms and only while it has
 * listeners; it keeps the newest accepted packet as its single pending job, checks every worker
 * reply against the job in flight (job id, version, configuration key, source key) and keeps the
 * programme MAX/AVG history per channel and per source. A packet is validated once per object and
 * copied only when it is dispatched, so packets replaced while the Worker is busy cost nothing
 * more. With the option `warm`, the Worker is made as soon as the service runs and is sent one
 * "warm" message, so its code is compiled before the first window arrives; jobs wait for its
 * "warmed" answer (at most the job time-out), so a job's time-out counts the job alone and not the
 * Worker's start.
 *
 * `settings(patch, previous)` validates a settings patch whole and returns a frozen record or
 * throws; `rawSettings(s)` drops the display-only keys (their change never invalidates results);
 * `validatePacket(packet, settings)` returns the packet's source key or throws. The same
 * validators run again inside the worker.
 *
 * Classic script without a document; the worker receives it as `KirvoAnalysisServiceSource`.
 * Refused arguments throw an Error whose message is "KirvoAnalysisService: " and the reason word,
 * which is also its `code`.
 */
(function kirvoAnalysisServiceModule(scope) {
  'use strict';

  var PREFIX = 'KirvoAnalysisService: ';
  var FFT_SIZES = Object.freeze([2048, 4096, 8192, 16384, 32768]);
  var WINDOWS = Object.freeze(['hann', 'hamming', 'blackman', 'blackman-harris']);
  var FRACTIONS = Object.freeze([1, 2, 3, 6, 12, 24]);
  var SOURCES = Object.freeze(['fullMix', 'mid', 'left', 'right', 'center', 'side', 'downmix', 'maxLR']);
  var WEIGHTINGS = Object.freeze(['Z', 'A', 'C']);
  var DISPLAY_KEYS = Object.freeze(['weighting', 'tiltDbPerOct', 'normalize']);
  var KEYS = Object.freeze(['fftSize', 'window', 'fraction', 'lattice', 'lo', 'hi', 'sources', 'includeLfe', 'downmix', 'weighting', 'tiltDbPerOct', 'normalize']);
  var MAX_HZ = 192000;
  var MAX_DOWNMIX_COEF = 16;
  var MAX_CHANNELS = 32;
  var MIN_RATE = 8000;
  var MAX_RATE = 384000;
  var MAX_LABEL_UNITS = 32;
  var MAX_LABEL_BYTES = 64;
  var MAX_SOURCE_ID_UNITS = 128;
  var MAX_SOURCE_ID_BYTES = 256;
  var MAX_BANDS = 512;
  var DISPATCH_SPACING_MS = 1000 / 30;
  var BLOB_RETRY_MS = 1000;
  var RESERVED_LABELS = Object.freeze(['__proto__', 'constructor', 'prototype', 'toString', 'hasOwnProperty', '__defineGetter__', '__defineSetter__']);
  var DEFAULTS = Object.freeze({
    fftSize: 8192, window: 'hann', fraction: 3, lattice: 'natural', lo: 20, hi: 20000, sources: Object.freeze(['fullMix']),
    includeLfe: false, downmix: null, weighting: 'Z', tiltDbPerOct: 0, normalize: false
  });

  var typedArrayTag = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(Uint8Array.prototype), Symbol.toStringTag).get;
  var objectTag = Object.prototype.toString;
  var hasOwn = Object.prototype.hasOwnProperty;

  function fail(word) {
    var err = new Error(PREFIX + word);
    err.code = word;
    throw err;
  }

  function tagOf(x) {
    return ArrayBuffer.isView(x) ? typedArrayTag.call(x) : undefined;
  }

  function isCount(n) {
    return Number.isSafeInteger(n) && n >= 0;
  }

  function isFiniteNumber(x) {
    return typeof x === 'number' && isFinite(x);
  }

  function isPlainObject(x) {
    if (x === null || typeof x !== 'object' || Array.isArray(x)) return false;
    var proto = Object.getPrototypeOf(x);
    return proto === null || Object.getPrototypeOf(proto) === null;
  }

  // ---- Settings ------------------------------------------------------------------------------

  function copySources(list) {
    if (!Array.isArray(list) || list.length < 1 || list.length > SOURCES.length) fail('invalid-sources');
    var seen = Object.create(null);
    for (var i = 0; i < list.length; i++) {
      if (SOURCES.indexOf(list[i]) < 0 || seen[list[i]]) fail('invalid-sources');
      seen[list[i]] = true;
    }
    return Object.freeze(list.slice());
  }

  function copyDownmix(m) {
    if (m === null) return null;
    if (!Array.isArray(m) || m.length !== 2) fail('invalid-downmix');
    var width = m[0] && m[0].length;
    if (!Number.isInteger(width) || width < 1 || width > MAX_CHANNELS) fail('invalid-downmix');
    var rows = [];
    for (var r = 0; r < 2; r++) {
      var row = m[r];
      if (!row || (!Array.isArray(row) && tagOf(row) !== 'Float64Array' && tagOf(row) !== 'Float32Array') || row.length !== width) fail('invalid-downmix');
      var out = [];
      for (var c = 0; c < width; c++) {
        var x = row[c];
        if (!isFiniteNumber(x) || Math.abs(x) > MAX_DOWNMIX_COEF) fail('invalid-downmix');
        out.push(x);
      }
      rows.push(Object.freeze(out));
    }
    return Object.freeze(rows);
  }

  /** Checks one merged value; returns its stored form. */
  function checkValue(key, v) {
    var ok;
    switch (key) {
      case 'fftSize': ok = FFT_SIZES.indexOf(v) >= 0; break;
      case 'window': ok = WINDOWS.indexOf(v) >= 0; break;
      case 'fraction': ok = FRACTIONS.indexOf(v) >= 0; break;
      case 'lattice': ok = v === 'natural' || v === 'half'; break;
      case 'lo': ok = isFiniteNumber(v) && v >= 1; break;
      case 'hi': ok = isFiniteNumber(v) && v <= MAX_HZ; break;
      case 'sources': return copySources(v);
      case 'downmix': return copyDownmix(v);
      case 'includeLfe': case 'normalize': ok = typeof v === 'boolean'; break;
      case 'weighting': ok = WEIGHTINGS.indexOf(v) >= 0; break;
      default: ok = isFiniteNumber(v) && Math.abs(v) <= 24; break; // tiltDbPerOct
    }
    if (!ok) fail('invalid-settings');
    return v;
  }

  /**
   * Validates `patch` whole against `previous` (the defaults when absent) and returns the merged,
   * frozen settings. Throws "unknown-setting", "invalid-settings", "invalid-sources" or
   * "invalid-downmix"; nothing is changed on a throw.
   */
  function settings(patch, previous) {
    var base = previous === undefined || previous === null ? DEFAULTS : previous;
    var p = patch === undefined || patch === null ? {} : patch;
    if (!isPlainObject(p)) fail('invalid-settings');
    var given = Object.keys(p);
    for (var i = 0; i < given.length; i++) if (KEYS.indexOf(given[i]) < 0) fail('unknown-setting');
    var out = {};
    for (var k = 0; k < KEYS.length; k++) {
      var key = KEYS[k];
      out[key] = checkValue(key, hasOwn.call(p, key) ? p[key] : base[key]);
    }
    if (hasOwn.call(p, 'fraction') && !hasOwn.call(p, 'lattice')) out.lattice = out.fraction % 2 === 0 ? 'half' : 'natural';
    if (out.lattice === 'half' && out.fraction % 2 !== 0) fail('invalid-settings');
    if (!(out.lo < out.hi)) fail('invalid-settings');
    return Object.freeze(out);
  }

  /** The settings without the display-only keys; their JSON text is the configuration key. */
  function rawSettings(s) {
    var out = {};
    for (var i = 0; i < KEYS.length; i++) if (DISPLAY_KEYS.indexOf(KEYS[i]) < 0) out[KEYS[i]] = s[KEYS[i]];
    return Object.freeze(out);
  }

  // ---- Packets -------------------------------------------------------------------------------

  function utf8Bytes(text) {
    var n = 0;
    for (var i = 0; i < text.length; i++) {
      var cp = text.codePointAt(i);
      if (cp < 0x80) n += 1;
      else if (cp < 0x800) n += 2;
      else if (cp < 0x10000) n += 3;
      else {
        n += 4;
        i += 1;
      }
    }
    return n;
  }

  function plainBufferOf(view, tag, length) {
    return tagOf(view) === tag && objectTag.call(view.buffer) === '[object ArrayBuffer]' && view.length === length;
  }

  /** The packet's source key, or a throw with the reason word. */
  function validatePacket(p, s) {
    if (p === null || typeof p !== 'object' || p.ok !== true || p.ready !== true) fail('pcm-unready');
    var n = s.fftSize;
    var channels = p.channels;
    if (!Number.isInteger(channels) || channels < 1 || channels > MAX_CHANNELS) fail('invalid-pcm');
    if (p.actualFrames !== n || p.requestedFrames !== n) fail('invalid-pcm');
    if (!isFiniteNumber(p.sampleRate) || p.sampleRate < MIN_RATE || p.sampleRate > MAX_RATE) fail('invalid-pcm');
    if (!isCount(p.sampleStart) || !isCount(p.sampleEnd) || p.sampleEnd - p.sampleStart !== n) fail('invalid-pcm');
    if (!isCount(p.generation) || !isCount(p.continuityEpoch)) fail('invalid-pcm');
    var id = p.sourceId;
    if (typeof id !== 'string' || id.length < 1 || id.length > MAX_SOURCE_ID_UNITS || utf8Bytes(id) > MAX_SOURCE_ID_BYTES) fail('invalid-pcm');
    if (!Array.isArray(p.labels) || p.labels.length !== channels) fail('invalid-pcm');
    if (!plainBufferOf(p.availability, 'Uint8Array', channels) || !plainBufferOf(p.data, 'Float32Array', channels * n)) fail('invalid-pcm');
    if (s.downmix !== null && s.downmix[0].length !== channels) fail('invalid-pcm');
    var seen = Object.create(null);
    for (var c = 0; c < channels; c++) {
      if (p.availability[c] !== 1) fail('channel-unavailable');
      var l = p.labels[c];
      if (typeof l !== 'string' || l.length < 1 || l.length > MAX_LABEL_UNITS || utf8Bytes(l) > MAX_LABEL_BYTES || RESERVED_LABELS.indexOf(l) >= 0) fail('invalid-labels');
      var up = l.toUpperCase();
      if (seen[up]) fail('invalid-labels');
      seen[up] = true;
    }
    var data = p.data;
    for (var i = 0; i < data.length; i++) {
      var x = data[i];
      if (x - x !== 0) fail('nonfinite-pcm');
    }
    return JSON.stringify([id, p.generation, p.continuityEpoch, p.sampleRate, p.labels.slice()]);
  }

  function ownedPacket(p) {
    return {
      ok: true, ready: true, sourceId: p.sourceId, generation: p.generation, continuityEpoch: p.continuityEpoch,
      channels: p.channels, labels: p.labels.slice(), sampleRate: p.sampleRate, sampleStart: p.sampleStart,
      sampleEnd: p.sampleEnd, actualFrames: p.actualFrames, requestedFrames: p.requestedFrames,
      availability: new Uint8Array(p.availability), data: new Float32Array(p.data)
    };
  }

  // ---- Worker result check -------------------------------------------------------------------

  function isF64(x, length) {
    return tagOf(x) === 'Float64Array' && x.length === length;
  }

  function sameLabels(a, b) {
    if (!Array.isArray(a) || a.length !== b.length) return false;
    for (var i = 0; i < b.length; i++) if (a[i] !== b[i]) return false;
    return true;
  }

  /** Projections must come back exactly for the modes and plans the job froze when dispatched. */
  function projectionsAccepted(m, job, s) {
    var expected = job.modes === null ? [] : job.modes.filter(function (x) { return x !== 'all'; });
    if (expected.length === 0) return m.projections === undefined || m.projections === null || (isPlainObject(m.projections) && Object.keys(m.projections).length === 0);
    var P = scope.KirvoChannelProjection;
    return !!P && P.acceptProjections(m.projections, job, s, { freq: m.result.freq, bandCount: m.bands.length }) === true;
  }

  function resultAccepted(m, job, s) {
    var r = m.result;
    if (r === null || typeof r !== 'object' || r.fftSize !== s.fftSize || r.sampleRate !== job.sampleRate) return false;
    var bins = s.fftSize / 2 + 1;
    if (!isF64(r.freq, bins) || !sameLabels(r.labels, job.labels)) return false;
    if (!Array.isArray(r.channelPowers) || r.channelPowers.length !== job.channels) return false;
    for (var c = 0; c < job.channels; c++) if (!isF64(r.channelPowers[c], bins)) return false;
    if (!Array.isArray(m.bands) || m.bands.length > MAX_BANDS) return false;
    var count = m.bands.length;
    if (!Array.isArray(m.channelBands) || m.channelBands.length !== job.channels) return false;
    for (var b = 0; b < job.channels; b++) if (!isF64(m.channelBands[b], count)) return false;
    if (m.coherentBands !== undefined && m.coherentBands !== null && !isF64(m.coherentBands, count)) return false;
    var sb = m.sourceBands;
    if (sb === null || typeof sb !== 'object' || Object.keys(sb).length !== s.sources.length) return false;
    for (var i = 0; i < s.sources.length; i++) {
      var v = sb[s.sources[i]];
      if (v !== null && !isF64(v, count)) return false;
    }
    return projectionsAccepted(m, job, s);
  }

  // ---- Workers -------------------------------------------------------------------------------

  /**
   * The page's worker factory: "file" loads `fileUrl`, "blob" one script built from the module
   * source texts (spectral core, this service, the channel projection and the worker entry).
   */
  function createWorker(route, fileUrl) {
    if (typeof scope.Worker !== 'function') fail('worker-unavailable');
    if (route === 'file') return new scope.Worker(fileUrl || 'core/analysis-worker.js');
    var texts = [scope.KirvoSpectrumSource, scope.KirvoAnalysisServiceSource, scope.KirvoChannelProjectionSource, scope.KirvoAnalysisWorkerSource];
    for (var i = 0; i < texts.length; i++) if (typeof texts[i] !== 'string') fail('worker-bundle-unavailable');
    var url = scope.URL.createObjectURL(new scope.Blob([texts.join('\n')], { type: 'text/javascript' }));
    try {
      return { worker: new scope.Worker(url), dispose: function () { scope.URL.revokeObjectURL(url); } };
    } catch (err) {
      scope.URL.revokeObjectURL(url);
      throw err;
    }
  }

  function defaultNow() {
    return scope.performance && typeof scope.performance.now === 'function' ? scope.performance.now() : Date.now();
  }

  // ---- The service ---------------------------------------------------------------------------

  function AnalysisService(options) {
    var o = options || {};
    var timeoutMs = o.timeoutMs === undefined ? 2000 : o.timeoutMs;
    if (!isFiniteNumber(timeoutMs) || timeoutMs < 100 || timeoutMs > 10000) fail('invalid-timeout');
    var makeWorker = typeof o.createWorker === 'function' ? o.createWorker : createWorker;
    var now = typeof o.now === 'function' ? o.now : defaultNow;
    var setTimer = typeof o.setTimer === 'function' ? o.setTimer : function (fn, ms) { return scope.setTimeout(fn, ms); };
    var clearTimer = typeof o.clearTimer === 'function' ? o.clearTimer : function (h) { scope.clearTimeout(h); };
    var warm = o.warm === true;

    var st = {
      listeners: [], running: false, state: 'idle', reason: 'no-subscribers', version: 0, serial: 0, job: null,
      pending: null, latest: null, histories: Object.create(null), sourceKey: null, seenSource: null, lastEnd: -1,
      historyEnd: -1, lastDispatch: -Infinity, route: 'file', retryAt: -Infinity, configValid: true, projectionModes: null,
      checked: null // { packet, settings, key } of the last packet object that passed validation
    };
    var current = DEFAULTS;
    var configKey = JSON.stringify(rawSettings(current));
    var destroyed = false;
    var notifying = false;
    var worker = null; // { worker, dispose }
    var deadline = null;
    var warming = null; // the timer of the warm-up being waited for

    function status() {
      return Object.freeze({
        state: st.state, reason: st.reason, busy: st.job !== null, pending: st.pending !== null,
        subscribers: st.listeners.length, running: st.running, destroyed: destroyed
      });
    }

    function notify() {
      if (notifying) return; // later listeners of the running pass read the new state
      notifying = true;
      try {
        var list = st.listeners.slice();
        for (var i = 0; i < list.length; i++) {
          if (list[i].removed) continue;
          try {
            list[i].fn(st.latest, status());
          } catch (err) {
            // A listener's failure stays with the listener.
          }
        }
      } finally {
        notifying = false;
      }
    }

    function clear(reason, state, force) {
      if (destroyed && !force) return;
      st.version += 1;
      st.latest = null;
      st.pending = null;
      st.checked = null;
      st.histories = Object.create(null);
      st.sourceKey = null;
      st.lastEnd = -1;
      st.historyEnd = -1;
      st.state = state || 'unavailable';
      st.reason = reason;
      notify();
    }

    function cancelDeadline() {
      if (deadline !== null) clearTimer(deadline);
      deadline = null;
    }

    function endWarming() {
      if (warming === null) return;
      clearTimer(warming);
      warming = null;
    }

    function releaseWorker() {
      endWarming();
      cancelDeadline();
      st.job = null;
      var w = worker;
      worker = null;
      if (w === null) return;
      try {
        w.worker.onmessage = null;
        w.worker.onerror = null;
        w.worker.terminate();
      } catch (err) {
        // Already gone.
      }
      if (typeof w.dispose === 'function') w.dispose();
    }

    function failWith(reason) {
      var failedRoute = st.route;
      releaseWorker();
      st.route = 'blob';
      st.retryAt = failedRoute === 'file' ? now() : now() + BLOB_RETRY_MS;
      clear(reason);
    }

    /** A new Worker on the current route as { worker, dispose }, or null when none can be made. */
    function makeRouteWorker() {
      var made;
      try {
        made = makeWorker(st.route);
      } catch (err) {
        return null;
      }
      var w = made && made.worker ? { worker: made.worker, dispose: made.dispose } : { worker: made, dispose: null };
      if (!w.worker || typeof w.worker.postMessage !== 'function') {
        try {
          if (w.worker && typeof w.worker.terminate === 'function') w.worker.terminate();
        } catch (err) {
          // Not a Worker after all.
        }
        if (typeof w.dispose === 'function') w.dispose();
        return null;
      }
      return w;
    }

    function ensureWorker() {
      if (worker !== null) return true;
      var w = makeRouteWorker();
      if (w === null) {
        failWith('worker-unavailable');
        return false;
      }
      adopt(w);
      return true;
    }

    function adopt(w) {
      worker = w;
      w.worker.onmessage = function (e) {
        if (worker !== w) return;
        var m = e && e.data;
        if (m !== null && typeof m === 'object' && m.type === 'warmed') {
          if (warming === null) return;
          endWarming();
          dispatch(now());
        } else {
          receive(m, now());
        }
      };
      w.worker.onerror = function () {
        if (worker === w) failWith('worker-error');
      };
    }

    /**
     * With `warm`: a Worker made ahead of the first window and sent one "warm" message with the
     * current settings; dispatch waits for its "warmed" answer or the time-out. A Worker that
     * cannot be made is left for the first dispatch to report.
     */
    function warmWorker() {
      if (!warm || worker !== null || destroyed || !st.configValid || now() < st.retryAt) return false;
      var w = makeRouteWorker();
      if (w === null) return false;
      adopt(w);
      try {
        w.worker.postMessage({ type: 'warm', settings: rawSettings(current) });
      } catch (err) {
        return false; // the first job finds out
      }
      // A warm-up that does not answer in time delays nothing further; a Worker that is really stuck
      // fails its first job.
      var timer = setTimer(function () {
        if (warming !== timer) return;
        warming = null;
        dispatch(now());
      }, timeoutMs);
      warming = timer;
      return true;
    }

    function plansFor(labels) {
      var P = scope.KirvoChannelProjection;
      if (st.projectionModes === null || !P) return { modes: null, plans: null };
      var pairs = scope.KirvoPairs;
      var plans = P.plansFor(labels, st.projectionModes, pairs ? pairs.makeDownmixMatrix : undefined, current.sources.indexOf('downmix') >= 0);
      return { modes: st.projectionModes, plans: plans };
    }

    function dispatch(t) {
      if (!st.running || destroyed || st.job !== null || st.pending === null || warming !== null) return;
      if (t - st.lastDispatch < DISPATCH_SPACING_MS || t < st.retryAt) return;
      if (worker === null && warmWorker()) return; // a replacement is warmed before its first job too
      if (!ensureWorker()) return;
      var pend = st.pending;
      // The packet is the caller's until here; the Worker gets a copy whose buffers move to it.
      var p = ownedPacket(pend.packet);
      var aux = plansFor(p.labels);
      var job = {
        id: ++st.serial, startedAt: t, sampleStart: p.sampleStart, sampleEnd: p.sampleEnd, channels: p.channels,
        labels: p.labels.slice(), sampleRate: p.sampleRate, generation: p.generation, sourceId: p.sourceId,
        epoch: p.continuityEpoch, version: pend.version, sourceKey: pend.sourceKey, configKey: pend.configKey,
        modes: aux.modes, plans: aux.plans
      };
      st.pending = null;
      st.job = job;
      st.lastDispatch = t;
      st.state = 'working';
      st.reason = null;
      deadline = setTimer(function () {
        deadline = null;
        if (st.job === job) failWith('worker-timeout');
      }, timeoutMs);
      var message = {
        type: 'analyse', jobId: job.id, version: job.version, configKey: job.configKey, sourceKey: job.sourceKey,
        settings: rawSettings(current), packet: p, plans: aux.plans
      };
      try {
        worker.worker.postMessage(message, [p.data.buffer, p.availability.buffer]);
      } catch (err) {
        failWith('worker-post-failed');
      }
    }

    function historyOf(key) {
      var h = st.histories[key];
      if (!h) {
        h = new scope.KirvoSpectrum.SpectrumHistory({ fraction: current.fraction, lattice: current.lattice, lo: current.lo, hi: current.hi });
        st.histories[key] = h;
      }
      return h;
    }

    function integrate(job, m) {
      var spectrum = scope.KirvoSpectrum;
      if (!spectrum) return { channels: [], sources: Object.create(null) };
      var frames = st.historyEnd < 0 ? current.fftSize : Math.min(current.fftSize, job.sampleEnd - st.historyEnd);
      var base = {
        seq: job.sampleEnd, durationSec: frames / job.sampleRate, sourceId: job.sourceId, generation: job.generation,
        fraction: current.fraction, lattice: current.lattice, lo: current.lo, hi: current.hi, fftSize: current.fftSize,
        window: current.window, sampleRate: job.sampleRate
      };
      function entry(key, power) {
        var h = historyOf(key);
        var frame = Object.assign({}, base, { sourceIdentity: job.sourceKey + ':' + key, powerPerBand: power });
        h.integrate(frame);
        var s = h.state();
        return Object.freeze({ maxDb: h.peakDb(), avgPower: h.avgPower(), frames: s.frameCount, durationSec: s.weightedDuration });
      }
      var channels = [];
      for (var c = 0; c < job.channels; c++) channels.push(entry('channel:' + c, m.channelBands[c]));
      var sources = Object.create(null);
      current.sources.forEach(function (key) {
        if (m.sourceBands[key] !== null) sources[key] = entry('source:' + key, m.sourceBands[key]);
      });
      return Object.freeze({ channels: Object.freeze(channels), sources: Object.freeze(sources) });
    }

    function receive(m, t) {
      var job = st.job;
      if (job === null || m === null || typeof m !== 'object') return;
      if (m.jobId !== job.id || m.version !== job.version || m.configKey !== job.configKey || m.sourceKey !== job.sourceKey) return;
      st.job = null;
      cancelDeadline();
      var at = isFiniteNumber(t) ? t : now();
      if (st.version !== job.version || st.sourceKey !== job.sourceKey || configKey !== job.configKey || !st.running) {
        dispatch(at);
        return;
      }
      if (at - job.startedAt > timeoutMs) return failWith('worker-timeout');
      if (m.type !== 'analysisResult') return failWith('worker-analysis-error');
      var history;
      try {
        if (!resultAccepted(m, job, current)) return failWith('invalid-worker-result');
        history = integrate(job, m);
      } catch (err) {
        return failWith('invalid-worker-result');
      }
      st.historyEnd = job.sampleEnd;
      st.latest = Object.freeze(Object.assign({}, m, {
        projections: m.projections || Object.create(null), sampleStart: job.sampleStart, sampleEnd: job.sampleEnd,
        continuityEpoch: job.epoch, history: history
      }));
      st.state = 'ready';
      st.reason = null;
      notify();
      dispatch(at);
    }

    function unavailable(reason) {
      if (destroyed) return;
      var why = reason === undefined ? 'pcm-unavailable' : reason;
      if (st.state === 'unavailable' && st.reason === why && st.latest === null && st.pending === null && st.sourceKey === null) return;
      clear(why);
    }

    function tick(packet, t) {
      if (!st.running || destroyed || !st.configValid || !isFiniteNumber(t) || t < 0) return st.latest;
      if (st.job !== null && t - st.job.startedAt >= timeoutMs) failWith('worker-timeout');
      var key;
      var checked = st.checked;
      if (checked !== null && checked.packet === packet && checked.settings === current) {
        key = checked.key;
      } else {
        st.checked = null;
        try {
          key = validatePacket(packet, current);
        } catch (err) {
          unavailable(err.code || 'invalid-pcm');
          return null;
        }
        st.checked = { packet: packet, settings: current, key: key };
      }
      var seen = st.seenSource;
      if (seen !== null && seen.id === packet.sourceId &&
          (packet.generation < seen.generation || (packet.generation === seen.generation && packet.continuityEpoch < seen.epoch))) {
        return st.latest;
      }
      st.seenSource = { id: packet.sourceId, generation: packet.generation, epoch: packet.continuityEpoch };
      if (key !== st.sourceKey) {
        if (st.sourceKey !== null) {
          var before = { version: st.version + 1, configKey: configKey, running: st.running };
          clear('source-changed');
          if (st.version !== before.version || configKey !== before.configKey || st.running !== before.running || destroyed) return st.latest;
        }
        st.sourceKey = key;
      }
      if (packet.sampleEnd > st.lastEnd) {
        st.lastEnd = packet.sampleEnd;
        st.pending = { packet: packet, version: st.version, sourceKey: key, configKey: configKey };
      }
      dispatch(t);
      return st.latest;
    }

    function configure(patch) {
      if (destroyed) return false;
      var next;
      try {
        next = settings(patch, current);
      } catch (err) {
        st.configValid = false;
        clear(err.code || 'invalid-settings');
        return false;
      }
      current = next;
      var key = JSON.stringify(rawSettings(next));
      var wasValid = st.configValid;
      st.configValid = true;
      if (key !== configKey || !wasValid) {
        configKey = key;
        clear('configuration-changed');
      } else {
        notify();
      }
      return true;
    }

    function requestProjections(modes) {
      var P = scope.KirvoChannelProjection;
      if (destroyed || !P || typeof P.canonicalModes !== 'function') return false;
      var canonical = P.canonicalModes(modes);
      if (canonical === null) return false;
      st.projectionModes = canonical;
      return true;
    }

    function stop() {
      if (destroyed || (!st.running && st.state === 'idle')) return;
      st.running = false;
      releaseWorker();
      clear('stopped', 'idle');
    }

    function destroy() {
      if (destroyed) return;
      destroyed = true;
      st.running = false;
      releaseWorker();
      clear('destroyed', 'destroyed', true);
      st.listeners.forEach(function (l) { l.removed = true; });
      st.listeners = [];
    }

    function listen(fn) {
      if (destroyed || typeof fn !== 'function') fail('invalid-listener');
      var entry = { fn: fn, removed: false };
      st.listeners.push(entry);
      st.running = true;
      warmWorker();
      try {
        fn(st.latest, status());
      } catch (err) {
        // As in notify.
      }
      return function unsubscribe() {
        if (entry.removed) return;
        entry.removed = true;
        var at = st.listeners.indexOf(entry);
        if (at >= 0) st.listeners.splice(at, 1);
        if (st.listeners.length === 0) stop();
      };
    }

    return Object.freeze({
      configure: configure,
      requestProjections: requestProjections,
      listen: listen,
      tick: tick,
      receive: receive,
      unavailable: unavailable,
      reset: function () { clear('reset'); },
      stop: stop,
      destroy: destroy,
      get settings() { return current; },
      get projectionModes() { return st.projectionModes; },
      get status() { return status(); },
      get latest() { return st.latest; },
      get state() { return st.state; },
      get reason() { return st.reason; },
      get version() { return st.version; },
      get serial() { return st.serial; },
      get job() { return st.job; },
      get pending() { return st.pending; },
      get running() { return st.running; },
      get route() { return st.route; },
      get retryAt() { return st.retryAt; },
      get lastEnd() { return st.lastEnd; },
      get historyEnd() { return st.historyEnd; },
      get sourceKey() { return st.sourceKey; },
      get configKey() { return configKey; },
      get configValid() { return st.configValid; },
      get destroyed() { return destroyed; }
    });
  }

  AnalysisService.settings = settings;
  AnalysisService.rawSettings = rawSettings;
  AnalysisService.validatePacket = validatePacket;

  var api = Object.freeze({
    DEFAULTS: DEFAULTS,
    SOURCES: SOURCES,
    MAX_BANDS: MAX_BANDS,
    DISPATCH_SPACING_MS: DISPATCH_SPACING_MS,
    AnalysisService: AnalysisService,
    settings: settings,
    rawSettings: rawSettings,
    validatePacket: validatePacket,
    createWorker: createWorker
  });
  scope.KirvoAnalysisService = api;
  scope.KirvoAnalysisServiceSource = '(' + kirvoAnalysisServiceModule.toString() + ')(globalThis);';
})(typeof globalThis !== 'undefined' ? globalThis : this);
