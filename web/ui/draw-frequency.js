/*
 * KM.draw spectral renderers of the Loudness workspace's Spectrum card: the FFT spectrum and the
 * fractional-octave RTA (`spectrum`, `spectrumLayout`, `capture` for Freeze), the scrolling
 * `spectrogram` and the triggered oscilloscope `wave`; with the pure helpers `weighting`,
 * `bandCentres` and `spectrumStep` (the averaging and peak state of one frame).
 *
 * The spectral views read an analyser (`frequencyBinCount`, `fftSize`, `context.sampleRate`,
 * `getFloatFrequencyData`); `wave` reads the engine's 2048-sample buffers `L.bufL`, `L.bufR`.
 * Caller-owned state objects keep averages, the peak curve, the frozen curve and the spectrogram's
 * colour table and row map across frames. Colours follow `T.trace` (modes "auto", "mono",
 * "rainbow"); the rainbow pattern is painted once per context, plot and colour key.
 * Load order: ui/draw.js, ui/draw-helpers.js.
 */
(function kmDrawSpectrumModule(scope) {
  'use strict';

  var KM = scope.KM;
  var D = KM && KM.draw;
  if (!D || typeof D.waiting !== 'function') throw new Error('KM.draw spectrum: ui/draw.js and ui/draw-helpers.js must load first');

  var F_MIN = 20;
  var F_TOP = 20000;
  var NYQUIST_SHARE = 0.98;
  var PEAK_FALL_DB_PER_S = 12;
  var MAX_DT_S = 0.5;
  var TAU_S = { fast: 0.125, slow: 1 };
  var TINY = 1e-30;
  var FFT_LINES = [50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000];
  var RESOLUTIONS = [1, 3, 6, 12, 24];
  var OCTAVE_LABELS = ['31', '63', '125', '250', '500', '1k', '2k', '4k', '8k', '16k']; // 2^-5 .. 2^4 kHz
  var BUFFER = 2048;
  var WAVE_SAMPLES = 1024;
  var GRAM_MARGIN = 38;
  var TOKENS = ['glass', 'line', 'muted', 'ink', 'recess', 'warn'];

  // ---- weighting and bands -----------------------------------------------------------------------

  var P1 = 20.598997;
  var P2 = 107.65265;
  var P3 = 737.86223;
  var P4 = 12194.217;

  function rawA(f) {
    var f2 = f * f;
    var num = P4 * P4 * f2 * f2;
    var den = (f2 + P1 * P1) * Math.sqrt((f2 + P2 * P2) * (f2 + P3 * P3)) * (f2 + P4 * P4);
    return 20 * Math.log10(num / den);
  }

  function rawC(f) {
    var f2 = f * f;
    return 20 * Math.log10((P4 * P4 * f2) / ((f2 + P1 * P1) * (f2 + P4 * P4)));
  }

  var A_1K = rawA(1000);
  var C_1K = rawC(1000);

  /** Weighting in dB at f Hz: "a" or "c" (0 dB at 1 kHz), anything else flat. */
  function weighting(f, kind) {
    if (!(f > 0)) return kind === 'a' || kind === 'c' ? -Infinity : 0;
    if (kind === 'a') return rawA(f) - A_1K;
    if (kind === 'c') return rawC(f) - C_1K;
    return 0;
  }

  /** Base-2 fractional-octave midbands 1000 × 2^(k / N) from 20 Hz up to min(20 kHz, fmax). */
  function bandCentres(N, fmax) {
    var n = RESOLUTIONS.indexOf(Number(N)) >= 0 ? Number(N) : 3;
    var top = Math.min(F_TOP, fmax > 0 ? fmax : F_TOP);
    var out = [];
    var k0 = Math.ceil(n * Math.log2(F_MIN / 1000) - 1e-9);
    for (var k = k0; ; k++) {
      var f = 1000 * Math.pow(2, k / n);
      if (f > top * (1 + 1e-12)) break;
      if (f >= F_MIN) out.push(f);
    }
    return out;
  }

  function topFrequency(sampleRate) {
    var sr = sampleRate > 0 ? sampleRate : 48000;
    return Math.min(F_TOP, NYQUIST_SHARE * sr / 2);
  }

  // ---- layout ------------------------------------------------------------------------------------

  function freqLabel(f) {
    return f >= 1000 ? f / 1000 + 'k' : String(f);
  }

  /**
   * Plot geometry: {view, lo, hi, fmin, fmax, left, right, top, bottom, x0, x1, y0, y1, w, h,
   * levels: [{db, label}], freqs: [{f, label}], xOf(f), yOf(db)}. options.sampleRate sets the top
   * frequency (48 kHz when absent).
   */
  function spectrumLayout(W, H, options, context) {
    var o = options || {};
    var rta = o.view === 'rta';
    var lo = rta ? -80 : -100;
    var hi = rta ? 0 : -10;
    var fmax = topFrequency(o.sampleRate);
    var c = context && typeof context.measureText === 'function' ? context : null;
    if (c) c.font = D.mono(10);
    var textH = D.textHeight(c, 10);
    var levels = [];
    var firstLine = hi - (rta ? 20 : 10);
    for (var v = firstLine; v >= lo - 1e-9; v -= 20) levels.push(v);
    var widest = 0;
    [0, lo].concat(levels).forEach(function (db) { widest = Math.max(widest, D.textWidth(c, D.num(db, 0))); });
    var topLabel = freqLabel(fmax >= F_TOP ? F_TOP : Math.round(fmax));
    var left = Math.max(38, widest + 10);
    var right = Math.max(12, D.textWidth(c, topLabel) / 2 + 3);
    var top = 10;
    var bottom = Math.max(20, textH + 8);
    var x0 = left;
    var x1 = Math.max(x0 + 1, W - right);
    var y0 = top;
    var y1 = Math.max(y0 + 1, H - bottom);
    var w = x1 - x0;
    var h = y1 - y0;
    var span = Math.log(fmax / F_MIN);
    var xOf = function (f) { return x0 + Math.log(D.clamp(f, F_MIN, fmax) / F_MIN) / span * w; };
    var yOf = function (db) { return y0 + (hi - D.clamp(db, lo, hi)) / (hi - lo) * h; };
    var pxPer20 = h * 20 / (hi - lo);
    var every = pxPer20 < textH + 4 ? Math.max(2, Math.ceil((textH + 4) / pxPer20)) * 20 : 20;
    var labelled = [];
    if (hi >= 0) labelled.push(0);
    for (var d = hi - (hi % every === 0 ? 0 : ((hi % every) + every) % every); d > lo; d -= every) if (labelled.indexOf(d) < 0) labelled.push(d);
    if (labelled.indexOf(lo) < 0) labelled.push(lo);
    var freqs = rta ? [] : FFT_LINES.filter(function (f) { return f <= fmax + 1e-9; }).map(function (f) { return { f: f, label: freqLabel(f) }; });
    return {
      view: rta ? 'rta' : 'fft', lo: lo, hi: hi, fmin: F_MIN, fmax: fmax, left: left, right: right, top: top, bottom: bottom,
      x0: x0, x1: x1, y0: y0, y1: y1, w: w, h: h, textH: textH,
      lines: levels, labels: labelled.map(function (db) { return { db: db, label: D.num(db, 0) }; }), freqs: freqs,
      xOf: xOf, yOf: yOf
    };
  }

  // ---- one frame of values -----------------------------------------------------------------------

  function binPower(data, bins, i) {
    var k = i < 1 ? 1 : i > bins - 1 ? bins - 1 : i;
    var db = data[k];
    return Number.isFinite(db) ? Math.pow(10, db / 10) : 0;
  }

  /** Instantaneous powers: one per plot column (FFT) or per band (RTA), with their centres in Hz. */
  function instantaneous(data, bins, binWidth, o, lay) {
    var out = [];
    var centres = [];
    if (lay.view === 'rta') {
      var n = RESOLUTIONS.indexOf(Number(o.res)) >= 0 ? Number(o.res) : 3;
      var half = Math.pow(2, 1 / (2 * n));
      bandCentres(n, lay.fmax).forEach(function (fc) {
        var fl = fc / half;
        var fh = fc * half;
        var a = Math.ceil(fl / binWidth);
        var b = Math.floor(fh / binWidth);
        var p = 0;
        if (b < a) p = binPower(data, bins, Math.round(fc / binWidth)) * ((fh - fl) / binWidth);
        else for (var i = a; i <= b; i++) p += binPower(data, bins, i);
        out.push(p * Math.pow(10, weighting(fc, o.weight) / 10));
        centres.push(fc);
      });
      return { pw: out, centres: centres };
    }
    var cols = Math.max(1, Math.round(lay.w));
    var ratio = lay.fmax / F_MIN;
    for (var px = 0; px < cols; px++) {
      var f0 = F_MIN * Math.pow(ratio, px / cols);
      var f1 = F_MIN * Math.pow(ratio, (px + 1) / cols);
      var i0 = Math.round(f0 / binWidth);
      var i1 = Math.max(i0, Math.floor(f1 / binWidth));
      var best = 0;
      for (var j = i0; j <= i1; j++) best = Math.max(best, binPower(data, bins, j));
      out.push(best);
      centres.push(Math.sqrt(f0 * f1));
    }
    return { pw: out, centres: centres };
  }

  /**
   * Advances the averaging and peak state by one frame and returns {vals, peak, centres} (dB).
   * state: {key, acc, accN, peak, lastT}; key: the view's identity (a change drops the averages and
   * the peak curve); now: seconds.
   */
  function spectrumStep(state, inst, key, avg, now) {
    var dt = Number.isFinite(state.lastT) ? D.clamp(now - state.lastT, 0, MAX_DT_S) : 0;
    state.lastT = now;
    var n = inst.length;
    if (state.key !== key || !state.acc || state.acc.length !== n) {
      state.key = key;
      state.acc = new Float64Array(n);
      state.accN = 0;
      state.peak = null;
    }
    var acc = state.acc;
    var first = state.accN === 0;
    state.accN += 1;
    var mix = avg === 'fast' || avg === 'slow' ? 1 - Math.exp(-dt / TAU_S[avg]) : 1;
    for (var i = 0; i < n; i++) {
      if (first || avg === 'off' || !(avg in TAU_S || avg === 'inf')) acc[i] = inst[i];
      else if (avg === 'inf') acc[i] += (inst[i] - acc[i]) / state.accN;
      else acc[i] += (inst[i] - acc[i]) * mix;
    }
    var vals = new Float64Array(n);
    for (var k = 0; k < n; k++) vals[k] = 10 * Math.log10(acc[k] + TINY);
    if (!state.peak || state.peak.length !== n) state.peak = Float64Array.from(vals);
    else for (var p = 0; p < n; p++) state.peak[p] = Math.max(vals[p], state.peak[p] - PEAK_FALL_DB_PER_S * dt);
    state.vals = vals;
    return { vals: vals, peak: state.peak };
  }

  /** A copy of the last drawn values with their key (Freeze), or null before any. */
  function capture(state) {
    if (!state || !state.vals || !state.key) return null;
    return { key: state.key, vals: Array.from(state.vals), centres: state.centres ? state.centres.slice() : null };
  }

  // ---- drawing helpers ---------------------------------------------------------------------------

  var patterns = typeof WeakMap === 'function' ? new WeakMap() : null;

  function offscreen(w, h) {
    if (typeof scope.OffscreenCanvas === 'function') return new scope.OffscreenCanvas(w, h);
    var doc = scope.document;
    if (!doc || typeof doc.createElement !== 'function') return null;
    var el = doc.createElement('canvas');
    el.width = w;
    el.height = h;
    return el;
  }

  /** The rainbow frequency pattern of the plot, painted once per context, plot and colour key. */
  function rainbowPattern(c, lay, T) {
    var key = [lay.x0, lay.y0, lay.w, lay.h, T.colorKey || ''].join('|');
    var hit = patterns ? patterns.get(c) : null;
    if (hit && hit.key === key) return hit.pattern;
    var w = Math.max(1, Math.ceil(lay.w));
    var h = Math.max(1, Math.ceil(lay.h));
    var off = offscreen(w, h);
    if (!off || typeof c.createPattern !== 'function') return T.trace.base || T.ink;
    var o = off.getContext('2d');
    var g = o.createLinearGradient(0, 0, w, 0);
    for (var i = 0; i <= 10; i++) g.addColorStop(i / 10, T.trace.at(i / 10));
    o.fillStyle = g;
    o.fillRect(0, 0, w, h);
    var pattern = c.createPattern(off, 'no-repeat');
    if (pattern && typeof pattern.setTransform === 'function' && typeof scope.DOMMatrix === 'function') {
      pattern.setTransform(new scope.DOMMatrix().translate(lay.x0, lay.y0));
    }
    if (patterns) patterns.set(c, { key: key, pattern: pattern });
    return pattern;
  }

  function modeOf(T) {
    return T.trace && (T.trace.mode === 'rainbow' || T.trace.mode === 'mono') ? T.trace.mode : 'auto';
  }

  function frameGrid(c, lay, T, W) {
    c.strokeStyle = T.line;
    c.lineWidth = 1;
    lay.lines.forEach(function (db) { D.hline(c, lay.x0, lay.x1, lay.yOf(db)); });
    c.font = D.mono(10);
    c.fillStyle = T.muted;
    c.textAlign = 'right';
    c.textBaseline = 'middle';
    lay.labels.forEach(function (l) { c.fillText(l.label, lay.x0 - 6, lay.yOf(l.db)); });
    c.textBaseline = 'top';
    lay.freqs.forEach(function (q) {
      var x = Math.round(lay.xOf(q.f)) + 0.5;
      c.beginPath();
      c.moveTo(x, lay.y0);
      c.lineTo(x, lay.y1);
      c.stroke();
      var half = D.textWidth(c, q.label) / 2;
      c.textAlign = 'center';
      c.fillText(q.label, D.clamp(x, half, W - half), lay.y1 + 4);
    });
  }

  function strokeCurve(c, xs, vals, yOf, colour, width, dash) {
    c.save();
    c.strokeStyle = colour;
    c.lineWidth = width;
    if (typeof c.setLineDash === 'function') c.setLineDash(dash || []);
    c.beginPath();
    for (var i = 0; i < vals.length; i++) {
      if (i === 0) c.moveTo(xs[i], yOf(vals[i]));
      else c.lineTo(xs[i], yOf(vals[i]));
    }
    c.stroke();
    c.restore();
  }

  function referenceLine(c, lay, vals, centres, o, T) {
    if (o.reference !== 'pink' && o.reference !== 'white') return;
    var sum = 0;
    var n = 0;
    for (var i = 0; i < vals.length; i++) {
      if (centres[i] >= 700 && centres[i] <= 1400) {
        sum += Math.pow(10, vals[i] / 10);
        n += 1;
      }
    }
    if (n === 0 || !(sum > 0)) return;
    var anchor = 10 * Math.log10(sum / n);
    var slope = lay.view === 'rta' ? (o.reference === 'pink' ? 0 : 3) : (o.reference === 'pink' ? -3 : 0);
    var at = function (f) { return anchor + slope * Math.log2(f / 1000); };
    c.save();
    c.beginPath();
    c.rect(lay.x0, lay.y0, lay.w, lay.h);
    c.clip();
    strokeCurve(c, [lay.x0, lay.x1], [at(lay.fmin), at(lay.fmax)], lay.yOf, T.muted, 1.25, [6, 4]);
    c.restore();
  }

  function drawFft(c, lay, T, r, mode, showPeak) {
    var xs = [];
    for (var i = 0; i < r.vals.length; i++) xs.push(lay.x0 + i + 0.5);
    var trace = mode === 'rainbow' ? rainbowPattern(c, lay, T) : mode === 'mono' ? T.trace.base : T.ink;
    c.save();
    c.beginPath();
    c.moveTo(lay.x0, lay.y1);
    for (var k = 0; k < xs.length; k++) c.lineTo(xs[k], lay.yOf(r.vals[k]));
    c.lineTo(lay.x1, lay.y1);
    c.closePath();
    c.fillStyle = trace;
    c.globalAlpha = mode === 'rainbow' ? 0.28 : 0.07;
    c.fill();
    c.restore();
    if (showPeak) strokeCurve(c, xs, r.peak, lay.yOf, D.alpha(T.muted, 0.7), 1, []);
    strokeCurve(c, xs, r.vals, lay.yOf, trace, 1.25, []);
    return xs;
  }

  function rtaGap(n) {
    return n > 60 ? 0 : n > 20 ? 1 : 3;
  }

  function drawRta(c, lay, T, r, centres, mode, showPeak) {
    var n = r.vals.length;
    var gap = rtaGap(n);
    var slot = lay.w / Math.max(1, n);
    var bw = Math.max(1, slot - gap);
    var span = Math.log(lay.fmax / lay.fmin);
    var xs = [];
    c.font = D.mono(10);
    c.textAlign = 'center';
    c.textBaseline = 'top';
    for (var i = 0; i < n; i++) {
      var x = lay.x0 + i * slot + gap / 2;
      xs.push(x + bw / 2);
      var u = D.clamp(Math.log(centres[i] / lay.fmin) / span, 0, 1);
      var colour = mode === 'rainbow' ? T.trace.at(u) : mode === 'mono' ? D.alpha(T.trace.base, 0.75) : D.alpha(T.ink, 0.55);
      c.fillStyle = T.recess;
      c.fillRect(x, lay.y0, bw, lay.h);
      var y = lay.yOf(r.vals[i]);
      c.fillStyle = colour;
      c.fillRect(x, y, bw, lay.y1 - y);
      if (showPeak) c.fillRect(x, lay.yOf(r.peak[i]) - 1, bw, 2);
      var label = octaveLabel(centres[i]);
      if (label) {
        c.fillStyle = T.muted;
        c.fillText(label, x + bw / 2, lay.y1 + 4);
      }
    }
    return xs;
  }

  /** "31" … "16k" under the whole-octave bands (1000 × 2^k), else null. */
  function octaveLabel(f) {
    var k = Math.log2(f / 1000);
    if (Math.abs(k - Math.round(k)) > 1e-9) return null;
    return OCTAVE_LABELS[Math.round(k) + 5] || null;
  }

  function spectrumKey(o, bins, lay, sr) {
    return [lay.view, lay.view === 'rta' ? o.res : '-', o.avg || 'off', lay.view === 'rta' ? o.weight || 'z' : '-', bins, Math.round(lay.w), sr].join('|');
  }

  function nowSeconds() {
    var p = scope.performance;
    return (p && typeof p.now === 'function' ? p.now() : Date.now()) / 1000;
  }

  /**
   * The FFT spectrum or the RTA. options: view "fft"|"rta", res 1|3|6|12|24, weight "z"|"a"|"c",
   * avg "off"|"fast"|"slow"|"inf", peak boolean, reference "off"|"pink"|"white"; options.now (s)
   * overrides the frame clock. state.frozen ({key, vals}) is drawn only under the same key.
   */
  function spectrum(canvas, analyser, T, state, options) {
    if (!D.tokensOk(T, TOKENS) || !T.trace || !state) return;
    var g = D.setup(canvas);
    if (!g) return;
    var c = g.c;
    var o = options || {};
    var sr = analyser && analyser.context && analyser.context.sampleRate > 0 ? analyser.context.sampleRate : 48000;
    var lay = spectrumLayout(g.W, g.H, { view: o.view, sampleRate: sr }, c);
    c.clearRect(0, 0, g.W, g.H);
    frameGrid(c, lay, T, g.W);
    var bins = analyser ? analyser.frequencyBinCount : 0;
    if (!(bins > 1) || typeof analyser.getFloatFrequencyData !== 'function') {
      D.waiting(c, g.W, g.H, T, 'Waiting for signal');
      return;
    }
    if (!state.data || state.data.length !== bins) state.data = new Float32Array(bins);
    analyser.getFloatFrequencyData(state.data);
    var binWidth = sr / (analyser.fftSize > 0 ? analyser.fftSize : 2 * bins);
    var inst = instantaneous(state.data, bins, binWidth, o, lay);
    var r = spectrumStep(state, inst.pw, spectrumKey(o, bins, lay, sr), o.avg, Number.isFinite(o.now) ? o.now : nowSeconds());
    state.centres = inst.centres;
    var mode = modeOf(T);
    var xs = lay.view === 'rta' ? drawRta(c, lay, T, r, inst.centres, mode, !!o.peak) : drawFft(c, lay, T, r, mode, !!o.peak);
    var fz = state.frozen;
    if (fz && fz.key === state.key && fz.vals && fz.vals.length === r.vals.length) strokeCurve(c, xs, fz.vals, lay.yOf, T.warn, 1.25, [4, 3]);
    referenceLine(c, lay, r.vals, inst.centres, o, T);
  }

  // ---- spectrogram -------------------------------------------------------------------------------

  function mixRgb(a, b, t) {
    return [a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t];
  }

  /** 256 [r, g, b] entries between the colour mode's stops. */
  function colourTable(T) {
    var rgb = KM.theme && KM.theme.rgb ? KM.theme.rgb : function () { return [0, 0, 0]; };
    var stops;
    if (modeOf(T) === 'rainbow') {
      stops = [[0, rgb(T.glass)], [0.25, T.trace.rgbAt(0)], [0.5, T.trace.rgbAt(0.4)], [0.72, T.trace.rgbAt(0.7)], [1, T.trace.rgbAt(1)]];
    } else {
      var trace = modeOf(T) === 'mono' ? rgb(T.trace.base) : rgb(T.ink);
      stops = [[0, rgb(T.glass)], [0.45, rgb(T.muted)], [0.8, trace], [1, rgb(T.warn)]];
    }
    var lut = [];
    for (var i = 0; i < 256; i++) {
      var u = i / 255;
      var s = 1;
      while (s < stops.length - 1 && stops[s][0] < u) s++;
      var a = stops[s - 1];
      var b = stops[s];
      var t = b[0] > a[0] ? D.clamp((u - a[0]) / (b[0] - a[0]), 0, 1) : 1;
      lut.push(mixRgb(a[1], b[1], t).map(Math.round));
    }
    return lut;
  }

  /** Bin of every device-pixel row: row y shows fmax × (20 / fmax)^(y / rows). */
  function spectrogramRowMap(rows, bins, binWidth, fmax) {
    var map = new Int32Array(rows);
    for (var y = 0; y < rows; y++) {
      var f = fmax * Math.pow(F_MIN / fmax, y / rows);
      map[y] = D.clamp(Math.round(f / binWidth), 1, bins - 1);
    }
    return map;
  }

  function spectrogramAxis(c, g, T, fmax) {
    c.fillStyle = T.glass;
    c.fillRect(0, 0, GRAM_MARGIN, g.H);
    c.font = D.mono(10);
    c.fillStyle = T.muted;
    c.textAlign = 'right';
    c.textBaseline = 'middle';
    var span = Math.log(fmax / F_MIN);
    [[100, '100'], [1000, '1k'], [10000, '10k']].forEach(function (p) {
      if (p[0] > fmax) return;
      var y = g.H * (1 - Math.log(p[0] / F_MIN) / span);
      c.fillText(p[1], GRAM_MARGIN - 6, D.clamp(y, 6, g.H - 6));
    });
  }

  /**
   * One frame of the scrolling spectrogram: the image area moves left by one device pixel (one
   * image copy) and the newest column is painted at the right edge. state: {theme, lut, map, bins,
   * data} kept by the caller.
   */
  function spectrogram(canvas, analyser, T, state) {
    if (!D.tokensOk(T, TOKENS) || !T.trace || !state) return;
    var g = D.setup(canvas);
    if (!g) return;
    var c = g.c;
    var sr = analyser && analyser.context && analyser.context.sampleRate > 0 ? analyser.context.sampleRate : 48000;
    var fmax = topFrequency(sr);
    var key = (T.colorKey || '') + '|' + T.glass + '|' + modeOf(T) + '|' + (T.trace.base || '');
    var size = canvas.width + 'x' + canvas.height;
    if (g.resized || state.theme !== key || state.size !== size) {
      c.fillStyle = T.glass;
      c.fillRect(0, 0, g.W, g.H);
      state.theme = key;
      state.size = size;
      state.lut = colourTable(T);
      state.map = null;
    }
    spectrogramAxis(c, g, T, fmax);
    var bins = analyser ? analyser.frequencyBinCount : 0;
    if (!(bins > 1) || typeof analyser.getFloatFrequencyData !== 'function') return;
    var rows = canvas.height;
    var left = Math.round(GRAM_MARGIN * g.dpr);
    var width = canvas.width - left;
    if (width < 1 || rows < 1) return;
    var binWidth = sr / (analyser.fftSize > 0 ? analyser.fftSize : 2 * bins);
    if (!state.map || state.bins !== bins || state.map.length !== rows || state.sr !== sr) {
      state.map = spectrogramRowMap(rows, bins, binWidth, fmax);
      state.bins = bins;
      state.sr = sr;
    }
    if (!state.data || state.data.length !== bins) state.data = new Float32Array(bins);
    analyser.getFloatFrequencyData(state.data);
    c.save();
    c.setTransform(1, 0, 0, 1, 0, 0);
    if (width > 1) c.drawImage(canvas, left + 1, 0, width - 1, rows, left, 0, width - 1, rows);
    if (!state.column || state.column.height !== rows) state.column = c.createImageData(1, rows);
    var px = state.column.data;
    for (var y = 0; y < rows; y++) {
      var db = state.data[state.map[y]];
      var idx = Math.round(D.clamp(((Number.isFinite(db) ? db : -100) + 100) / 90, 0, 1) * 255);
      var col = state.lut[idx];
      px[4 * y] = col[0];
      px[4 * y + 1] = col[1];
      px[4 * y + 2] = col[2];
      px[4 * y + 3] = 255;
    }
    c.putImageData(state.column, canvas.width - 1, 0);
    c.restore();
  }

  // ---- oscilloscope ------------------------------------------------------------------------------

  /** First rising zero crossing in the first half of buf (previous < 0, this ≥ 0), else 0. */
  function triggerIndex(buf) {
    var half = Math.min(buf.length, BUFFER) / 2;
    for (var i = 1; i < half; i++) if (buf[i - 1] < 0 && buf[i] >= 0) return i;
    return 0;
  }

  function engineIdle() {
    var views = KM.boardViews;
    return views && typeof views.isIdle === 'function' ? views.isIdle() : false;
  }

  /** One or two lanes of 1024 samples from the first rising zero crossing of the first channel. */
  function wave(canvas, L, T) {
    if (!D.tokensOk(T, TOKENS) || !T.trace) return;
    var g = D.setup(canvas);
    if (!g) return;
    var c = g.c;
    c.clearRect(0, 0, g.W, g.H);
    var labels = L && Array.isArray(L.labels) ? L.labels : [];
    var lanes = labels.length >= 2 || (L && L.bufR && labels.length === 0) ? 2 : 1;
    var bufs = L ? [L.bufL, L.bufR] : [];
    var laneH = (g.H - 8) / lanes;
    var x0 = 36;
    var w = Math.max(1, g.W - x0 - 4);
    var colour = modeOf(T) === 'auto' ? T.ink : T.trace.base || T.ink;
    var idle = engineIdle() || !bufs[0] || bufs[0].length < BUFFER;
    var start = idle ? 0 : triggerIndex(bufs[0]);
    c.font = D.mono(10);
    for (var lane = 0; lane < lanes; lane++) {
      var top = 4 + lane * laneH;
      var mid = top + laneH / 2;
      var amp = Math.max(1, laneH / 2 - 6);
      c.strokeStyle = T.line;
      c.lineWidth = 1;
      D.hline(c, x0, x0 + w, mid);
      c.save();
      if (typeof c.setLineDash === 'function') c.setLineDash([2, 4]);
      D.hline(c, x0, x0 + w, mid - amp);
      D.hline(c, x0, x0 + w, mid + amp);
      c.restore();
      c.fillStyle = T.muted;
      c.textAlign = 'left';
      c.textBaseline = 'middle';
      c.fillText(labels[lane] || (lane === 0 ? 'L' : 'R'), 4, mid);
      var buf = bufs[lane];
      if (idle || !buf || buf.length < BUFFER) continue;
      c.save();
      c.strokeStyle = colour;
      c.globalAlpha = lane === 0 ? 1 : 0.7;
      c.lineWidth = 1.2;
      c.beginPath();
      for (var i = 0; i < WAVE_SAMPLES; i++) {
        var x = x0 + (i / (WAVE_SAMPLES - 1)) * w;
        var y = mid - D.clamp(buf[start + i], -1, 1) * amp;
        if (i === 0) c.moveTo(x, y);
        else c.lineTo(x, y);
      }
      c.stroke();
      c.restore();
    }
  }

  D.weighting = weighting;
  D.bandCentres = bandCentres;
  D.spectrumLayout = spectrumLayout;
  D.spectrumStep = spectrumStep;
  D.spectrum = spectrum;
  D.capture = capture;
  D.spectrogram = spectrogram;
  D.spectrogramRowMap = spectrogramRowMap;
  D.waveTrigger = triggerIndex;
  D.wave = wave;
})(typeof window !== 'undefined' ? window : globalThis);
