/*
 * KM.boardClockLayout: the loudness clock's dial geometry, without a document. Spoke labels
 * ("now", "−1/6" … "−5/6") every 60° from 12 o'clock, the caption "{n} min / revolution", ring
 * labels as wide and tall as the widest and tallest of "-100" … "+100"; the smallest radius keeps
 * six LU rings a label gap apart, the largest that fits is found by bisection; rings every 3 LU
 * from a radius of 387 px. An overlay clock too small for the dial gets the compact one.
 * Load order: ui/draw.js, then this script.
 */
(function kmBoardClockLayoutModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var MINUS = '\u2212';
  var FONT_PX = 11;
  var SPOKES = ['now', MINUS + '1/6', MINUS + '2/6', MINUS + '3/6', MINUS + '4/6', MINUS + '5/6'];
  var RING_SAMPLES = ['-100', '-80', '-60', '-30', '0', '100', '+100'];
  var MIN_PX = 96;
  var FINE_RING_RADIUS = 387;
  var COMPACT_MIN_PX = 12;
  var BISECTIONS = 48;

  function num(v) {
    return typeof v === 'number' && isFinite(v);
  }

  /** The spoke label boxes of a radius: centres 3.5 px beyond the rim plus the box's extent that way. */
  function spokeBoxes(R, spokes) {
    return spokes.map(function (m, k) {
      var a = k * Math.PI / 3;
      var sx = Math.sin(a);
      var sy = -Math.cos(a);
      var d = R + 3.5 + Math.abs(sx) * m.width / 2 + Math.abs(sy) * m.height / 2;
      return { text: SPOKES[k], x: sx * d, y: sy * d, w: m.width, h: m.height };
    });
  }

  function extents(R, spokes) {
    var e = { top: R, bottom: R, side: R };
    spokeBoxes(R, spokes).forEach(function (b) {
      e.top = Math.max(e.top, -b.y + b.h / 2);
      e.bottom = Math.max(e.bottom, b.y + b.h / 2);
      e.side = Math.max(e.side, Math.abs(b.x) + b.w / 2);
    });
    return e;
  }

  function measured(measure, text) {
    var m = measure(text);
    if (!m || !num(m.width) || !num(m.ascent) || !num(m.descent)) return null;
    return { width: m.width, ascent: m.ascent, descent: m.descent, height: m.ascent + m.descent };
  }

  /**
   * The dial's geometry in a W × H canvas. range: {target, headroom, floor}; options: {revolution,
   * overlay}. Answers {status: "ok" | "compact" | "small" | "type", R, cx, cy, ringStep, gap,
   * minW, minH, captionY, …}: "small" with minW, minH when even the smallest dial does not fit,
   * "type" when text could not be measured.
   */
  function layout(W, H, measure, range, options) {
    var o = options || {};
    var caption = (o.revolution || 60) / 60 + ' min / revolution';
    var cap = measured(measure, caption);
    var spokes = SPOKES.map(function (t) { return measured(measure, t); });
    var rings = RING_SAMPLES.map(function (t) { return measured(measure, t); });
    var compact = o.overlay === true && Math.min(W, H) >= COMPACT_MIN_PX;
    if (!cap || spokes.indexOf(null) >= 0 || rings.indexOf(null) >= 0) {
      return compact ? compactLayout(W, H) : { status: 'type' };
    }
    var labelW = Math.max.apply(null, rings.map(function (m) { return m.width; }));
    var labelH = Math.max.apply(null, rings.map(function (m) { return m.height; }));
    var gap = Math.max(14, labelH + 3);
    var span = Math.max(20, range.target + range.headroom - range.floor);
    var rMin = Math.max(1, Math.ceil(span * gap / 6));
    var inset = Math.max(5, cap.descent + 3);
    function need(R) {
      var e = extents(R, spokes);
      return {
        e: e,
        w: Math.ceil(Math.max(MIN_PX, cap.width + 12, 2 * (labelW + 11), 2 * (e.side + 6))),
        h: Math.ceil(Math.max(MIN_PX, e.top + 7 + e.bottom + inset + cap.ascent + 8))
      };
    }
    var least = need(rMin);
    var base = { gap: gap, labelW: labelW, labelH: labelH, rMin: rMin, minW: least.w, minH: least.h, caption: caption, captionInset: inset, span: span };
    if (W < least.w || H < least.h) return Object.assign(compact ? compactLayout(W, H) : { status: 'small' }, base);
    var lo = rMin;
    var hi = Math.max(rMin, Math.min(W, H));
    for (var i = 0; i < BISECTIONS; i++) {
      var mid = (lo + hi) / 2;
      var n = need(mid);
      if (n.w <= W && n.h <= H) lo = mid;
      else hi = mid;
    }
    var R = lo;
    var e = extents(R, spokes);
    var captionY = H - inset;
    var captionTop = captionY - cap.ascent;
    var cy = (e.top + 7 + (captionTop - 8 - e.bottom)) / 2;
    return Object.assign(base, {
      status: 'ok', R: R, cx: W / 2, cy: cy, captionY: captionY, ringStep: R >= FINE_RING_RADIUS ? 3 : 6,
      spokes: spokeBoxes(R, spokes)
    });
  }

  function compactLayout(W, H) {
    return { status: 'compact', R: Math.max(1, Math.min(W, H) / 2 - 2), cx: W / 2, cy: H / 2, ringStep: 6 };
  }

  /** A measuring function of a 2-D context in the 11 px mono face. */
  function measurer(c) {
    var D = KM.draw;
    if (!c || typeof c.measureText !== 'function' || !D) return function () { return null; };
    c.font = D.mono(FONT_PX);
    return function (text) {
      var m = c.measureText(text);
      if (!m || !num(m.width)) return null;
      var ascent = num(m.actualBoundingBoxAscent) ? m.actualBoundingBoxAscent : FONT_PX * 0.8;
      var descent = num(m.actualBoundingBoxDescent) ? m.actualBoundingBoxDescent : FONT_PX * 0.2;
      return { width: m.width, ascent: ascent, descent: descent };
    };
  }

  KM.boardClockLayout = Object.freeze({ FONT_PX: FONT_PX, MIN_PX: MIN_PX, layout: layout, measurer: measurer });
})(typeof window !== 'undefined' ? window : globalThis);
