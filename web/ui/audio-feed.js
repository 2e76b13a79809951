/*
 * The legacy PCM feed of the external engines and the analysers that stand in for the Web Audio
 * ones while an external engine measures. Kept for older analysers: the analysis pipeline reads
 * analysis packets through its own provider, never this feed.
 *
 * The feed fetches "<root>audio-<n>.bin" (n the FFT size), one request at a time and at most once
 * per 30 ms; a body is float32 [n mono][2048 left][2048 right] and is taken only when it holds at
 * least n + 4096 values and no clear happened while it was in flight.
 *
 * `KM.audio.legacyFeed` = {create(options), analyser(feed, which, context)}; `attachExternal()`
 * and `detachExternal()` swap `KM.audio.spectrum` and `KM.audio.stereo` between the Web Audio
 * analysers and the substitutes. Needs ui/audio.js first and core/frequency.js for the FFT.
 */
(function kmAudioFeedModule(scope) {
  'use strict';

  var KM = scope.KM;
  var audio = KM.audio;
  var hub = audio.hub;
  var STEREO_WINDOW = 2048;
  var MIN_INTERVAL_MS = 30;

  /** @param {{root: string, fetch?: Function}} options */
  function create(options) {
    var root = options.root;
    var fetchFn = typeof options.fetch === 'function' ? options.fetch : function (u) { return scope.fetch(u); };
    var windows = { mono: new Float32Array(0), left: new Float32Array(STEREO_WINDOW), right: new Float32Array(STEREO_WINDOW) };
    var filled = { mono: 0, left: 0, right: 0 };
    var inFlight = false;
    var lastStart = -Infinity;
    var clears = 0;
    var version = 0;

    function take(buffer, n, clearsAtStart) {
      if (clearsAtStart !== clears || !buffer) return false;
      var count = Math.floor(buffer.byteLength / 4);
      if (count < n + 2 * STEREO_WINDOW) return false;
      var f = new Float32Array(buffer, 0, count);
      if (windows.mono.length !== n) windows.mono = new Float32Array(n);
      windows.mono.set(f.subarray(0, n));
      windows.left.set(f.subarray(n, n + STEREO_WINDOW));
      windows.right.set(f.subarray(n + STEREO_WINDOW, n + 2 * STEREO_WINDOW));
      filled.mono = n;
      filled.left = STEREO_WINDOW;
      filled.right = STEREO_WINDOW;
      version += 1;
      return true;
    }

    /** Starts a fetch when none is in flight and 30 ms passed since the last start. */
    function refresh(now, n) {
      if (inFlight || !(now - lastStart >= MIN_INTERVAL_MS) || !Number.isInteger(n) || n < 1) return false;
      inFlight = true;
      lastStart = now;
      var clearsAtStart = clears;
      var done = function () { inFlight = false; };
      try {
        Promise.resolve(fetchFn(root + 'audio-' + n + '.bin')).then(function (r) {
          return r && r.ok ? r.arrayBuffer() : null;
        }).then(function (buffer) {
          done();
          take(buffer, n, clearsAtStart);
        }, done);
      } catch (err) {
        done();
      }
      return true;
    }

    function clear() {
      clears += 1;
      filled.mono = filled.left = filled.right = 0;
      windows.mono.fill(0);
      windows.left.fill(0);
      windows.right.fill(0);
      version += 1;
    }

    return Object.freeze({
      refresh: refresh,
      clear: clear,
      /** The newest samples of "mono", "left" or "right" (a view; empty when nothing arrived). */
      window: function (which) { return windows[which].subarray(windows[which].length - filled[which]); },
      get version() { return version; },
      get inFlight() { return inFlight; },
      get root() { return root; }
    });
  }

  // ---- substitute analysers -------------------------------------------------------------------

  var plans = Object.create(null);

  /** Blackman window and work arrays, built once per size. */
  function planFor(n) {
    var p = plans[n];
    if (p) return p;
    var w = new Float64Array(n);
    for (var i = 0; i < n; i++) w[i] = 0.42 - 0.5 * Math.cos(2 * Math.PI * i / n) + 0.08 * Math.cos(4 * Math.PI * i / n);
    p = plans[n] = { window: w, re: new Float64Array(n), im: new Float64Array(n), db: new Float32Array(n / 2) };
    return p;
  }

  function fftReady(n) {
    var S = scope.KirvoSpectrum;
    return S && typeof S.fft === 'function' && S.SUPPORTED_FFT_SIZES.indexOf(n) >= 0;
  }

  /** An analyser over one feed window with the members the page's readers use. */
  function analyser(feed, which, context) {
    var cacheVersion = -1;
    var cacheSize = 0;
    var a = {
      fftSize: 2048,
      smoothingTimeConstant: 0,
      minDecibels: -100,
      maxDecibels: -10,
      context: context,
      get frequencyBinCount() { return this.fftSize / 2; },
      getFloatTimeDomainData: function (out) {
        var src = feed.window(which);
        var k = Math.min(out.length, src.length);
        out.fill(0, 0, out.length - k);
        out.set(src.subarray(src.length - k), out.length - k);
      },
      getFloatFrequencyData: function (out) {
        var n = a.fftSize;
        var src = feed.window(which);
        var bins = Math.min(out.length, n / 2);
        if (src.length < n || !fftReady(n)) {
          out.fill(-Infinity, 0, bins);
          return;
        }
        var p = planFor(n);
        if (cacheVersion !== feed.version || cacheSize !== n) {
          var start = src.length - n;
          for (var i = 0; i < n; i++) {
            p.re[i] = src[start + i] * p.window[i];
            p.im[i] = 0;
          }
          scope.KirvoSpectrum.fft(p.re, p.im);
          for (var k = 0; k < n / 2; k++) p.db[k] = 20 * Math.log10(Math.hypot(p.re[k], p.im[k]) / n);
          cacheVersion = feed.version;
          cacheSize = n;
        }
        out.set(p.db.subarray(0, bins));
      }
    };
    return a;
  }

  // ---- swapping the analysers -----------------------------------------------------------------

  var webAudio = null; // the Web Audio analysers while the substitutes stand in

  /** Creates the feed on the first external attach and puts the substitutes in place. */
  function attachExternal(context) {
    var ext = hub.ext;
    if (!ext.feed) ext.feed = create({ root: ext.root });
    if (webAudio === null) webAudio = { spectrum: audio.spectrum || null, stereo: audio.stereo || null };
    var spectrum = analyser(ext.feed, 'mono', context);
    spectrum.fftSize = audio.fftSize;
    audio.spectrum = spectrum;
    audio.stereo = [analyser(ext.feed, 'left', context), analyser(ext.feed, 'right', context)];
    return ext.feed;
  }

  /** Gives the Web Audio analysers back. */
  function detachExternal() {
    if (webAudio === null) return;
    audio.spectrum = webAudio.spectrum;
    audio.stereo = webAudio.stereo;
    webAudio = null;
  }

  hub.hooks.fftSize = function (n) {
    if (webAudio !== null && audio.spectrum) audio.spectrum.fftSize = n;
  };

  audio.legacyFeed = Object.freeze({ create: create, analyser: analyser, attachExternal: attachExternal, detachExternal: detachExternal });
})(typeof window !== 'undefined' ? window : globalThis);
