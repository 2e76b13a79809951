/*
 * KM.draw.loudPanorama: the recent short-term and momentary loudness over the target window, with
 * optional M, S and I bargraphs at the right. The target scale draws it above its bar when the box
 * is tall; the Board's Loudness card draws it on its own canvas.
 *
 * The short-term area and its glow, and the bargraphs, are painted with the zone gradient (over
 * the target window, inside it, below it); the gradient is built once per canvas and rebuilt only
 * when the plot or the colours change. No shadow blur: the glow is three wide, faint strokes.
 * Load order: ui/draw.js and ui/draw-helpers.js first.
 */
(function kmDrawPanoramaModule(scope) {
  'use strict';

  var KM = scope.KM;
  var D = KM && KM.draw;
  if (!D || !D.shortHistory) throw new Error('KM.draw.loudPanorama: ui/draw.js and ui/draw-helpers.js must load first');

  var MIN_W = 180;
  var MIN_H = 90;
  var DEFAULT_SECONDS = 30;
  var ENTRIES_PER_SECOND = 10;
  var GLOW = [[9, 0.14], [4.5, 0.3], [2, 1]]; // [line width, alpha before the intensity factor]
  var gradients = new WeakMap(); // context → {key, gradient}

  /**
   * The vertical zone gradient between plot rows top and bottom for the scale `yOf`: over the
   * window (`meter-over`, else `fail`) from the top to target + tol + 1, `meter-ok` (else `pass`)
   * across the window, `meter-low` (else `warn`) from target − tol − 4, at 35 % at the bottom.
   */
  function zoneGradient(c, T, L, top, bottom, yOf) {
    var range = D.loudRange(L);
    var tol = D.tolerance(L);
    var over = T['meter-over'] || T.fail;
    var ok = T['meter-ok'] || T.pass;
    var low = T['meter-low'] || T.warn;
    var key = [top, bottom, range.lo, range.hi, range.target, tol, over, ok, low].join('|');
    var kept = gradients.get(c);
    if (kept && kept.key === key) return kept.gradient;
    var span = bottom - top || 1;
    var at = function (v) { return D.clamp((yOf(v) - top) / span, 0, 1); };
    var g = c.createLinearGradient(0, top, 0, bottom);
    var stops = [[0, over], [at(range.target + tol + 1), over], [at(range.target + tol), ok], [at(range.target - tol), ok],
      [at(range.target - tol - 4), low], [1, D.alpha(low, 0.35)]];
    var last = 0;
    stops.forEach(function (s) {
      last = Math.max(last, s[0]);
      g.addColorStop(last, s[1]);
    });
    gradients.set(c, { key: key, gradient: g });
    return g;
  }

  /** Plot geometry of a panorama in the box (x, y, w, h); null when the box is too small. */
  function panoramaLayout(c, x, y, w, h, L, options) {
    if (w < MIN_W || h < MIN_H) return null;
    var o = options || {};
    c.font = D.mono(10);
    var labelW = D.textWidth(c, '\u221200');
    var footer = Math.ceil(D.textHeight(c, 10)) + 6;
    var barsW = o.bars === false ? 0 : D.clamp(0.2 * w, 54, 150);
    var x0 = x + Math.ceil(labelW) + 8;
    var x1 = x + w - (barsW > 0 ? barsW + 8 : 4);
    var y0 = y + 6;
    var y1 = y + h - footer;
    var range = D.loudRange(L);
    var yOf = function (v) { return y1 - (D.clamp(v, range.lo, range.hi) - range.lo) / (range.hi - range.lo) * (y1 - y0); };
    return { x0: x0, x1: x1, y0: y0, y1: y1, bars: barsW > 0 ? { x: x1 + 8, w: barsW } : null, footer: footer, range: range, yOf: yOf };
  }

  function grid(c, lay, L, T) {
    var r = lay.range;
    var tol = D.tolerance(L);
    c.fillStyle = D.alpha(T.accent, Math.min(1, 0.16 * D.intensityFactor(L)));
    c.fillRect(lay.x0, lay.yOf(r.target + tol), lay.x1 - lay.x0, lay.yOf(r.target - tol) - lay.yOf(r.target + tol));
    c.font = D.mono(10);
    c.textAlign = 'right';
    c.textBaseline = 'middle';
    c.lineWidth = 1;
    for (var v = r.lo; v <= r.hi + 1e-9; v += r.major / 2) {
      var isTarget = Math.abs(v - r.target) < 1e-9;
      c.strokeStyle = isTarget ? T['line-strong'] : T.line;
      D.hline(c, lay.x0, lay.x1, lay.yOf(v));
      if (Math.abs((v - r.target) % r.major) < 1e-9) {
        c.fillStyle = isTarget ? T.ink : T.muted;
        c.fillText(D.loud(v, L, 0), lay.x0 - 4, lay.yOf(v));
      }
    }
  }

  /** The short-term line path (pen lifted at missing values). */
  function linePath(c, h, xOf, yOf) {
    c.beginPath();
    var pen = false;
    for (var k = h.from; k < h.from + h.n; k++) {
      var v = h.s[k];
      if (!D.fin(v)) {
        pen = false;
        continue;
      }
      if (pen) c.lineTo(xOf(k), yOf(v));
      else c.moveTo(xOf(k), yOf(v));
      pen = true;
    }
  }

  /** The short-term area down to the plot floor, closed at every missing value. */
  function areaPath(c, h, xOf, yOf, floor) {
    c.beginPath();
    var open = -1;
    var prev = -1;
    var close = function () {
      if (open < 0) return;
      c.lineTo(xOf(prev), floor);
      c.lineTo(xOf(open), floor);
      c.closePath();
      open = -1;
    };
    for (var k = h.from; k < h.from + h.n; k++) {
      var v = h.s[k];
      if (!D.fin(v)) {
        close();
        continue;
      }
      if (open < 0) {
        open = k;
        c.moveTo(xOf(k), yOf(v));
      } else c.lineTo(xOf(k), yOf(v));
      prev = k;
    }
    close();
  }

  function series(c, lay, L, T, grad, seconds) {
    var count = Math.max(2, Math.round(seconds * ENTRIES_PER_SECOND));
    var h = D.shortHistory(L, count);
    var factor = D.intensityFactor(L);
    var step = (lay.x1 - lay.x0) / (count - 1);
    var newest = h.from + h.n - 1;
    var xOf = function (k) { return lay.x1 - (newest - k) * step; };
    c.save();
    c.beginPath();
    c.rect(lay.x0, lay.y0 - 2, lay.x1 - lay.x0, lay.y1 - lay.y0 + 4);
    c.clip();
    if (h.n > 1) {
      c.fillStyle = grad;
      c.globalAlpha = Math.min(1, 0.28 * factor);
      areaPath(c, h, xOf, lay.yOf, lay.y1);
      c.fill();
      c.strokeStyle = grad;
      c.lineJoin = 'round';
      GLOW.forEach(function (g) {
        c.globalAlpha = Math.min(1, g[1] * (g[1] < 1 ? factor : 1));
        c.lineWidth = g[0];
        linePath(c, h, xOf, lay.yOf);
        c.stroke();
      });
      c.globalAlpha = 1;
      D.polyline(c, h.m, h.from, h.from + h.n, xOf, lay.yOf, D.alpha(T.ink, 0.42), 1, null, null);
    }
    var i = D.displayLoudness(L).i;
    if (D.fin(i)) {
      c.strokeStyle = D.verdict(L, T, i);
      c.lineWidth = 1.5;
      D.setDash(c, [5, 4]);
      c.beginPath();
      c.moveTo(lay.x0, lay.yOf(i));
      c.lineTo(lay.x1, lay.yOf(i));
      c.stroke();
      D.setDash(c, null);
    }
    c.restore();
    c.font = D.mono(10);
    c.fillStyle = T.muted;
    c.textBaseline = 'bottom';
    c.textAlign = 'left';
    var base = lay.y1 + lay.footer;
    c.fillText('\u2212' + Math.round(seconds) + ' s', lay.x0, base);
    c.textAlign = 'right';
    c.fillText('now', lay.x1, base);
  }

  function bargraphs(c, lay, L, T, grad) {
    var b = lay.bars;
    var r = lay.range;
    var tol = D.tolerance(L);
    var factor = D.intensityFactor(L);
    var res = D.displayLoudness(L);
    var slot = b.w / 3;
    var barW = Math.max(6, Math.min(28, slot - 8));
    [['M', res.m, T.ink], ['S', res.s, T.ink], ['I', res.i, null]].forEach(function (bar, k) {
      var x = b.x + k * slot + (slot - barW) / 2;
      c.fillStyle = T.recess;
      c.fillRect(x, lay.y0, barW, lay.y1 - lay.y0);
      c.fillStyle = D.alpha(T.accent, Math.min(1, 0.18 * factor));
      c.fillRect(x, lay.yOf(r.target + tol), barW, lay.yOf(r.target - tol) - lay.yOf(r.target + tol));
      var v = bar[1];
      if (D.fin(v)) {
        var y = lay.yOf(v);
        c.fillStyle = grad;
        c.globalAlpha = Math.min(1, 0.16 * factor);
        c.fillRect(x - 3, y - 3, barW + 6, lay.y1 - y + 3);
        c.globalAlpha = 1;
        c.fillRect(x, y, barW, lay.y1 - y);
        c.fillStyle = bar[2] || D.verdict(L, T, v);
        c.fillRect(x, Math.round(y) - 1, barW, 2);
      }
      c.font = D.mono(10);
      c.fillStyle = T.muted;
      c.textAlign = 'center';
      c.textBaseline = 'bottom';
      c.fillText(bar[0], x + barW / 2, lay.y1 + lay.footer);
    });
  }

  /**
   * Paints a panorama into the box (x, y, w, h) of a prepared context.
   * @param {{seconds?: number, bars?: boolean}} [options] seconds shown (30 by default); bars false
   *   leaves out the M, S and I bargraphs
   * @returns the plot layout, or null when the box is under 180 × 90 px (nothing painted)
   */
  function paintPanorama(c, x, y, w, h, L, T, options) {
    var lay = panoramaLayout(c, x, y, w, h, L, options);
    if (!lay) return null;
    var seconds = options && options.seconds > 0 ? options.seconds : DEFAULT_SECONDS;
    var grad = zoneGradient(c, T, L, lay.y0, lay.y1, lay.yOf);
    grid(c, lay, L, T);
    series(c, lay, L, T, grad, seconds);
    if (lay.bars) bargraphs(c, lay, L, T, grad);
    return lay;
  }

  function loudPanorama(canvas, L, T, options) {
    var g = D.setup(canvas);
    if (!g) return null;
    g.c.clearRect(0, 0, g.W, g.H);
    return paintPanorama(g.c, 0, 0, g.W, g.H, L, T, options);
  }

  D.loudPanorama = loudPanorama;
  D.paintPanorama = paintPanorama;
  D.zoneGradient = zoneGradient;
})(typeof window !== 'undefined' ? window : globalThis);
