/*
 * KirvoLevels: the page's bank of classic level meters per channel (sample peak, PPM type I and
 * type II, VU, sliding RMS, K-System RMS and peak, crest factor) and the meter faces the Levels
 * workspace and the card renderers draw. Its reading has the shape of the native level bank's, so
 * the worklet meter can carry it as `lv` in the snapshot record.
 *
 * Classic script: one factory that runs in a window, in the AudioWorklet global scope and in a
 * plain script host. It sets `KirvoLevels` and publishes its own source text as
 * `KirvoLevelsSource`. Every detector runs per sample, so readings never depend on how the input
 * is chunked; `process`, `readInto`, `consumeInterval` and `validateReadRecord` allocate nothing.
 *
 * Levels are dBFS, minus infinity for silence. Peak, PPM, VU, K-peak and K-RMS read a full-scale
 * sine as 0 dBFS; plain RMS is true RMS (a full-scale sine reads -3.01) unless AES17 adds 3.0103.
 */
(function kirvoLevelsModule(scope) {
  'use strict';

  // Local aliases: loops must not look globals up (slow in some script hosts).
  var abs = Math.abs;
  var log10 = Math.log10;
  var sqrt = Math.sqrt;
  var fround = Math.fround;
  var sin = Math.sin;
  var cos = Math.cos;
  var exp = Math.exp;
  var PI = Math.PI;

  var AES17_DB = 3.010299956639812;   // 20·log10(√2): a sine's peak over its RMS
  var STATE_FLOOR = 1e-15;            // a decaying state below this snaps to 0 (no denormals)
  var MAX_CHANNELS = 32;
  var DEFAULT_WINDOW_MS = 300;
  var MIN_WINDOW_MS = 1;
  var MAX_WINDOW_MS = 3000;
  var DEFAULT_K_WINDOW_MS = 600;
  var CALIBRATION_HZ = 1000;
  var CALIBRATION_RUN_S = 0.6;
  var CALIBRATION_TAIL_S = 0.1;
  var VU_RISE_TARGET = 0.99;
  var VU_WALK_STEP = 0.001;
  var VU_WALK_LIMIT = 1e4;            // an absurd damping must not walk forever
  var VU_BISECTIONS = 60;

  var KINDS = Object.freeze(['rms', 'vu', 'ppm1', 'ppm2', 'kRms', 'kPeak']);
  var READ_FIELDS = Object.freeze(['peak', 'rms', 'vu', 'ppm1', 'ppm2', 'kRms', 'kPeak', 'crest']);

  /**
   * Default ballistics. PPMs are two parallel detectors with a fixed weighting (no single charge
   * time meets the burst tables): tauFast / tauSlow in s, fastWeight 0..1, release dB per s.
   */
  var BALLISTICS = Object.freeze({
    ppm1: Object.freeze({ tauFast: 0.00125, tauSlow: 0.0140, fastWeight: 0.940, releaseDbPerSec: 20 / 1.7 }),
    ppm2: Object.freeze({ tauFast: 0.00125, tauSlow: 0.00587, fastWeight: 0.584, releaseDbPerSec: 24 / 2.8 }),
    vu: Object.freeze({ rise99Ms: 300, overshootPct: 1.25 }),
    kPeak: Object.freeze({ releaseDbPerSec: 26 / 3 })
  });

  function dB(a) {
    return a > 0 ? 20 * log10(a) : -Infinity;
  }

  function powDb(ms) {
    return ms > 0 ? 10 * log10(ms) : -Infinity;
  }

  /** Window length in samples; non-finite ms means the default, then 1..3000 ms. */
  function windowSamples(ms, fs) {
    var v = Number(ms);
    if (!isFinite(v)) v = DEFAULT_WINDOW_MS;
    v = Math.min(MAX_WINDOW_MS, Math.max(MIN_WINDOW_MS, v));
    return Math.max(1, Math.round(v * fs / 1000));
  }

  function calibrationSine(i, fs) {
    return abs(sin(2 * PI * CALIBRATION_HZ * i / fs));
  }

  // ---- VU design --------------------------------------------------------------------------------

  /** Unit step response of a second-order low-pass with unit natural frequency at time u. */
  function stepResponse(u, zeta) {
    if (zeta >= 1) return 1 - exp(-u) * (1 + u);
    var wd = sqrt(1 - zeta * zeta);
    return 1 - exp(-zeta * u) * (cos(wd * u) + (zeta / wd) * sin(wd * u));
  }

  /**
   * Second-order needle that reaches 99 % of a step in rise99Ms with overshootPct overshoot.
   * @param {number} rise99Ms > 0
   * @param {number} overshootPct 0 (critically damped) up to below 100
   * @returns {{zeta: number, wn: number, fc: number}} damping, natural rad/s and Hz
   */
  function vuDesign(rise99Ms, overshootPct) {
    var rise = Number(rise99Ms);
    var over = Number(overshootPct);
    if (!(rise > 0) || !isFinite(rise)) throw new RangeError('vu-design-invalid:rise99Ms');
    if (!(over >= 0) || !(over < 100)) throw new RangeError('vu-design-invalid:overshootPct');
    var zeta = 1;
    if (over > 0) {
      var lo = Math.log(over / 100);
      zeta = -lo / sqrt(Math.PI * Math.PI + lo * lo);
    }
    var u = 0;
    while (stepResponse(u, zeta) < VU_RISE_TARGET && u < VU_WALK_LIMIT) u += VU_WALK_STEP;
    var a = Math.max(0, u - VU_WALK_STEP);
    var b = u;
    for (var k = 0; k < VU_BISECTIONS; k++) {
      var mid = 0.5 * (a + b);
      if (stepResponse(mid, zeta) < VU_RISE_TARGET) a = mid;
      else b = mid;
    }
    var wn = b / (rise / 1000);
    return { zeta: zeta, wn: wn, fc: wn / (2 * Math.PI) };
  }

  // ---- PPM design -------------------------------------------------------------------------------

  /** Per-sample coefficients of one PPM, with the gain that makes a steady 1 kHz sine read 1. */
  function designPpm(b, fs) {
    var p = {
      aFast: 1 - Math.exp(-1 / (b.tauFast * fs)),
      aSlow: 1 - Math.exp(-1 / (b.tauSlow * fs)),
      w: b.fastWeight,
      release: Math.pow(10, -b.releaseDbPerSec / 20 / fs),
      gain: 1
    };
    var run = Math.round(CALIBRATION_RUN_S * fs);
    var tailFrom = run - Math.round(CALIBRATION_TAIL_S * fs);
    var fast = 0, slow = 0, largest = 0;
    for (var i = 0; i < run; i++) {
      var ax = calibrationSine(i, fs);
      fast *= p.release;
      if (fast < ax) fast += p.aFast * (ax - fast);
      slow *= p.release;
      if (slow < ax) slow += p.aSlow * (ax - slow);
      var out = p.w * fast + (1 - p.w) * slow;
      if (i >= tailFrom && out > largest) largest = out;
    }
    p.gain = largest > 0 ? 1 / largest : 1;
    return p;
  }

  // ---- Options ----------------------------------------------------------------------------------

  function positive(v) {
    return typeof v === 'number' && isFinite(v) && v > 0;
  }

  var BALLISTIC_RULES = {
    ppm1: { tauFast: positive, tauSlow: positive, fastWeight: unitInterval, releaseDbPerSec: positive },
    ppm2: { tauFast: positive, tauSlow: positive, fastWeight: unitInterval, releaseDbPerSec: positive },
    vu: { rise99Ms: positive, overshootPct: function (v) { return typeof v === 'number' && v >= 0 && v < 100; } },
    kPeak: { releaseDbPerSec: positive }
  };

  function unitInterval(v) {
    return typeof v === 'number' && v >= 0 && v <= 1;
  }

  /** The defaults with per-meter overrides; throws "levels-invalid:ballistics.<meter>.<key>". */
  function mergeBallistics(over) {
    var out = {};
    for (var meter in BALLISTICS) {
      var merged = {};
      var base = BALLISTICS[meter];
      for (var key in base) merged[key] = base[key];
      var patch = over && typeof over === 'object' ? over[meter] : null;
      if (patch !== null && patch !== undefined) {
        if (typeof patch !== 'object') throw new RangeError('levels-invalid:ballistics.' + meter);
        var keys = Object.keys(patch);
        for (var i = 0; i < keys.length; i++) {
          var k = keys[i];
          var rule = Object.prototype.hasOwnProperty.call(BALLISTIC_RULES[meter], k) ? BALLISTIC_RULES[meter][k] : null;
          if (!rule || !rule(patch[k])) throw new RangeError('levels-invalid:ballistics.' + meter + '.' + k);
          merged[k] = patch[k];
        }
      }
      out[meter] = merged;
    }
    return out;
  }

  function channelCount(v, fallback) {
    if (v === undefined || v === null) return fallback;
    var n = Math.floor(Number(v));
    if (!(n >= 1)) return 1;
    return Math.min(MAX_CHANNELS, n);
  }

  // ---- Level bank -------------------------------------------------------------------------------

  /**
   * @constructor
   * @param {number} sampleRate Hz, finite and positive (else a RangeError "levels-invalid:sampleRate")
   * @param {number} [channels=2] 1..32
   */
  function LevelBank(sampleRate, channels) {
    var fs = Number(sampleRate);
    if (!(fs > 0) || !isFinite(fs)) throw new RangeError('levels-invalid:sampleRate');
    this.sampleRate = fs;
    this.channels = channelCount(channels, 2);
    this.configure({});
  }

  /**
   * Applies a whole configuration (missing options take their defaults; `channels` keeps the
   * current count when missing), redesigns every meter and clears all state. Allocates: call it
   * from message handling, never per block. Nothing changes when it throws.
   * @param {{rmsWindowMs?: number, aes17?: boolean, kWindowMs?: number,
   *   ballistics?: object, channels?: number}} [options]
   * @returns {LevelBank} this
   */
  LevelBank.prototype.configure = function configure(options) {
    var o = options && typeof options === 'object' ? options : {};
    var ballistics = mergeBallistics(o.ballistics);
    var vu = vuDesign(ballistics.vu.rise99Ms, ballistics.vu.overshootPct);
    var fs = this.sampleRate;
    var n = channelCount(o.channels, this.channels);

    this.channels = n;
    this.aes17 = !!o.aes17;
    this.ballistics = ballistics;
    this.rmsWindowSamples = windowSamples(o.rmsWindowMs, fs);
    this.kWindowSamples = windowSamples(o.kWindowMs === undefined ? DEFAULT_K_WINDOW_MS : o.kWindowMs, fs);
    this.ringSamples = Math.max(this.rmsWindowSamples, this.kWindowSamples);
    this.blockSamples = Math.max(1, Math.round(fs / 1000));
    this.numBlocks = Math.ceil(this.rmsWindowSamples / this.blockSamples);

    this.ppm1 = designPpm(ballistics.ppm1, fs);
    this.ppm2 = designPpm(ballistics.ppm2, fs);
    this.vu = vu;
    var g = Math.tan(Math.PI * vu.fc / fs);
    var k = 2 * vu.zeta;
    this.vuA1 = 1 / (1 + g * (g + k));
    this.vuA2 = g * this.vuA1;
    this.vuA3 = g * g * this.vuA1;
    // Full-wave rectification averages a sine to about 2/π of its peak; scale it back over one
    // second of the sampled 1 kHz tone so the needle reads the sine's peak.
    var span = Math.floor(fs);
    var rectified = 0;
    for (var i = 0; i < span; i++) rectified += calibrationSine(i, fs);
    this.vuScale = fs / rectified;
    this.kPeakRelease = Math.pow(10, -ballistics.kPeak.releaseDbPerSec / 20 / fs);

    // Detector states, one entry per channel.
    this.p1Fast = new Float64Array(n);
    this.p1Slow = new Float64Array(n);
    this.p2Fast = new Float64Array(n);
    this.p2Slow = new Float64Array(n);
    this.vuZ1 = new Float64Array(n);
    this.vuZ2 = new Float64Array(n);
    this.vuOut = new Float64Array(n);
    this.kPeak = new Float64Array(n);
    this.rmsSum = new Float64Array(n);
    this.rmsAcc = new Float64Array(n);
    this.kSum = new Float64Array(n);
    this.kAcc = new Float64Array(n);
    this.blockMax = new Float64Array(n);
    // Interval maxima since the previous read.
    this.maxPeak = new Float64Array(n);
    this.maxRmsSum = new Float64Array(n);    // window sums: divided only when read
    this.maxVu = new Float64Array(n);
    this.maxPpm1 = new Float64Array(n);
    this.maxPpm2 = new Float64Array(n);
    this.maxKSum = new Float64Array(n);
    this.maxKPeak = new Float64Array(n);
    // Squared samples (single precision) and completed 1 ms block peaks, channel after channel.
    this.ring = new Float32Array(n * this.ringSamples);
    this.blocks = new Float32Array(n * this.numBlocks);
    this.zeroedOnReset = [this.p1Fast, this.p1Slow, this.p2Fast, this.p2Slow, this.vuZ1, this.vuZ2,
      this.vuOut, this.kPeak, this.rmsSum, this.rmsAcc, this.kSum, this.kAcc, this.blockMax,
      this.maxPeak, this.maxRmsSum, this.maxVu, this.maxPpm1, this.maxPpm2, this.maxKSum,
      this.maxKPeak, this.ring, this.blocks];
    this.reset();
    return this;
  };

  /** Clears every meter, window, interval and position; keeps the design. Never allocates. */
  LevelBank.prototype.reset = function reset() {
    var arrays = this.zeroedOnReset;
    for (var k = 0; k < arrays.length; k++) arrays[k].fill(0);
    this.samples = 0;
    this.ringPos = 0;
    this.rmsCount = 0;
    this.kCount = 0;
    this.blockPos = 0;
    this.blockRingPos = 0;
  };

  /**
   * Runs every meter over n frames. A missing channel (or sample) reads as silence, and so does
   * a non-finite sample: it would otherwise stay in the recursive states. Never allocates.
   * @param {ArrayLike<Float32Array|Float64Array|null|undefined>} chans one array per channel
   * @param {number} n frames
   */
  LevelBank.prototype.process = function process(chans, n) {
    var frames = Math.floor(Number(n)) || 0;
    if (frames <= 0) return;
    for (var c = 0; c < this.channels; c++) this.processChannel(c, chans ? chans[c] : null, frames);
    // Every channel advanced the shared positions alike; they move once, after the block.
    var B = this.blockSamples;
    var blocksDone = Math.floor((this.blockPos + frames) / B);
    this.ringPos = (this.ringPos + frames) % this.ringSamples;
    this.rmsCount = (this.rmsCount + frames) % this.rmsWindowSamples;
    this.kCount = (this.kCount + frames) % this.kWindowSamples;
    this.blockPos = (this.blockPos + frames) % B;
    this.blockRingPos = (this.blockRingPos + blocksDone) % this.numBlocks;
    this.samples += frames;
  };

  LevelBank.prototype.processChannel = function processChannel(c, src, frames) {
    if (!src) src = null;
    var p1 = this.ppm1, p2 = this.ppm2;
    var p1aF = p1.aFast, p1aS = p1.aSlow, p1r = p1.release, p1w = p1.w, p1g = p1.gain;
    var p2aF = p2.aFast, p2aS = p2.aSlow, p2r = p2.release, p2w = p2.w, p2g = p2.gain;
    var a1 = this.vuA1, a2 = this.vuA2, a3 = this.vuA3, vuScale = this.vuScale;
    var kRel = this.kPeakRelease;
    var L = this.ringSamples, Wr = this.rmsWindowSamples, Wk = this.kWindowSamples;
    var B = this.blockSamples, NB = this.numBlocks;
    var ring = this.ring, ringBase = c * L;
    var blocks = this.blocks, blockBase = c * NB;

    var f1 = this.p1Fast[c], s1 = this.p1Slow[c], f2 = this.p2Fast[c], s2 = this.p2Slow[c];
    var z1 = this.vuZ1[c], z2 = this.vuZ2[c], vuOut = this.vuOut[c];
    var kp = this.kPeak[c];
    var rmsSum = this.rmsSum[c], rmsAcc = this.rmsAcc[c], kSum = this.kSum[c], kAcc = this.kAcc[c];
    var blockMax = this.blockMax[c];
    var mPeak = this.maxPeak[c], mRms = this.maxRmsSum[c], mVu = this.maxVu[c];
    var mP1 = this.maxPpm1[c], mP2 = this.maxPpm2[c], mK = this.maxKSum[c], mKp = this.maxKPeak[c];

    var w = this.ringPos, rmsCount = this.rmsCount, kCount = this.kCount;
    var blockPos = this.blockPos, brp = this.blockRingPos;

    for (var i = 0; i < frames; i++) {
      var x = src !== null ? +src[i] : 0;
      if (x - x !== 0) x = 0;
      var ax = abs(x);
      if (ax > mPeak) mPeak = ax;

      // PPMs: both detectors decay, then charge towards a louder input.
      f1 *= p1r;
      if (f1 < ax) f1 += p1aF * (ax - f1); else if (f1 < STATE_FLOOR) f1 = 0;
      s1 *= p1r;
      if (s1 < ax) s1 += p1aS * (ax - s1); else if (s1 < STATE_FLOOR) s1 = 0;
      var ppm1 = p1g * (p1w * f1 + (1 - p1w) * s1);
      if (ppm1 > mP1) mP1 = ppm1;
      f2 *= p2r;
      if (f2 < ax) f2 += p2aF * (ax - f2); else if (f2 < STATE_FLOOR) f2 = 0;
      s2 *= p2r;
      if (s2 < ax) s2 += p2aS * (ax - s2); else if (s2 < STATE_FLOOR) s2 = 0;
      var ppm2 = p2g * (p2w * f2 + (1 - p2w) * s2);
      if (ppm2 > mP2) mP2 = ppm2;

      // VU: trapezoidal state-variable low-pass of the rectified input.
      var v = ax * vuScale - z2;
      var band = a1 * z1 + a2 * v;
      var low = z2 + a2 * z1 + a3 * v;
      z1 = 2 * band - z1;
      z2 = 2 * low - z2;
      if (abs(z1) < STATE_FLOOR && abs(z2) < STATE_FLOOR) { z1 = 0; z2 = 0; }
      vuOut = low;
      if (low > mVu) mVu = low;

      kp *= kRel;
      if (ax > kp) kp = ax; else if (kp < STATE_FLOOR) kp = 0;
      if (kp > mKp) mKp = kp;

      // Sliding windows: the running sums drift, so every window length the exact sum of the
      // last window (accumulated beside them) replaces them.
      var outR = w - Wr;
      if (outR < 0) outR += L;
      var outK = w - Wk;
      if (outK < 0) outK += L;
      var goneR = ring[ringBase + outR];
      var goneK = ring[ringBase + outK];
      var q = fround(x * x);
      ring[ringBase + w] = q;
      if (++w === L) w = 0;
      rmsAcc += q;
      if (++rmsCount === Wr) {
        rmsSum = rmsAcc;
        rmsAcc = 0;
        rmsCount = 0;
      } else {
        rmsSum += q - goneR;
        if (rmsSum < 0) rmsSum = 0;
      }
      kAcc += q;
      if (++kCount === Wk) {
        kSum = kAcc;
        kAcc = 0;
        kCount = 0;
      } else {
        kSum += q - goneK;
        if (kSum < 0) kSum = 0;
      }
      if (rmsSum > mRms) mRms = rmsSum;
      if (kSum > mK) mK = kSum;

      if (ax > blockMax) blockMax = ax;
      if (++blockPos === B) {
        blocks[blockBase + brp] = blockMax;
        blockMax = 0;
        blockPos = 0;
        if (++brp === NB) brp = 0;
      }
    }

    this.p1Fast[c] = f1; this.p1Slow[c] = s1; this.p2Fast[c] = f2; this.p2Slow[c] = s2;
    this.vuZ1[c] = z1; this.vuZ2[c] = z2; this.vuOut[c] = vuOut;
    this.kPeak[c] = kp;
    this.rmsSum[c] = rmsSum; this.rmsAcc[c] = rmsAcc; this.kSum[c] = kSum; this.kAcc[c] = kAcc;
    this.blockMax[c] = blockMax;
    this.maxPeak[c] = mPeak; this.maxRmsSum[c] = mRms; this.maxVu[c] = mVu;
    this.maxPpm1[c] = mP1; this.maxPpm2[c] = mP2; this.maxKSum[c] = mK; this.maxKPeak[c] = mKp;
  };

  LevelBank.prototype.hasChannel = function hasChannel(c) {
    return typeof c === 'number' && c >= 0 && c < this.channels && c === Math.floor(c);
  };

  function ppmValue(p, fast, slow) {
    return p.gain * (p.w * fast + (1 - p.w) * slow);
  }

  /**
   * The current linear reading of one meter kind (rms and kRms as RMS, without any offset).
   * @param {string} kind one of KINDS
   * @param {number} c channel
   * @returns {number} NaN for an unknown kind or channel
   */
  LevelBank.prototype.linear = function linear(kind, c) {
    if (!this.hasChannel(c)) return NaN;
    switch (kind) {
      case 'rms': return sqrt(this.rmsSum[c] / this.rmsWindowSamples);
      case 'kRms': return sqrt(this.kSum[c] / this.kWindowSamples);
      case 'vu': return this.vuOut[c];
      case 'ppm1': return ppmValue(this.ppm1, this.p1Fast[c], this.p1Slow[c]);
      case 'ppm2': return ppmValue(this.ppm2, this.p2Fast[c], this.p2Slow[c]);
      case 'kPeak': return this.kPeak[c];
      default: return NaN;
    }
  };

  /**
   * The current reading in dBFS without touching the interval: rms with the AES17 offset when
   * set, kRms always with it. NaN for an unknown kind or channel.
   */
  LevelBank.prototype.value = function value(kind, c) {
    var v = this.linear(kind, c);
    if (v !== v) return v;
    var offset = kind === 'kRms' || (kind === 'rms' && this.aes17) ? AES17_DB : 0;
    return dB(v) + offset;
  };

  /** Largest |x| of the open 1 ms block and the completed blocks of the RMS window, linear. */
  LevelBank.prototype.windowPeak = function windowPeak(c) {
    if (!this.hasChannel(c)) return 0;
    var NB = this.numBlocks;
    var base = c * NB;
    var peak = this.blockMax[c];
    for (var b = 0; b < NB; b++) if (this.blocks[base + b] > peak) peak = this.blocks[base + b];
    return peak;
  };

  function isNumberArray(v) {
    if (Array.isArray(v)) return true;
    var tag = Object.prototype.toString.call(v);
    return tag === '[object Float64Array]' || tag === '[object Float32Array]';
  }

  /**
   * Checks a caller-owned read record: an object whose READ_FIELDS are arrays (or float typed
   * arrays) of the channel count. Throws "readrecord-invalid" or "readrecord-invalid:<field>".
   * @returns {object} out
   */
  LevelBank.prototype.validateReadRecord = function validateReadRecord(out) {
    if (!out || typeof out !== 'object') throw new TypeError('readrecord-invalid');
    for (var k = 0; k < READ_FIELDS.length; k++) {
      var v = out[READ_FIELDS[k]];
      if (!isNumberArray(v) || v.length !== this.channels) throw new TypeError('readrecord-invalid:' + READ_FIELDS[k]);
    }
    return out;
  };

  /**
   * Writes the interval's reading into a caller-owned record (validated first; a malformed record
   * throws and changes nothing). Does not restart the interval: `consumeInterval` does.
   * Allocates nothing (Float64Array fields avoid any array storage change).
   */
  LevelBank.prototype.readInto = function readInto(out) {
    this.validateReadRecord(out);
    out.samples = this.samples;
    out.sampleRate = this.sampleRate;
    out.aes17 = this.aes17;
    out.rmsWindowSamples = this.rmsWindowSamples;
    out.kWindowSamples = this.kWindowSamples;
    var rmsOffset = this.aes17 ? AES17_DB : 0;
    for (var c = 0; c < this.channels; c++) {
      out.peak[c] = dB(this.maxPeak[c]);
      out.rms[c] = powDb(this.maxRmsSum[c] / this.rmsWindowSamples) + rmsOffset;
      out.vu[c] = dB(this.maxVu[c]);
      out.ppm1[c] = dB(this.maxPpm1[c]);
      out.ppm2[c] = dB(this.maxPpm2[c]);
      out.kRms[c] = powDb(this.maxKSum[c] / this.kWindowSamples) + AES17_DB;
      out.kPeak[c] = dB(this.maxKPeak[c]);
      var peak = this.windowPeak(c);
      var ms = this.rmsSum[c] / this.rmsWindowSamples;
      out.crest[c] = peak > 0 && ms > 0 ? dB(peak) - powDb(ms) : -Infinity;
    }
    return out;
  };

  /**
   * Restarts the interval: every maximum from the detector's current state (so a falling needle
   * stays visible in the next interval), the sample peak from 0. Allocates nothing.
   */
  LevelBank.prototype.consumeInterval = function consumeInterval() {
    for (var c = 0; c < this.channels; c++) {
      this.maxPeak[c] = 0;
      this.maxRmsSum[c] = this.rmsSum[c];
      this.maxVu[c] = this.vuOut[c];
      this.maxPpm1[c] = ppmValue(this.ppm1, this.p1Fast[c], this.p1Slow[c]);
      this.maxPpm2[c] = ppmValue(this.ppm2, this.p2Fast[c], this.p2Slow[c]);
      this.maxKSum[c] = this.kSum[c];
      this.maxKPeak[c] = this.kPeak[c];
    }
    this.samples = 0;
  };

  /** A new read record sized for this bank (plain arrays, ready for postMessage). */
  LevelBank.prototype.newReadRecord = function newReadRecord() {
    var rec = { samples: 0, sampleRate: this.sampleRate, aes17: this.aes17, rmsWindowSamples: 0, kWindowSamples: 0 };
    for (var k = 0; k < READ_FIELDS.length; k++) {
      var arr = new Array(this.channels);
      for (var c = 0; c < this.channels; c++) arr[c] = -Infinity;
      rec[READ_FIELDS[k]] = arr;
    }
    return rec;
  };

  /**
   * The highest readings since the previous read (so no burst is missed at any display rate),
   * then restarts the interval. Allocates the record.
   * @returns {{samples: number, sampleRate: number, aes17: boolean, rmsWindowSamples: number,
   *   kWindowSamples: number, peak: number[], rms: number[], vu: number[], ppm1: number[],
   *   ppm2: number[], kRms: number[], kPeak: number[], crest: number[]}} dB per channel
   */
  LevelBank.prototype.read = function read() {
    var rec = this.readInto(this.newReadRecord());
    this.consumeInterval();
    return rec;
  };

  // ---- Meter faces ------------------------------------------------------------------------------

  function signedLabel(v) {
    if (v > 0) return '+' + v;
    if (v < 0) return '\u2212' + (-v);
    return '0';
  }

  // Deflection of the type II faces (fraction of full deflection at each offset).
  var TYPE2_POS = { '-12': 0.10, '-8': 0.22, '-4': 0.35, '0': 0.51, '4': 0.67, '8': 0.80, '12': 0.93 };
  var BROADCAST_ALIGNMENT = Object.freeze({ ebu: -18, smpte: -20 });

  function mark(label, db, extra) {
    var m = { label: label, db: db };
    if (extra) for (var k in extra) m[k] = extra[k];
    return Object.freeze(m);
  }

  function face(f) {
    f.marks = Object.freeze(f.marks);
    f.range = Object.freeze(f.range);
    return Object.freeze(f);
  }

  function kFace(k) {
    var marks = [];
    for (var d = -24; d <= k; d++) marks.push(mark(signedLabel(d), d, d % 4 === 0 ? null : { minor: true }));
    // Half-dB ticks in the top 2 dB, where mastering levels sit.
    marks.push(mark('', k - 1.5, { minor: true }), mark('', k - 0.5, { minor: true }));
    marks.sort(function (a, b) { return a.db - b.db; });
    return face({
      name: 'K-' + k,
      detector: 'kRms',
      peakDetector: 'kPeak',
      alignmentDbfs: Object.freeze({ k: -k }),
      defaultAlignment: 'k',
      alignmentLabel: '0',
      permittedMaxDb: k,
      marks: marks,
      range: { min: -24, max: k },
      zones: Object.freeze([
        Object.freeze({ zone: 'green', min: null, max: 0 }),
        Object.freeze({ zone: 'amber', min: 0, max: 4 }),
        Object.freeze({ zone: 'red', min: 4, max: null })
      ]),
      rmsWindowMs: 600,
      peakFallDbPerSec: 26 / 3,
      peakHoldSec: 10,
      model: 'K-System meter: 600 ms RMS bar with a peak line, 0 = ' + signedLabel(-k) + ' dBFS',
      deflection: 'dB-linear from \u221224 to +' + k
    });
  }

  /**
   * Meter faces: `db` of a mark is its offset from the alignment level, `pos` (when given) its
   * fraction of full deflection; `range` is in dB about the alignment level. A face shows
   * reading - alignment dBFS.
   */
  var SCALES = Object.freeze({
    ppmDIN: face({
      name: 'DIN PPM',
      detector: 'ppm1',
      alignmentDbfs: BROADCAST_ALIGNMENT,
      defaultAlignment: 'ebu',
      alignmentLabel: '\u22129',
      permittedMaxDb: 9,
      marks: [-50, -40, -30, -20, -10, -5, 0, 5].map(function (v) { return mark(signedLabel(v), v + 9); }),
      range: { min: -41, max: 14 },
      model: 'Type I quasi-peak, about 5 ms integration, 20 dB fall in 1.7 s',
      deflection: 'dB-linear, \u221250 to +5 with alignment at \u22129'
    }),
    ppmNordic: face({
      name: 'Nordic PPM',
      detector: 'ppm1',
      alignmentDbfs: BROADCAST_ALIGNMENT,
      defaultAlignment: 'ebu',
      alignmentLabel: 'TEST',
      permittedMaxDb: 9,
      marks: [-36, -30, -24, -18, -12, -6, 0, 6, 9].map(function (v) {
        return mark(v === 0 ? 'TEST' : signedLabel(v), v);
      }),
      range: { min: -36, max: 9 },
      model: 'Type I quasi-peak, about 5 ms integration, 20 dB fall in 1.7 s',
      deflection: 'dB-linear, \u221236 to +9 with TEST at alignment'
    }),
    ppmBBC: face({
      name: 'BBC PPM',
      detector: 'ppm2',
      alignmentDbfs: BROADCAST_ALIGNMENT,
      defaultAlignment: 'ebu',
      alignmentLabel: '4',
      permittedMaxDb: 8,
      marks: [1, 2, 3, 4, 5, 6, 7].map(function (m) {
        var db = (m - 4) * 4;
        return mark(String(m), db, { pos: TYPE2_POS[String(db)] });
      }),
      range: { min: -12, max: 12 },
      model: 'Type IIa quasi-peak, 10 ms integration, 24 dB fall in 2.8 s',
      deflection: 'type II scale, marks 1 to 7 four dB apart'
    }),
    ppmEBU: face({
      name: 'EBU PPM',
      detector: 'ppm2',
      alignmentDbfs: BROADCAST_ALIGNMENT,
      defaultAlignment: 'ebu',
      alignmentLabel: 'TEST',
      permittedMaxDb: 9,
      marks: [-12, -8, -4, 0, 4, 8, 9, 12].map(function (v) {
        var label = v === 0 ? 'TEST' : signedLabel(v);
        return v === 9 ? mark(label, v, { minor: true }) : mark(label, v, { pos: TYPE2_POS[String(v)] });
      }),
      range: { min: -12, max: 12 },
      model: 'Type IIb quasi-peak, 10 ms integration, 24 dB fall in 2.8 s',
      deflection: 'type II scale, \u221212 to +12 about TEST'
    }),
    vu: face({
      name: 'VU',
      detector: 'vu',
      alignmentDbfs: Object.freeze({ smpte: -20, ebu: -18 }),
      defaultAlignment: 'smpte',
      alignmentLabel: '0',
      permittedMaxDb: 3,
      marks: [-20, -10, -7, -5, -3, -2, -1, 0, 1, 2, 3].map(function (v) {
        return mark(signedLabel(v), v, { pos: Math.pow(10, (v - 3) / 20) });
      }),
      range: { min: -20, max: 3 },
      model: 'Volume indicator: 99 % in 300 ms, 1.25 % overshoot',
      deflection: 'linear in voltage, \u22123 VU at mid-scale'
    }),
    k20: kFace(20),
    k14: kFace(14),
    k12: kFace(12)
  });

  /** The documents each face follows. */
  var REFERENCES = Object.freeze({
    ppmDIN: Object.freeze(['IEC 60268-10 (type I)', 'DIN 45406']),
    ppmNordic: Object.freeze(['IEC 60268-10 (type I)', 'Nordic N9 scale']),
    ppmBBC: Object.freeze(['IEC 60268-10 (type IIa)', 'EBU Tech 3205']),
    ppmEBU: Object.freeze(['IEC 60268-10 (type IIb)', 'EBU Tech 3205']),
    vu: Object.freeze(['IEC 60268-17', 'ANSI C16.5']),
    k20: Object.freeze(['K-System metering (AES, 2000)']),
    k14: Object.freeze(['K-System metering (AES, 2000)']),
    k12: Object.freeze(['K-System metering (AES, 2000)'])
  });

  scope.KirvoLevels = {
    LevelBank: LevelBank,
    SCALES: SCALES,
    REFERENCES: REFERENCES,
    BALLISTICS: BALLISTICS,
    KINDS: KINDS,
    READ_FIELDS: READ_FIELDS,
    AES17_DB: AES17_DB,
    MAX_CHANNELS: MAX_CHANNELS,
    vuDesign: vuDesign,
    dB: dB
  };
  scope.KirvoLevelsSource = '(' + kirvoLevelsModule.toString() + ')(globalThis);';
})(typeof globalThis !== 'undefined' ? globalThis : this);
