/*
 * KM.measureView: the transfer-function half of the Measure workspace, DOM-free. The view of the
 * analyser's result (smoothed), the layouts and painters of the transfer-function and
 * impulse-response canvases, the control texts and the number formats the sound-level half
 * (ui/measure-level.js) shares. Painters take a 2-D context, its CSS size and the theme `T`; they
 * paint only with theme tokens and leave the context as they found it.
 *
 * Texts use the minus sign U+2212 and "—" for a missing value. Load order: ui/draw.js,
 * ui/draw-helpers.js, core/tf.js, then this script.
 */
(function kmMeasureViewModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var D = KM.draw;
  var Tf = scope.KirvoTf;
  if (!D || typeof D.polyline !== 'function' || !Tf) throw new Error('KM.measureView: ui/draw.js, ui/draw-helpers.js and core/tf.js must load first');

  var SPEED_OF_SOUND_M_S = 343;
  var F_MIN_HZ = 20;
  var F_MAX_HZ = 20000;
  var FREQ_GRID_HZ = [20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000];
  var PANELS = Object.freeze([
    Object.freeze({ key: 'mag', title: 'Magnitude dB', lo: -18, hi: 18, step: 6, share: 0.45 }),
    Object.freeze({ key: 'phase', title: 'Phase', lo: -180, hi: 180, step: 90, share: 0.3 }),
    Object.freeze({ key: 'coh', title: 'Coherence', lo: 0, hi: 1, step: 0.5, share: 0.25 })
  ]);
  var IR_BEFORE_S = 0.01;
  var IR_AFTER_S = 0.04;
  var IR_FOLLOW_PEAK_S = 0.04;
  var TOKENS = ['glass', 'line', 'muted', 'ink', 'accent'];
  var MINUS = D.MINUS;
  var NONE = D.NONE;

  var TEXT = Object.freeze({
    collecting: 'Collecting the first block\u2026',
    pressRun: 'Press Run: the generator is the reference, the selected input is the measurement',
    irWaiting: 'The impulse response appears with the transfer function',
    warnOut: 'Plays through the output device at the level shown, independent of the monitor slider. Start low.',
    warnAnalysis: 'Analysis only: the signal feeds the transfer function and is not sent to the output device.',
    noDelay: 'Delay \u2014'
  });

  function finite(v) {
    return typeof v === 'number' && Number.isFinite(v);
  }

  /** A signed number with d decimals and the minus sign ("+6.00", "−1.50"). */
  function signed(v, d) {
    var text = Math.abs(v).toFixed(d);
    return (v < 0 && Number(text) !== 0 ? MINUS : '+') + text;
  }

  /** A number with d decimals and the minus sign, "—" when not finite. */
  function plain(v, d) {
    if (!finite(v)) return NONE;
    var text = Math.abs(v).toFixed(d);
    return (v < 0 && Number(text) !== 0 ? MINUS : '') + text;
  }

  function hzText(f) {
    return f >= 1000 ? String(Math.round(f / 10) / 100) + ' kHz' : String(f) + ' Hz';
  }

  // ---- transfer-function view ------------------------------------------------------------------

  /**
   * The view drawn from an analyser result: with `fraction` > 0 the magnitude is the
   * fractional-octave mean of |H|², the phase that of the smoothed complex H, the coherence smoothed
   * too. @returns {{freq, magDb, phaseDeg, coherence, result}|null}
   */
  function tfView(result, fraction) {
    if (!result) return null;
    var n = Math.min(result.freq.length, result.magDb.length);
    if (!(fraction > 0)) {
      return { freq: result.freq, magDb: result.magDb, phaseDeg: result.phaseDeg, coherence: result.coherence, result: result };
    }
    var power = new Float64Array(n);
    var re = new Float64Array(n);
    var im = new Float64Array(n);
    for (var k = 0; k < n; k++) {
      var p = finite(result.magDb[k]) ? Math.pow(10, result.magDb[k] / 10) : 0;
      var mag = Math.sqrt(p);
      var ph = result.phaseDeg[k] * Math.PI / 180;
      power[k] = p;
      re[k] = mag * Math.cos(ph);
      im[k] = mag * Math.sin(ph);
    }
    var smoothPower = Tf.smoothOctave(result.freq, power, fraction);
    var h = Tf.smoothComplex(result.freq, re, im, fraction);
    var magDb = new Float64Array(n);
    var phaseDeg = new Float64Array(n);
    for (k = 0; k < n; k++) {
      magDb[k] = smoothPower[k] > 0 ? 10 * Math.log10(smoothPower[k]) : -Infinity;
      phaseDeg[k] = Math.atan2(h.im[k], h.re[k]) * 180 / Math.PI;
    }
    return { freq: result.freq, magDb: magDb, phaseDeg: phaseDeg, coherence: Tf.smoothOctave(result.freq, result.coherence, fraction), result: result };
  }

  /** The bin nearest f Hz in an ascending frequency list. */
  function nearestBin(freq, f) {
    var lo = 0;
    var hi = freq.length - 1;
    while (hi - lo > 1) {
      var mid = (lo + hi) >> 1;
      if (freq[mid] <= f) lo = mid;
      else hi = mid;
    }
    return Math.abs(freq[hi] - f) < Math.abs(freq[lo] - f) ? hi : lo;
  }

  /** {magDb, coherence} of the bin nearest f Hz, or null without a result. */
  function at(result, f) {
    if (!result) return null;
    var k = nearestBin(result.freq, f);
    return { freq: result.freq[k], magDb: result.magDb[k], coherence: result.coherence[k] };
  }

  // ---- transfer-function layout and painting -------------------------------------------------

  function measured(context, size) {
    var c = context && typeof context.measureText === 'function' ? context : null;
    if (c) c.font = D.mono(size);
    return c;
  }

  /**
   * Three stacked panels on one log frequency axis: {x0, x1, w, xOf(f), fOf(x), freqs: [{f, label}],
   * panels: [{key, title, lo, hi, step, y0, y1, yOf(v)}], bottom}.
   */
  function tfLayout(W, H, context) {
    var c = measured(context, 10);
    var textH = D.textHeight(c, 10);
    var left = Math.max(40, D.textWidth(c, MINUS + '180') + 12);
    var right = Math.max(12, D.textWidth(c, '20k') / 2 + 4);
    var x0 = left;
    var x1 = Math.max(x0 + 1, W - right);
    var w = x1 - x0;
    var span = Math.log(F_MAX_HZ / F_MIN_HZ);
    var axis = Math.ceil(textH + 8);
    var gap = Math.ceil(textH + 6); // each panel's title row
    var usable = Math.max(3, H - axis - gap * PANELS.length);
    var y = 0;
    var panels = PANELS.map(function (p) {
      var y0 = y + gap;
      var y1 = y0 + Math.max(1, Math.floor(usable * p.share));
      y = y1;
      return {
        key: p.key, title: p.title, lo: p.lo, hi: p.hi, step: p.step, y0: y0, y1: y1,
        yOf: function (v) { return y0 + (p.hi - D.clamp(v, p.lo, p.hi)) / (p.hi - p.lo) * (y1 - y0); }
      };
    });
    return {
      x0: x0, x1: x1, w: w, textH: textH, bottom: y + axis, panels: panels,
      freqs: FREQ_GRID_HZ.map(function (f) { return { f: f, label: f >= 1000 ? f / 1000 + 'k' : String(f) }; }),
      xOf: function (f) { return x0 + Math.log(D.clamp(f, F_MIN_HZ, F_MAX_HZ) / F_MIN_HZ) / span * w; },
      fOf: function (x) { return F_MIN_HZ * Math.exp((x - x0) / w * span); }
    };
  }

  /**
   * One entry per pixel column between x0 and x1: the mean magnitude (of the power) and coherence
   * of the column's bins and the phase of its most coherent bin; a column without a bin takes the
   * bin nearest its centre. @returns {{mag: Float64Array, phase: Float64Array, coh: Float64Array}}
   */
  function tfColumns(view, layout) {
    var count = Math.max(1, Math.floor(layout.w));
    var mag = new Float64Array(count);
    var phase = new Float64Array(count);
    var coh = new Float64Array(count);
    var freq = view.freq;
    var k = 0;
    for (var x = 0; x < count; x++) {
      var fLo = layout.fOf(layout.x0 + x);
      var fHi = layout.fOf(layout.x0 + x + 1);
      while (k < freq.length && freq[k] < fLo) k += 1;
      var power = 0;
      var c = 0;
      var n = 0;
      var best = -1;
      var bestPhase = NaN;
      for (var j = k; j < freq.length && freq[j] < fHi; j++) {
        var db = view.magDb[j];
        power += finite(db) ? Math.pow(10, db / 10) : 0;
        c += view.coherence[j];
        if (view.coherence[j] > best) {
          best = view.coherence[j];
          bestPhase = view.phaseDeg[j];
        }
        n += 1;
      }
      if (n === 0) {
        var near = nearestBin(freq, Math.sqrt(fLo * fHi));
        mag[x] = view.magDb[near];
        coh[x] = view.coherence[near];
        phase[x] = view.phaseDeg[near];
      } else {
        mag[x] = power > 0 ? 10 * Math.log10(power / n) : -Infinity;
        coh[x] = c / n;
        phase[x] = bestPhase;
      }
    }
    return { mag: mag, phase: phase, coh: coh };
  }

  /** A crisp 1 px vertical line at x from y0 to y1. @returns {number} the x drawn at */
  function vline(c, x, y0, y1) {
    var xx = Math.round(x) + 0.5;
    c.beginPath();
    c.moveTo(xx, y0);
    c.lineTo(xx, y1);
    c.stroke();
    return xx;
  }

  function gridAndTitles(c, T, lay) {
    c.strokeStyle = T.line;
    c.lineWidth = 1;
    c.font = D.mono(10);
    c.fillStyle = T.muted;
    c.textBaseline = 'middle';
    lay.panels.forEach(function (p) {
      c.textAlign = 'right';
      for (var v = p.lo; v <= p.hi + 1e-9; v += p.step) {
        D.hline(c, lay.x0, lay.x1, p.yOf(v));
        c.fillText(p.key === 'coh' ? String(v) : D.num(v, 0).replace(NONE, '0'), lay.x0 - 4, p.yOf(v));
      }
      lay.freqs.forEach(function (g) { vline(c, lay.xOf(g.f), p.y0, p.y1); });
      c.textAlign = 'left';
      c.textBaseline = 'bottom';
      c.font = D.font(11, 600);
      c.fillStyle = T.ink;
      c.fillText(p.title, lay.x0, p.y0 - 2);
      c.font = D.mono(10);
      c.fillStyle = T.muted;
      c.textBaseline = 'middle';
    });
    var last = lay.panels[lay.panels.length - 1];
    c.textAlign = 'center';
    c.textBaseline = 'top';
    lay.freqs.forEach(function (g) { c.fillText(g.label, lay.xOf(g.f), last.y1 + 4); });
  }

  var columnCache = { view: null, w: 0, x0: 0, cols: null };

  /** Whether two phase values are apart by half a turn or more (the line lifts there). */
  function phaseJump(a, b) {
    return Math.abs(a - b) >= 180;
  }

  /**
   * Paints the three panels. opts: {blank (coherence below which lines are faint), running}. The
   * magnitude panel shows a placeholder before the first result.
   */
  function paintTf(c, W, H, T, view, opts) {
    if (!D.tokensOk(T, TOKENS)) return null;
    var o = opts || {};
    var lay = tfLayout(W, H, c);
    c.save();
    c.fillStyle = T.glass;
    c.fillRect(0, 0, W, H);
    gridAndTitles(c, T, lay);
    var mag = lay.panels[0];
    if (!view) {
      c.font = D.font(12);
      c.fillStyle = T.muted;
      c.textAlign = 'center';
      c.textBaseline = 'middle';
      c.fillText(o.running ? TEXT.collecting : TEXT.pressRun, (lay.x0 + lay.x1) / 2, (mag.y0 + mag.y1) / 2);
      c.restore();
      return lay;
    }
    // The columns change only with the view or the plot width: frames in between reuse them.
    if (columnCache.view !== view || columnCache.w !== lay.w || columnCache.x0 !== lay.x0) {
      columnCache = { view: view, w: lay.w, x0: lay.x0, cols: tfColumns(view, lay) };
    }
    var cols = columnCache.cols;
    var blank = finite(o.blank) ? o.blank : 0;
    var xOf = function (i) { return lay.x0 + i + 0.5; };
    var coh = lay.panels[2];
    c.fillStyle = D.alpha(T.accent, 0.35);
    c.beginPath();
    c.moveTo(xOf(0), coh.y1);
    for (var i = 0; i < cols.coh.length; i++) c.lineTo(xOf(i), coh.yOf(cols.coh[i]));
    c.lineTo(xOf(cols.coh.length - 1), coh.y1);
    c.closePath();
    c.fill();
    var phase = lay.panels[1];
    var faint = function (k) { return cols.coh[k] < blank; };
    strokeSplit(c, cols.mag, xOf, mag.yOf, T, faint, null);
    strokeSplit(c, cols.phase, xOf, phase.yOf, T, faint, function (k) { return k > 0 && phaseJump(cols.phase[k - 1], cols.phase[k]); });
    c.restore();
    return lay;
  }

  /**
   * Strokes a series twice: bright where `faint(k)` is false, faint where it is true; the pen lifts
   * at non-finite values and where `jump(k)` holds. (The shared polyline treats values below
   * −150 as missing, which phase values are not.)
   */
  function strokeSplit(c, values, xOf, yOf, T, faint, jump) {
    var n = values.length;
    c.lineWidth = 1.5;
    [false, true].forEach(function (dim) {
      c.strokeStyle = dim ? D.alpha(T.accent, 0.3) : T.accent;
      c.beginPath();
      var pen = false;
      for (var k = 0; k < n; k++) {
        var inPass = faint(k) === dim;
        if (!finite(values[k]) || !inPass) {
          pen = false;
          continue;
        }
        // A segment belongs to the pass of both its ends.
        if (pen && !(jump && jump(k))) c.lineTo(xOf(k), yOf(values[k]));
        else c.moveTo(xOf(k), yOf(values[k]));
        pen = true;
      }
      c.stroke();
    });
  }

  // ---- impulse response ----------------------------------------------------------------------

  function irLayout(W, H, context) {
    var c = measured(context, 10);
    var textH = D.textHeight(c, 10);
    var x0 = 10;
    var x1 = Math.max(x0 + 1, W - 10);
    var y0 = 6;
    var y1 = Math.max(y0 + 1, H - Math.ceil(textH + 8));
    return { x0: x0, x1: x1, y0: y0, y1: y1, w: x1 - x0, h: y1 - y0, yMid: (y0 + y1) / 2, textH: textH };
  }

  /**
   * The shown window of an impulse response: 10 ms before to 40 ms after the centre, the centre
   * being the peak when it lies more than 40 ms from zero delay. @returns {{from, to, centre,
   * zero, peak, scale}} indices into result.ir; scale normalises the window's largest magnitude
   */
  function irWindow(result) {
    var fs = result.sampleRate;
    var zero = result.irZero;
    var centre = zero + (Math.abs(result.irPeak.seconds) > IR_FOLLOW_PEAK_S ? Math.round(result.irPeak.samples) : 0);
    var from = Math.max(0, centre - Math.round(IR_BEFORE_S * fs));
    var to = Math.min(result.ir.length, centre + Math.round(IR_AFTER_S * fs));
    var largest = 0;
    for (var i = from; i < to; i++) largest = Math.max(largest, Math.abs(result.ir[i]));
    return { from: from, to: to, centre: centre, zero: zero, peak: result.irPeak.index, scale: largest > 0 ? 1 / largest : 0 };
  }

  /** A time label: ms, or metres at the speed of sound with `unit` "m". */
  function irLabel(seconds, unit) {
    if (unit === 'm') return plain(seconds * SPEED_OF_SOUND_M_S, 1) + ' m';
    return plain(seconds * 1000, 0) + ' ms';
  }

  function paintIr(c, W, H, T, result, unit) {
    if (!D.tokensOk(T, TOKENS)) return null;
    c.save();
    c.fillStyle = T.glass;
    c.fillRect(0, 0, W, H);
    if (!result) {
      D.waiting(c, W, H, T, TEXT.irWaiting);
      c.restore();
      return null;
    }
    var lay = irLayout(W, H, c);
    var win = irWindow(result);
    var fs = result.sampleRate;
    var span = Math.max(1, win.to - win.from);
    var xOfIndex = function (i) { return lay.x0 + (i - win.from) / span * lay.w; };
    c.strokeStyle = T.line;
    c.lineWidth = 1;
    D.hline(c, lay.x0, lay.x1, lay.yMid);
    c.font = D.mono(10);
    c.fillStyle = T.muted;
    c.textAlign = 'center';
    c.textBaseline = 'top';
    var step = Math.round(0.01 * fs);
    var first = Math.ceil((win.from - win.zero) / step);
    for (var t = first; win.zero + t * step < win.to; t++) {
      var x = vline(c, xOfIndex(win.zero + t * step), lay.y0, lay.y1);
      var label = irLabel(t * step / fs, unit);
      var labelHalf = D.textWidth(c, label) / 2;
      c.fillText(label, D.clamp(x, labelHalf + 1, Math.max(labelHalf + 1, W - labelHalf - 1)), lay.y1 + 4);
    }
    // Min/max bars per pixel column.
    c.strokeStyle = T.accent;
    c.beginPath();
    var half = lay.h / 2;
    for (var px = 0; px < Math.floor(lay.w); px++) {
      var a = win.from + Math.floor(px / lay.w * span);
      var b = Math.max(a + 1, win.from + Math.floor((px + 1) / lay.w * span));
      var lo = Infinity;
      var hi = -Infinity;
      for (var i = a; i < b && i < win.to; i++) {
        var v = result.ir[i] * win.scale;
        if (v < lo) lo = v;
        if (v > hi) hi = v;
      }
      if (hi < lo) continue;
      var xx = lay.x0 + px + 0.5;
      c.moveTo(xx, lay.yMid - hi * half);
      c.lineTo(xx, lay.yMid - lo * half + 0.5);
    }
    c.stroke();
    if (win.peak >= win.from && win.peak < win.to) {
      var peakX = xOfIndex(win.peak);
      var peakY = lay.yMid - result.ir[win.peak] * win.scale * half;
      c.fillStyle = T.ink;
      c.beginPath();
      c.arc(peakX, peakY, 3, 0, 2 * Math.PI);
      c.fill();
    }
    c.restore();
    return lay;
  }

  // ---- control texts -------------------------------------------------------------------------

  /** The generator's signal as a title: "Pink noise", "Sine 1 kHz", "Log sweep 20 Hz – 20 kHz · 5 s". */
  function signalTitle(P) {
    var title;
    if (P.genType === 'white') title = 'White noise';
    else if (P.genType === 'sine') title = 'Sine ' + hzText(Number(P.genFreq));
    else if (P.genType === 'sweep') title = 'Log sweep 20 Hz \u2013 20 kHz \u00b7 ' + Number(P.genSweep) + ' s';
    else title = 'Pink noise';
    return P.genOut === 'on' ? title : title + ' \u00b7 not audible';
  }

  function generatorNote(running, P) {
    return (running ? 'Running' : 'Stopped') + ' \u00b7 ' + plain(Number(P.genLevel), 0) + ' dBFS RMS';
  }

  function generatorWarning(P) {
    return P.genOut === 'on' ? TEXT.warnOut : TEXT.warnAnalysis;
  }

  function sizeText(size) {
    return size >= 1024 ? size / 1024 + 'k' : String(size);
  }

  function analyserNote(averages, size, sampleRate) {
    return averages + ' averages \u00b7 FFT ' + sizeText(size) + ' \u00b7 ' + (sampleRate / size).toFixed(2) + ' Hz per bin';
  }

  /** "Delay <ms> ms · <m> m · compensated <ms> ms", or "Delay —" without a result. */
  function delayNote(result) {
    if (!result) return TEXT.noDelay;
    var fs = result.sampleRate;
    var total = (result.delay + result.irPeak.samples) / fs;
    return 'Delay ' + plain(total * 1000, 2) + ' ms \u00b7 ' + plain(total * SPEED_OF_SOUND_M_S, 2) + ' m \u00b7 compensated ' +
      plain(result.delay / fs * 1000, 2) + ' ms';
  }

  KM.measureView = Object.freeze({
    SPEED_OF_SOUND_M_S: SPEED_OF_SOUND_M_S,
    TEXT: TEXT,
    tfView: tfView,
    at: at,
    tfLayout: tfLayout,
    tfColumns: tfColumns,
    paintTf: paintTf,
    irLayout: irLayout,
    irWindow: irWindow,
    irLabel: irLabel,
    paintIr: paintIr,
    signalTitle: signalTitle,
    generatorNote: generatorNote,
    generatorWarning: generatorWarning,
    analyserNote: analyserNote,
    delayNote: delayNote,
    finite: finite,
    signed: signed,
    plain: plain,
    measured: measured,
    TOKENS: TOKENS
  });
})(typeof window !== 'undefined' ? window : globalThis);
