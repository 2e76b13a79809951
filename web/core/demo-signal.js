/*
 * KirvoDemoSignal: the page's 16 s, 12-channel demo programme in the 7.1.4 order, synthesised in
 * code at any sample rate: a stereo chord bed with bass, hi-hat and a 20 Hz–20 kHz sweep, height
 * shimmer, a surround pad, a voice in the centre, a kick in the LFE and an object circling the
 * room. It loops seamlessly and measures -16 LUFS integrated with the 7.1.4 weights.
 *
 * Classic script, DOM-free (window, Worker or node): sets `KirvoDemoSignal` with `render(rate)`
 * → 12 Float32Arrays, `renderer(rate)` (the same in steps), `LABELS`, `SECONDS`, and `STEMS`
 * (the six stems the Board can show while the demo plays, each with the channels that carry it).
 */
(function kirvoDemoSignalModule(scope) {
  'use strict';

  var SECONDS = 16;
  var LABELS = Object.freeze(['L', 'R', 'C', 'LFE', 'Lss', 'Rss', 'Lrs', 'Rrs', 'Ltf', 'Rtf', 'Ltr', 'Rtr']);
  var CH = Object.freeze({ L: 0, R: 1, C: 2, LFE: 3, Lss: 4, Rss: 5, Lrs: 6, Rrs: 7, Ltf: 8, Rtf: 9, Ltr: 10, Rtr: 11 });
  var TWO_PI = 2 * Math.PI;

  var CHORDS = [[220, 261.63, 329.63, 392], [174.61, 220, 261.63, 329.63], [261.63, 329.63, 392, 493.88], [196, 246.94, 293.66, 392]];
  var ROOTS = [55, 43.65, 65.41, 49];
  var CHORD_SECONDS = 4;
  var CHORD_GAIN = 0.034;
  var CHORD_ATTACK_S = 0.06;
  var CHORD_RELEASE_S = 0.08;
  var SIDE_GAIN = 0.55;
  var DETUNE = 1.004;
  var SHIMMER_GAIN = 0.012;
  var BASS_GAIN = 0.09;
  var BASS_PERIOD_S = 0.5;
  var BASS_OFFSET_S = 0.25;
  var HAT_SEED = 0x2545f491;
  var HAT_RATE = 8;
  var HAT_GAIN = 0.03;
  var HAT_SIDE = 0.45;
  var SWEEP_SECONDS = 6;
  var SWEEP_GAIN = 0.22;
  var PAD = [[130.81, CH.Lss, 0.05], [164.81, CH.Rss, 0.05], [196, CH.Lrs, 0.045], [246.94, CH.Rrs, 0.045], [392, CH.Lss, 0.025], [392, CH.Rss, 0.025]];
  var NOTES = [1046.5, 1174.66, 1318.51, 1567.98, 1760, 2093];
  var NOTE_SECONDS = 0.25;
  var OBJECT_GAIN = 0.18;
  var BED = [[CH.L, -30], [CH.R, 30], [CH.C, 0], [CH.Lss, -90], [CH.Rss, 90], [CH.Lrs, -135], [CH.Rrs, 135]];
  var HEIGHTS = [[CH.Ltf, -45], [CH.Rtf, 45], [CH.Ltr, -135], [CH.Rtr, 135]];
  var FADE_S = 0.02;
  var TRIM_DB = -0.65;

  var STEMS = Object.freeze([
    ['dialog', 'Dialog', ['C']],
    ['pfx', 'PFX', ['Lss', 'Rss']],
    ['foley', 'Foley', ['Lrs', 'Rrs']],
    ['ambience', 'Ambience', ['Lss', 'Rss', 'Lrs', 'Rrs']],
    ['fx', 'FX', ['LFE', 'Ltf', 'Rtf', 'Ltr', 'Rtr']],
    ['music', 'Music', ['L', 'R']]
  ].map(function (row) {
    return Object.freeze({
      uid: 'kirvo:demo:' + row[0], name: row[1],
      channels: Object.freeze(row[2].map(function (label) { return CH[label]; }))
    });
  }));

  // One cycle of sine at 65536 points, read with linear interpolation: the error stays below 2e-9
  // (-170 dB) and a lookup costs far less than Math.sin, which the demo calls millions of times.
  var TABLE_SIZE = 65536;
  var SINE = new Float64Array(TABLE_SIZE + 1);
  for (var s = 0; s <= TABLE_SIZE; s++) SINE[s] = Math.sin(TWO_PI * s / TABLE_SIZE);

  /** sin(2π·cycles). */
  function osc(cycles) {
    var x = (cycles - Math.floor(cycles)) * TABLE_SIZE;
    var i = x | 0;
    return SINE[i] + (SINE[i + 1] - SINE[i]) * (x - i);
  }

  function positiveMod(x, m) {
    return ((x % m) + m) % m;
  }

  /** Attack and release ramps and the slow breathing of the chord bed at time t. */
  function chordEnvelope(t) {
    var local = positiveMod(t, CHORD_SECONDS);
    var ramps = Math.min(1, local / CHORD_ATTACK_S) * Math.min(1, (CHORD_SECONDS - local) / CHORD_RELEASE_S);
    return ramps * (0.8 + 0.2 * osc(t / CHORD_SECONDS + 0.25));
  }

  function addChordsAndShimmer(out, i, t) {
    var chord = CHORDS[Math.floor(t / CHORD_SECONDS) % CHORDS.length];
    var env = chordEnvelope(t);
    var bed = CHORD_GAIN * env;
    for (var k = 0; k < chord.length; k++) {
      var f = chord[k];
      var odd = k % 2 === 1;
      out[CH.L][i] += bed * (odd ? SIDE_GAIN : 1) * osc(f * t);
      out[CH.R][i] += bed * (odd ? 1 : SIDE_GAIN) * osc(f * DETUNE * t + k / TWO_PI);
      var shimmer = SHIMMER_GAIN * env * (0.6 + 0.4 * osc((0.25 + 0.1 * k) * t));
      out[odd ? CH.Rtf : CH.Ltf][i] += shimmer * osc(2 * f * t);
      out[odd ? CH.Ltr : CH.Rtr][i] += 0.8 * shimmer * osc(2.003 * f * t);
    }
  }

  function addBass(out, i, t) {
    var tau = positiveMod(t - BASS_OFFSET_S, BASS_PERIOD_S);
    var start = positiveMod(t - tau, SECONDS);
    var f = ROOTS[Math.floor(start / CHORD_SECONDS) % ROOTS.length];
    var v = (osc(f * tau) + 0.4 * osc(2 * f * tau)) * Math.exp(-5 * tau) * BASS_GAIN * Math.min(1, tau / 0.004);
    out[CH.L][i] += v;
    out[CH.R][i] += v;
  }

  function addSweep(out, i, t) {
    var k = Math.log(20000 / 20);
    for (var side = 0; side < 2; side++) {
      var ts = t - side * 0.001;
      if (ts < 0 || ts >= SWEEP_SECONDS) continue;
      var fade = Math.min(1, ts / 0.2, (SWEEP_SECONDS - ts) / 0.3);
      var phase = 20 * SWEEP_SECONDS / k * (Math.exp(ts * k / SWEEP_SECONDS) - 1);
      out[side][i] += SWEEP_GAIN * fade * osc(phase);
    }
  }

  function addPad(out, i, t, swell) {
    for (var k = 0; k < PAD.length; k++) {
      var p = PAD[k];
      out[p[1]][i] += p[2] * swell * (1 + 0.2 * osc((0.2 + 0.07 * k) * t)) * osc(p[0] * t);
    }
  }

  function addVoice(out, i, t, swell) {
    if (positiveMod(t, 2) >= 1.6) return;
    var syllables = Math.max(0, osc(4 * t));
    var v = 0.12 * osc(180 * t) + 0.08 * osc(720 * t) + 0.05 * osc(1250 * t);
    out[CH.C][i] += v * syllables * syllables * swell;
  }

  function addKick(out, i, t) {
    var tau = positiveMod(t, 0.5);
    out[CH.LFE][i] += osc(42 * tau) * Math.exp(-9 * tau) * 0.45;
  }

  /** Panning gains max(0, cos(az - a))^power (power 2 or 4) of one speaker set, summing to 1. */
  function pan(set, azDeg, power, gains) {
    var sum = 0;
    for (var s = 0; s < set.length; s++) {
      var g = Math.max(0, osc((azDeg - set[s][1]) / 360 + 0.25));
      g *= g;
      if (power === 4) g *= g;
      gains[s] = g;
      sum += g;
    }
    for (var j = 0; j < set.length; j++) gains[j] = sum > 0 ? gains[j] / sum : 0;
  }

  function addObject(out, i, t, swell, bedGains, heightGains) {
    var tau = positiveMod(t, NOTE_SECONDS);
    var f = NOTES[Math.floor(t / NOTE_SECONDS) % NOTES.length];
    var v = (osc(f * tau) + 0.35 * osc(2 * f * tau)) * Math.min(1, tau / 0.01) * Math.exp(-6 * tau) * OBJECT_GAIN * swell;
    var az = (t / 8) * 360 - 180;
    var elevation = 0.5 - 0.5 * osc(t / SECONDS + 0.25);
    pan(BED, az, 4, bedGains);
    pan(HEIGHTS, az, 2, heightGains);
    for (var b = 0; b < BED.length; b++) out[BED[b][0]][i] += v * bedGains[b] * (1 - elevation);
    for (var h = 0; h < HEIGHTS.length; h++) out[HEIGHTS[h][0]][i] += v * heightGains[h] * elevation;
  }

  /** Differenced xorshift32 noise for the hi-hat, 8 hits a second alternating sides. */
  function addHiHat(out, frames, rate) {
    var x = HAT_SEED;
    var previous = 0;
    for (var i = 0; i < frames; i++) {
      x ^= x << 13;
      x ^= x >>> 17;
      x ^= x << 5;
      var n = (x | 0) / 2147483648;
      var d = n - previous;
      previous = n;
      var t = i / rate;
      var hit = Math.floor(t * HAT_RATE);
      var tau = t - hit / HAT_RATE;
      var decay = hit % 4 === 2 ? 18 : 55;
      var v = d * Math.exp(-decay * tau) * HAT_GAIN;
      var leftLoud = hit % 2 === 0;
      out[CH.L][i] += v * (leftLoud ? 1 : HAT_SIDE);
      out[CH.R][i] += v * (leftLoud ? HAT_SIDE : 1);
    }
  }

  /** Fades both ends over 20 ms and trims every channel by -0.65 dB. */
  function finish(out, rate) {
    var frames = out[0].length;
    var fade = Math.max(1, Math.round(FADE_S * rate));
    var trim = Math.pow(10, TRIM_DB / 20);
    for (var c = 0; c < out.length; c++) {
      var ch = out[c];
      for (var i = 0; i < frames; i++) {
        var g = trim;
        if (i < fade) g *= i / fade;
        else if (i >= frames - fade) g *= (frames - 1 - i) / fade;
        ch[i] *= g;
      }
    }
  }

  /**
   * A stepwise renderer, so a page can build the demo across several tasks without blocking.
   * @param {number} sampleRate Hz (the context's), 8000..384000
   * @returns {{frames: number, step: (maxFrames: number) => boolean, channels: () => Float32Array[]}}
   *   `step` renders up to maxFrames more and answers whether the signal is complete; `channels`
   *   finishes it (fades, trim) and hands out the 12 channels in the order of LABELS
   */
  function renderer(sampleRate) {
    var rate = Number(sampleRate);
    if (!(rate >= 8000 && rate <= 384000)) throw new Error('KirvoDemoSignal: unsupported sample rate ' + sampleRate);
    var frames = Math.round(SECONDS * rate);
    var work = [];
    for (var c = 0; c < LABELS.length; c++) work.push(new Float64Array(frames));
    var bedGains = new Float64Array(BED.length);
    var heightGains = new Float64Array(HEIGHTS.length);
    var done = 0;
    var result = null;

    function step(maxFrames) {
      var end = Math.min(frames, done + Math.max(1, Math.floor(maxFrames)));
      for (var i = done; i < end; i++) {
        var t = i / rate;
        var swell = 0.75 + 0.25 * osc(t / SECONDS);
        addChordsAndShimmer(work, i, t);
        addBass(work, i, t);
        addSweep(work, i, t);
        addPad(work, i, t, swell);
        addVoice(work, i, t, swell);
        addKick(work, i, t);
        addObject(work, i, t, swell, bedGains, heightGains);
      }
      done = end;
      return done === frames;
    }

    function channels() {
      if (result) return result;
      while (!step(frames)) { /* finish what is left */ }
      addHiHat(work, frames, rate);
      finish(work, rate);
      result = work.map(function (ch) { return Float32Array.from(ch); });
      work = null;
      return result;
    }

    return { frames: frames, step: step, channels: channels };
  }

  /** The whole demo at once. @returns {Float32Array[]} 12 channels of 16 s in the order of LABELS */
  function render(sampleRate) {
    return renderer(sampleRate).channels();
  }

  scope.KirvoDemoSignal = Object.freeze({
    render: render,
    renderer: renderer,
    LABELS: LABELS,
    SECONDS: SECONDS,
    STEMS: STEMS
  });
})(typeof globalThis !== 'undefined' ? globalThis : this);
