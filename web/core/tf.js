/*
 * KirvoTf: the page's system-measurement engine. A signal generator (pink, white, sine,
 * exponential sweep, silence), a dual-channel FFT analyser that turns sample-aligned reference
 * and measurement streams into the H1 (or H2) transfer function, coherence, spectra and impulse
 * response with a delay finder, fractional-octave smoothing, phase unwrapping, and impulse
 * responses measured by exponential sine sweep with its inverse filter.
 *
 * Conventions: X[k] = sum x[n] e^(-j2πkn/N), the inverse scales by 1/N; a pure delay of D samples
 * of the measurement reads -360·f·D/fs degrees; levels are dB so that a bin-centred sine of peak
 * amplitude A reads 20·log10(A); generator levels are RMS dBFS (a sine at -3.01 dB peaks at 1.0).
 *
 * Classic script for a window, a Worker, the AudioWorklet global scope and node: sets `KirvoTf` and
 * publishes its own source text as `KirvoTfSource`. `Generator.render` allocates nothing (it runs
 * in a render quantum); `DualFFT.push` works in arrays sized at construction. Bad arguments throw
 * an Error with the messages below; the worklet processor turns them into error messages.
 */
(function kirvoTfModule(scope) {
  'use strict';

  scope.KirvoTfSource = '(' + kirvoTfModule.toString() + ')(globalThis);';

  var TWO_PI = 2 * Math.PI;
  var H_FLOOR = 1e-20; // relative to the largest Gxx: weaker bins carry no transfer function
  var AVERAGES = ['exp', 'fifo', 'infinite'];
  var ESTIMATORS = ['h1', 'h2'];
  var TYPES = ['pink', 'white', 'sine', 'sweep', 'silence'];
  var DEFAULT_SEED = 0x9e3779b9;
  var SWEEP_MESSAGE = 'Generator: sweep needs 0 < f1 < f2 and seconds > 0';

  // ---- FFT ------------------------------------------------------------------------------------

  function isPow2(n) {
    return Number.isInteger(n) && n >= 1 && (n & (n - 1)) === 0;
  }

  /** The smallest power of two ≥ n (1 for n ≤ 1). */
  function nextPow2(n) {
    var p = 1;
    while (p < n) p *= 2;
    return p;
  }

  var plans = Object.create(null);

  /** Bit-reversal permutation and twiddles for one length, built once. */
  function planFor(n) {
    var p = plans[n];
    if (p) return p;
    var rev = new Uint32Array(n);
    var bits = 0;
    while ((1 << bits) < n) bits += 1;
    for (var i = 0; i < n; i++) {
      var r = 0;
      for (var b = 0; b < bits; b++) r |= ((i >>> b) & 1) << (bits - 1 - b);
      rev[i] = r;
    }
    var half = n >> 1;
    var cos = new Float64Array(Math.max(1, half));
    var sin = new Float64Array(Math.max(1, half));
    for (var k = 0; k < half; k++) {
      cos[k] = Math.cos(TWO_PI * k / n);
      sin[k] = Math.sin(TWO_PI * k / n);
    }
    p = plans[n] = { rev: rev, cos: cos, sin: sin };
    return p;
  }

  function checkPair(re, im) {
    if (!re || !im || re.length !== im.length) throw new Error('KirvoTf.fft: re and im differ in length');
    if (!isPow2(re.length)) throw new Error('KirvoTf.fft: length ' + re.length + ' is not a power of two');
  }

  /** In place; sign -1 forward, +1 inverse (unscaled). */
  function transform(re, im, sign) {
    var n = re.length;
    var plan = planFor(n);
    var rev = plan.rev;
    var i, j, t;
    for (i = 0; i < n; i++) {
      j = rev[i];
      if (j > i) {
        t = re[i]; re[i] = re[j]; re[j] = t;
        t = im[i]; im[i] = im[j]; im[j] = t;
      }
    }
    var cos = plan.cos;
    var sin = plan.sin;
    for (var size = 2; size <= n; size *= 2) {
      var half = size >> 1;
      var step = n / size;
      // Block starts outside, butterflies inside: the inner loop walks memory contiguously.
      for (var start = 0; start < n; start += size) {
        for (var k = 0; k < half; k++) {
          var wr = cos[k * step];
          var wi = sign * sin[k * step];
          var a = start + k;
          var b = a + half;
          var xr = re[b] * wr - im[b] * wi;
          var xi = re[b] * wi + im[b] * wr;
          re[b] = re[a] - xr;
          im[b] = im[a] - xi;
          re[a] += xr;
          im[a] += xi;
        }
      }
    }
  }

  /** Forward FFT in place; lengths must be equal powers of two. */
  function fft(re, im) {
    checkPair(re, im);
    transform(re, im, -1);
  }

  /** Inverse FFT in place, scaled by 1/N (a round trip is the identity). */
  function ifft(re, im) {
    checkPair(re, im);
    transform(re, im, 1);
    var s = 1 / re.length;
    for (var i = 0; i < re.length; i++) {
      re[i] *= s;
      im[i] *= s;
    }
  }

  // ---- windows --------------------------------------------------------------------------------

  var WINDOWS = Object.freeze({
    rect: Object.freeze([1]),
    hann: Object.freeze([0.5, 0.5]),
    hamming: Object.freeze([0.54, 0.46]),
    blackman: Object.freeze([0.42, 0.5, 0.08]),
    'blackman-harris': Object.freeze([0.35875, 0.48829, 0.14128, 0.01168]),
    flattop: Object.freeze([0.21557895, 0.41663158, 0.277263158, 0.083578947, 0.006947368])
  });

  /**
   * Periodic cosine-sum window w[n] = a0 - a1 cos(2πn/N) + a2 cos(4πn/N) - …
   * @returns {{w: Float64Array, coherentGain: number, enbw: number, powerGain: number}} enbw in bins
   */
  function makeWindow(type, n) {
    var a = Object.prototype.hasOwnProperty.call(WINDOWS, type) ? WINDOWS[type] : null;
    if (!a) throw new Error("KirvoTf.makeWindow: unknown window '" + type + "'");
    var w = new Float64Array(n);
    var sum = 0;
    var sum2 = 0;
    for (var i = 0; i < n; i++) {
      var v = 0;
      for (var k = 0; k < a.length; k++) v += (k % 2 ? -a[k] : a[k]) * Math.cos(TWO_PI * k * i / n);
      w[i] = v;
      sum += v;
      sum2 += v * v;
    }
    return { w: w, coherentGain: sum / n, enbw: n * sum2 / (sum * sum), powerGain: sum2 / n };
  }

  // ---- dual-channel analyser ------------------------------------------------------------------

  function option(o, key, fallback) {
    return o && o[key] !== undefined ? o[key] : fallback;
  }

  /**
   * Dual-channel FFT analyser.
   * @param {number} sampleRate Hz
   * @param {{size?: number, overlap?: number, window?: string, average?: string, count?: number,
   *   estimator?: string, maxDelaySeconds?: number}} [options]
   */
  function DualFFT(sampleRate, options) {
    if (!(this instanceof DualFFT)) return new DualFFT(sampleRate, options);
    var size = option(options, 'size', 16384);
    var overlap = option(options, 'overlap', 0.5);
    var average = option(options, 'average', 'exp');
    var estimator = option(options, 'estimator', 'h1');
    if (!isPow2(size) || size < 16) throw new Error('DualFFT: size must be a power of two ≥ 16');
    if (!(typeof overlap === 'number' && overlap >= 0 && overlap < 1)) throw new Error('DualFFT: overlap must be in [0, 1)');
    if (AVERAGES.indexOf(average) < 0) throw new Error('DualFFT: average must be one of exp, fifo, infinite');
    if (ESTIMATORS.indexOf(estimator) < 0) throw new Error("DualFFT: estimator must be 'h1' or 'h2'");
    var count = Math.max(1, Math.floor(Number(option(options, 'count', 8))) || 1);
    var maxDelaySeconds = Number(option(options, 'maxDelaySeconds', 2));
    if (!(maxDelaySeconds >= 0)) maxDelaySeconds = 0;

    var bins = size / 2 + 1;
    this.sampleRate = sampleRate;
    this.size = size;
    this.bins = bins;
    this.hop = Math.max(1, Math.min(size, Math.round(size * (1 - overlap))));
    this.window = makeWindow(option(options, 'window', 'hann'), size);
    this.average = average;
    this.count = count;
    this.estimator = estimator;
    this.maxDelay = Math.ceil(maxDelaySeconds * sampleRate);
    this.delay = 0;
    this.freq = new Float64Array(bins);
    for (var k = 0; k < bins; k++) this.freq[k] = k * sampleRate / size;

    var line = this.maxDelay + 1;
    this.refLine = new Float64Array(line);
    this.measLine = new Float64Array(line);
    this.written = 0; // samples ever pushed per stream
    this.blockRef = new Float64Array(size);
    this.blockMeas = new Float64Array(size);
    this.fill = 0;
    this.xr = new Float64Array(size);
    this.xi = new Float64Array(size);
    this.yr = new Float64Array(size);
    this.yi = new Float64Array(size);
    this.gxx = new Float64Array(bins);
    this.gyy = new Float64Array(bins);
    this.gxyRe = new Float64Array(bins);
    this.gxyIm = new Float64Array(bins);
    this.history = null;
    if (average === 'fifo') {
      this.history = [];
      for (var h = 0; h < count; h++) {
        this.history.push({ xx: new Float64Array(bins), yy: new Float64Array(bins), re: new Float64Array(bins), im: new Float64Array(bins) });
      }
    }
    this.reset();
  }

  /** Clears the averages and the block buffers; the delay lines keep their history. */
  DualFFT.prototype.reset = function reset() {
    this.gxx.fill(0);
    this.gyy.fill(0);
    this.gxyRe.fill(0);
    this.gxyIm.fill(0);
    this.blocks = 0;
    this.held = 0;
    this.slot = 0;
    this.fill = 0;
  };

  Object.defineProperty(DualFFT.prototype, 'averages', {
    get: function () { return this.average === 'fifo' ? this.held : this.blocks; }
  });

  /**
   * d > 0 delays the reference by d samples, d < 0 the measurement by -d; rounded and clamped to
   * the delay line. A change resets the averages. @returns {number} the applied delay
   */
  DualFFT.prototype.setDelay = function setDelay(samples) {
    var d = Math.round(Number(samples));
    if (!isFinite(d)) d = 0;
    d = Math.max(-this.maxDelay, Math.min(this.maxDelay, d));
    if (d !== this.delay) {
      this.delay = d;
      this.reset();
    }
    return d;
  };

  /** Feeds n sample pairs (default: the shorter array). @returns {number} blocks analysed */
  DualFFT.prototype.push = function push(ref, meas, n) {
    var count = n === undefined ? Math.min(ref.length, meas.length) : Math.min(n, ref.length, meas.length);
    var line = this.refLine.length;
    var refLag = this.delay > 0 ? this.delay : 0;
    var measLag = this.delay < 0 ? -this.delay : 0;
    var analysed = 0;
    for (var i = 0; i < count; i++) {
      var t = this.written;
      this.refLine[t % line] = ref[i];
      this.measLine[t % line] = meas[i];
      this.written = t + 1;
      // The delayed partner must exist: nothing before the start of the streams.
      if (t - refLag < 0 || t - measLag < 0) continue;
      this.blockRef[this.fill] = this.refLine[(t - refLag) % line];
      this.blockMeas[this.fill] = this.measLine[(t - measLag) % line];
      this.fill += 1;
      if (this.fill === this.size) {
        this.analyse_();
        analysed += 1;
        var keep = this.size - this.hop;
        this.blockRef.copyWithin(0, this.hop, this.size);
        this.blockMeas.copyWithin(0, this.hop, this.size);
        this.fill = keep;
      }
    }
    return analysed;
  };

  DualFFT.prototype.analyse_ = function analyse() {
    var n = this.size;
    var w = this.window.w;
    var xr = this.xr, xi = this.xi, yr = this.yr, yi = this.yi;
    for (var i = 0; i < n; i++) {
      xr[i] = w[i] * this.blockRef[i];
      yr[i] = w[i] * this.blockMeas[i];
    }
    xi.fill(0);
    yi.fill(0);
    transform(xr, xi, -1);
    transform(yr, yi, -1);
    this.blocks += 1;
    if (this.average === 'fifo') this.addFifo_();
    else {
      var g = this.average === 'exp' ? 1 / Math.min(this.blocks, this.count) : 1;
      var infinite = this.average === 'infinite';
      for (var k = 0; k < this.bins; k++) {
        var pxx = xr[k] * xr[k] + xi[k] * xi[k];
        var pyy = yr[k] * yr[k] + yi[k] * yi[k];
        var pre = xr[k] * yr[k] + xi[k] * yi[k];
        var pim = xr[k] * yi[k] - xi[k] * yr[k];
        if (infinite) {
          this.gxx[k] += pxx;
          this.gyy[k] += pyy;
          this.gxyRe[k] += pre;
          this.gxyIm[k] += pim;
        } else {
          this.gxx[k] += (pxx - this.gxx[k]) * g;
          this.gyy[k] += (pyy - this.gyy[k]) * g;
          this.gxyRe[k] += (pre - this.gxyRe[k]) * g;
          this.gxyIm[k] += (pim - this.gxyIm[k]) * g;
        }
      }
    }
  };

  DualFFT.prototype.addFifo_ = function addFifo() {
    var xr = this.xr, xi = this.xi, yr = this.yr, yi = this.yi;
    var slot = this.history[this.slot];
    var full = this.held === this.count;
    for (var k = 0; k < this.bins; k++) {
      var pxx = xr[k] * xr[k] + xi[k] * xi[k];
      var pyy = yr[k] * yr[k] + yi[k] * yi[k];
      var pre = xr[k] * yr[k] + xi[k] * yi[k];
      var pim = xr[k] * yi[k] - xi[k] * yr[k];
      this.gxx[k] += pxx - (full ? slot.xx[k] : 0);
      this.gyy[k] += pyy - (full ? slot.yy[k] : 0);
      this.gxyRe[k] += pre - (full ? slot.re[k] : 0);
      this.gxyIm[k] += pim - (full ? slot.im[k] : 0);
      slot.xx[k] = pxx;
      slot.yy[k] = pyy;
      slot.re[k] = pre;
      slot.im[k] = pim;
    }
    if (!full) this.held += 1;
    this.slot = (this.slot + 1) % this.count;
    // Once per cycle of the history the sums are rebuilt exactly, so rounding cannot drift.
    if (this.slot === 0) {
      this.gxx.fill(0);
      this.gyy.fill(0);
      this.gxyRe.fill(0);
      this.gxyIm.fill(0);
      for (var h = 0; h < this.held; h++) {
        var s = this.history[h];
        for (var b = 0; b < this.bins; b++) {
          this.gxx[b] += s.xx[b];
          this.gyy[b] += s.yy[b];
          this.gxyRe[b] += s.re[b];
          this.gxyIm[b] += s.im[b];
        }
      }
    }
  };

  DualFFT.prototype.scale_ = function scale() {
    if (this.average === 'fifo') return this.held > 0 ? 1 / this.held : 0;
    if (this.average === 'infinite') return this.blocks > 0 ? 1 / this.blocks : 0;
    return 1;
  };

  /** The averaged spectra (copies). */
  DualFFT.prototype.spectra = function spectra() {
    var s = this.scale_();
    var out = {
      gxx: new Float64Array(this.bins), gyy: new Float64Array(this.bins),
      gxyRe: new Float64Array(this.bins), gxyIm: new Float64Array(this.bins), averages: this.averages
    };
    for (var k = 0; k < this.bins; k++) {
      out.gxx[k] = this.gxx[k] * s;
      out.gyy[k] = this.gyy[k] * s;
      out.gxyRe[k] = this.gxyRe[k] * s;
      out.gxyIm[k] = this.gxyIm[k] * s;
    }
    return out;
  };

  function dB10(p) {
    return p > 0 ? 10 * Math.log10(p) : -Infinity;
  }

  /** Largest |ir| with parabolic interpolation over its neighbours. */
  function irPeak(ir, sampleRate) {
    var n = ir.length;
    var at = 0;
    var best = -1;
    for (var i = 0; i < n; i++) {
      var m = Math.abs(ir[i]);
      if (m > best) {
        best = m;
        at = i;
      }
    }
    var frac = 0;
    if (at > 0 && at < n - 1) {
      var a = Math.abs(ir[at - 1]);
      var c = Math.abs(ir[at + 1]);
      var den = a - 2 * best + c;
      if (den < 0) frac = Math.max(-0.5, Math.min(0.5, 0.5 * (a - c) / den));
    }
    var samples = at - n / 2 + frac;
    return { index: at, seconds: samples / sampleRate, samples: samples };
  }

  /** The transfer function, coherence, levels and impulse response, or null before a block. */
  DualFFT.prototype.result = function result() {
    if (this.averages === 0) return null;
    var n = this.size;
    var bins = this.bins;
    var s = this.scale_();
    var levelRef = 20 * Math.log10(n * this.window.coherentGain / 2);
    var maxGxx = 0;
    var k;
    for (k = 0; k < bins; k++) if (this.gxx[k] > maxGxx) maxGxx = this.gxx[k];
    var floor = maxGxx * H_FLOOR;
    var magDb = new Float64Array(bins);
    var phaseDeg = new Float64Array(bins);
    var coherence = new Float64Array(bins);
    var refDb = new Float64Array(bins);
    var measDb = new Float64Array(bins);
    var re = new Float64Array(n);
    var im = new Float64Array(n);
    for (k = 0; k < bins; k++) {
      var gxx = this.gxx[k] * s;
      var gyy = this.gyy[k] * s;
      var cr = this.gxyRe[k] * s;
      var ci = this.gxyIm[k] * s;
      var cross = cr * cr + ci * ci;
      refDb[k] = dB10(gxx) - levelRef;
      measDb[k] = dB10(gyy) - levelRef;
      coherence[k] = gxx > 0 && gyy > 0 ? Math.min(1, cross / (gxx * gyy)) : 0;
      var hr = 0;
      var hi = 0;
      if (this.gxx[k] > floor && gxx > 0) {
        if (this.estimator === 'h1') {
          hr = cr / gxx;
          hi = ci / gxx;
        } else if (cross > 0) {
          hr = gyy * cr / cross;
          hi = gyy * ci / cross;
        }
      }
      magDb[k] = dB10(hr * hr + hi * hi);
      phaseDeg[k] = Math.atan2(hi, hr) * 180 / Math.PI;
      re[k] = hr;
      im[k] = hi;
      if (k > 0 && k < n / 2) {
        re[n - k] = hr;
        im[n - k] = -hi;
      }
    }
    im[0] = 0;
    im[n / 2] = 0;
    transform(re, im, 1);
    var ir = new Float32Array(n);
    var half = n / 2;
    for (var j = 0; j < n; j++) ir[j] = re[(j + half) % n] / n;
    return {
      freq: this.freq.slice(), magDb: magDb, phaseDeg: phaseDeg, coherence: coherence, refDb: refDb, measDb: measDb,
      ir: ir, irZero: half, irPeak: irPeak(ir, this.sampleRate), averages: this.averages, delay: this.delay,
      size: n, sampleRate: this.sampleRate, estimator: this.estimator
    };
  };

  /** The measurement's delay against the reference in samples (current delay + IR peak offset). */
  DualFFT.prototype.findDelay = function findDelay() {
    var r = this.result();
    return r === null ? null : this.delay + r.irPeak.samples;
  };

  // ---- smoothing and unwrapping ---------------------------------------------------------------

  /**
   * Rectangular 1/fraction-octave mean over [f·2^(-1/(2n)), f·2^(1/(2n))] for ascending `freq`;
   * bins at f ≤ 0 pass through. @returns {Float64Array}
   */
  function smoothOctave(freq, values, fraction) {
    var n = Math.min(freq.length, values.length);
    var out = new Float64Array(n);
    var r = Math.pow(2, 1 / (2 * fraction));
    var lo = 0;
    var hi = 0; // the window is [lo, hi)
    var sum = 0;
    var moved = 0;
    for (var k = 0; k < n; k++) {
      var f = freq[k];
      if (!(f > 0)) {
        out[k] = values[k];
        continue;
      }
      var fLo = f / r;
      var fHi = f * r;
      while (hi < n && freq[hi] <= fHi) {
        if (freq[hi] > 0) {
          sum += values[hi];
          moved += 1;
        }
        hi += 1;
      }
      while (lo < hi && (freq[lo] < fLo || !(freq[lo] > 0))) {
        if (freq[lo] > 0) {
          sum -= values[lo];
          moved += 1;
        }
        lo += 1;
      }
      var held = hi - lo;
      // Whenever as many values have entered and left as the window holds, re-sum exactly.
      if (moved >= held) {
        sum = 0;
        for (var i = lo; i < hi; i++) sum += values[i];
        moved = 0;
      }
      out[k] = held > 0 ? sum / held : values[k];
    }
    return out;
  }

  /** Smooths the real and imaginary parts separately. */
  function smoothComplex(freq, re, im, fraction) {
    return { re: smoothOctave(freq, re, fraction), im: smoothOctave(freq, im, fraction) };
  }

  /** Adds to each value the multiple of 360 that brings its step from the previous within ±180. */
  function unwrapDeg(phase) {
    var out = new Float64Array(phase.length);
    if (phase.length === 0) return out;
    out[0] = phase[0];
    for (var i = 1; i < phase.length; i++) {
      var d = phase[i] - phase[i - 1];
      out[i] = out[i - 1] + d - 360 * Math.round(d / 360);
    }
    return out;
  }

  // ---- generator ------------------------------------------------------------------------------

  var PINK_POLES = [0.99886, 0.99332, 0.969, 0.8665, 0.55, -0.7616];
  var PINK_GAINS = [0.0555179, 0.0750759, 0.153852, 0.3104856, 0.5329522, -0.016898];
  var PINK_DIRECT = 0.5362;
  var PINK_DELAYED = 0.115926;

  /** Σh² of the pink filter in closed form. */
  var PINK_POWER_GAIN = (function pinkPowerGain() {
    var g = PINK_GAINS;
    var p = PINK_POLES;
    var sum = PINK_DIRECT * PINK_DIRECT + PINK_DELAYED * PINK_DELAYED;
    var sg = 0;
    var sgp = 0;
    for (var i = 0; i < g.length; i++) {
      sg += g[i];
      sgp += g[i] * p[i];
      for (var j = 0; j < g.length; j++) sum += g[i] * g[j] / (1 - p[i] * p[j]);
    }
    return sum + 2 * PINK_DIRECT * sg + 2 * PINK_DELAYED * sgp;
  })();

  var UNIFORM_VARIANCE = 1 / 3;

  function finiteOr(v, fallback) {
    return typeof v === 'number' && isFinite(v) ? v : fallback;
  }

  /**
   * Signal generator of one channel.
   * @param {number} sampleRate Hz
   * @param {{seed?: number}} [options] 32-bit random seed (0 becomes 0x9e3779b9; default random)
   */
  function Generator(sampleRate, options) {
    if (!(this instanceof Generator)) return new Generator(sampleRate, options);
    this.sampleRate = sampleRate;
    this.type = 'silence';
    this.levelDb = -20;
    this.freq = 1000;
    this.sweep = { f1: 20, f2: 20000, seconds: 5, tail: 0, loop: false };
    this.pink = new Float64Array(7); // six sections and the delayed term
    this.setSeed(options && options.seed !== undefined ? options.seed : Math.floor(Math.random() * 4294967296));
    this.prepare_();
  }

  Generator.prototype.setSeed = function setSeed(seed) {
    var s = Number(seed) >>> 0;
    this.state = s === 0 ? DEFAULT_SEED : s;
    return this;
  };

  /**
   * Takes {type, levelDb, freq, sweep: {f1, f2, seconds, tail, loop}, seed}; throws on an unknown
   * type or a bad sweep and then changes nothing. Restarts filters, phase and sweep position.
   */
  Generator.prototype.configure = function configure(cfg) {
    var c = cfg && typeof cfg === 'object' ? cfg : {};
    var type = c.type === undefined ? this.type : c.type;
    if (TYPES.indexOf(type) < 0) throw new Error("Generator: unknown type '" + type + "'");
    var given = c.sweep && typeof c.sweep === 'object' ? c.sweep : {};
    var sweep = {
      f1: given.f1 === undefined ? this.sweep.f1 : Number(given.f1),
      f2: given.f2 === undefined ? this.sweep.f2 : Number(given.f2),
      seconds: given.seconds === undefined ? this.sweep.seconds : Number(given.seconds),
      tail: Math.max(0, finiteOr(Number(given.tail), this.sweep.tail)),
      loop: given.loop === undefined ? this.sweep.loop : given.loop === true
    };
    if (!(sweep.f1 > 0 && sweep.f1 < sweep.f2 && isFinite(sweep.f2) && sweep.seconds > 0 && isFinite(sweep.seconds))) {
      throw new Error(SWEEP_MESSAGE);
    }
    this.type = type;
    this.levelDb = finiteOr(c.levelDb, this.levelDb);
    this.freq = finiteOr(c.freq, this.freq);
    this.sweep = sweep;
    if (c.seed !== undefined) this.setSeed(c.seed);
    this.prepare_();
    return this;
  };

  Generator.prototype.prepare_ = function prepare() {
    var fs = this.sampleRate;
    var rms = Math.pow(10, this.levelDb / 20);
    this.rms = rms;
    this.amp = rms * Math.SQRT2;
    this.phase = 0;
    this.phaseInc = TWO_PI * this.freq / fs;
    this.whiteGain = rms / Math.sqrt(UNIFORM_VARIANCE);
    this.pinkGain = rms / Math.sqrt(UNIFORM_VARIANCE * PINK_POWER_GAIN);
    this.pink.fill(0);
    this.sweepL = this.sweep.seconds / Math.log(this.sweep.f2 / this.sweep.f1);
    this.sweepK = TWO_PI * this.sweep.f1 * this.sweepL;
    this.sweepLength = Math.round(this.sweep.seconds * fs);
    this.tailLength = Math.round(this.sweep.tail * fs);
    this.position = 0;
  };

  /** mulberry32: a uniform number in [0, 1). */
  Generator.prototype.uniform_ = function uniform() {
    this.state = (this.state + 0x6d2b79f5) | 0;
    var t = this.state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };

  Generator.prototype.sweepSample_ = function sweepSample(n) {
    return this.amp * Math.sin(this.sweepK * (Math.exp(n / (this.sampleRate * this.sweepL)) - 1));
  };

  /** Writes n samples (default out.length) into out; allocates nothing. */
  Generator.prototype.render = function render(out, n) {
    var count = n === undefined ? out.length : Math.max(0, Math.min(n, out.length));
    var i;
    switch (this.type) {
      case 'white':
        for (i = 0; i < count; i++) out[i] = (2 * this.uniform_() - 1) * this.whiteGain;
        break;
      case 'pink': {
        var b = this.pink;
        for (i = 0; i < count; i++) {
          var w = 2 * this.uniform_() - 1;
          var y = b[6] + PINK_DIRECT * w;
          for (var s = 0; s < 6; s++) {
            b[s] = PINK_POLES[s] * b[s] + PINK_GAINS[s] * w;
            y += b[s];
          }
          b[6] = PINK_DELAYED * w;
          out[i] = y * this.pinkGain;
        }
        break;
      }
      case 'sine':
        for (i = 0; i < count; i++) {
          out[i] = this.amp * Math.sin(this.phase);
          this.phase += this.phaseInc;
          if (this.phase >= TWO_PI) this.phase -= TWO_PI;
        }
        break;
      case 'sweep': {
        var total = this.sweepLength + this.tailLength;
        for (i = 0; i < count; i++) {
          if (this.position >= total) {
            if (!this.sweep.loop || total === 0) {
              out[i] = 0;
              continue;
            }
            this.position = 0;
          }
          out[i] = this.position < this.sweepLength ? this.sweepSample_(this.position) : 0;
          this.position += 1;
        }
        break;
      }
      default:
        for (i = 0; i < count; i++) out[i] = 0;
    }
  };

  /** One sweep of the configured sweep settings without its tail. */
  Generator.prototype.renderSweep = function renderSweep() {
    var out = new Float32Array(this.sweepLength);
    for (var n = 0; n < out.length; n++) out[n] = this.sweepSample_(n);
    return out;
  };

  /** The time-reversed sweep, falling 6 dB per octave as it descends. */
  Generator.prototype.inverseFilter = function inverseFilter() {
    var len = this.sweepLength;
    var out = new Float32Array(len);
    var rate = this.sampleRate * this.sweepL;
    for (var m = 0; m < len; m++) out[len - 1 - m] = this.sweepSample_(m) * Math.exp((m - (len - 1)) / rate);
    return out;
  };

  /** Impulse response of a recording of this generator's sweep. */
  Generator.prototype.deconvolve = function deconvolveOwn(recording, sweep) {
    return deconvolve(recording, sweep || this.renderSweep(), this.inverseFilter(), {
      sampleRate: this.sampleRate, f1: this.sweep.f1, f2: this.sweep.f2
    });
  };

  /**
   * ir = recording ⊛ inverse, scaled so that sweep ⊛ inverse has unit RMS gain over the sweep's
   * band (bins ceil(2·f1·N/fs)..floor(f2/2·N/fs)) or, without those options, over the bins within
   * 6 dB of its maximum. @returns {{ir: Float32Array, zeroIndex: number}} zero delay at inverse - 1
   */
  function deconvolve(recording, sweep, inverse, options) {
    var outLength = recording.length + inverse.length - 1;
    var n = nextPow2(Math.max(recording.length, sweep.length) + inverse.length - 1);
    function spectrum(x) {
      var re = new Float64Array(n);
      var im = new Float64Array(n);
      for (var i = 0; i < x.length; i++) re[i] = x[i];
      transform(re, im, -1);
      return { re: re, im: im };
    }
    var R = spectrum(recording);
    var S = spectrum(sweep);
    var I = spectrum(inverse);
    var gain = new Float64Array(n / 2 + 1);
    var peak = 0;
    var k;
    for (k = 0; k <= n / 2; k++) {
      var gr = S.re[k] * I.re[k] - S.im[k] * I.im[k];
      var gi = S.re[k] * I.im[k] + S.im[k] * I.re[k];
      gain[k] = gr * gr + gi * gi;
      if (gain[k] > peak) peak = gain[k];
    }
    var fs = options && options.sampleRate;
    var f1 = options && options.f1;
    var f2 = options && options.f2;
    var sum = 0;
    var used = 0;
    if (fs > 0 && f1 > 0 && f2 > f1) {
      var from = Math.max(0, Math.ceil(2 * f1 * n / fs));
      var to = Math.min(n / 2, Math.floor(f2 / 2 * n / fs));
      for (k = from; k <= to; k++) {
        sum += gain[k];
        used += 1;
      }
    } else {
      for (k = 0; k <= n / 2; k++) {
        if (gain[k] >= peak / 4) {
          sum += gain[k];
          used += 1;
        }
      }
    }
    var scale = used > 0 && sum > 0 ? 1 / Math.sqrt(sum / used) : 1;
    for (k = 0; k < n; k++) {
      var pr = R.re[k] * I.re[k] - R.im[k] * I.im[k];
      var pi = R.re[k] * I.im[k] + R.im[k] * I.re[k];
      R.re[k] = pr;
      R.im[k] = pi;
    }
    transform(R.re, R.im, 1);
    var ir = new Float32Array(outLength);
    for (var i = 0; i < outLength; i++) ir[i] = R.re[i] / n * scale;
    return { ir: ir, zeroIndex: inverse.length - 1 };
  }

  scope.KirvoTf = Object.freeze({
    fft: fft,
    ifft: ifft,
    makeWindow: makeWindow,
    WINDOWS: WINDOWS,
    DualFFT: DualFFT,
    smoothOctave: smoothOctave,
    smoothComplex: smoothComplex,
    unwrapDeg: unwrapDeg,
    Generator: Generator,
    deconvolve: deconvolve,
    PINK_POWER_GAIN: PINK_POWER_GAIN,
    nextPow2: nextPow2
  });
})(typeof globalThis !== 'undefined' ? globalThis : this);
