/*
 * KM.boardLoudnessScale: the loudness card's drawings without the DOM. The compact scale (a
 * one-line target scale for small boxes and routed copies: label bands chosen by the inner
 * height, thinned labels, M, S and I markers) and the panorama's minimum box.
 * `compactLayout(W, H, reading, c)` is pure geometry; `paintCompact(c, W, H, reading, T)` paints
 * it into a prepared context. Load order: ui/draw.js, ui/draw-helpers.js, then this script.
 */
(function kmBoardLoudnessScaleModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var D = KM.draw;
  if (!D || typeof D.loudRange !== 'function') throw new Error('KM.boardLoudnessScale: ui/draw.js must load first');

  var MARGIN_PX = 6;
  var MIN_INNER_W = 8;
  var LABEL_GAP_PX = 24;
  var GAP_PX = 1;
  var TWO_BANDS_PX = 50;
  var ONE_BAND_PX = 18;
  var PANORAMA = Object.freeze({ minW: 260, minH: 120, step: 8, maxW: 8192, plotMin: 60, heightPad: 26, heightMin: 40 });

  function tolOf(reading) {
    var t = reading && reading.target ? reading.target.tol : null;
    return typeof t === 'number' && t > 0 ? t : 1;
  }

  function hasTarget(reading) {
    var t = reading && reading.target ? reading.target.lufs : null;
    return typeof t === 'number' && isFinite(t);
  }

  /** Label values: the smallest major multiple covering the wanted spacing, hi appended, close ones thinned. */
  function labelValues(range, innerW, xOf) {
    var pxPerLu = innerW / (range.hi - range.lo);
    var want = Math.max(20, Math.min(45, innerW / 3));
    var step = range.major;
    while (step * pxPerLu < want && step < range.hi - range.lo) step += range.major;
    var values = [];
    for (var v = range.lo; v <= range.hi + 1e-9; v += step) values.push(v);
    if (values[values.length - 1] < range.hi - 1e-9) values.push(range.hi);
    var kept = [];
    values.forEach(function (value) {
      if (kept.length && Math.abs(kept[kept.length - 1] - value) < 1e-9) return;
      var prev = kept[kept.length - 1];
      if (kept.length && xOf(value) - xOf(prev) < LABEL_GAP_PX) {
        if (Math.abs(range.hi - value) <= Math.abs(range.hi - prev)) kept[kept.length - 1] = value;
        return;
      }
      kept.push(value);
    });
    return kept;
  }

  /**
   * Geometry of the compact scale in a W × H box: {range, x0, x1, innerW, innerH, bands, bandH,
   * trackTop, trackH, tickTop, tickH, aboveY, belowY, labels, ticks: [{v, x, h}], xOf}.
   */
  function compactLayout(W, H, reading, c) {
    var range = D.loudRange(reading);
    var innerW = Math.max(MIN_INNER_W, W - 2 * MARGIN_PX);
    var innerH = Math.max(0, H - 2 * MARGIN_PX);
    var x0 = MARGIN_PX;
    var xOf = function (v) { return x0 + (D.clamp(v, range.lo, range.hi) - range.lo) / (range.hi - range.lo) * innerW; };
    if (c) c.font = D.mono(11);
    var bandH = Math.max(11, D.textHeight(c, 11));
    var trackH = Math.max(4, Math.min(10, Math.floor(innerH / 3)));
    var tickH = Math.max(2, Math.min(5, Math.floor(innerH / 5)));
    var bands = innerH >= TWO_BANDS_PX ? 2 : innerH >= ONE_BAND_PX ? 1 : 0;
    var stack = bands * bandH + trackH + tickH + GAP_PX + bands * GAP_PX;
    var top = bands > 0 ? MARGIN_PX + Math.max(0, (innerH - stack) / 2) : MARGIN_PX;
    var aboveY = bands > 0 ? top : null;
    var trackTop = top + (bands > 0 ? bandH + GAP_PX : 0);
    var tickTop = trackTop + trackH + GAP_PX;
    var belowY = bands === 2 ? tickTop + tickH + GAP_PX : null;
    var labels = labelValues(range, innerW, xOf);
    var ticks = [];
    for (var v = range.lo; v <= range.hi + 1e-9; v += range.minor) {
      var isLabel = labels.some(function (l) { return Math.abs(l - v) < 1e-9; });
      ticks.push({ v: v, x: xOf(v), h: isLabel ? tickH : Math.max(2, Math.floor(0.6 * tickH)) });
    }
    return {
      range: range, x0: x0, x1: x0 + innerW, innerW: innerW, innerH: innerH, bands: bands, bandH: bandH,
      trackTop: trackTop, trackH: trackH, tickTop: tickTop, tickH: tickH, aboveY: aboveY, belowY: belowY,
      labels: labels, ticks: ticks, xOf: xOf
    };
  }

  function label(c, text, x, y, W, colour) {
    var half = D.textWidth(c, text) / 2;
    c.fillStyle = colour;
    c.fillText(text, D.clamp(x, half, Math.max(half, W - half)), y);
  }

  /** Paints the compact scale; "No input" without a reading or a target. Answers the layout or null. */
  function paintCompact(c, W, H, reading, T) {
    if (!reading || !hasTarget(reading)) {
      D.waiting(c, W, H, T, 'No input');
      return null;
    }
    var lay = compactLayout(W, H, reading, c);
    var r = D.displayLoudness(reading);
    var xOf = lay.xOf;
    c.globalAlpha = 1;
    c.fillStyle = T.recess || T.glass;
    c.fillRect(lay.x0, lay.trackTop, lay.innerW, lay.trackH);
    c.strokeStyle = T['line-strong'] || T.line;
    c.lineWidth = 1;
    c.strokeRect(lay.x0 + 0.5, lay.trackTop + 0.5, lay.innerW - 1, lay.trackH - 1);
    var t = lay.range.target;
    var tol = tolOf(reading);
    var wx0 = xOf(t - tol);
    c.globalAlpha = Math.min(1, 0.22 * D.intensityFactor(reading));
    c.fillStyle = T.accent;
    c.fillRect(wx0, lay.trackTop, Math.max(2, xOf(t + tol) - wx0), lay.trackH);
    c.globalAlpha = 1;
    c.fillStyle = T.muted;
    lay.ticks.forEach(function (k) { c.fillRect(Math.round(k.x) - 0.5, lay.tickTop, 1, k.h); });
    if (lay.bands > 0) {
      c.font = D.mono(11);
      c.textAlign = 'center';
      c.textBaseline = 'top';
      lay.labels.forEach(function (v) {
        var text = D.loud(v, reading, 0);
        var colour = Math.abs(v - t) < 1e-9 ? T.ink : T.muted;
        label(c, text, xOf(v), lay.aboveY, W, colour);
        if (lay.belowY !== null) label(c, text, xOf(v), lay.belowY, W, colour);
      });
    }
    if (D.fin(r.m)) {
      c.globalAlpha = 0.45;
      c.fillStyle = T.ink;
      c.fillRect(xOf(r.m) - 0.5, lay.trackTop + 0.3 * lay.trackH, 1, 0.4 * lay.trackH);
      c.globalAlpha = 1;
    }
    if (D.fin(r.s)) {
      c.fillStyle = T.ink;
      c.fillRect(xOf(r.s) - 0.5, lay.trackTop + 1, 1, Math.max(1, lay.trackH - 2));
    }
    if (D.fin(r.i)) {
      var top = Math.max(0, lay.trackTop - 4);
      c.fillStyle = D.verdict(reading, T, r.i);
      c.fillRect(xOf(r.i) - 1.5, top, 3, Math.max(2, lay.trackTop + lay.trackH - top));
    }
    return lay;
  }

  // ---- panorama minimum ------------------------------------------------------------------------

  function panoramaLeft(c) {
    if (c) c.font = D.mono(10);
    return Math.max(34, Math.ceil(D.textWidth(c, '\u221200')) + 12);
  }

  /** Whether the panorama fits a w × h box with its plot's left edge at `left`. */
  function panoramaFits(w, h, left) {
    if (w < PANORAMA.minW || h < PANORAMA.minH) return false;
    var bars = Math.round(D.clamp(0.2 * w, 54, 150));
    return w - 8 - bars - 10 - left >= PANORAMA.plotMin && h - PANORAMA.heightPad >= PANORAMA.heightMin;
  }

  /** {minW, minH} of the panorama (minW null when nothing up to 8192 px fits). */
  function panoramaMinimum(c) {
    var left = panoramaLeft(c);
    for (var w = PANORAMA.minW; w <= PANORAMA.maxW; w += PANORAMA.step) {
      if (panoramaFits(w, PANORAMA.minH, left)) return { minW: w, minH: PANORAMA.minH };
    }
    return { minW: null, minH: PANORAMA.minH };
  }

  KM.boardLoudnessScale = Object.freeze({
    compactLayout: compactLayout,
    paintCompact: paintCompact,
    labelValues: labelValues,
    panoramaFits: panoramaFits,
    panoramaLeft: panoramaLeft,
    panoramaMinimum: panoramaMinimum
  });
})(typeof window !== 'undefined' ? window : globalThis);
