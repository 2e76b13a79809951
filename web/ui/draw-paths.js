/*
 * KM.draw path helpers shared by the timeline, spectrum and image renderers: `hline`, `rrect`,
 * `waiting`, `polyline` and `tokensOk`. A helper that an earlier script already installed is kept.
 * Load order: ui/draw.js first.
 */
(function kmDrawPathsModule(scope) {
  'use strict';

  var KM = scope.KM;
  var D = KM && KM.draw;
  if (!D) throw new Error('KM.draw paths: ui/draw.js must load first');

  /** A crisp 1 px horizontal line from x0 to x1 at y (placed on the half pixel). */
  function hline(c, x0, x1, y) {
    var yy = Math.round(y) + 0.5;
    c.beginPath();
    c.moveTo(x0, yy);
    c.lineTo(x1, yy);
    c.stroke();
  }

  /** A rounded-rectangle path (a plain one when the context has no rounded rectangles). */
  function rrect(c, x, y, w, h, r) {
    c.beginPath();
    if (typeof c.roundRect === 'function') c.roundRect(x, y, w, h, Math.max(0, Math.min(r, w / 2, h / 2)));
    else c.rect(x, y, w, h);
  }

  /** A centred 12 px message in `muted`. */
  function waiting(c, W, H, T, text) {
    c.save();
    c.fillStyle = T.muted;
    c.font = D.font(12);
    c.textAlign = 'center';
    c.textBaseline = 'middle';
    c.fillText(text, W / 2, H / 2);
    c.restore();
  }

  /**
   * A line through values[start..end) at x = xOf(k), y = y(value): broken at every non-finite value
   * and wherever breakBefore(k) is true. A width of 0 or less strokes nothing.
   */
  function polyline(c, values, start, end, xOf, y, colour, width, dash, breakBefore) {
    if (!(width > 0)) return;
    c.save();
    c.strokeStyle = colour;
    c.lineWidth = width;
    if (typeof c.setLineDash === 'function') c.setLineDash(dash || []);
    c.beginPath();
    var open = false;
    for (var k = start; k < end; k++) {
      var v = values[k];
      if (!D.fin(v)) {
        open = false;
        continue;
      }
      if (open && breakBefore && breakBefore(k)) open = false;
      if (open) c.lineTo(xOf(k), y(v));
      else c.moveTo(xOf(k), y(v));
      open = true;
    }
    c.stroke();
    c.restore();
  }

  /** True when every named token is a non-empty string of T. */
  function tokensOk(T, names) {
    if (!T) return false;
    for (var i = 0; i < names.length; i++) if (typeof T[names[i]] !== 'string' || T[names[i]] === '') return false;
    return true;
  }

  [['hline', hline], ['rrect', rrect], ['waiting', waiting], ['polyline', polyline], ['tokensOk', tokensOk]].forEach(function (p) {
    if (typeof D[p[0]] !== 'function') D[p[0]] = p[1];
  });
})(typeof window !== 'undefined' ? window : globalThis);
