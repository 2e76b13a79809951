/*
 * KirvoMeterCore: the page's loudness engine (BS.1770 K-weighting, 400 ms / 3 s windows,
 * gated integrated loudness with a -8 LU variant, loudness range, 4x true peak, interval
 * readings, plain RMS) and the AudioWorklet processor "kirvo-meter" built on it.
 *
 * Classic script: one factory that runs in a window, in the AudioWorklet global scope and in a
 * plain script host. It sets `KirvoMeterCore` and publishes its own source text as
 * `KirvoMeterCoreSource`, from which data-URL and Blob-URL worklet modules are built.
 * Every quantity is evaluated per sample, so results never depend on how the input is chunked;
 * `process` allocates nothing.
 */
(function kirvoMeterCoreModule(scope) {
  'use strict';

  // Local aliases: hot loops must not look globals up (slow in some script hosts).
  var fround = Math.fround;
  var log10 = Math.log10;
  var abs = Math.abs;

  var ABS_GATE = -70;
  var REL_GATE = -10;
  var RANGE_GATE = -20;
  var HIST_RES = 100;                 // bins per LU
  var HIST_BINS = 10000;              // -70 .. +30 LUFS
  var RANGE_TOP_BIN = 7999;           // the range folds every block from +9.99 LUFS up into here
  var TP_TAPS = 12;
  var TP_DELAY = TP_TAPS - 1;         // samples the interpolator holds before the current one
  var PASS_FRAMES = 1024;             // frames per pass over the channels (see process)
  var TP_GUARD_SAMPLES = 12;          // resumed audio: the filter still holds samples of the hold
  var GATE_CACHE_SLOTS = 4;
  var PLAIN_RMS_FLOOR_DB = -144;
  var PLAIN_RMS_VALID_DB = -143;
  var PLAIN_RMS_MIN_AMPLITUDE = Math.fround(1e-7);

  // ITU-R BS.1770 Annex 2 interpolation filter: phases 0 and 1; phases 2 and 3 mirror them.
  var TP_PHASE0 = [0.0017089843750, 0.0109863281250, -0.0196533203125, 0.0332031250000,
    -0.0594482421875, 0.1373291015625, 0.9721679687500, -0.1022949218750,
    0.0476074218750, -0.0266113281250, 0.0148925781250, -0.0083007812500];
  var TP_PHASE1 = [-0.0291748046875, 0.0292968750000, -0.0517578125000, 0.0891113281250,
    -0.1665039062500, 0.4650878906250, 0.7797851562500, -0.2003173828125,
    0.1015625000000, -0.0582275390625, 0.0330810546875, -0.0189208984375];
  // The taps as plain variables (F<phase><tap>), so the true-peak loop reads no array.
  var F00 = TP_PHASE0[0], F01 = TP_PHASE0[1], F02 = TP_PHASE0[2], F03 = TP_PHASE0[3], F04 = TP_PHASE0[4];
  var F05 = TP_PHASE0[5], F06 = TP_PHASE0[6], F07 = TP_PHASE0[7], F08 = TP_PHASE0[8], F09 = TP_PHASE0[9];
  var F010 = TP_PHASE0[10], F011 = TP_PHASE0[11];
  var F10 = TP_PHASE1[0], F11 = TP_PHASE1[1], F12 = TP_PHASE1[2], F13 = TP_PHASE1[3], F14 = TP_PHASE1[4];
  var F15 = TP_PHASE1[5], F16 = TP_PHASE1[6], F17 = TP_PHASE1[7], F18 = TP_PHASE1[8], F19 = TP_PHASE1[9];
  var F110 = TP_PHASE1[10], F111 = TP_PHASE1[11];
  var TP_FIR = new Float64Array(4 * TP_TAPS);
  (function buildTruePeakFilter() {
    for (var j = 0; j < TP_TAPS; j++) {
      TP_FIR[j] = TP_PHASE0[j];
      TP_FIR[TP_TAPS + j] = TP_PHASE1[j];
      TP_FIR[2 * TP_TAPS + j] = TP_PHASE1[TP_TAPS - 1 - j];
      TP_FIR[3 * TP_TAPS + j] = TP_PHASE0[TP_TAPS - 1 - j];
    }
  })();

  // Speaker positions [azimuth, elevation] in degrees, positive azimuth to the left.
  var POSITIONS = {
    M: [0, 0], C: [0, 0], L: [30, 0], R: [-30, 0], Ls: [110, 0], Rs: [-110, 0],
    Lss: [90, 0], Rss: [-90, 0], Lrs: [135, 0], Rrs: [-135, 0], Lw: [60, 0], Rw: [-60, 0],
    Cs: [180, 0], Ltf: [45, 45], Rtf: [-45, 45], Ltm: [90, 45], Rtm: [-90, 45],
    Ltr: [135, 45], Rtr: [-135, 45]
  };

  var LAYOUT_16 = ['L', 'R', 'C', 'LFE', 'Lss', 'Rss', 'Lrs', 'Rrs', 'Lw', 'Rw',
    'Ltf', 'Rtf', 'Ltm', 'Rtm', 'Ltr', 'Rtr'];
  // Eight channels are taken as 5.1.2 (7.1 would give the same weights by index).
  var LAYOUTS = {
    1: ['M'],
    2: ['L', 'R'],
    5: ['L', 'R', 'C', 'Ls', 'Rs'],
    6: ['L', 'R', 'C', 'LFE', 'Ls', 'Rs'],
    8: ['L', 'R', 'C', 'LFE', 'Ls', 'Rs', 'Ltm', 'Rtm'],
    10: ['L', 'R', 'C', 'LFE', 'Lss', 'Rss', 'Lrs', 'Rrs', 'Ltm', 'Rtm'],
    12: ['L', 'R', 'C', 'LFE', 'Lss', 'Rss', 'Lrs', 'Rrs', 'Ltf', 'Rtf', 'Ltr', 'Rtr'],
    16: LAYOUT_16,
    17: LAYOUT_16.slice(0, 4).concat(['LFE2'], LAYOUT_16.slice(4))
  };

  function lufs(e) {
    return e > 0 ? -0.691 + 10 * log10(e) : -Infinity;
  }

  function dB(a) {
    return a > 0 ? 20 * log10(a) : -Infinity;
  }

  /** @param {string} label @returns {number} the BS.1770 weight of the channel */
  function channelWeight(label) {
    var text = String(label);
    if (text.length >= 3 && text.slice(0, 3).toUpperCase() === 'LFE') return 0;
    var pos = Object.prototype.hasOwnProperty.call(POSITIONS, text) ? POSITIONS[text] : null;
    if (!pos) return 1.0;
    var az = Math.abs(pos[0]);
    return Math.abs(pos[1]) < 30 && az >= 60 && az <= 120 ? 1.41 : 1.0;
  }

  /** @param {string[]} labels @returns {number[]} */
  function weightsFor(labels) {
    var out = [];
    for (var i = 0; i < labels.length; i++) out.push(channelWeight(labels[i]));
    return out;
  }

  /** @param {number} n channel count @returns {string[]} the labels assumed for n channels */
  function defaultLayout(n) {
    var count = Math.floor(Number(n));
    if (!(count >= 1)) return [];
    if (LAYOUTS[count]) return LAYOUTS[count].slice();
    var out = [];
    for (var c = 1; c <= count; c++) out.push('Ch' + c);
    return out;
  }

  /**
   * K-weighting for any rate from prewarped bilinear prototypes (at 48 kHz the BS.1770 tables).
   * @param {number} fs sample rate in Hz
   * @returns {{shelf:{b0:number,b1:number,b2:number,a1:number,a2:number},
   *            hp:{b0:number,b1:number,b2:number,a1:number,a2:number}}}
   */
  function kWeightingCoefs(fs) {
    var f0 = 1681.974450955533;
    var q = 0.7071752369554196;
    var gainDb = 3.999843853973347;
    var k = Math.tan(Math.PI * f0 / fs);
    var vh = Math.pow(10, gainDb / 20);
    var vb = Math.pow(vh, 0.4996667741545416);
    var a0 = 1 + k / q + k * k;
    var shelf = {
      b0: (vh + vb * k / q + k * k) / a0,
      b1: 2 * (k * k - vh) / a0,
      b2: (vh - vb * k / q + k * k) / a0,
      a1: 2 * (k * k - 1) / a0,
      a2: (1 - k / q + k * k) / a0
    };
    f0 = 38.13547087602444;
    q = 0.5003270373238773;
    k = Math.tan(Math.PI * f0 / fs);
    a0 = 1 + k / q + k * k;
    var hp = { b0: 1, b1: -2, b2: 1, a1: 2 * (k * k - 1) / a0, a2: (1 - k / q + k * k) / a0 };
    return { shelf: shelf, hp: hp };
  }

  // Single-precision fused multiply-add for float32 operands: one rounding of the exact a*b + c.
  // a*b is exact in double, so the double sum s differs from the exact value only by its own
  // rounding error; rounding s to float can then go wrong only when s lies exactly halfway between
  // two floats, and there the sign of that error (two-sum) picks the neighbour.
  function fma32(a, b, c) {
    var p = a * b;
    var s = p + c;
    var f = fround(s);
    var d = s - f;
    if (d !== 0) {
      var g = s + d;                      // exact: the other neighbour when s is halfway
      if (fround(g) === g && g - g === 0) {
        var bv = s - p;
        var err = (p - (s - bv)) + (c - bv);
        if (err !== 0 && (err > 0) === (d > 0)) return g;
      }
    }
    return f;
  }

  /** Gating histogram: per 0.01 LU bin the energy sum and block count. */
  function Histogram() {
    this.energy = new Float64Array(HIST_BINS);
    this.count = new Float64Array(HIST_BINS);
    this.totalCount = 0;
    this.totalEnergy = 0;
  }

  Histogram.prototype.clear = function clear() {
    this.energy.fill(0);
    this.count.fill(0);
    this.totalCount = 0;
    this.totalEnergy = 0;
  };

  Histogram.prototype.add = function add(p, roundLoudness) {
    if (!(p > 0)) return;
    var l = lufs(p);
    if (roundLoudness) {
      l = Math.fround(l);
      p = Math.pow(10, (l + 0.691) / 10);
    }
    if (!(l > ABS_GATE)) return;
    var bin = Math.min(Math.floor((l + 70) * HIST_RES), HIST_BINS - 1);
    this.energy[bin] += p;
    this.count[bin] += 1;
    this.totalCount += 1;
    this.totalEnergy += p;
  };

  function binOf(l, top) {
    var b = Math.floor((l + 70) * HIST_RES);
    if (!(b >= 0)) return 0;                 // also minus infinity and NaN
    return b > top ? top : b;
  }

  /** Sliding 400 ms and 3 s sums over a ring of per-sample weighted energies. */
  function Window(length, momentaryLength) {
    this.ring = new Float64Array(length);
    this.length = length;
    this.mLength = momentaryLength;
    this.clear();
  }

  Window.prototype.clear = function clear() {
    this.ring.fill(0);
    this.w = 0;
    this.recount = 0;
    this.m = 0;
    this.s = 0;
  };

  Window.prototype.push = function push(e) {
    var ring = this.ring;
    var len = this.length;
    var w = this.w;
    var mi = w - this.mLength;
    if (mi < 0) mi += len;
    var oldM = ring[mi];
    var oldS = ring[w];
    ring[w] = e;
    w += 1;
    if (w === len) w = 0;
    this.w = w;
    this.recount += 1;
    if (this.recount === len) {
      // Exact resum once per window length: cancels the drift of the incremental sums.
      this.recount = 0;
      var s = 0;
      var m = 0;
      var mStart = len - this.mLength;
      for (var i = 0, idx = w; i < len; i++) {
        var v = ring[idx];
        s += v;
        if (i >= mStart) m += v;
        idx += 1;
        if (idx === len) idx = 0;
      }
      this.m = m;
      this.s = s;
    } else {
      var mm = this.m + (e - oldM);
      var ss = this.s + (e - oldS);
      this.m = mm < 0 ? 0 : mm;
      this.s = ss < 0 ? 0 : ss;
    }
  };

  /**
   * @constructor
   * @param {number} sampleRate Hz
   * @param {number} [channels=2]
   * @param {number[]|null} [weights] one per channel, else the default layout's weights
   */
  function MeterCore(sampleRate, channels, weights) {
    var fs = Number(sampleRate);
    this.sampleRate = fs;
    this.hop = Math.round(fs / 10);
    this.mLength = 4 * this.hop;
    this.sLength = 30 * this.hop;
    var coefs = kWeightingCoefs(fs);
    this.coefs = coefs;
    this.display = new Window(this.sLength, this.mLength);
    this.programme = new Window(this.sLength, this.mLength);
    this.histM = new Histogram();
    this.histS = new Histogram();
    // 90 ms smoother coefficient exactly as single-precision arithmetic gives it (exp rounded to
    // float, then 1 - that in float), so the plain RMS matches the native smoother bit for bit.
    this.rmsAlpha = Math.fround(1 - Math.fround(Math.exp(-1 / (0.09 * fs))));
    this.running = true;
    this.rmsEpoch = 0;
    this.rmsCaptured = 0;
    this.rmsRecorded = false;
    this.processedSinceReset = false;
    this.gateSlots = [];
    for (var i = 0; i < GATE_CACHE_SLOTS; i++) this.gateSlots.push({ gate: NaN, count: -1, value: -Infinity });
    this.gateNext = 0;
    this.passEnergy = new Float64Array(PASS_FRAMES);
    this.passSamples = new Float64Array(PASS_FRAMES);
    this.configure(channels === undefined ? 2 : channels, weights);
  }

  /** New channel count and weights: fresh filters and measurement, a new plain RMS epoch. */
  MeterCore.prototype.configure = function configure(channels, weights) {
    var requested = Math.floor(Number(channels));
    var n = isFinite(requested) && requested > 1 ? requested : 1;
    this.channels = n;
    var w = weights && weights.length === n ? Array.prototype.slice.call(weights) : weightsFor(defaultLayout(n));
    this.weights = new Float64Array(n);
    for (var c = 0; c < n; c++) this.weights[c] = Number(w[c]);
    this.rmsEpoch += 1;
    this.rmsCaptured = 0;
    this.rmsRecorded = false;
    this.rmsEnergy = new Float32Array(n);
    this.z1 = new Float64Array(n);
    this.z2 = new Float64Array(n);
    this.w1 = new Float64Array(n);
    this.w2 = new Float64Array(n);
    this.tpHistory = new Float64Array(n * TP_DELAY);
    this.intPeak = new Float64Array(n);
    this.intTp = new Float64Array(n);
    this.intMs = new Float64Array(n);
    this.intKms = new Float64Array(n);
    this.tpMax = new Float64Array(n);
    this.peakMax = new Float64Array(n);
    this.processedSinceReset = false;
    this.reset();
  };

  /** Starts a new programme: integrated, range and maxima together. Filters keep their state. */
  MeterCore.prototype.reset = function reset() {
    if (this.processedSinceReset) this.rmsEpoch += 1;
    this.processedSinceReset = false;
    this.display.clear();
    this.programme.clear();
    this.since = 0;
    this.hopFill = 0;
    this.histM.clear();
    this.histS.clear();
    this.integratedDirty = true;
    this.integratedCache = -Infinity;
    this.rangeDirty = true;
    if (!this.rangeCache) this.rangeCache = { lra: -Infinity, low: -Infinity, high: -Infinity };
    this.rangeCache.lra = -Infinity;
    this.rangeCache.low = -Infinity;
    this.rangeCache.high = -Infinity;
    for (var i = 0; i < this.gateSlots.length; i++) {
      this.gateSlots[i].gate = NaN;
      this.gateSlots[i].count = -1;
    }
    this.mMaxSum = 0;
    this.sMaxSum = 0;
    this.leqSum = 0;
    this.leqCount = 0;
    this.tpMax.fill(0);
    this.peakMax.fill(0);
    this.tpHistory.fill(0);
    this.prevRunning = !!this.running;
    this.tpGuard = 0;
    this.resetInterval();
  };

  MeterCore.prototype.resetInterval = function resetInterval() {
    this.intPeak.fill(0);
    this.intTp.fill(0);
    this.intMs.fill(0);
    this.intKms.fill(0);
    this.intSamples = 0;
    this.intCross = 0;
    this.intMMaxSum = 0;
    this.intSMaxSum = 0;
  };

  /**
   * Measures n frames. chans: one float array per channel; a missing channel reads as silence.
   * Works through the block in passes of PASS_FRAMES: each channel's filters run over the pass with
   * their state in locals, the weighted energies gather per sample, then the windows take them.
   * Every sum keeps the per-sample order of a sample-by-sample loop, so readings are identical.
   * @param {ArrayLike<Float32Array|Float64Array|null|undefined>} chans
   * @param {number} n frames
   */
  MeterCore.prototype.process = function process(chans, n) {
    var frames = Math.floor(Number(n)) || 0;
    if (frames <= 0) return;
    var running = !!this.running;
    if (running && !this.prevRunning) this.tpGuard = TP_GUARD_SAMPLES;
    this.prevRunning = running;
    this.processedSinceReset = true;
    var energy = this.passEnergy;
    for (var at = 0; at < frames; at += PASS_FRAMES) {
      var len = frames - at < PASS_FRAMES ? frames - at : PASS_FRAMES;
      energy.fill(0, 0, len);
      for (var c = 0; c < this.channels; c++) this.filterChannel(c, chans ? chans[c] : null, at, len, running);
      if (running && this.tpGuard > 0) this.tpGuard = this.tpGuard > len ? this.tpGuard - len : 0;
      this.takeEnergies(chans, at, len, running);
    }
    this.intSamples += frames;
    this.rmsCaptured += frames;
    this.rmsRecorded = true;
  };

  /**
   * One channel over one pass: plain RMS, K-weighting into the pass energies, peaks, then the true
   * peak over the pass's samples. Two loops: the recursive filters wait on the previous sample,
   * the true-peak filter does not, so it runs at full speed on its own.
   */
  MeterCore.prototype.filterChannel = function filterChannel(c, src, at, len, running) {
    var cs = this.coefs.shelf;
    var ch = this.coefs.hp;
    var sb0 = cs.b0, sb1 = cs.b1, sb2 = cs.b2, sa1 = cs.a1, sa2 = cs.a2;
    var ha1 = ch.a1, ha2 = ch.a2;
    var weight = this.weights[c];
    var energy = this.passEnergy;
    var samples = this.passSamples;
    var alpha = this.rmsAlpha;
    var z1 = this.z1[c], z2 = this.z2[c], w1 = this.w1[c], w2 = this.w2[c];
    var rmsE = this.rmsEnergy[c];
    var kms = this.intKms[c], ms = this.intMs[c];
    var peak = this.intPeak[c], peakMax = this.peakMax[c];

    for (var i = 0; i < len; i++) {
      var x = src ? +src[at + i] : 0;
      // A non-finite sample reads as silence, as in the native core: measured as it came it would
      // stay in the programme sums until reset.
      if (x - x !== 0) x = 0;
      samples[i] = x;
      var xf = fround(x);
      rmsE = fma32(alpha, fma32(xf, xf, -rmsE), rmsE);

      var y1 = sb0 * x + z1;
      z1 = sb1 * x - sa1 * y1 + z2;
      z2 = sb2 * x - sa2 * y1;
      var y = y1 + w1;
      w1 = -2 * y1 - ha1 * y + w2;
      w2 = y1 - ha2 * y;
      // Safety net: should the recursive state ever stop being finite, the filter and the
      // smoother restart from zero at the next sample.
      var state = z1 + z2 + w1 + w2 + rmsE;
      if (state - state !== 0) {
        z1 = 0; z2 = 0; w1 = 0; w2 = 0;
        rmsE = 0;
      }

      var ek = y * y;
      energy[i] += weight * ek;
      kms += ek;
      ms += x * x;
      var a = abs(x);
      if (a > peak) peak = a;
      if (running && a > peakMax) peakMax = a;
    }

    this.z1[c] = z1; this.z2[c] = z2; this.w1[c] = w1; this.w2[c] = w2;
    this.rmsEnergy[c] = rmsE;
    this.intKms[c] = kms; this.intMs[c] = ms;
    this.intPeak[c] = peak; this.peakMax[c] = peakMax;
    this.truePeakChannel(c, len, running);
  };

  /** The 4x interpolated peak of one channel over the pass's samples. */
  MeterCore.prototype.truePeakChannel = function truePeakChannel(c, len, running) {
    var samples = this.passSamples;
    var guard = running ? this.tpGuard : 0;
    var tp = this.intTp[c], tpMax = this.tpMax[c];
    // The delay line: v1 is the previous sample, v11 the eleventh before.
    var hist = this.tpHistory;
    var hb = c * TP_DELAY;
    var v1 = hist[hb], v2 = hist[hb + 1], v3 = hist[hb + 2], v4 = hist[hb + 3], v5 = hist[hb + 4];
    var v6 = hist[hb + 5], v7 = hist[hb + 6], v8 = hist[hb + 7], v9 = hist[hb + 8], v10 = hist[hb + 9];
    var v11 = hist[hb + 10];
    for (var i = 0; i < len; i++) {
      var x = samples[i];
      // BS.1770 Annex 2 phases, newest sample first; phases 2 and 3 mirror 1 and 0.
      var p0 = F00 * x + F01 * v1 + F02 * v2 + F03 * v3 + F04 * v4 + F05 * v5 +
        F06 * v6 + F07 * v7 + F08 * v8 + F09 * v9 + F010 * v10 + F011 * v11;
      var p1 = F10 * x + F11 * v1 + F12 * v2 + F13 * v3 + F14 * v4 + F15 * v5 +
        F16 * v6 + F17 * v7 + F18 * v8 + F19 * v9 + F110 * v10 + F111 * v11;
      var p2 = F111 * x + F110 * v1 + F19 * v2 + F18 * v3 + F17 * v4 + F16 * v5 +
        F15 * v6 + F14 * v7 + F13 * v8 + F12 * v9 + F11 * v10 + F10 * v11;
      var p3 = F011 * x + F010 * v1 + F09 * v2 + F08 * v3 + F07 * v4 + F06 * v5 +
        F05 * v6 + F04 * v7 + F03 * v8 + F02 * v9 + F01 * v10 + F00 * v11;
      v11 = v10; v10 = v9; v9 = v8; v8 = v7; v7 = v6; v6 = v5; v5 = v4; v4 = v3; v3 = v2; v2 = v1; v1 = x;
      // Each candidate meets the running maxima directly: those comparisons are nearly always
      // false, so they predict well where picking the largest of five would not.
      var a = abs(x);
      p0 = abs(p0);
      p1 = abs(p1);
      p2 = abs(p2);
      p3 = abs(p3);
      if (a > tp) tp = a;
      if (p0 > tp) tp = p0;
      if (p1 > tp) tp = p1;
      if (p2 > tp) tp = p2;
      if (p3 > tp) tp = p3;
      if (!running) continue;
      if (a > tpMax) tpMax = a;
      if (i < guard) continue;
      if (p0 > tpMax) tpMax = p0;
      if (p1 > tpMax) tpMax = p1;
      if (p2 > tpMax) tpMax = p2;
      if (p3 > tpMax) tpMax = p3;
    }
    this.intTp[c] = tp; this.tpMax[c] = tpMax;
    hist[hb] = v1; hist[hb + 1] = v2; hist[hb + 2] = v3; hist[hb + 3] = v4; hist[hb + 4] = v5;
    hist[hb + 5] = v6; hist[hb + 6] = v7; hist[hb + 7] = v8; hist[hb + 8] = v9; hist[hb + 9] = v10;
    hist[hb + 10] = v11;
  };

  /** The pass's energies into the display and programme windows, in sample order. */
  MeterCore.prototype.takeEnergies = function takeEnergies(chans, at, len, running) {
    var energy = this.passEnergy;
    var display = this.display;
    var programme = this.programme;
    var hop = this.hop;
    var mLength = this.mLength;
    var sLength = this.sLength;
    var cross = this.intCross;
    var intMMax = this.intMMaxSum, intSMax = this.intSMaxSum;
    var x0 = null, x1 = null;
    if (chans) {
      x0 = chans[0] || null;
      x1 = this.channels >= 2 ? chans[1] || null : null;
    }
    for (var i = 0; i < len; i++) {
      if (x0 !== null && x1 !== null) cross += x0[at + i] * x1[at + i];
      var e = energy[i];
      display.push(e);
      if (display.m > intMMax) intMMax = display.m;
      if (display.s > intSMax) intSMax = display.s;

      if (running) {
        programme.push(e);
        this.since += 1;
        if (programme.m > this.mMaxSum) this.mMaxSum = programme.m;
        if (programme.s > this.sMaxSum) this.sMaxSum = programme.s;
        this.leqSum += e;
        this.leqCount += 1;
        this.hopFill += 1;
        if (this.hopFill === hop) {
          this.hopFill = 0;
          if (this.since >= mLength) {
            this.histM.add(programme.m / mLength, false);
            this.integratedDirty = true;
          }
          if (this.since >= sLength) {
            this.histS.add(programme.s / sLength, true);
            this.rangeDirty = true;
          }
        }
      }
    }
    this.intCross = cross;
    this.intMMaxSum = intMMax;
    this.intSMaxSum = intSMax;
  };

  function gatedLoudness(hist, gate) {
    if (hist.totalCount === 0) return -Infinity;
    var threshold = lufs(hist.totalEnergy / hist.totalCount) + gate;
    var energy = 0;
    var count = 0;
    for (var b = binOf(threshold, HIST_BINS - 1); b < HIST_BINS; b++) {
      var k = hist.count[b];
      if (k === 0) continue;
      var q = hist.energy[b] / k;
      if (q > 0 && lufs(q) > threshold) {
        energy += hist.energy[b];
        count += k;
      }
    }
    return count > 0 ? lufs(energy / count) : -Infinity;
  }

  /** @returns {number} integrated loudness (LUFS), relative gate -10 LU */
  MeterCore.prototype.integrated = function integrated() {
    if (this.integratedDirty) {
      this.integratedDirty = false;
      this.integratedCache = gatedLoudness(this.histM, REL_GATE);
    }
    return this.integratedCache;
  };

  /** @param {number} rel relative gate in LU (-8 for the older R 128 variant) */
  MeterCore.prototype.integratedGate = function integratedGate(rel) {
    var gate = Number(rel);
    var count = this.histM.totalCount;
    var slots = this.gateSlots;
    for (var i = 0; i < slots.length; i++) {
      if (slots[i].gate === gate && slots[i].count === count) return slots[i].value;
    }
    var value = gatedLoudness(this.histM, gate);
    var slot = null;
    for (var k = 0; k < slots.length && !slot; k++) if (slots[k].gate === gate) slot = slots[k];
    if (!slot) {
      slot = slots[this.gateNext];
      this.gateNext = (this.gateNext + 1) % slots.length;
    }
    slot.gate = gate;
    slot.count = count;
    slot.value = value;
    return value;
  };

  /**
   * EBU Tech 3342 loudness range (LU) with its 10th and 95th percentiles (LUFS).
   * @returns {{lra:number, low:number, high:number}} a record the core reuses: copy it to keep it
   */
  MeterCore.prototype.loudnessRange = function loudnessRange() {
    if (!this.rangeDirty) return this.rangeCache;
    this.rangeDirty = false;
    var out = this.rangeCache;
    out.lra = -Infinity;
    out.low = -Infinity;
    out.high = -Infinity;
    var hist = this.histS;
    if (hist.totalCount === 0) return out;
    var threshold = lufs(hist.totalEnergy / hist.totalCount) + RANGE_GATE;
    var start = binOf(threshold, RANGE_TOP_BIN);
    var topEnergy = 0;
    var topCount = 0;
    for (var t = RANGE_TOP_BIN; t < HIST_BINS; t++) {
      topEnergy += hist.energy[t];
      topCount += hist.count[t];
    }
    function binCount(b) { return b === RANGE_TOP_BIN ? topCount : hist.count[b]; }
    function binEnergy(b) { return b === RANGE_TOP_BIN ? topEnergy : hist.energy[b]; }
    function qualifies(b) {
      var k = binCount(b);
      return k > 0 && lufs(binEnergy(b) / k) > threshold;
    }
    var total = 0;
    for (var b = start; b <= RANGE_TOP_BIN; b++) if (qualifies(b)) total += binCount(b);
    if (total < 2) return out;
    var rankLow = Math.round((total - 1) * 0.10 + 1);
    var rankHigh = Math.round((total - 1) * 0.95 + 1);
    var seen = 0;
    var low = -Infinity;
    for (var bb = start; bb <= RANGE_TOP_BIN; bb++) {
      if (!qualifies(bb)) continue;
      seen += binCount(bb);
      if (low === -Infinity && seen >= rankLow) low = (bb + 0.5) / HIST_RES - 70;
      if (seen >= rankHigh) {
        out.low = low;
        out.high = (bb + 0.5) / HIST_RES - 70;
        out.lra = Math.fround(out.high - low);
        break;
      }
    }
    return out;
  };

  MeterCore.prototype.momentary = function momentary() { return lufs(this.display.m / this.mLength); };
  MeterCore.prototype.shortTerm = function shortTerm() { return lufs(this.display.s / this.sLength); };
  MeterCore.prototype.momentaryMax = function momentaryMax() { return lufs(this.mMaxSum / this.mLength); };
  MeterCore.prototype.shortTermMax = function shortTermMax() { return lufs(this.sMaxSum / this.sLength); };

  /** Plain (unweighted) RMS of all channels from the 90 ms single-precision smoothers. */
  MeterCore.prototype.plainRms = function plainRms() {
    var n = this.channels;
    var sum = 0;
    for (var c = 0; c < n; c++) {
      var e = this.rmsEnergy[c];
      var r = Math.fround(Math.sqrt(e > 0 ? e : 0));
      sum += r * r;
    }
    var amplitude = Math.fround(Math.sqrt(Math.fround(sum / n)));
    // log10 is taken in double and rounded once to float (a correctly rounded float log10).
    var level = amplitude > PLAIN_RMS_MIN_AMPLITUDE
      ? Math.fround(20 * Math.fround(Math.log10(amplitude))) : PLAIN_RMS_FLOOR_DB;
    var recorded = this.rmsRecorded && isFinite(level);
    return {
      epoch: String(this.rmsEpoch),
      captureEnd: String(this.rmsCaptured),
      recorded: recorded,
      valid: recorded && level > PLAIN_RMS_VALID_DB,
      db: isFinite(level) ? level : null
    };
  };

  /** The meter snapshot record of the interval since the previous snapshot; restarts it. */
  MeterCore.prototype.snapshot = function snapshot() {
    var n = this.channels;
    var count = this.intSamples > 0 ? this.intSamples : 1;
    var tpMax = [], peakMax = [], peak = [], tp = [], rms = [], loudK = [];
    var tpMaxDb = -Infinity;
    for (var c = 0; c < n; c++) {
      var t = dB(this.tpMax[c]);
      tpMax.push(t);
      if (t > tpMaxDb) tpMaxDb = t;
      peakMax.push(dB(this.peakMax[c]));
      peak.push(this.intPeak[c]);
      tp.push(this.intTp[c]);
      rms.push(Math.sqrt(this.intMs[c] / count));
      loudK.push(lufs(this.intKms[c] / count));
    }
    var corr = 0;
    var msL = this.intMs[0] / count;
    var msR = msL;
    var xy = msL;
    if (n >= 2) {
      var d = Math.sqrt(this.intMs[0] * this.intMs[1]);
      corr = d > 1e-20 ? this.intCross / d : 0;
      msR = this.intMs[1] / count;
      xy = this.intCross / count;
    }
    var range = this.loudnessRange();
    var record = {
      type: 'meter',
      samples: this.intSamples,
      since: this.since,
      seconds: this.since / this.sampleRate,
      running: !!this.running,
      m: this.momentary(),
      s: this.shortTerm(),
      i: this.integrated(),
      iG8: this.integratedGate(-8),
      mMax: this.momentaryMax(),
      sMax: this.shortTermMax(),
      mMaxInterval: lufs(this.intMMaxSum / this.mLength),
      sMaxInterval: lufs(this.intSMaxSum / this.sLength),
      lra: range.lra,
      lraLow: range.low,
      lraHigh: range.high,
      leq: this.leqCount > 0 ? lufs(this.leqSum / this.leqCount) : -Infinity,
      tpMaxDb: tpMaxDb,
      tpMax: tpMax,
      peakMax: peakMax,
      peak: peak,
      tp: tp,
      rms: rms,
      loudK: loudK,
      plainRms: this.plainRms(),
      corr: corr,
      msL: msL,
      msR: msR,
      xy: xy,
      lv: null,
      spl: null
    };
    this.resetInterval();
    return record;
  };

  /**
   * Offline measurement over a whole signal through the live code path.
   * @param {Array<Float32Array|Float64Array>} channels
   * @param {number} sampleRate
   * @param {number[]|null} [weights]
   * @param {number} [chunk=128] frames per process call
   * @returns {object} the final snapshot record
   */
  MeterCore.analyze = function analyze(channels, sampleRate, weights, chunk) {
    var step = Math.max(1, Math.floor(chunk === undefined ? 128 : chunk) || 128);
    var core = new MeterCore(sampleRate, channels.length, weights || null);
    var frames = 0;
    for (var c = 0; c < channels.length; c++) frames = Math.max(frames, channels[c] ? channels[c].length : 0);
    var views = new Array(channels.length);
    for (var at = 0; at < frames; at += step) {
      var len = Math.min(step, frames - at);
      for (var k = 0; k < channels.length; k++) {
        var src = channels[k];
        views[k] = src && src.length >= at + len ? src.subarray(at, at + len) : null;
      }
      core.process(views, len);
    }
    return core.snapshot();
  };

  var api = {
    MeterCore: MeterCore,
    kWeightingCoefs: kWeightingCoefs,
    channelWeight: channelWeight,
    weightsFor: weightsFor,
    defaultLayout: defaultLayout,
    LAYOUTS: LAYOUTS,
    TP_FIR: TP_FIR,
    lufs: lufs,
    dB: dB,
    fma32: fma32,
    HIST_RES: HIST_RES
  };
  scope.KirvoMeterCore = api;
  scope.KirvoMeterCoreSource = '(' + kirvoMeterCoreModule.toString() + ')(globalThis);';

  if (typeof scope.registerProcessor === 'function' && typeof scope.AudioWorkletProcessor === 'function') {
    registerMeterProcessor(scope, api);
  }

  // ---- AudioWorklet processor "kirvo-meter" ----------------------------------------------------

  function positiveSafeInteger(v) {
    return typeof v === 'number' && Number.isSafeInteger(v) && v > 0;
  }

  function registerMeterProcessor(g, meter) {
    var Base = g.AudioWorkletProcessor;
    var rate = g.sampleRate;

    class KirvoMeterProcessor extends Base {
      constructor(options) {
        super();
        var self = this;
        var po = (options && options.processorOptions) || {};
        var channels = Math.max(1, Math.floor(Number(po.channels)) || 2);
        var reportHz = Number(po.reportHz) > 0 ? Number(po.reportHz) : 50;
        self.core = new meter.MeterCore(rate, channels, Array.isArray(po.weights) ? po.weights : null);
        self.reportFrames = Math.max(128, Math.round(rate / reportHz));
        self.framesToReport = 0;
        self.reportCount = 0;
        self.meterResetToken = null;
        // A reset the page scheduled for the context frame where its next source starts.
        self.resetFrame = -1;
        self.resetFrameToken = null;
        self.analysis = g.KirvoAnalysisBuffer ? new g.KirvoAnalysisBuffer.AnalysisBuffer() : null;
        self.sourceToken = null;
        self.widthMismatch = false;
        self.postedWidth = -1;
        self.levelsOn = false;
        self.splOn = false;
        self.levels = null;
        self.spl = null;
        self.levelOptions = null;
        self.splOptions = null;
        self.splReading = null;
        self.silence = new Float32Array(128);
        self.feed = [];
        self.setFeatures(!!po.levels, !!po.spl);
        self.port.onmessage = function onMessage(ev) { self.onMessage(ev.data); };
      }
    }

    // Level bank and sound level are optional modules loaded before this one.
    KirvoMeterProcessor.prototype.buildLevels = function buildLevels() {
      var L = g.KirvoLevels;
      if (!L || typeof L.LevelBank !== 'function') { this.levels = null; return; }
      this.levels = new L.LevelBank(rate, this.core.channels);
      if (this.levelOptions) this.levels.configure(this.levelOptions);
    };

    KirvoMeterProcessor.prototype.buildSpl = function buildSpl() {
      var S = g.KirvoSpl;
      if (!S || typeof S.SoundLevel !== 'function') { this.spl = null; return; }
      this.spl = new S.SoundLevel(rate, this.core.channels);
      if (this.splOptions) this.spl.configure(this.splOptions);
      this.splReading = null;
    };

    KirvoMeterProcessor.prototype.setFeatures = function setFeatures(levels, spl) {
      if (levels && !this.levelsOn) { this.levelsOn = true; this.buildLevels(); }
      if (spl && !this.splOn) { this.splOn = true; this.buildSpl(); }
    };

    KirvoMeterProcessor.prototype.onMessage = function onMessage(msg) {
      if (!msg || typeof msg !== 'object') return;
      try {
        switch (msg.type) {
          case 'analysisConfigure': this.configureAnalysis(msg); break;
          case 'analysisRequest': this.answerAnalysis(msg); break;
          case 'reset': {
            var token = typeof msg.meterResetToken === 'string' ? msg.meterResetToken : null;
            var at = msg.atFrame;
            if (Number.isSafeInteger(at) && at > g.currentFrame) {
              this.resetFrame = at;
              this.resetFrameToken = token;
            } else {
              // Also a scheduled frame that already passed (a late message): reset at once.
              this.resetFrame = -1;
              this.reset(token);
            }
            break;
          }
          case 'running': this.core.running = !!msg.value; break;
          case 'layout': {
            var before = this.core.channels;
            this.core.configure(msg.channels, Array.isArray(msg.weights) ? msg.weights : null);
            if (this.core.channels !== before) {
              if (this.levelsOn) this.buildLevels();
              if (this.splOn) this.buildSpl();
            }
            break;
          }
          case 'features': this.setFeatures(!!msg.levels, !!msg.spl); break;
          case 'levels':
            this.levelOptions = { rmsWindowMs: msg.rmsWindowMs, aes17: !!msg.aes17 };
            if (this.levels) this.levels.configure(this.levelOptions);
            break;
          case 'spl': {
            var calDb = Number(msg.calDb);
            // A non-finite offset would be refused by the meter and then by every rebuilt one.
            this.splOptions = { calDb: isFinite(calDb) ? calDb : 0 };
            if (this.spl) this.spl.configure(this.splOptions);
            break;
          }
          case 'splReset':
            if (this.spl) { this.spl.reset(); this.splReading = null; }
            break;
          default: break;
        }
      } catch (err) {
        // A bad message must never stop the audio thread.
      }
    };

    /** Clears every meter; reports carry `token` from now on. */
    KirvoMeterProcessor.prototype.reset = function reset(token) {
      this.core.reset();
      if (this.levels) this.levels.reset();
      if (this.spl) { this.spl.reset(); this.splReading = null; }
      this.meterResetToken = token;
    };

    KirvoMeterProcessor.prototype.configureAnalysis = function configureAnalysis(msg) {
      this.sourceToken = positiveSafeInteger(msg.sourceToken) ? msg.sourceToken : null;
      this.widthMismatch = false;
      this.postedWidth = -1;
      var buf = this.analysis;
      if (!buf) return;
      var cfg = msg.config;
      if (this.sourceToken === null || !cfg || typeof cfg !== 'object' || cfg.sampleRate !== rate) {
        buf.clear();
        return;
      }
      buf.configure(cfg);
    };

    KirvoMeterProcessor.prototype.answerAnalysis = function answerAnalysis(msg) {
      var buf = this.analysis;
      if (!buf || this.sourceToken === null || msg.sourceToken !== this.sourceToken) return;
      if (!positiveSafeInteger(msg.requestId)) return;
      if (!g.KirvoAnalysisBuffer.validFrames(msg.requestedFrames)) return;
      var frame = this.widthMismatch ? null : buf.snapshot(msg.requestedFrames);
      var out = {
        type: 'analysisFrame',
        requestId: msg.requestId,
        sourceToken: msg.sourceToken,
        requestedFrames: msg.requestedFrames,
        frame: frame
      };
      if (frame) this.port.postMessage(out, [frame.data.buffer, frame.availability.buffer]);
      else this.port.postMessage(out);
    };

    KirvoMeterProcessor.prototype.capture = function capture(input, frames) {
      var buf = this.analysis;
      if (!buf || !buf.valid) return;
      // No input channels this quantum (nothing upstream plays yet, as right after a source is
      // connected) says nothing of the source's width: the frames are a gap. Reported as a width,
      // the page would empty the analysis for good.
      if (input.length === 0) {
        buf.gap(frames);
        return;
      }
      if (input.length !== buf.channelCount) {
        if (input.length !== this.postedWidth) {
          this.postedWidth = input.length;
          this.port.postMessage({ type: 'analysisFormat', sourceToken: this.sourceToken, channels: input.length });
        }
        this.widthMismatch = true;
      }
      if (this.widthMismatch) buf.gap(frames);
      else buf.append(input, frames);
    };

    KirvoMeterProcessor.prototype.process = function process(inputs, outputs) {
      // The page starts a source on a quantum boundary: the reset lands on its first frame, so
      // nothing of the source before it is counted and nothing of the new one is missed.
      if (this.resetFrame >= 0 && g.currentFrame >= this.resetFrame) {
        this.resetFrame = -1;
        this.reset(this.resetFrameToken);
      }
      var input = (inputs && inputs[0]) || [];
      var out = outputs && outputs[0] && outputs[0][0];
      var frames = input.length ? input[0].length : (out ? out.length : 128);
      this.capture(input, frames);
      var core = this.core;
      core.process(input, frames);
      if (this.levels || this.spl) {
        var n = core.channels;
        // One silent block of the quantum's size, kept: a view per block would allocate.
        if (this.silence.length !== frames) this.silence = new Float32Array(frames);
        var feed = this.feed;
        feed.length = n;
        for (var c = 0; c < n; c++) {
          var src = input[c];
          feed[c] = src && src.length === frames ? src : this.silence;
        }
        if (this.levels) this.levels.process(feed, frames);
        if (this.spl) this.spl.process(feed, frames);
      }
      this.framesToReport += frames;
      if (this.framesToReport >= this.reportFrames) {
        this.framesToReport -= this.reportFrames;
        this.report();
      }
      return true;
    };

    KirvoMeterProcessor.prototype.report = function report() {
      var rec = this.core.snapshot();
      rec.lv = this.levels ? this.levels.read() : null;
      if (this.spl) {
        if (this.reportCount % 5 === 0 || !this.splReading) this.splReading = this.spl.read();
        rec.spl = this.splReading;
      } else {
        rec.spl = null;
      }
      rec.meterResetToken = this.meterResetToken;
      this.reportCount += 1;
      this.port.postMessage(rec);
    };

    try {
      g.registerProcessor('kirvo-meter', KirvoMeterProcessor);
    } catch (err) {
      // Already registered by another load way of the same module.
    }
  }
})(typeof globalThis !== 'undefined' ? globalThis : this);
