/*
 * KirvoAnalysisProvider: the poller that fetches analysis packets ("analysis-<n>.bin") from the
 * application's feed or the plug-in's resources and publishes the newest full window as `latest`.
 *
 * At most one fetch is in flight, at most 30 start a second, each gets 500 ms, and no body over
 * 8 MiB is held (checked on the Content-Length header, on the running stream total and on the
 * whole buffer). A decoded packet is checked again against the request and against what was
 * published before; it is published as a fresh owned copy, or `latest` is cleared with a reason
 * word (see REASONS). A failure keeps the attach and the regression anchors, so the same window is
 * not published again: publication resumes when sampleEnd advances or the generation or the
 * continuity epoch rises. `hold(now)` tells it that no new window is wanted for now (the one
 * consumer is busy with the last): the fetch in flight is dropped, none starts, and the time held
 * does not count towards freshness; the next `refresh` polls again.
 *
 * Classic script without a document; needs core/analysis-wire.js first (throws
 * "analysis-wire-missing" otherwise). Sets `KirvoAnalysisProvider` on the global object and
 * exports it through `module.exports` where that exists. Refused arguments throw an Error whose
 * message is "KirvoAnalysisProvider: " and the reason word, which is also its `code`.
 */
(function kirvoAnalysisProviderModule(scope) {
  'use strict';

  var PREFIX = 'KirvoAnalysisProvider: ';

  function fail(word) {
    var err = new Error(PREFIX + word);
    err.code = word;
    throw err;
  }

  var Wire = scope.KirvoAnalysisWire;
  if (!Wire || typeof Wire.decodeAnalysis !== 'function') fail('analysis-wire-missing');

  var VALID_FFT_SIZES = Object.freeze([2048, 4096, 8192, 16384, 32768]);
  var VALID_ROOTS = Object.freeze(['kirvo-feed://analysis/', 'juce://juce.backend/', 'https://juce.backend/']);
  var MAX_WIRE_BYTES = Wire.constants.MAX_WIRE_BYTES;
  var FETCH_TIMEOUT_MS = 500;
  var FRESHNESS_MS = 1000;
  var START_INTERVAL_MS = 1000 / 30;
  var START_TOLERANCE_MS = 0.0001;
  var MAX_CHANNELS = Wire.constants.MAX_CH;
  var MIN_PUBLISHED_RATE = 8000;
  var MAX_PUBLISHED_RATE = 384000;
  var TRANSPORTS = ['native', 'host'];
  var SAME_WINDOW = 'same-window'; // a repeat of the last published window: nothing changes

  var REASONS = Object.freeze([
    'pcm-unavailable', 'source-changed', 'cleared', 'destroyed', 'sampleEnd-stale', 'fetch-aborted',
    'fetch-error', 'http-error', 'too-large', 'invalid-wire', 'pcm-unready', 'window-shape',
    'availabilityShape', 'channel-unavailable', 'sampleRateBounds', 'sampleTruncated', 'sampleNonFinite',
    'gen-regression', 'epoch-regression', 'window-replay'
  ]); // plus "wire-" followed by a decoder reason

  function isObject(v) {
    return v !== null && typeof v === 'object' && !Array.isArray(v);
  }

  function defaultClock() {
    if (scope.performance && typeof scope.performance.now === 'function') {
      return function () { return scope.performance.now(); };
    }
    return function () { return Date.now(); };
  }

  /** The injected host service `name`, or `fallback`; a supplied non-function is refused. */
  function injected(options, name, fallback) {
    if (options[name] === undefined) return fallback;
    if (typeof options[name] !== 'function') fail('invalid-options');
    return options[name];
  }

  function inertController() {
    return { signal: undefined, abort: function () {} };
  }

  function makeController() {
    if (typeof scope.AbortController !== 'function') return inertController();
    try {
      return new scope.AbortController();
    } catch (err) {
      return inertController();
    }
  }

  /** Every byte of the chunks (views of any kind) in one buffer. */
  function joinChunks(chunks, total) {
    var bytes = function (view) { return new Uint8Array(view.buffer, view.byteOffset, view.byteLength); };
    if (chunks.length === 1) return bytes(chunks[0]);
    var out = new Uint8Array(total);
    var at = 0;
    for (var i = 0; i < chunks.length; i++) {
      out.set(bytes(chunks[i]), at);
      at += chunks[i].byteLength;
    }
    return out;
  }

  function contentLengthOver(response, limit) {
    var headers = response.headers;
    if (!headers || typeof headers.get !== 'function') return false;
    var text;
    try {
      text = headers.get('content-length');
    } catch (err) {
      return false;
    }
    if (text === null || text === undefined) return false;
    var n = Number(String(text).trim());
    return isFinite(n) && n > limit;
  }

  function allFinite(data) {
    for (var i = 0; i < data.length; i++) {
      var x = data[i];
      if (x - x !== 0) return false;
    }
    return true;
  }

  /**
   * The published record, carrying only what consumers read. The decoder's sample and
   * availability arrays are fresh and owned by the provider alone, so they are published as they
   * are rather than copied again.
   */
  function publishedRecord(sourceId, d) {
    return Object.freeze({
      ok: true,
      ready: true,
      sourceId: sourceId,
      generation: d.generation,
      continuityEpoch: d.continuityEpoch,
      channels: d.channels,
      labels: Object.freeze(Array.prototype.slice.call(d.labels)),
      sampleRate: d.sampleRate,
      sampleStart: d.sampleStart,
      sampleEnd: d.sampleEnd,
      actualFrames: d.actualFrames,
      requestedFrames: d.requestedFrames,
      availability: d.availability,
      data: d.data
    });
  }

  /** Why a decoded packet cannot be published for a request of n frames; null when it can. */
  function publicationRefusal(d, n) {
    if (!d.ready) return 'pcm-unready';
    if (d.requestedFrames !== n) return 'window-shape';
    if (d.actualFrames !== d.requestedFrames || d.actualFrames === 0) return 'window-shape';
    if (!d.availability || d.availability.length !== d.channels) return 'availabilityShape';
    for (var c = 0; c < d.channels; c++) if (d.availability[c] !== 1) return 'channel-unavailable';
    if (!(d.sampleRate >= MIN_PUBLISHED_RATE && d.sampleRate <= MAX_PUBLISHED_RATE)) return 'sampleRateBounds';
    if (!d.data || d.data.length !== d.channels * d.actualFrames) return 'sampleTruncated';
    if (!allFinite(d.data)) return 'sampleNonFinite';
    return null;
  }

  /**
   * @param {{fetch?: Function, setTimer?: Function, clearTimer?: Function, now?: Function}} [options]
   *   host services; the defaults are the page's fetch, setTimeout, clearTimeout and
   *   performance.now (else Date.now); `now` answers monotonic milliseconds
   */
  function create(options) {
    if (options === undefined || options === null) options = {};
    if (!isObject(options)) fail('invalid-options');
    var fetchFn = injected(options, 'fetch', typeof scope.fetch === 'function' ? scope.fetch.bind(scope) : null);
    var setTimer = injected(options, 'setTimer', typeof scope.setTimeout === 'function' ? scope.setTimeout.bind(scope) : null);
    var clearTimer = injected(options, 'clearTimer', typeof scope.clearTimeout === 'function' ? scope.clearTimeout.bind(scope) : function () {});
    var clock = injected(options, 'now', defaultClock());

    var transport = 'none';
    var ext = null;
    var source = null;
    var attach = null;
    var attachSerial = 0;
    var latest = null;
    var pending = null;
    var requested = 0;
    var paused = false;
    var lastEnd = -1;
    var lastEndAt = -Infinity;
    var lastGen = -1;
    var lastEpoch = -1;
    var reason = 'pcm-unavailable';
    var lastStartAt = -Infinity;
    var requestSerial = 0;
    var heldAt = null; // when the running hold began
    var destroyed = false;

    function resetAnchors() {
      lastEnd = -1;
      lastEndAt = -Infinity;
      lastGen = -1;
      lastEpoch = -1;
    }

    function clearLatest(word) {
      latest = null;
      reason = word;
    }

    function abortPending() {
      var p = pending;
      if (!p) return;
      pending = null;
      if (p.timeoutId !== null) clearTimer(p.timeoutId);
      try {
        p.controller.abort();
      } catch (err) { /* an engine's abort may throw; the token already orphans the fetch */ }
    }

    /** Frees the slot of p with a failure: latest cleared, the fetch aborted. */
    function failFetch(p, word) {
      clearLatest(word);
      if (pending === p) abortPending();
    }

    function isCurrent(p) {
      return !destroyed && pending !== null && pending.requestToken === p.requestToken;
    }

    function now() {
      var t = Number(clock());
      return isFinite(t) ? t : 0;
    }

    function decodeAndPublish(p, bytes) {
      pending = null;
      if (p.timeoutId !== null) clearTimer(p.timeoutId);
      var d = Wire.decodeAnalysis(bytes);
      if (!d || d.ok !== true) {
        clearLatest(d && typeof d.reason === 'string' && d.reason ? 'wire-' + d.reason : 'invalid-wire');
        return;
      }
      var refusal = publicationRefusal(d, p.fftSize);
      if (refusal) {
        clearLatest(refusal);
        return;
      }
      var verdict = regressionVerdict(d);
      if (verdict === SAME_WINDOW) return;
      if (verdict !== null) {
        clearLatest(verdict);
        return;
      }
      if (lastGen < 0 || d.generation > lastGen || d.continuityEpoch > lastEpoch) {
        lastEnd = -1;
        lastEndAt = -Infinity;
      }
      latest = publishedRecord(source.sourceId, d);
      lastGen = d.generation;
      lastEpoch = d.continuityEpoch;
      if (d.sampleEnd > lastEnd) {
        lastEnd = d.sampleEnd;
        lastEndAt = now();
      }
      reason = null;
      return undefined;
    }

    /** Against the last publication: a refusal word, SAME_WINDOW (no change at all), or null. */
    function regressionVerdict(d) {
      if (lastGen < 0 || d.generation > lastGen) return null;
      if (d.generation < lastGen) return 'gen-regression';
      if (d.continuityEpoch > lastEpoch) return null;
      if (d.continuityEpoch < lastEpoch) return 'epoch-regression';
      if (d.sampleEnd === lastEnd) return SAME_WINDOW;
      return d.sampleEnd < lastEnd ? 'window-replay' : null;
    }

    function readBody(p, response) {
      var body = response.body;
      if (body && typeof body.getReader === 'function') {
        var reader = body.getReader();
        var chunks = [];
        var total = 0;
        var step = function (result) {
          if (!isCurrent(p)) {
            reader.cancel().catch(function () {});
            return undefined;
          }
          if (result.done) return decodeAndPublish(p, joinChunks(chunks, total));
          var chunk = result.value;
          if (!ArrayBuffer.isView(chunk)) {
            reader.cancel().catch(function () {});
            return failFetch(p, 'fetch-error');
          }
          total += chunk.byteLength;
          if (total > MAX_WIRE_BYTES) {
            reader.cancel().catch(function () {});
            return failFetch(p, 'too-large');
          }
          chunks.push(chunk);
          return reader.read().then(step);
        };
        return reader.read().then(step);
      }
      if (typeof response.arrayBuffer !== 'function') return failFetch(p, 'fetch-error');
      return response.arrayBuffer().then(function (buffer) {
        if (!isCurrent(p)) return undefined;
        var size = buffer && typeof buffer.byteLength === 'number' ? buffer.byteLength : NaN;
        if (size > MAX_WIRE_BYTES) return failFetch(p, 'too-large');
        return decodeAndPublish(p, buffer);
      });
    }

    function onResponse(p, response) {
      if (!isCurrent(p)) return undefined;
      if (!response || typeof response !== 'object' || !response.ok) return failFetch(p, 'http-error');
      if (contentLengthOver(response, MAX_WIRE_BYTES)) return failFetch(p, 'too-large');
      return Promise.resolve().then(function () { return readBody(p, response); }).then(undefined, function () {
        if (isCurrent(p)) failFetch(p, 'fetch-error');
      });
    }

    function onRejected(p, err) {
      if (!isCurrent(p)) return;
      var aborted = (err && err.name === 'AbortError') || (p.controller.signal && p.controller.signal.aborted === true);
      failFetch(p, aborted ? 'fetch-aborted' : 'fetch-error');
    }

    function startFetch(n, t) {
      var p = { fftSize: n, requestToken: ++requestSerial, controller: makeController(), timeoutId: null, startedAt: t };
      pending = p;
      lastStartAt = t;
      if (setTimer) {
        p.timeoutId = setTimer(function onFetchTimeout() {
          if (isCurrent(p)) failFetch(p, 'fetch-aborted');
        }, FETCH_TIMEOUT_MS);
      }
      var url = ext.root + 'analysis-' + n + '.bin';
      Promise.resolve().then(function issue() {
        if (!isCurrent(p)) return undefined;
        if (!fetchFn) return failFetch(p, 'fetch-error');
        return Promise.resolve(fetchFn(url, { method: 'GET', cache: 'no-store', signal: p.controller.signal })).then(
          function (response) { return onResponse(p, response); },
          function (err) { onRejected(p, err); });
      }).then(undefined, function () {
        if (isCurrent(p)) failFetch(p, 'fetch-error');
      });
    }

    function configure(cfg) {
      if (destroyed) return false;
      if (!isObject(cfg)) fail('invalid-configure');
      if (TRANSPORTS.indexOf(cfg.transport) < 0) fail('invalid-transport');
      if (!isObject(cfg.ext) || typeof cfg.ext.root !== 'string' || cfg.ext.root === '') fail('invalid-ext');
      if (VALID_ROOTS.indexOf(cfg.ext.root) < 0) fail('invalid-root');
      var s = cfg.source;
      if (!isObject(s)) fail('invalid-source');
      if (typeof s.sourceId !== 'string' || s.sourceId === '') fail('invalid-sourceId');
      if (!Number.isInteger(s.channelCount) || s.channelCount < 1 || s.channelCount > MAX_CHANNELS) fail('invalid-channelCount');
      if (!Array.isArray(s.labels) || s.labels.length !== s.channelCount) fail('invalid-labels');

      var fingerprint = cfg.transport + '|' + cfg.ext.root + '|' + s.sourceId;
      var rate = typeof s.sampleRate === 'number' && isFinite(s.sampleRate) ? s.sampleRate : null;
      transport = cfg.transport;
      ext = Object.freeze({ root: cfg.ext.root, sampleRate: rate });
      source = Object.freeze({ sourceId: s.sourceId, channelCount: s.channelCount, labels: Object.freeze(s.labels.slice()) });
      if (attach && attach.fingerprint === fingerprint) return true;
      attach = Object.freeze({ id: ++attachSerial, transport: transport, root: ext.root, fingerprint: fingerprint });
      abortPending();
      resetAnchors();
      clearLatest('source-changed');
      lastStartAt = -Infinity;
      return true;
    }

    function request(n) {
      if (destroyed) return;
      if (VALID_FFT_SIZES.indexOf(n) < 0) fail('invalid-fft-size');
      if (!attach) {
        requested = 0;
        return;
      }
      if (pending && pending.fftSize !== n) abortPending();
      requested = n;
      paused = false;
    }

    function timeOf(nowMs) {
      return typeof nowMs === 'number' && isFinite(nowMs) && nowMs >= 0 ? nowMs : 0;
    }

    function refresh(nowMs) {
      if (destroyed) return latest;
      var t = timeOf(nowMs);
      if (heldAt !== null) {
        // Nothing was asked for while held, so the held time says nothing about the feed.
        if (lastEnd >= 0 && t > heldAt) lastEndAt += t - heldAt;
        heldAt = null;
      }
      if (!attach || requested === 0 || paused) return latest;
      if (lastEnd >= 0 && t - lastEndAt > FRESHNESS_MS && reason !== 'sampleEnd-stale') clearLatest('sampleEnd-stale');
      if (VALID_FFT_SIZES.indexOf(requested) >= 0 && !pending && t - lastStartAt >= START_INTERVAL_MS - START_TOLERANCE_MS) {
        startFetch(requested, t);
      }
      return latest;
    }

    /** No window is wanted until the next refresh: the fetch in flight is dropped; latest stays. */
    function hold(nowMs) {
      if (destroyed) return;
      abortPending();
      if (heldAt === null) heldAt = timeOf(nowMs);
    }

    function pause() {
      if (destroyed) return;
      paused = true;
      requested = 0;
      abortPending();
    }

    /** Back to no attach: nothing polled, anchors reset, latest cleared with `word`. */
    function detach(word) {
      abortPending();
      transport = 'none';
      ext = null;
      source = null;
      attach = null;
      requested = 0;
      paused = false;
      resetAnchors();
      clearLatest(word);
      lastStartAt = -Infinity;
    }

    function clear(why) {
      if (destroyed) return;
      detach(typeof why === 'string' && why !== '' ? why : 'cleared');
    }

    function destroy() {
      if (destroyed) return;
      detach('destroyed');
      destroyed = true;
    }

    return Object.freeze({
      configure: configure,
      request: request,
      refresh: refresh,
      hold: hold,
      pause: pause,
      clear: clear,
      destroy: destroy,
      get latest() { return latest; },
      get reason() { return reason; },
      get transport() { return transport; },
      get attach() { return attach; },
      get lastEnd() { return lastEnd; },
      get lastEndAt() { return lastEndAt; },
      get requested() { return requested; },
      get pendingFftSize() { return pending ? pending.fftSize : 0; },
      get destroyed() { return destroyed; }
    });
  }

  var api = Object.freeze({
    create: create,
    VALID_FFT_SIZES: VALID_FFT_SIZES,
    VALID_ROOTS: VALID_ROOTS,
    MAX_WIRE_BYTES: MAX_WIRE_BYTES,
    FETCH_TIMEOUT_MS: FETCH_TIMEOUT_MS,
    FRESHNESS_MS: FRESHNESS_MS,
    START_INTERVAL_MS: START_INTERVAL_MS,
    REASONS: REASONS
  });
  scope.KirvoAnalysisProvider = api;
  if (typeof module === 'object' && module && module.exports) module.exports = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);
