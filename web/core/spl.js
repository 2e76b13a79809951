/*
 * KirvoSpl: sound level the way a sound level meter measures it, per channel and for the energy
 * sum of all channels: frequency weightings A, C and Z (IEC 61672-1), time weightings F (125 ms),
 * S (1 s) and the legacy Impulse (35 ms rise, 1.5 s decay), Leq since reset, SEL, Lmax and Lmin of
 * the time-weighted levels, the statistical levels L10, L50 and L90, the C-weighted peak and a
 * calibration offset.
 *
 * Classic script: one factory that runs in a window, in the AudioWorklet global scope and in a
 * plain script host. It sets `KirvoSpl` and publishes its own source text as `KirvoSplSource`.
 * Everything is evaluated per sample, so readings never depend on how the input is chunked;
 * `process` allocates nothing.
 *
 * Levels: 10·log10(mean square of the weighted signal) + calDb; peaks 20·log10(largest
 * |weighted sample|) + calDb. With calDb = 0 a full-scale sine reads -3.01 dB, its LCpeak 0 dB.
 */
(function kirvoSplModule(scope) {
  'use strict';

  var log10 = Math.log10;

  // Analogue pole frequencies of the weightings, Hz (IEC 61672-1 Annex E).
  var POLES = Object.freeze({ f1: 20.598997, f2: 107.65265, f3: 737.86223, f4: 12194.217 });
  var A1000 = -2.000;                 // dB that normalise A and C to 0 dB at 1 kHz
  var C1000 = -0.062;
  var TAU = Object.freeze({ fast: 0.125, slow: 1.0, impulse: 0.035, impulseDecay: 1.5 });
  var WEIGHTINGS = Object.freeze(['A', 'C', 'Z']);
  var DESIGNS = Object.freeze(['matched', 'prewarp', 'bilinear']);
  var HIST_RES = 10;                  // statistics bins per dB
  var HIST_MIN_DB = -200;             // lowest statistics level, before calibration
  var HIST_BINS = 2400;               // -200 .. +40 dB
  var STAT_INTERVAL_S = 0.01;
  var DEFAULT_SETTLE_TAU = 5;         // time constants before minima and statistics count
  var MAX_CHANNELS = 32;
  var CHUNK = 128;                    // frames per inner pass (scratch size)
  var STATE_FLOOR = 1e-200;           // states below this snap to 0 once per chunk (no denormals)
  var NW = 3;                         // weightings per row group

  function level(ms, calDb) {
    return ms > 0 ? 10 * log10(ms) + calDb : -Infinity;
  }

  // ---- Analytic weightings ----------------------------------------------------------------------

  function checkType(type) {
    if (type !== 'A' && type !== 'C' && type !== 'Z') throw new RangeError('unknown weighting ' + type);
  }

  /**
   * Analytic weighting response in dB at f Hz: 0 for Z; minus infinity for f <= 0 (A and C).
   * Throws "unknown weighting <type>" for any other type.
   * @param {string} type "A", "C" or "Z"
   * @param {number} f Hz
   * @param {{a1000?: number, c1000?: number}} [options] other normalisation constants
   */
  function weightingDb(type, f, options) {
    checkType(type);
    if (type === 'Z') return 0;
    if (!(f > 0)) return -Infinity;
    var o = options || {};
    var F = f * f;
    var f1s = POLES.f1 * POLES.f1, f2s = POLES.f2 * POLES.f2, f3s = POLES.f3 * POLES.f3, f4s = POLES.f4 * POLES.f4;
    var rc = f4s * F / ((F + f1s) * (F + f4s));
    if (type === 'C') return 20 * log10(rc) - (o.c1000 === undefined ? C1000 : o.c1000);
    return 20 * log10(rc * F / Math.sqrt((F + f2s) * (F + f3s))) - (o.a1000 === undefined ? A1000 : o.a1000);
  }

  /** The pole frequencies recomputed from the Annex E design values. */
  function annexEPoles() {
    var fr = 1000, fL = Math.pow(10, 1.5), fH = Math.pow(10, 3.9), fA = Math.pow(10, 2.45);
    var D = Math.SQRT1_2;
    var c = fL * fL * fH * fH;
    var b = (fr * fr + c / (fr * fr) - D * (fL * fL + fH * fH)) / (1 - D);
    var root = Math.sqrt(b * b - 4 * c);
    return {
      f1: Math.sqrt((-b - root) / 2),
      f2: fA * (3 - Math.sqrt(5)) / 2,
      f3: fA * (3 + Math.sqrt(5)) / 2,
      f4: Math.sqrt((-b + root) / 2)
    };
  }

  // ---- Digital design ---------------------------------------------------------------------------

  function section(b0, b1, b2, a1, a2) {
    return { b0: b0, b1: b1, b2: b2, a1: a1, a2: a2 };
  }

  /** Frequency warp of one pole: prewarped, or the plain bilinear mapping. */
  function warp(fc, fs, design) {
    return design === 'bilinear' ? Math.PI * fc / fs : Math.tan(Math.PI * fc / fs);
  }

  /** s²/(s + ωc)²: double high-pass at fc. */
  function doubleHighPass(fc, fs, design) {
    var K = warp(fc, fs, design);
    var p = (1 - K) / (1 + K);
    var g = 1 / ((1 + K) * (1 + K));
    return section(g, -2 * g, g, -2 * p, p * p);
  }

  /** s²/((s + ωa)(s + ωb)): a pair of high-pass poles at fa and fb. */
  function highPassPair(fa, fb, fs, design) {
    var Ka = warp(fa, fs, design), Kb = warp(fb, fs, design);
    var pa = (1 - Ka) / (1 + Ka), pb = (1 - Kb) / (1 + Kb);
    var g = 1 / ((1 + Ka) * (1 + Kb));
    return section(g, -2 * g, g, -(pa + pb), pa * pb);
  }

  /** ωc²/(s + ωc)² by the bilinear transform: a double zero at Nyquist. */
  function bilinearLowPass(fc, fs, design) {
    var K = warp(fc, fs, design);
    var p = (1 - K) / (1 + K);
    var g = (K / (1 + K)) * (K / (1 + K));
    return section(g, 2 * g, g, -2 * p, p * p);
  }

  function denominatorPower(a1, a2, w) {
    var re = 1 + a1 * Math.cos(w) + a2 * Math.cos(2 * w);
    var im = -a1 * Math.sin(w) - a2 * Math.sin(2 * w);
    return re * re + im * im;
  }

  /** Solves the 3 × 3 system m·x = v by Gaussian elimination with partial pivoting. */
  function solve3(m, v) {
    var a = [m[0].concat(v[0]), m[1].concat(v[1]), m[2].concat(v[2])];
    for (var col = 0; col < 3; col++) {
      var piv = col;
      for (var r = col + 1; r < 3; r++) if (Math.abs(a[r][col]) > Math.abs(a[piv][col])) piv = r;
      var tmp = a[col]; a[col] = a[piv]; a[piv] = tmp;
      for (var r2 = col + 1; r2 < 3; r2++) {
        var f = a[r2][col] / a[col][col];
        for (var k = col; k < 4; k++) a[r2][k] -= f * a[col][k];
      }
    }
    var x = [0, 0, 0];
    for (var i = 2; i >= 0; i--) {
      var s = a[i][3];
      for (var j = i + 1; j < 3; j++) s -= a[i][j] * x[j];
      x[i] = s / a[i][i];
    }
    return x;
  }

  // Complex helpers on [re, im] pairs (design time only).
  function cSqrt(re, im) {
    var r = Math.sqrt(Math.sqrt(re * re + im * im));
    var t = Math.atan2(im, re) / 2;
    return [r * Math.cos(t), r * Math.sin(t)];
  }

  /** The zero z of z² - u·z + 1 with the smaller modulus (z + 1/z = u). */
  function innerZero(u) {
    var d = cSqrt(u[0] * u[0] - u[1] * u[1] - 4, 2 * u[0] * u[1]);
    var za = [(u[0] + d[0]) / 2, (u[1] + d[1]) / 2];
    var zb = [(u[0] - d[0]) / 2, (u[1] - d[1]) / 2];
    return za[0] * za[0] + za[1] * za[1] <= zb[0] * zb[0] + zb[1] * zb[1] ? za : zb;
  }

  /**
   * Double low-pass at fc with matched poles (z = e^(-2π fc/fs)) and a numerator solved so that
   * |H|² equals the analogue (fc²/(f² + fc²))² at DC, at Nyquist and at min(fc, fs/4): no forced
   * zero at Nyquist, so the top octave keeps its analogue shape.
   */
  function matchedLowPass(fc, fs) {
    var p = Math.exp(-2 * Math.PI * fc / fs);
    var a1 = -2 * p, a2 = p * p;
    var fm = Math.min(fc, fs / 4);
    var freqs = [0, fs / 2, fm];
    var m = [], v = [];
    for (var k = 0; k < 3; k++) {
      var w = 2 * Math.PI * freqs[k] / fs;
      var t = fc * fc / (freqs[k] * freqs[k] + fc * fc);
      m.push([1, Math.cos(w), Math.cos(2 * w)]);
      v.push(t * t * denominatorPower(a1, a2, w));
    }
    var P = solve3(m, v);
    // |N|² = P0 + P1 cos ω + P2 cos 2ω; with u = z + 1/z it is P2/2·u² + P1/2·u + (P0 - P2).
    var c1, c2;
    if (Math.abs(P[2]) < 1e-300) {
      var z = innerZero([-2 * P[0] / P[1], 0]);
      c1 = -z[0];
      c2 = 0;
    } else {
      var qa = P[2] / 2, qb = P[1] / 2, qc = P[0] - P[2];
      var disc = qb * qb - 4 * qa * qc;
      var u1, u2;
      if (disc >= 0) {
        var sd = Math.sqrt(disc);
        u1 = [(-qb + sd) / (2 * qa), 0];
        u2 = [(-qb - sd) / (2 * qa), 0];
      } else {
        var si = Math.sqrt(-disc) / (2 * qa);
        u1 = [-qb / (2 * qa), si];
        u2 = [-qb / (2 * qa), -si];
      }
      var z1 = innerZero(u1), z2 = innerZero(u2);
      c1 = -(z1[0] + z2[0]);
      c2 = z1[0] * z2[0] - z1[1] * z2[1];
    }
    var g = Math.sqrt(P[0] + P[1] + P[2]) / Math.abs(1 + c1 + c2);
    return section(g, g * c1, g * c2, a1, a2);
  }

  function sectionResponse(s, f, fs) {
    var w = 2 * Math.PI * f / fs;
    var re = s.b0 + s.b1 * Math.cos(w) + s.b2 * Math.cos(2 * w);
    var im = -s.b1 * Math.sin(w) - s.b2 * Math.sin(2 * w);
    return Math.sqrt((re * re + im * im) / denominatorPower(s.a1, s.a2, w));
  }

  function cascadeResponse(sections, f, fs) {
    var h = 1;
    for (var k = 0; k < sections.length; k++) h *= sectionResponse(sections[k], f, fs);
    return h;
  }

  function checkDesign(design) {
    if (DESIGNS.indexOf(design) < 0) throw new RangeError('unknown design ' + design);
  }

  /**
   * The digital weighting filter: biquads H(z) = (b0 + b1 z⁻¹ + b2 z⁻²)/(1 + a1 z⁻¹ + a2 z⁻²)
   * and a gain that matches the analytic weighting at 1 kHz. C is the double high-pass at f1 and
   * the double low-pass at f4; A adds the high-pass pair at f2 and f3. Z has no sections.
   * design: "matched" (default: matched low-pass poles, solved numerator), "prewarp" (every
   * section by the prewarped bilinear transform) or "bilinear" (no prewarping at all).
   * @returns {{type: string, fs: number, design: string, sections: object[], gain: number}}
   */
  function designWeighting(type, fs, options) {
    checkType(type);
    var o = options || {};
    var design = o.design === undefined ? 'matched' : o.design;
    checkDesign(design);
    if (design === 'prewarp' && type !== 'Z' && !(fs > 2 * POLES.f4)) {
      throw new RangeError('prewarp design needs a sample rate above ' + Math.ceil(2 * POLES.f4) + ' Hz');
    }
    var sections = [];
    if (type !== 'Z') {
      sections.push(doubleHighPass(POLES.f1, fs, design));
      sections.push(design === 'matched' ? matchedLowPass(POLES.f4, fs) : bilinearLowPass(POLES.f4, fs, design));
      if (type === 'A') sections.push(highPassPair(POLES.f2, POLES.f3, fs, design));
    }
    var gain = type === 'Z' ? 1 : Math.pow(10, weightingDb(type, 1000, o) / 20) / cascadeResponse(sections, 1000, fs);
    return { type: type, fs: fs, design: design, sections: sections, gain: gain };
  }

  /** Response in dB of the digital weighting at f Hz. */
  function filterResponseDb(type, fs, f, options) {
    var d = designWeighting(type, fs, options);
    return 20 * log10(d.gain * cascadeResponse(d.sections, f, fs));
  }

  /**
   * calDb that makes a calibrator reading show the reference level.
   * @param {number} measuredDb reading of the calibrator with calDb = 0
   * @param {number} [referenceDb=94]
   */
  function calibrationOffset(measuredDb, referenceDb) {
    var ref = referenceDb === undefined ? 94 : referenceDb;
    if (!isFinite(measuredDb) || !isFinite(ref)) throw new RangeError('calibration-invalid');
    return ref - measuredDb;
  }

  // ---- Sound level meter ------------------------------------------------------------------------

  function finiteOption(o, key, fallback, min) {
    if (o[key] === undefined) return fallback;
    var v = o[key];
    if (typeof v !== 'number' || !isFinite(v) || (min !== undefined && !(v >= min))) {
      throw new RangeError('spl-invalid:' + key);
    }
    return v;
  }

  /**
   * @constructor
   * @param {number} sampleRate Hz, finite and positive
   * @param {number} [channels=2] 1..32
   * @param {{design?: string, tauFast?: number, tauSlow?: number, a1000?: number, c1000?: number,
   *   calDb?: number, settleTau?: number}} [options] comparison meters may use other designs or
   *   constants; the page's meter uses the defaults
   */
  function SoundLevel(sampleRate, channels, options) {
    var fs = Number(sampleRate);
    if (!(fs > 0) || !isFinite(fs)) throw new RangeError('spl-invalid:sampleRate');
    var o = options || {};
    var n = Math.floor(Number(channels === undefined ? 2 : channels));
    n = n >= 1 ? Math.min(MAX_CHANNELS, n) : 1;
    var tauFast = finiteOption(o, 'tauFast', TAU.fast, Number.MIN_VALUE);
    var tauSlow = finiteOption(o, 'tauSlow', TAU.slow, Number.MIN_VALUE);
    var weightOptions = { design: o.design, a1000: finiteOption(o, 'a1000', A1000), c1000: finiteOption(o, 'c1000', C1000) };
    var designA = designWeighting('A', fs, weightOptions);
    var designC = designWeighting('C', fs, weightOptions);

    this.sampleRate = fs;
    this.channels = n;
    this.design = designA.design;
    this.tauFast = tauFast;
    this.tauSlow = tauSlow;
    // Sections: 0 and 1 are shared by C and A; 2 completes A.
    var secs = designA.sections;
    this.coefs = new Float64Array(15);
    for (var k = 0; k < 3; k++) {
      var s = secs[k];
      this.coefs.set([s.b0, s.b1, s.b2, s.a1, s.a2], 5 * k);
    }
    this.gainA = designA.gain;
    this.gainC = designC.gain;
    this.aF = Math.exp(-1 / (tauFast * fs));
    this.aS = Math.exp(-1 / (tauSlow * fs));
    this.aI = Math.exp(-1 / (TAU.impulse * fs));
    this.aH = Math.exp(-1 / (TAU.impulseDecay * fs));
    this.statEvery = Math.max(1, Math.round(fs * STAT_INTERVAL_S));

    var rows = (n + 1) * NW;
    this.rows = rows;
    this.fast = new Float64Array(rows);
    this.slow = new Float64Array(rows);
    this.impE = new Float64Array(rows);
    this.impH = new Float64Array(rows);
    this.energy = new Float64Array(rows);
    this.maxF = new Float64Array(rows);
    this.maxS = new Float64Array(rows);
    this.maxI = new Float64Array(rows);
    this.minF = new Float64Array(rows);
    this.minS = new Float64Array(rows);
    this.hist = new Uint32Array(rows * HIST_BINS);
    this.histCount = new Float64Array(rows);
    this.histTop = new Int32Array(rows);
    this.state = new Float64Array(n * 6);    // two transposed direct form II states per section
    this.cPeak = new Float64Array(n);
    this.scratch = new Float64Array(NW * CHUNK);
    this.sumScratch = new Float64Array(NW * CHUNK);
    this.zeroedOnReset = [this.fast, this.slow, this.impE, this.impH, this.energy, this.maxF,
      this.maxS, this.maxI, this.hist, this.histCount, this.histTop, this.state, this.cPeak];

    this.calDb = 0;
    this.settleTau = DEFAULT_SETTLE_TAU;
    this.configure({ calDb: o.calDb, settleTau: o.settleTau });
    this.reset();
  }

  /**
   * Calibration offset in dB and the settle time in time constants (>= 0); a missing key keeps
   * its value. Throws "spl-invalid:<key>" and changes nothing on a bad value.
   * @returns {SoundLevel} this
   */
  SoundLevel.prototype.configure = function configure(options) {
    var o = options || {};
    var calDb = finiteOption(o, 'calDb', this.calDb);
    var settleTau = finiteOption(o, 'settleTau', this.settleTau, 0);
    this.calDb = calDb;
    this.settleTau = settleTau;
    this.settleF = Math.round(settleTau * this.tauFast * this.sampleRate);
    this.settleS = Math.round(settleTau * this.tauSlow * this.sampleRate);
    return this;
  };

  /**
   * Clears filters, time weightings, Leq, maxima, minima, statistics and peaks, so nothing from
   * before the reset reaches a reading. Never allocates.
   */
  SoundLevel.prototype.reset = function reset() {
    var arrays = this.zeroedOnReset;
    for (var k = 0; k < arrays.length; k++) arrays[k].fill(0);
    this.minF.fill(Infinity);
    this.minS.fill(Infinity);
    this.frames = 0;
  };

  /**
   * Measures n frames. A missing channel (or sample) and a non-finite sample read as silence.
   * Never allocates.
   * @param {ArrayLike<Float32Array|Float64Array|null|undefined>} chans one array per channel
   * @param {number} n frames
   */
  SoundLevel.prototype.process = function process(chans, n) {
    var frames = Math.floor(Number(n)) || 0;
    var nch = this.channels;
    var sumRow = nch * NW;
    for (var at = 0; at < frames; at += CHUNK) {
      var len = Math.min(CHUNK, frames - at);
      this.sumScratch.fill(0, 0, NW * CHUNK);
      for (var c = 0; c < nch; c++) {
        this.filterChannel(c, chans ? chans[c] : null, at, len);
        for (var w = 0; w < NW; w++) this.runRow(c * NW + w, this.scratch, w * CHUNK, len);
      }
      for (var w2 = 0; w2 < NW; w2++) this.runRow(sumRow + w2, this.sumScratch, w2 * CHUNK, len);
      this.frames += len;
      this.snapStates();
    }
  };

  /** Weights one channel's chunk: squares into the scratch (A, C, Z), added to the sum's. */
  SoundLevel.prototype.filterChannel = function filterChannel(c, src, at, len) {
    var k = this.coefs;
    var b00 = k[0], b01 = k[1], b02 = k[2], a01 = k[3], a02 = k[4];
    var b10 = k[5], b11 = k[6], b12 = k[7], a11 = k[8], a12 = k[9];
    var b20 = k[10], b21 = k[11], b22 = k[12], a21 = k[13], a22 = k[14];
    var gA = this.gainA, gC = this.gainC;
    var st = this.state, o = c * 6;
    var s01 = st[o], s02 = st[o + 1], s11 = st[o + 2], s12 = st[o + 3], s21 = st[o + 4], s22 = st[o + 5];
    var peak = this.cPeak[c];
    var q = this.scratch, sum = this.sumScratch;
    if (!src) src = null;
    for (var i = 0; i < len; i++) {
      var x = src !== null ? +src[at + i] : 0;
      if (x - x !== 0) x = 0;
      var y0 = b00 * x + s01;
      s01 = b01 * x - a01 * y0 + s02;
      s02 = b02 * x - a02 * y0;
      var y1 = b10 * y0 + s11;
      s11 = b11 * y0 - a11 * y1 + s12;
      s12 = b12 * y0 - a12 * y1;
      var y2 = b20 * y1 + s21;
      s21 = b21 * y1 - a21 * y2 + s22;
      s22 = b22 * y1 - a22 * y2;
      var vA = y2 * gA, vC = y1 * gC;
      var ac = vC < 0 ? -vC : vC;
      if (ac > peak) peak = ac;
      var qA = vA * vA, qC = vC * vC, qZ = x * x;
      q[i] = qA;
      q[CHUNK + i] = qC;
      q[2 * CHUNK + i] = qZ;
      sum[i] += qA;
      sum[CHUNK + i] += qC;
      sum[2 * CHUNK + i] += qZ;
    }
    st[o] = s01; st[o + 1] = s02; st[o + 2] = s11; st[o + 3] = s12; st[o + 4] = s21; st[o + 5] = s22;
    this.cPeak[c] = peak;
  };

  /** Time weightings, Leq, extremes and statistics of one row over a chunk of squares. */
  SoundLevel.prototype.runRow = function runRow(r, q, from, len) {
    var aF = this.aF, bF = 1 - aF, aS = this.aS, bS = 1 - aS, aI = this.aI, bI = 1 - aI, aH = this.aH;
    var F = this.fast[r], S = this.slow[r], E = this.impE[r], H = this.impH[r], energy = this.energy[r];
    var maxF = this.maxF[r], maxS = this.maxS[r], maxI = this.maxI[r];
    var minF = this.minF[r], minS = this.minS[r];
    var settleF = this.settleF, settleS = this.settleS, every = this.statEvery;
    var cnt = this.frames;
    // Counts down to the next statistics tick (a float modulo per sample would be costly).
    var tickIn = every - cnt % every;
    for (var i = 0; i < len; i++) {
      var v = q[from + i];
      F = aF * F + bF * v;
      S = aS * S + bS * v;
      E = aI * E + bI * v;
      H *= aH;
      if (E > H) H = E;
      energy += v;
      if (F > maxF) maxF = F;
      if (S > maxS) maxS = S;
      if (H > maxI) maxI = H;
      cnt++;
      var tick = --tickIn === 0;
      if (tick) tickIn = every;
      if (cnt >= settleF) {
        if (F < minF) minF = F;
        if (tick) this.countStatistic(r, F);
      }
      if (cnt >= settleS && S < minS) minS = S;
    }
    this.fast[r] = F; this.slow[r] = S; this.impE[r] = E; this.impH[r] = H; this.energy[r] = energy;
    this.maxF[r] = maxF; this.maxS[r] = maxS; this.maxI[r] = maxI;
    this.minF[r] = minF; this.minS[r] = minS;
  };

  SoundLevel.prototype.countStatistic = function countStatistic(r, F) {
    var bin = 0;
    if (F > 0) {
      bin = Math.floor((10 * log10(F) - HIST_MIN_DB) * HIST_RES);
      if (bin < 0) bin = 0;
      else if (bin >= HIST_BINS) bin = HIST_BINS - 1;
    }
    this.hist[r * HIST_BINS + bin] += 1;
    this.histCount[r] += 1;
    if (bin > this.histTop[r]) this.histTop[r] = bin;
  };

  /** Decayed states go to 0 before they become denormal (slow arithmetic in long silences). */
  SoundLevel.prototype.snapStates = function snapStates() {
    snapArray(this.state);
    snapArray(this.fast);
    snapArray(this.slow);
    snapArray(this.impE);
    snapArray(this.impH);
  };

  function snapArray(a) {
    for (var k = 0; k < a.length; k++) if (a[k] !== 0 && a[k] < STATE_FLOOR && a[k] > -STATE_FLOOR) a[k] = 0;
  }

  /**
   * [L10, L50, L90] of one row (index channel × 3 + weighting, the sum row after the channels;
   * weightings in WEIGHTINGS order): the levels exceeded 10, 50 and 90 % of the statistics
   * samples, as bin centres with calDb; minus infinity for the lowest bin; nulls before the first
   * sample or for a row that does not exist.
   */
  SoundLevel.prototype.percentiles = function percentiles(row) {
    var r = Number(row);
    if (!(r >= 0 && r < this.rows) || r !== Math.floor(r) || this.histCount[r] === 0) return [null, null, null];
    var N = this.histCount[r];
    var targets = [0.1 * N, 0.5 * N, 0.9 * N];
    var out = [null, null, null];
    var base = r * HIST_BINS;
    var acc = 0, t = 0;
    for (var bin = this.histTop[r]; bin >= 0 && t < 3; bin--) {
      acc += this.hist[base + bin];
      while (t < 3 && acc >= targets[t]) {
        out[t] = bin === 0 ? -Infinity : HIST_MIN_DB + (bin + 0.5) / HIST_RES + this.calDb;
        t++;
      }
    }
    return out;
  };

  SoundLevel.prototype.readRow = function readRow(r, seconds) {
    var cal = this.calDb;
    var p = this.percentiles(r);
    return {
      fast: level(this.fast[r], cal),
      slow: level(this.slow[r], cal),
      imp: level(this.impH[r], cal),
      leq: this.frames > 0 ? level(this.energy[r] / this.frames, cal) : -Infinity,
      maxF: level(this.maxF[r], cal),
      minF: this.minF[r] === Infinity ? null : level(this.minF[r], cal),
      maxS: level(this.maxS[r], cal),
      minS: this.minS[r] === Infinity ? null : level(this.minS[r], cal),
      maxI: level(this.maxI[r], cal),
      sel: level(this.energy[r] / this.sampleRate, cal),
      l10: p[0],
      l50: p[1],
      l90: p[2],
      seconds: seconds
    };
  };

  function peakDb(peak, cal) {
    return peak > 0 ? 20 * log10(peak) + cal : -Infinity;
  }

  /**
   * The reading since reset. Allocates it.
   * @returns {{seconds: number, calDb: number, channels: object[], sum: object}} rows per
   *   weighting (A, C, Z) and cPeak (dB) per channel and for the sum
   */
  SoundLevel.prototype.read = function read() {
    var seconds = this.frames / this.sampleRate;
    var channels = [];
    var top = 0;
    for (var c = 0; c < this.channels; c++) {
      var ch = { cPeak: peakDb(this.cPeak[c], this.calDb) };
      for (var w = 0; w < NW; w++) ch[WEIGHTINGS[w]] = this.readRow(c * NW + w, seconds);
      channels.push(ch);
      if (this.cPeak[c] > top) top = this.cPeak[c];
    }
    var sum = { cPeak: peakDb(top, this.calDb) };
    for (var w2 = 0; w2 < NW; w2++) sum[WEIGHTINGS[w2]] = this.readRow(this.channels * NW + w2, seconds);
    return { seconds: seconds, calDb: this.calDb, channels: channels, sum: sum };
  };

  /**
   * Offline measurement over a whole signal through the live code path.
   * @param {Array<Float32Array|Float64Array>} channels
   * @param {number} sampleRate
   * @param {number} [chunk=128] frames per process call
   * @param {object} [options] SoundLevel options
   */
  SoundLevel.analyze = function analyze(channels, sampleRate, chunk, options) {
    var step = Math.max(1, Math.floor(chunk === undefined ? 128 : chunk) || 128);
    var meter = new SoundLevel(sampleRate, channels.length, options);
    var frames = 0;
    for (var c = 0; c < channels.length; c++) frames = Math.max(frames, channels[c] ? channels[c].length : 0);
    var views = new Array(channels.length);
    for (var at = 0; at < frames; at += step) {
      var len = Math.min(step, frames - at);
      for (var k = 0; k < channels.length; k++) {
        var src = channels[k];
        views[k] = src && src.length >= at + len ? src.subarray(at, at + len) : null;
      }
      meter.process(views, len);
    }
    return meter.read();
  };

  scope.KirvoSpl = {
    SoundLevel: SoundLevel,
    weightingDb: weightingDb,
    designWeighting: designWeighting,
    filterResponseDb: filterResponseDb,
    calibrationOffset: calibrationOffset,
    annexEPoles: annexEPoles,
    POLES: POLES,
    A1000: A1000,
    C1000: C1000,
    TAU: TAU,
    WEIGHTINGS: WEIGHTINGS,
    DESIGNS: DESIGNS,
    HIST_RES: HIST_RES,
    STAT_INTERVAL_S: STAT_INTERVAL_S
  };
  scope.KirvoSplSource = '(' + kirvoSplModule.toString() + ')(globalThis);';
})(typeof globalThis !== 'undefined' ? globalThis : this);
