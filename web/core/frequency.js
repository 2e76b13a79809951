/*
 * KirvoSpectrum: the numeric core of the spectral and spatial cards. Radix-2 FFT, periodic cosine
 * windows, one-sided power per bin per channel and per derived source, the base-10
 * fractional-octave band lattice, A/C/Z weighting, band integration, the display transform, a
 * duration-weighted MAX/AVG accumulator and a peak-following display smoother.
 *
 * Power per bin (N the FFT size): P[k] = 2|X[k]|^2 / (N * sum w^2) inside, |X[k]|^2 / (N * sum w^2)
 * at DC and Nyquist, so the bins sum to the windowed mean square (a bin-centred sine of peak 1 sums
 * to 0.5). freq[k] = k * sampleRate / N for k = 0..N/2.
 *
 * Classic script without a document; also runs inside the analysis worker, which receives it as
 * `KirvoSpectrumSource`. Refused arguments throw an Error whose message begins "KirvoSpectrum: "
 * and names the function and the rule broken.
 */
(function kirvoSpectrumModule(scope) {
  'use strict';

  var PREFIX = 'KirvoSpectrum: ';
  var SUPPORTED_FFT_SIZES = Object.freeze([2048, 4096, 8192, 16384, 32768]);
  var SUPPORTED_WINDOWS = Object.freeze(['hann', 'hamming', 'blackman', 'blackman-harris']);
  var SUPPORTED_SAMPLE_RATES_MIN = 8000;
  var SUPPORTED_SAMPLE_RATES_MAX = 384000;
  var SUPPORTED_CHANNELS_MAX = 32;
  var SUPPORTED_FRACTIONS = Object.freeze([1, 2, 3, 6, 12, 24]);
  var G = Math.pow(10, 3 / 10);
  var LOG10_2 = Math.log10(2);
  var SOURCES = Object.freeze(['fullMix', 'mid', 'left', 'right', 'center', 'side', 'downmix', 'maxLR']);
  var MAX_LABEL_CHARS = 32;
  var MAX_SOURCE_ID_CHARS = 128;
  var RESERVED_LABELS = Object.freeze(['__proto__', 'constructor', 'prototype', 'toString', 'hasOwnProperty', '__defineGetter__', '__defineSetter__']);
  var LFE_LABELS = Object.freeze(['LFE', 'LFE1', 'LFE2', 'LFE3', 'LF', 'SUB', 'SUBWOOFER']);
  var SAMPLE_TYPES = Object.freeze(['Float32Array', 'Float64Array', 'Int16Array', 'Int32Array', 'Uint16Array', 'Uint32Array']);
  var WINDOWS = Object.freeze({
    hann: Object.freeze([0.5, 0.5, 0, 0]),
    hamming: Object.freeze([0.54, 0.46, 0, 0]),
    blackman: Object.freeze([0.42, 0.5, 0.08, 0]),
    'blackman-harris': Object.freeze([0.35875, 0.48829, 0.14128, 0.01168])
  });
  // IEC 61672 pole frequencies (Hz).
  var C1 = 20.598997;
  var C2 = 107.65265;
  var C3 = 737.86223;
  var C4 = 12194.217;

  var typedArrayTag = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(Uint8Array.prototype), Symbol.toStringTag).get;

  function fail(fn, rule) {
    throw new Error(PREFIX + fn + ': ' + rule);
  }

  function tagOf(x) {
    return ArrayBuffer.isView(x) ? typedArrayTag.call(x) : undefined;
  }

  function isPow2(n) {
    return Number.isSafeInteger(n) && n >= 1 && (n & (n - 1)) === 0;
  }

  function nextPow2(n) {
    if (!(n > 1)) return 1;
    return Math.pow(2, Math.ceil(Math.log2(n)));
  }

  function isCount(n) {
    return Number.isSafeInteger(n) && n >= 0;
  }

  function validRate(rate) {
    return typeof rate === 'number' && rate >= SUPPORTED_SAMPLE_RATES_MIN && rate <= SUPPORTED_SAMPLE_RATES_MAX;
  }

  // ---- FFT -----------------------------------------------------------------------------------

  var fftTables = Object.create(null);

  /** Bit reversal and twiddles of one supported size, built on first use. */
  function tablesFor(n) {
    var t = fftTables[n];
    if (t) return t;
    var bits = Math.round(Math.log2(n));
    var rev = new Uint32Array(n);
    for (var i = 0; i < n; i++) {
      var r = 0;
      for (var b = 0, x = i; b < bits; b++, x >>= 1) r = (r << 1) | (x & 1);
      rev[i] = r;
    }
    var half = n >> 1;
    var cos = new Float64Array(half);
    var sin = new Float64Array(half);
    for (var k = 0; k < half; k++) {
      cos[k] = Math.cos((2 * Math.PI * k) / n);
      sin[k] = Math.sin((2 * Math.PI * k) / n);
    }
    t = Object.freeze({ bits: bits, rev: rev, cos: cos, sin: sin });
    fftTables[n] = t;
    return t;
  }

  function checkPair(fn, re, im) {
    if (tagOf(re) !== 'Float64Array' || tagOf(im) !== 'Float64Array') fail(fn, 're and im must be Float64Array');
    if (re.length !== im.length) fail(fn, 're and im must have equal length');
    if (SUPPORTED_FFT_SIZES.indexOf(re.length) < 0) fail(fn, 'length ' + re.length + ' is not a supported FFT size');
  }

  var stageTables = Object.create(null);

  /**
   * Twiddles of every stage laid out one after another: the stage of span 2h keeps its h factors
   * at [h, 2h), so the butterfly loops read them in order.
   */
  function stageTwiddles(n, t) {
    var st = stageTables[n];
    if (st) return st;
    var re = new Float64Array(n);
    var im = new Float64Array(n);
    for (var h = 1; h < n; h <<= 1) {
      var step = n / (2 * h);
      for (var k = 0; k < h; k++) {
        re[h + k] = t.cos[k * step];
        im[h + k] = -t.sin[k * step];
      }
    }
    st = Object.freeze({ re: re, im: im });
    stageTables[n] = st;
    return st;
  }

  /**
   * In place transform of `n` points (a power of two >= 2, tables from `tablesFor(n)`): radix-2
   * decimation in time with its stages taken two at a time, so each pass over the data does the
   * work of two (one leading span-2 stage when log2(n) is odd).
   */
  function transform(re, im, n, t) {
    var rev = t.rev;
    var st = stageTwiddles(n, t);
    var twr = st.re;
    var twi = st.im;
    for (var i = 0; i < n; i++) {
      var j = rev[i];
      if (j > i) {
        var tr = re[i]; re[i] = re[j]; re[j] = tr;
        var ti = im[i]; im[i] = im[j]; im[j] = ti;
      }
    }
    var h = 1;
    if ((t.bits & 1) === 1) {
      for (var s = 0; s < n; s += 2) {
        var r0 = re[s], i0 = im[s], r1 = re[s + 1], i1 = im[s + 1];
        re[s] = r0 + r1; im[s] = i0 + i1;
        re[s + 1] = r0 - r1; im[s + 1] = i0 - i1;
      }
      h = 2;
    }
    for (; h < n; h <<= 2) {
      var span = h << 2;
      for (var start = 0; start < n; start += span) {
        for (var k = 0; k < h; k++) {
          var a0 = start + k, a1 = a0 + h, a2 = a1 + h, a3 = a2 + h;
          // Stage of half span h: pairs (a0, a1) and (a2, a3), both with W(2h)^k.
          var w1r = twr[h + k], w1i = twi[h + k];
          var x1r = re[a1], x1i = im[a1], x3r = re[a3], x3i = im[a3];
          var t1r = x1r * w1r - x1i * w1i, t1i = x1r * w1i + x1i * w1r;
          var t3r = x3r * w1r - x3i * w1i, t3i = x3r * w1i + x3i * w1r;
          var x0r = re[a0], x0i = im[a0], x2r = re[a2], x2i = im[a2];
          var y0r = x0r + t1r, y0i = x0i + t1i, y1r = x0r - t1r, y1i = x0i - t1i;
          var y2r = x2r + t3r, y2i = x2i + t3i, y3r = x2r - t3r, y3i = x2i - t3i;
          // Stage of half span 2h: (a0, a2) with W(4h)^k, (a1, a3) with W(4h)^(k+h) = -j W(4h)^k.
          var w2r = twr[2 * h + k], w2i = twi[2 * h + k];
          var u2r = y2r * w2r - y2i * w2i, u2i = y2r * w2i + y2i * w2r;
          var v3r = y3r * w2r - y3i * w2i, v3i = y3r * w2i + y3i * w2r;
          re[a0] = y0r + u2r; im[a0] = y0i + u2i;
          re[a2] = y0r - u2r; im[a2] = y0i - u2i;
          re[a1] = y1r + v3i; im[a1] = y1i - v3r;
          re[a3] = y1r - v3i; im[a3] = y1i + v3r;
        }
      }
    }
  }

  /** In place: X[k] = sum x[n] e^(-j 2 pi k n / N). */
  function fft(re, im) {
    checkPair('fft', re, im);
    transform(re, im, re.length, tablesFor(re.length));
  }

  /** In place inverse, scaled by 1/N. */
  function ifft(re, im) {
    checkPair('ifft', re, im);
    var n = re.length;
    for (var i = 0; i < n; i++) im[i] = -im[i];
    fft(re, im);
    for (var k = 0; k < n; k++) {
      re[k] /= n;
      im[k] = -im[k] / n;
    }
  }

  // ---- Windows -------------------------------------------------------------------------------

  function checkWindowArgs(type, N) {
    if (!Object.prototype.hasOwnProperty.call(WINDOWS, type)) fail('makeWindow', 'unknown window type ' + String(type));
    if (!isPow2(N) || N < 16) fail('makeWindow', 'N must be a power of two >= 16, got ' + String(N));
  }

  function makeWindow(type, N) {
    checkWindowArgs(type, N);
    var a = WINDOWS[type];
    var w = new Float64Array(N);
    var sum = 0;
    var sumSq = 0;
    for (var n = 0; n < N; n++) {
      var x = (2 * Math.PI * n) / N;
      var v = a[0] - a[1] * Math.cos(x) + a[2] * Math.cos(2 * x) - a[3] * Math.cos(3 * x);
      w[n] = v;
      sum += v;
      sumSq += v * v;
    }
    return Object.freeze({
      type: type, N: N, w: w,
      coherentGain: sum / N, enbw: (N * sumSq) / (sum * sum), powerGain: sumSq / N, sum: sum, sumSq: sumSq
    });
  }

  var windowCache = Object.create(null);

  /** The window of an FFT size, built once per supported size and type; never handed out. */
  function sharedWindow(type, N) {
    var key = type + ':' + N;
    return windowCache[key] || (windowCache[key] = makeWindow(type, N));
  }

  // ---- Band lattices -------------------------------------------------------------------------

  function makeBand(k, fraction, lattice) {
    var center = 1000 * Math.pow(G, k / fraction);
    var edge = Math.pow(G, 1 / (2 * fraction));
    return Object.freeze({ k: k, fraction: fraction, lattice: lattice, center: center, lower: center / edge, upper: center * edge });
  }

  function buildLattices() {
    var out = Object.create(null);
    SUPPORTED_FRACTIONS.forEach(function (f) {
      // Integer rounding guards against log ratios a hair off an integer.
      var first = Math.ceil(f * (Math.log10(0.02) / 0.3) - 1e-9);
      var last = Math.floor(f * (Math.log10(20) / 0.3) + 1e-9);
      var natural = [];
      for (var k = first; k <= last; k++) natural.push(makeBand(k, f, 'natural'));
      var half = [];
      if (f % 2 === 0) for (var h = first - 1; h <= last + 1; h++) half.push(makeBand(h + 0.5, f, 'half'));
      out[f] = Object.freeze({ natural: Object.freeze(natural), half: Object.freeze(half) });
    });
    return Object.freeze(out);
  }

  var BANDS = buildLattices();

  function defaultLattice(fraction) {
    return fraction % 2 === 0 ? 'half' : 'natural';
  }

  function bandList(fraction, options) {
    if (SUPPORTED_FRACTIONS.indexOf(fraction) < 0) fail('bandList', 'unsupported fraction ' + String(fraction));
    var o = options || {};
    var lattice = o.lattice === undefined ? defaultLattice(fraction) : o.lattice;
    if (lattice !== 'natural' && lattice !== 'half') fail('bandList', 'unknown lattice ' + String(lattice));
    var lo = o.lo === undefined ? 20 : o.lo;
    var hi = o.hi === undefined ? Infinity : o.hi;
    var out = [];
    BANDS[fraction][lattice].forEach(function (b) {
      if (b.center >= lo && b.center <= hi) {
        out.push({ k: b.k, fraction: b.fraction, lattice: b.lattice, center: b.center, lower: b.lower, upper: b.upper });
      }
    });
    return out;
  }

  // ---- Weighting -----------------------------------------------------------------------------

  function weightDb(f, kind) {
    var k = kind === undefined || kind === null ? 'Z' : String(kind).toUpperCase();
    if (k === 'Z') return 0;
    var f2 = f * f;
    if (k === 'A') {
      return 20 * Math.log10((C4 * C4 * f2 * f2) / ((f2 + C1 * C1) * Math.sqrt((f2 + C2 * C2) * (f2 + C3 * C3)) * (f2 + C4 * C4))) + 2.0;
    }
    if (k === 'C') return 20 * Math.log10((C4 * C4 * f2) / ((f2 + C1 * C1) * (f2 + C4 * C4))) + 0.06;
    return fail('weightDb', 'unknown weighting ' + String(kind));
  }

  // ---- Analysis ------------------------------------------------------------------------------

  function checkLabels(fn, labels, count) {
    if (!Array.isArray(labels) || labels.length !== count) fail(fn, 'labels must be one per channel');
    var seen = Object.create(null);
    for (var i = 0; i < count; i++) {
      var l = labels[i];
      if (typeof l !== 'string' || l.length < 1 || l.length > MAX_LABEL_CHARS) fail(fn, 'label ' + i + ' must be a string of 1..32 characters');
      if (RESERVED_LABELS.indexOf(l) >= 0) fail(fn, 'label ' + i + ' is reserved: ' + l);
      var up = l.toUpperCase();
      if (seen[up]) fail(fn, 'label ' + i + ' repeats ' + l + ' (labels compare upper-cased)');
      seen[up] = true;
    }
  }

  function checkDownmix(fn, matrix, count) {
    if (!Array.isArray(matrix) || matrix.length !== 2) fail(fn, 'downmix must have two rows');
    // Both rows are checked before either is used.
    for (var r = 0; r < 2; r++) {
      var row = matrix[r];
      if (!row || typeof row.length !== 'number' || row.length !== count) fail(fn, 'downmix row ' + r + ' must have one coefficient per channel');
      for (var c = 0; c < count; c++) {
        var x = row[c];
        if (typeof x !== 'number' || !isFinite(x)) fail(fn, 'downmix row ' + r + ' coefficient ' + c + ' is not finite: ' + String(x));
      }
    }
  }

  function validateInput(input, options) {
    var fn = 'analyse';
    if (!input || typeof input !== 'object') fail(fn, 'input must be an object');
    var o = options || {};
    var sourceId = input.sourceId === undefined ? '' : input.sourceId;
    if (typeof sourceId !== 'string' || sourceId.length > MAX_SOURCE_ID_CHARS) fail(fn, 'sourceId must be a string of at most 128 characters');
    var generation = input.generation === undefined ? 0 : input.generation;
    if (!isCount(generation)) fail(fn, 'generation must be a non-negative safe integer');
    if (!validRate(input.sampleRate)) fail(fn, 'sampleRate must be finite in 8000..384000, got ' + String(input.sampleRate));
    var channels = input.channels;
    if (!Array.isArray(channels) || channels.length < 1 || channels.length > SUPPORTED_CHANNELS_MAX) fail(fn, 'channels must be a non-empty array of at most 32');
    var fftSize = o.fftSize === undefined ? (channels[0] ? channels[0].length : undefined) : o.fftSize;
    if (SUPPORTED_FFT_SIZES.indexOf(fftSize) < 0) fail(fn, 'unsupported fftSize ' + String(fftSize));
    var window = o.window === undefined ? 'hann' : o.window;
    if (SUPPORTED_WINDOWS.indexOf(window) < 0) fail(fn, 'unknown window ' + String(window));
    checkLabels(fn, input.labels, channels.length);
    for (var c = 0; c < channels.length; c++) {
      if (SAMPLE_TYPES.indexOf(tagOf(channels[c])) < 0) fail(fn, 'channel ' + c + ' must be a typed sample array');
      if (channels[c].length !== fftSize) fail(fn, 'channel ' + c + ' must have exactly ' + fftSize + ' samples');
    }
    var sources = o.sources === undefined ? SOURCES.slice() : o.sources;
    if (!Array.isArray(sources)) fail(fn, 'sources must be an array');
    sources.forEach(function (key) {
      if (SOURCES.indexOf(key) < 0) fail(fn, 'unknown source ' + String(key));
    });
    var downmix = null;
    if (o.downmix !== undefined && o.downmix !== null && sources.indexOf('downmix') >= 0) {
      checkDownmix(fn, o.downmix, channels.length);
      downmix = [Array.prototype.slice.call(o.downmix[0]), Array.prototype.slice.call(o.downmix[1])];
    }
    return {
      sourceId: sourceId, generation: generation, sampleRate: input.sampleRate, fftSize: fftSize, window: window,
      includeLfe: o.includeLfe === true, labels: input.labels.slice(), channels: channels, sources: sources.slice(), downmix: downmix
    };
  }

  /** The sample, or 0 where it is not finite (NaN and infinities read as silence). */
  function finite(x) {
    return x - x === 0 ? x : 0;
  }

  function toDoubles(samples) {
    var out = new Float64Array(samples.length);
    for (var i = 0; i < samples.length; i++) {
      var x = samples[i];
      out[i] = x - x === 0 ? x : 0;
    }
    return out;
  }

  var scratch = Object.create(null);

  /** Reused work buffers of one transform length; every caller fills them whole before use. */
  function scratchFor(m) {
    return scratch[m] || (scratch[m] = { re: new Float64Array(m), im: new Float64Array(m), nyquist: 0 });
  }

  /**
   * Spectrum of the windowed real signal through one complex transform of N/2 points (even
   * samples as real parts, odd ones as imaginary parts, then split). Returns the shared scratch
   * of that length: bins 0..N/2-1 in `re` and `im`, the real Nyquist bin in `nyquist`; valid until
   * the next call.
   */
  function realSpectrum(signal, win) {
    var n = signal.length;
    var m = n >> 1;
    var buf = scratchFor(m);
    var zr = buf.re;
    var zi = buf.im;
    var w = win.w;
    for (var i = 0, j = 0; i < m; i++, j += 2) {
      zr[i] = finite(signal[j]) * w[j];
      zi[i] = finite(signal[j + 1]) * w[j + 1];
    }
    transform(zr, zi, m, tablesFor(m));
    var t = tablesFor(n);
    var cosT = t.cos;
    var sinT = t.sin;
    buf.nyquist = zr[0] - zi[0];
    zr[0] += zi[0];
    zi[0] = 0;
    // Bins k and m-k come from the same two transform outputs, so each pair is split in place.
    for (var k = 1, q = m - 1; k <= q; k++, q--) {
      var a = zr[k], b = zi[k], c = zr[q], d = zi[q];
      var sr = (a + c) / 2, di = (b - d) / 2;
      var or = (b + d) / 2, oi = (c - a) / 2;
      var wr = cosT[k], wi = sinT[k];
      // W^k = wr - j wi and W^(m-k) = -wr - j wi.
      var pr = wr * or + wi * oi;
      var pi = wr * oi - wi * or;
      zr[q] = sr - pr;
      zi[q] = -di + pi;
      zr[k] = sr + pr;
      zi[k] = di + pi;
    }
    return buf;
  }

  /** One-sided power of a real signal (non-finite samples as 0), windowed; the signal is not modified. */
  function powerOf(signal, win) {
    var n = signal.length;
    var half = n >> 1;
    var scale = 1 / (n * win.sumSq);
    var x = realSpectrum(signal, win);
    var re = x.re;
    var im = x.im;
    var p = new Float64Array(half + 1);
    p[0] = re[0] * re[0] * scale;
    for (var k = 1; k < half; k++) p[k] = 2 * (re[k] * re[k] + im[k] * im[k]) * scale;
    p[half] = x.nyquist * x.nyquist * scale;
    return p;
  }

  function combine(a, ga, b, gb) {
    var out = new Float64Array(a.length);
    for (var i = 0; i < a.length; i++) out[i] = ga * finite(a[i]) + gb * finite(b[i]);
    return out;
  }

  function isLfe(label) {
    return LFE_LABELS.indexOf(label.trim().toUpperCase()) >= 0;
  }

  /** Exact decimal text of a coefficient: the shortest round trip, negative zero as "-0". */
  function exactNumber(x) {
    return Object.is(x, -0) ? '-0' : String(x);
  }

  function unavailable(key, reason) {
    return Object.freeze({ source: key, available: false, reason: reason });
  }

  /** out[k] += rows[i][k] / divisor for every index i of `pick`, in the order given (non-finite as 0). */
  function addRows(out, rows, pick, divisor) {
    for (var j = 0; j < pick.length; j++) {
      var row = rows[pick[j]];
      for (var k = 0; k < out.length; k++) out[k] += finite(row[k]) / divisor;
    }
  }

  function deriveSources(v, signals, powers, win) {
    var role = v.includeLfe ? 'lfe+1' : 'lfe-1';
    var index = Object.create(null);
    v.labels.forEach(function (l, i) { index[l.toUpperCase()] = i; });
    var L = index.L;
    var R = index.R;
    var C = index.C;
    var mix = [];
    v.labels.forEach(function (l, i) { if (v.includeLfe || !isLfe(l)) mix.push(i); });
    var out = [];
    var coherent = null;
    SOURCES.forEach(function (key) {
      if (v.sources.indexOf(key) < 0) {
        out.push(Object.freeze({ source: key, available: false, reason: 'not requested', identity: key + ':unrequested' }));
        return;
      }
      var ch;
      var p;
      var identity;
      if (key === 'fullMix') {
        if (mix.length === 0) return out.push(unavailable(key, 'fullMix has no actually-present non-LFE channel'));
        p = new Float64Array(powers[0].length);
        addRows(p, powers, mix, mix.length);
        ch = mix.map(function (i) { return v.labels[i]; });
        identity = 'fullMix:role=' + role + ':ch=[' + ch.join('|') + ']';
      } else if (key === 'mid' || key === 'side') {
        if (L === undefined || R === undefined) return out.push(unavailable(key, key + " requires actually-present 'L' and 'R'"));
        p = powerOf(combine(signals[L], 0.5, signals[R], key === 'mid' ? 0.5 : -0.5), win);
        ch = ['L', 'R'];
        identity = key + ':role=' + role;
      } else if (key === 'left' || key === 'right' || key === 'center') {
        var letter = key === 'left' ? 'L' : key === 'right' ? 'R' : 'C';
        var at = index[letter];
        if (at === undefined) return out.push(unavailable(key, key + " requires actually-present channel labelled '" + letter + "'"));
        p = Float64Array.from(powers[at]);
        ch = [letter];
        identity = key;
      } else if (key === 'maxLR') {
        if (L === undefined && R === undefined) return out.push(unavailable(key, "maxLR requires actually-present 'L' or 'R'"));
        if (L !== undefined && R !== undefined) {
          p = new Float64Array(powers[L].length);
          for (var k = 0; k < p.length; k++) p[k] = powers[R][k] > powers[L][k] ? powers[R][k] : powers[L][k];
          ch = ['L', 'R'];
          identity = 'maxLR:L+R';
        } else {
          var only = L !== undefined ? 'L' : 'R';
          p = Float64Array.from(powers[index[only]]);
          ch = [only];
          identity = 'maxLR:' + only;
        }
      } else {
        if (v.downmix === null) return out.push(unavailable(key, 'downmix requires a 2xN coefficient matrix (no default)'));
        var legs = v.downmix.map(function (row) {
          var s = new Float64Array(v.fftSize);
          row.forEach(function (coef, c) { if (coef !== 0) for (var n = 0; n < s.length; n++) s[n] += coef * finite(signals[c][n]); });
          return powerOf(s, win);
        });
        return out.push(Object.freeze({
          source: key, available: true, channels: Object.freeze(v.labels.slice()),
          identity: 'downmix:role=' + role + ':coefs=L=' + v.downmix[0].map(exactNumber).join(',') + ';R=' + v.downmix[1].map(exactNumber).join(','),
          lo: legs[0], ro: legs[1]
        }));
      }
      out.push(Object.freeze({ source: key, available: true, channels: Object.freeze(ch), identity: identity, powerPerBin: p }));
    });
    if (mix.length > 1 && v.sources.indexOf('fullMix') >= 0) {
      var sum = new Float64Array(v.fftSize);
      addRows(sum, signals, mix, 1);
      coherent = powerOf(sum, win);
    }
    return { sources: out, coherent: coherent };
  }

  /**
   * One analysis of a window.
   * @param input {{channels, labels, sampleRate, sourceId?, generation?}}
   * @param options {{fftSize?, window?, includeLfe?, downmix?, sources?}}
   */
  function analyse(input, options) {
    var v = validateInput(input, options);
    var win = sharedWindow(v.window, v.fftSize);
    // The samples are read as they are; every reader maps non-finite ones to 0.
    var signals = v.channels;
    var powers = signals.map(function (s) { return powerOf(s, win); });
    var derived = deriveSources(v, signals, powers, win);
    var half = v.fftSize >> 1;
    var freq = new Float64Array(half + 1);
    for (var k = 0; k <= half; k++) freq[k] = (k * v.sampleRate) / v.fftSize;
    var identity = JSON.stringify({
      sourceId: v.sourceId, generation: v.generation, sampleRate: v.sampleRate, fftSize: v.fftSize, window: v.window,
      includeLfe: v.includeLfe, labels: v.labels, sourcesRequested: v.sources,
      sourcesAvailable: derived.sources.map(function (s) { return [s.source, s.available]; }), downmix: v.downmix
    });
    return Object.freeze({
      sampleRate: v.sampleRate, fftSize: v.fftSize, window: v.window, includeLfe: v.includeLfe, sourceId: v.sourceId,
      generation: v.generation, labels: Object.freeze(v.labels), freq: freq, bandCount: half + 1,
      channelPowers: Object.freeze(powers), coherentPower: derived.coherent, sources: Object.freeze(derived.sources), identity: identity
    });
  }

  /** Calibrated peak amplitude per bin of one channel: a bin-centred sine of peak A reads A. */
  function toneAmplitude(input, options) {
    var o = options || {};
    var index = o.channelIndex === undefined ? 0 : o.channelIndex;
    var channels = input && Array.isArray(input.channels) ? input.channels : null;
    if (channels === null || !Number.isInteger(index) || index < 0 || index >= channels.length) fail('toneAmplitude', 'channelIndex must name a channel');
    var samples = channels[index];
    if (SAMPLE_TYPES.indexOf(tagOf(samples)) < 0) fail('toneAmplitude', 'channel must be a typed sample array');
    var n = o.fftSize === undefined ? samples.length : o.fftSize;
    if (SUPPORTED_FFT_SIZES.indexOf(n) < 0 || samples.length !== n) fail('toneAmplitude', 'unsupported fftSize ' + String(n));
    var win = sharedWindow(o.window === undefined ? 'hann' : o.window, n);
    var x = toDoubles(samples);
    var re = new Float64Array(n);
    var im = new Float64Array(n);
    for (var i = 0; i < n; i++) re[i] = x[i] * win.w[i];
    fft(re, im);
    var half = n >> 1;
    var out = new Float64Array(half + 1);
    for (var k = 0; k <= half; k++) {
      var mag = Math.sqrt(re[k] * re[k] + im[k] * im[k]) / win.sum;
      out[k] = k === 0 || k === half ? mag : 2 * mag;
    }
    return out;
  }

  // ---- Bands ---------------------------------------------------------------------------------

  var lastBandMap = null;

  function sameBandInput(c, freq, bands) {
    if (c === null || c.freq.length !== freq.length || c.lower.length !== bands.length) return false;
    for (var k = 0; k < freq.length; k++) if (c.freq[k] !== freq[k]) return false;
    for (var b = 0; b < bands.length; b++) {
      var band = bands[b];
      if (c.lower[b] !== band.lower || c.upper[b] !== band.upper || c.center[b] !== band.center) return false;
    }
    return true;
  }

  /**
   * The band of every bin above DC (the nearest centre on a log scale among the bands holding it,
   * the wider on a tie; -1 for none) and the band that takes the DC bin. The last answer is kept,
   * with copies of what it was computed from, since every channel of a window asks the same.
   */
  function bandMapOf(freq, bands) {
    if (sameBandInput(lastBandMap, freq, bands)) return lastBandMap;
    var count = bands.length;
    var lower = new Float64Array(count);
    var upper = new Float64Array(count);
    var center = new Float64Array(count);
    for (var b = 0; b < count; b++) {
      lower[b] = bands[b].lower;
      upper[b] = bands[b].upper;
      center[b] = bands[b].center;
    }
    var map = new Int32Array(freq.length).fill(-1);
    for (var k = 1; k < freq.length; k++) {
      var f = freq[k];
      var best = -1;
      var bestDist = Infinity;
      for (var i = 0; i < count; i++) {
        if (f < lower[i] || f > upper[i]) continue;
        var d = Math.abs(Math.log2(f / center[i]));
        if (d < bestDist || (d === bestDist && upper[i] > upper[best])) {
          best = i;
          bestDist = d;
        }
      }
      map[k] = best;
    }
    var dc = -1;
    var halfSpacing = (freq[1] - freq[0]) / 2;
    for (var last = count - 1; last >= 0; last--) {
      if (lower[last] <= halfSpacing) {
        dc = last;
        break;
      }
    }
    lastBandMap = { freq: Float64Array.from(freq), lower: lower, upper: upper, center: center, map: map, dc: dc };
    return lastBandMap;
  }

  function integrateBands(freq, powerPerBin, bands) {
    var count = bands ? bands.length : 0;
    var out = new Float64Array(count);
    if (count === 0 || !freq || freq.length < 2) return out;
    var m = bandMapOf(freq, bands);
    var map = m.map;
    for (var k = 1; k < map.length; k++) {
      var best = map[k];
      if (best >= 0) out[best] += powerPerBin[k];
    }
    if (m.dc >= 0) out[m.dc] += powerPerBin[0];
    return out;
  }

  function pickBands(result, options) {
    var o = options || {};
    var fraction = o.fraction === undefined ? 3 : o.fraction;
    return bandList(fraction, {
      lattice: o.lattice,
      lo: o.lo === undefined ? 20 : o.lo,
      hi: o.hi === undefined ? Math.min(20000, result.sampleRate / 2) : o.hi
    });
  }

  function applyDisplay(power, bands, options, channels) {
    if (bands !== null && typeof bands === 'object' && !Array.isArray(bands)) {
      // Older form: (power, options, channels) with the bands built here.
      channels = options;
      options = bands;
      bands = bandList(options.fraction === undefined ? 3 : options.fraction, { lattice: options.lattice, lo: 20, hi: 20000 });
    }
    var o = options || {};
    var weighting = o.weighting === undefined ? 'Z' : o.weighting;
    var tilt = o.tiltDbPerOct === undefined ? 0 : o.tiltDbPerOct;
    var floor = o.floor === undefined ? -60 : o.floor;
    var normalize = o.normalize === true;
    var ch = Object.freeze((channels || ['mono']).slice());
    var rows = [];
    var peakRaw = -Infinity;
    var peakWeighted = -Infinity;
    var anchorBand = -1;
    var anyRaw = false;
    for (var i = 0; i < bands.length; i++) {
      var b = bands[i];
      var p = power[i];
      var rawDb = p > 0 ? 10 * Math.log10(p) : -Infinity;
      if (p > 0) anyRaw = true;
      var wDb = weightDb(b.center, weighting);
      var tilted = rawDb + wDb + tilt * Math.log2(b.center / 1000);
      if (rawDb > peakRaw) peakRaw = rawDb;
      if (isFinite(tilted) && tilted > peakWeighted) {
        peakWeighted = tilted;
        anchorBand = i;
      }
      rows.push({ k: b.k, center: b.center, lower: b.lower, upper: b.upper, fraction: b.fraction, lattice: b.lattice, power: p, rawDb: rawDb, weightDb: wDb, tiltedRawDb: tilted, displayDb: 0, channels: ch });
    }
    var anchor = normalize && anchorBand >= 0 ? peakWeighted : 0;
    var peakDisplay = -Infinity;
    var minDisplay = Infinity;
    rows.forEach(function (r) {
      r.displayDb = Math.max(floor, r.tiltedRawDb - anchor);
      if (r.displayDb > peakDisplay) peakDisplay = r.displayDb;
      if (r.displayDb < minDisplay) minDisplay = r.displayDb;
      Object.freeze(r);
    });
    return Object.freeze({
      fraction: bands.length ? bands[0].fraction : o.fraction, lattice: bands.length ? bands[0].lattice : o.lattice,
      floor: floor, weighting: weighting, tiltDbPerOct: tilt, normalize: normalize, peakRawDb: peakRaw, peakWeightedDb: anchor,
      anchorBand: anchorBand, peakDisplayDb: peakDisplay, minDisplayDb: minDisplay, anyRawPower: anyRaw, bands: Object.freeze(rows)
    });
  }

  function sourceOf(result, key) {
    for (var i = 0; i < result.sources.length; i++) if (result.sources[i].source === key) return result.sources[i];
    return null;
  }

  /** Band powers of one source of a result, or null when it is unavailable. */
  function sourceBandPowers(result, key, bands) {
    var s = sourceOf(result, key);
    if (!s || !s.available) return null;
    if (key === 'downmix') {
      var lo = integrateBands(result.freq, s.lo, bands);
      var ro = integrateBands(result.freq, s.ro, bands);
      for (var i = 0; i < lo.length; i++) lo[i] = (lo[i] + ro[i]) / 2;
      return lo;
    }
    return integrateBands(result.freq, s.powerPerBin, bands);
  }

  function buildBands(result, sourceKey, options) {
    var s = sourceOf(result, sourceKey);
    if (!s || !s.available) return null;
    var bands = pickBands(result, options);
    var channels = sourceKey === 'downmix' ? ['lo', 'ro'] : s.channels && s.channels.length ? s.channels : ['mono'];
    return applyDisplay(sourceBandPowers(result, sourceKey, bands), bands, options, channels);
  }

  // ---- Programme history ---------------------------------------------------------------------

  function checkSourceId(fn, id) {
    if (typeof id !== 'string' || id.length > MAX_SOURCE_ID_CHARS) fail(fn, 'sourceId must be a string of at most 128 characters');
  }

  function checkConfig(fn, c) {
    if (SUPPORTED_FRACTIONS.indexOf(c.fraction) < 0) fail(fn, 'unsupported fraction ' + String(c.fraction));
    if (c.lattice !== 'natural' && c.lattice !== 'half') fail(fn, 'unknown lattice ' + String(c.lattice));
    if (typeof c.lo !== 'number' || typeof c.hi !== 'number' || !(c.lo > 0) || !(c.lo < c.hi) || !isFinite(c.hi)) fail(fn, 'lo and hi must satisfy 0 < lo < hi, finite');
    if (SUPPORTED_WINDOWS.indexOf(c.window) < 0) fail(fn, 'unknown window ' + String(c.window));
    if (SUPPORTED_FFT_SIZES.indexOf(c.fftSize) < 0) fail(fn, 'unsupported fftSize ' + String(c.fftSize));
    if (!validRate(c.sampleRate)) fail(fn, 'sampleRate out of range');
  }

  var CONFIG_KEYS = ['fraction', 'lattice', 'lo', 'hi', 'window', 'fftSize', 'sampleRate'];

  function SpectrumHistory(options) {
    var o = options || {};
    var fn = 'SpectrumHistory';
    var maxBands = o.maxBands === undefined ? 0 : o.maxBands;
    if (!isCount(maxBands)) fail(fn, 'maxBands must be a non-negative integer');
    var fraction = o.fraction === undefined ? 3 : o.fraction;
    var config = {
      fraction: fraction, lattice: o.lattice === undefined ? defaultLattice(fraction) : o.lattice,
      lo: o.lo === undefined ? 20 : o.lo, hi: o.hi === undefined ? 20000 : o.hi,
      window: o.window === undefined ? 'hann' : o.window, fftSize: o.fftSize === undefined ? 4096 : o.fftSize,
      sampleRate: o.sampleRate === undefined ? 48000 : o.sampleRate
    };
    checkConfig(fn, config);
    var sourceId = o.sourceId === undefined ? '' : o.sourceId;
    checkSourceId(fn, sourceId);
    var generation = o.generation === undefined ? 0 : o.generation;
    if (!isCount(generation)) fail(fn, 'generation must be a non-negative safe integer');
    var maxBlocks = o.maxBlocks === undefined ? 64 : o.maxBlocks;
    if (!Number.isInteger(maxBlocks) || maxBlocks < 1) fail(fn, 'maxBlocks must be an integer >= 1');
    this._config = config;
    this._maxBlocks = maxBlocks;
    this._sourceIdentity = o.sourceIdentity === undefined ? null : o.sourceIdentity;
    this._sourceId = sourceId;
    this._generation = generation;
    this._identityKey = null;
    this._peak = maxBands > 0 ? new Float64Array(maxBands).fill(-Infinity) : null;
    this._sum = maxBands > 0 ? new Float64Array(maxBands) : null;
    this.reset();
  }

  SpectrumHistory.prototype.reset = function reset() {
    if (this._peak) {
      this._peak.fill(-Infinity);
      this._sum.fill(0);
    }
    this._weightedDuration = 0;
    this._frameCount = 0;
    this._blocks = 0;
    this._lastSeq = -Infinity;
  };

  SpectrumHistory.prototype.integrate = function integrate(frame) {
    var fn = 'SpectrumHistory.integrate';
    var f = frame || {};
    if (!Number.isInteger(f.seq)) fail(fn, 'seq must be an integer');
    if (typeof f.durationSec !== 'number' || !isFinite(f.durationSec) || !(f.durationSec > 0)) return false;
    var sourceId = f.sourceId === undefined ? this._sourceId : f.sourceId;
    checkSourceId(fn, sourceId);
    var generation = f.generation === undefined ? this._generation : f.generation;
    if (!isCount(generation)) fail(fn, 'generation must be a non-negative safe integer');
    var config = {};
    var self = this;
    CONFIG_KEYS.forEach(function (k) { config[k] = f[k] === undefined ? self._config[k] : f[k]; });
    checkConfig(fn, config);
    var power = f.powerPerBand;
    if (!power || typeof power.length !== 'number') fail(fn, 'powerPerBand must be array-like');
    var sourceIdentity = f.sourceIdentity === undefined ? this._sourceIdentity : f.sourceIdentity;
    var key = JSON.stringify({
      fraction: config.fraction, lattice: config.lattice, lo: config.lo, hi: config.hi, sampleRate: config.sampleRate,
      fftSize: config.fftSize, window: config.window, sourceIdentity: sourceIdentity, sourceId: sourceId, generation: generation
    });
    if (key !== this._identityKey) {
      this._identityKey = key;
      this._sourceIdentity = sourceIdentity;
      this._sourceId = sourceId;
      this._generation = generation;
      this.reset();
    }
    if (!this._peak || this._peak.length !== power.length) {
      this._peak = new Float64Array(power.length).fill(-Infinity);
      this._sum = new Float64Array(power.length);
      this.reset();
    }
    if (f.seq <= this._lastSeq) return false;
    for (var i = 0; i < power.length; i++) {
      var p = power[i];
      if (typeof p !== 'number' || !isFinite(p)) continue;
      if (p > this._peak[i]) this._peak[i] = p;
      this._sum[i] += p * f.durationSec;
    }
    this._weightedDuration += f.durationSec;
    this._frameCount += 1;
    this._lastSeq = f.seq;
    this._blocks = Math.min(this._maxBlocks, this._blocks + 1);
    this._config = config;
    return true;
  };

  SpectrumHistory.prototype.avgPower = function avgPower() {
    if (this._frameCount === 0) return null;
    var out = new Float64Array(this._sum.length);
    for (var i = 0; i < out.length; i++) out[i] = this._sum[i] / this._weightedDuration;
    return out;
  };

  SpectrumHistory.prototype.avgDb = function avgDb() {
    var avg = this.avgPower();
    return avg === null ? null : avg.map(function (p) { return 10 * Math.log10(p); });
  };

  SpectrumHistory.prototype.peakDb = function peakDb() {
    if (this._frameCount === 0) return null;
    return this._peak.map(function (p) { return p > 0 ? 10 * Math.log10(p) : -Infinity; });
  };

  SpectrumHistory.prototype.state = function state() {
    return {
      blocksIntegrated: this._blocks, frameCount: this._frameCount, weightedDuration: this._weightedDuration,
      sourceIdentity: this._sourceIdentity, sourceId: this._sourceId, generation: this._generation, identityKey: this._identityKey
    };
  };

  // ---- Display smoother ----------------------------------------------------------------------

  function DisplaySmoother(options) {
    var o = options || {};
    var decay = o.decayDbPerSec === undefined ? 12 : o.decayDbPerSec;
    if (typeof decay !== 'number' || !isFinite(decay) || !(decay > 0)) fail('DisplaySmoother', 'decayDbPerSec must be positive and finite');
    this._decay = decay;
    this._held = null;
  }

  DisplaySmoother.prototype.step = function step(displayDb, dtSec) {
    var held = this._held;
    var copy = function () { return held === null ? null : held.slice(); };
    if (!displayDb || typeof displayDb.length !== 'number' || typeof displayDb === 'string') return copy();
    if (typeof dtSec !== 'number' || !isFinite(dtSec) || !(dtSec > 0)) return copy();
    for (var i = 0; i < displayDb.length; i++) if (typeof displayDb[i] !== 'number' || !isFinite(displayDb[i])) return copy();
    if (held === null || held.length !== displayDb.length) {
      this._held = Array.prototype.slice.call(displayDb);
      return this._held.slice();
    }
    var fall = this._decay * dtSec;
    for (var j = 0; j < held.length; j++) held[j] = displayDb[j] >= held[j] ? displayDb[j] : Math.max(displayDb[j], held[j] - fall);
    return held.slice();
  };

  DisplaySmoother.prototype.reset = function reset() {
    this._held = null;
  };

  scope.KirvoSpectrum = Object.freeze({
    SUPPORTED_FFT_SIZES: SUPPORTED_FFT_SIZES,
    SUPPORTED_WINDOWS: SUPPORTED_WINDOWS,
    SUPPORTED_SAMPLE_RATES_MIN: SUPPORTED_SAMPLE_RATES_MIN,
    SUPPORTED_SAMPLE_RATES_MAX: SUPPORTED_SAMPLE_RATES_MAX,
    SUPPORTED_CHANNELS_MAX: SUPPORTED_CHANNELS_MAX,
    SUPPORTED_FRACTIONS: SUPPORTED_FRACTIONS,
    MAX_LABEL_CHARS: MAX_LABEL_CHARS,
    MAX_SOURCE_ID_CHARS: MAX_SOURCE_ID_CHARS,
    LFE_LABELS: LFE_LABELS,
    G: G,
    LOG10_2: LOG10_2,
    WINDOWS: WINDOWS,
    bands: BANDS,
    sources: SOURCES,
    fft: fft,
    ifft: ifft,
    makeWindow: makeWindow,
    bandList: bandList,
    weightDb: weightDb,
    analyse: analyse,
    pickBands: pickBands,
    integrateBands: integrateBands,
    sourceBandPowers: sourceBandPowers,
    buildBands: buildBands,
    applyDisplay: applyDisplay,
    toneAmplitude: toneAmplitude,
    SpectrumHistory: SpectrumHistory,
    DisplaySmoother: DisplaySmoother,
    nextPow2: nextPow2,
    isPow2: isPow2
  });
  scope.KirvoSpectrumSource = '(' + kirvoSpectrumModule.toString() + ')(globalThis);';
})(typeof globalThis !== 'undefined' ? globalThis : this);
