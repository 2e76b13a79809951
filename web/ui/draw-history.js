/*
 * KM.draw history renderers of the Loudness workspace's History card and the Board's timeline
 * companion: `radar` (the last 60 s of short-term loudness around a circle), `levels` (true peak
 * and RMS of the first two channels over time), `distribution` (the loudness histogram with the
 * range percentiles and the integrated value) and `timelineDistribution` (a vertical histogram
 * beside the Board's timeline).
 *
 * Data: while a Zadudiv Master is available the Master's radar series and distribution (a missing
 * series is reported on the canvas, never replaced by the page's own); the plug-in's programme
 * distribution when present; otherwise the page's 10 Hz record `L.hist` and its distribution since
 * reset `L.dist` (bins of `step` LU from `lo`, series `m` and `s`).
 * Load order: ui/draw.js and ui/draw-helpers.js first.
 */
(function kmDrawHistoryModule(scope) {
  'use strict';

  var KM = scope.KM;
  var D = KM && KM.draw;
  if (!D || !D.shortHistory) throw new Error('KM.draw history: ui/draw.js and ui/draw-helpers.js must load first');

  var RADAR_POINTS = 600; // 60 s of 10 Hz entries per revolution
  var LEVEL_FLOOR_DB = -60;
  var MIN_ENTRIES = 100;
  var ENTRIES_PER_MINUTE = 600;
  var TP_FLOOR_LINEAR = 1e-9;
  var WAITING = 'Waiting for signal';
  var AXIS_STEPS_S = [1, 2, 5, 10, 15, 30, 60, 120, 300, 600];

  function masterAvailable(L) {
    return !!(L && L.rerovevMaster && L.rerovevMaster.available === true);
  }

  function begin(canvas) {
    var g = D.setup(canvas);
    if (!g) return null;
    g.c.clearRect(0, 0, g.W, g.H);
    return g;
  }

  // ---- radar -----------------------------------------------------------------------------------

  /** The radar's points: the Master's series (null when it has none) or the short history. */
  function radarPoints(L) {
    if (masterAvailable(L)) {
      var r = L.rerovevMasterRadar;
      if (!r || !Array.isArray(r.s)) return null;
      var n = Math.min(r.s.length, RADAR_POINTS);
      return { s: r.s, from: r.s.length - n, n: n, first: (r.total || r.s.length) - n };
    }
    return D.shortHistory(L, RADAR_POINTS);
  }

  /** Colour of a short-term value by its deviation from the target. */
  function deviationColour(T, d) {
    if (d > 3) return T.fail;
    if (d > 1) return T.warn;
    if (d >= -1) return T.pass;
    return T.ink;
  }

  function radar(canvas, L, T) {
    var g = begin(canvas);
    if (!g) return null;
    var c = g.c;
    var cx = g.W / 2;
    var cy = g.H / 2;
    var R = Math.max(10, Math.min(g.W, g.H) / 2 - 16);
    var range = D.loudRange(L);
    var radius = function (v) { return (D.clamp(v, range.lo, range.hi) - range.lo) / (range.hi - range.lo) * R; };
    c.font = D.mono(10);
    c.textAlign = 'center';
    c.textBaseline = 'top';
    for (var v = range.lo + range.major / 2; v <= range.hi + 1e-9; v += range.major / 2) {
      var isTarget = Math.abs(v - range.target) < 1e-9;
      var major = Math.abs((v - range.target) % range.major) < 1e-9;
      c.strokeStyle = isTarget ? D.alpha(T.accent, 0.8) : major ? T['line-strong'] : T.line;
      c.lineWidth = isTarget ? 1.5 : 1;
      D.setDash(c, isTarget ? [4, 4] : null);
      c.beginPath();
      c.arc(cx, cy, radius(v), 0, 2 * Math.PI);
      c.stroke();
      if (major) {
        c.fillStyle = isTarget ? T.ink : T.muted;
        c.fillText(D.loud(v, L, 0), cx, cy - radius(v) + 2);
      }
    }
    D.setDash(c, null);
    var pts = radarPoints(L);
    if (!pts) {
      D.waiting(c, g.W, g.H, T, 'Master radar unavailable');
      return null;
    }
    var angle = function (index) { return -Math.PI / 2 + ((index % RADAR_POINTS) / RADAR_POINTS) * 2 * Math.PI; };
    var finite = 0;
    for (var q = pts.from; q < pts.from + pts.n; q++) if (D.fin(pts.s[q])) finite += 1;
    if (finite === 0) {
      D.waiting(c, g.W, g.H, T, WAITING);
      return null;
    }
    // One path per colour: each segment takes the colour of its newer point.
    var colours = [T.fail, T.warn, T.pass, T.ink];
    var paths = colours.map(function () { return []; });
    for (var k = 1; k < pts.n; k++) {
      var a = pts.s[pts.from + k - 1];
      var b = pts.s[pts.from + k];
      if (!D.fin(a) || !D.fin(b) || (pts.first + k) % RADAR_POINTS === 0) continue;
      paths[colours.indexOf(deviationColour(T, b - range.target))].push(k);
    }
    c.lineWidth = 2;
    c.lineCap = 'round';
    paths.forEach(function (list, ci) {
      if (list.length === 0) return;
      c.strokeStyle = colours[ci];
      c.beginPath();
      list.forEach(function (k2) {
        var a0 = angle(pts.first + k2 - 1);
        var a1 = angle(pts.first + k2);
        var r0 = radius(pts.s[pts.from + k2 - 1]);
        var r1 = radius(pts.s[pts.from + k2]);
        c.moveTo(cx + Math.cos(a0) * r0, cy + Math.sin(a0) * r0);
        c.lineTo(cx + Math.cos(a1) * r1, cy + Math.sin(a1) * r1);
      });
      c.stroke();
    });
    c.lineCap = 'butt';
    var newest = angle(pts.first + pts.n - 1);
    c.strokeStyle = D.alpha(T.ink, 0.35);
    c.lineWidth = 1;
    c.beginPath();
    c.moveTo(cx, cy);
    c.lineTo(cx + Math.cos(newest) * R, cy + Math.sin(newest) * R);
    c.stroke();
    return { cx: cx, cy: cy, R: R, radius: radius, angle: angle };
  }

  // ---- level history ---------------------------------------------------------------------------

  /** The History card's frame pads: the timeline's own layout when it is loaded. */
  function framePads(W, H, L, c) {
    if (typeof D.historyFrameLayout === 'function') {
      var f = D.historyFrameLayout(W, H, L, {}, c);
      if (f && typeof f.left === 'number') return { left: f.left, right: f.right, top: f.top, bottom: f.bottom };
    }
    c.font = D.mono(10);
    return { left: Math.max(44, Math.ceil(D.textWidth(c, '\u221260')) + 12), right: 12, top: 12, bottom: Math.max(22, Math.ceil(D.textHeight(c, 10)) + 10) };
  }

  /** The relative time axis under a plot: "−{n} s" or "−{n} min" ticks and "now" at the right. */
  function relativeAxis(c, T, x0, x1, y, seconds) {
    c.font = D.mono(10);
    c.fillStyle = T.muted;
    c.textBaseline = 'top';
    var w = x1 - x0;
    var step = AXIS_STEPS_S[AXIS_STEPS_S.length - 1];
    for (var i = 0; i < AXIS_STEPS_S.length; i++) {
      if (AXIS_STEPS_S[i] / seconds * w >= 56) {
        step = AXIS_STEPS_S[i];
        break;
      }
    }
    c.textAlign = 'right';
    c.fillText('now', x1, y);
    c.textAlign = 'center';
    for (var t = step; t < seconds - 1e-9; t += step) {
      var x = x1 - t / seconds * w;
      if (x - x0 < 16) break;
      c.fillText('\u2212' + (t % 60 === 0 ? t / 60 + ' min' : t + ' s'), x, y);
    }
  }

  function toDb(linear) {
    return linear > TP_FLOOR_LINEAR ? 20 * Math.log10(linear) : NaN;
  }

  function levels(canvas, L, T, minutes) {
    var g = begin(canvas);
    if (!g) return null;
    var c = g.c;
    var pads = framePads(g.W, g.H, L, c);
    var x0 = pads.left;
    var x1 = g.W - pads.right;
    var y0 = pads.top;
    var y1 = g.H - pads.bottom;
    if (x1 - x0 < 10 || y1 - y0 < 10) return null;
    var yOf = function (db) { return y1 - (D.clamp(db, LEVEL_FLOOR_DB, 0) - LEVEL_FLOOR_DB) / -LEVEL_FLOOR_DB * (y1 - y0); };
    var labelEvery = (y1 - y0) * 12 / -LEVEL_FLOOR_DB < 16 ? 24 : 12;
    c.font = D.mono(10);
    c.textAlign = 'right';
    c.textBaseline = 'middle';
    c.lineWidth = 1;
    for (var db = LEVEL_FLOOR_DB; db <= 0; db += 6) {
      c.strokeStyle = db % 12 === 0 ? T['line-strong'] : T.line;
      D.hline(c, x0, x1, yOf(db));
      if (db % labelEvery === 0) {
        c.fillStyle = T.muted;
        c.fillText(D.num(db, 0), x0 - 6, yOf(db));
      }
    }
    c.strokeStyle = T.line;
    c.strokeRect(Math.round(x0) + 0.5, Math.round(y0) + 0.5, Math.round(x1 - x0) - 1, Math.round(y1 - y0) - 1);
    var lv = (L.hist && L.hist.lv) || [];
    var span = Math.max(1, Number(minutes) || 1);
    var count = D.clamp(lv.length, MIN_ENTRIES, span * ENTRIES_PER_MINUTE);
    relativeAxis(c, T, x0, x1, y1 + 6, count / 10);
    if (lv.length === 0) {
      D.waiting(c, g.W, g.H, T, WAITING);
      return null;
    }
    var from = Math.max(0, lv.length - count);
    var step = (x1 - x0) / (count - 1);
    var xOf = function (k) { return x1 - (lv.length - 1 - k) * step; };
    var pick = function (key) {
      var out = new Float64Array(lv.length - from);
      for (var k = from; k < lv.length; k++) out[k - from] = toDb(lv[k] ? lv[k][key] : 0);
      return out;
    };
    var xs = function (k) { return xOf(k + from); };
    var two = (L.labels || []).length >= 2;
    var n = lv.length - from;
    c.save();
    c.beginPath();
    c.rect(x0, y0, x1 - x0, y1 - y0);
    c.clip();
    D.polyline(c, pick('rmsL'), 0, n, xs, yOf, D.alpha(T.ink, 0.55), 1, [3, 3], null);
    if (two) D.polyline(c, pick('rmsR'), 0, n, xs, yOf, D.alpha(T.muted, 0.7), 1, [3, 3], null);
    if (two) D.polyline(c, pick('tpR'), 0, n, xs, yOf, T.muted, 1.5, null, null);
    D.polyline(c, pick('tpL'), 0, n, xs, yOf, T.ink, 1.5, null, null);
    c.restore();
    return { x0: x0, x1: x1, y0: y0, y1: y1, yOf: yOf, xOf: xOf, count: count };
  }

  // ---- distributions ---------------------------------------------------------------------------

  function sum(list) {
    var t = 0;
    for (var i = 0; i < (list ? list.length : 0); i++) t += list[i] > 0 ? list[i] : 0;
    return t;
  }

  /**
   * The distribution to draw: {m, s, lo, step, i, low, high, selected} (selected: the Master's or
   * the programme's), or {missing: text} when the Master has no distribution.
   */
  function distributionOf(L) {
    var res = D.displayLoudness(L);
    if (masterAvailable(L)) {
      var d = L.rerovevMasterDistribution;
      if (!d) return { missing: 'Master distribution unavailable' };
      var clock = L.rerovevMaster || {};
      return { m: d.m, s: d.s, lo: d.lo, step: d.step, i: d.i !== null && d.i !== undefined ? d.i : clock.i, low: d.lraLow, high: d.lraHigh, selected: true };
    }
    var p = L.programmeDistribution;
    if (p && p.m && p.s) return { m: p.m, s: p.s, lo: p.lo, step: p.step, i: res.i, low: res.lraLow, high: res.lraHigh, selected: true };
    var e = L.dist || { m: [], s: [], lo: -70, step: 0.5 };
    return { m: e.m, s: e.s, lo: e.lo, step: e.step, i: res.i, low: res.lraLow, high: res.lraHigh, selected: false };
  }

  /**
   * Each series normalised to its own total: `s(b)` and `m(b)` are the shares of bin b, `peak` the
   * largest share of either series and `bins` the bin count.
   */
  function sharesOf(d) {
    var totalS = sum(d.s);
    var totalM = sum(d.m);
    var share = function (list, total) {
      return function (b) { return total > 0 && list && list[b] > 0 ? list[b] / total : 0; };
    };
    var out = { s: share(d.s, totalS), m: share(d.m, totalM), bins: Math.max(d.s ? d.s.length : 0, d.m ? d.m.length : 0), peak: 0, any: totalS + totalM > 0, hasM: totalM > 0 };
    for (var b = 0; b < out.bins; b++) out.peak = Math.max(out.peak, out.s(b), out.m(b));
    return out;
  }

  function shareText(share) {
    var pct = share * 100;
    return (pct < 10 ? pct.toFixed(1) : pct.toFixed(0)) + ' %';
  }

  function distribution(canvas, L, T) {
    var g = begin(canvas);
    if (!g) return null;
    var c = g.c;
    var d = distributionOf(L);
    if (d.missing) {
      D.waiting(c, g.W, g.H, T, d.missing);
      return null;
    }
    var range = D.loudRange(L);
    c.font = D.mono(10);
    var x0 = Math.ceil(D.textWidth(c, '00.0 %')) + 10;
    var x1 = g.W - 12;
    var y0 = 12;
    var y1 = g.H - Math.max(22, Math.ceil(D.textHeight(c, 10)) + 10);
    if (x1 - x0 < 10 || y1 - y0 < 10) return null;
    var xOf = function (v) { return x0 + (D.clamp(v, range.lo, range.hi) - range.lo) / (range.hi - range.lo) * (x1 - x0); };
    var tol = D.tolerance(L);
    c.fillStyle = D.alpha(T.accent, 0.12);
    c.fillRect(xOf(range.target - tol), y0, xOf(range.target + tol) - xOf(range.target - tol), y1 - y0);
    c.lineWidth = 1;
    c.textAlign = 'center';
    c.textBaseline = 'top';
    for (var v = range.lo; v <= range.hi + 1e-9; v += range.minor) {
      var major = Math.abs((v - range.target) % range.major) < 1e-9;
      var isTarget = Math.abs(v - range.target) < 1e-9;
      c.strokeStyle = major ? T['line-strong'] : T.line;
      var x = Math.round(xOf(v)) + 0.5;
      c.beginPath();
      c.moveTo(x, y0);
      c.lineTo(x, y1);
      c.stroke();
      if (major) {
        c.fillStyle = isTarget ? T.ink : T.muted;
        c.fillText(D.loud(v, L, 0), xOf(v), y1 + 6);
      }
    }
    var sh = sharesOf(d);
    if (!sh.any) {
      D.waiting(c, g.W, g.H, T, d.selected ? 'Collecting selected programme loudness' : 'Collecting loudness since reset');
      return null;
    }
    var top = sh.peak;
    var bins = sh.bins;
    var b;
    var yOf = function (s) { return y1 - s / top * (y1 - y0); };
    c.textAlign = 'right';
    c.textBaseline = 'middle';
    c.fillStyle = T.muted;
    c.fillText(shareText(top), x0 - 6, y0);
    c.fillText('0', x0 - 6, y1);
    c.save();
    c.beginPath();
    c.rect(x0, y0, x1 - x0, y1 - y0);
    c.clip();
    c.fillStyle = D.alpha(T.ink, 0.45);
    for (b = 0; b < bins; b++) {
      var sv = sh.s(b);
      if (sv <= 0) continue;
      var bx0 = xOf(d.lo + b * d.step);
      var bx1 = xOf(d.lo + (b + 1) * d.step);
      if (bx1 - bx0 <= 0) continue;
      c.fillRect(bx0, yOf(sv), Math.max(1, bx1 - bx0 - 1), y1 - yOf(sv));
    }
    if (sh.hasM) {
      c.strokeStyle = T.muted;
      c.lineWidth = 1.25;
      c.beginPath();
      c.moveTo(x0, y1);
      for (b = 0; b < bins; b++) {
        var my = yOf(sh.m(b));
        c.lineTo(xOf(d.lo + b * d.step), my);
        c.lineTo(xOf(d.lo + (b + 1) * d.step), my);
      }
      c.stroke();
    }
    var vline = function (value, colour, width, dash) {
      if (!D.fin(value)) return;
      c.strokeStyle = colour;
      c.lineWidth = width;
      D.setDash(c, dash);
      c.beginPath();
      c.moveTo(xOf(value), y0);
      c.lineTo(xOf(value), y1);
      c.stroke();
      D.setDash(c, null);
    };
    vline(d.low, T.ink, 1, [4, 3]);
    vline(d.high, T.ink, 1, [4, 3]);
    if (D.fin(d.i)) vline(d.i, D.verdict(L, T, d.i), 1.5, null);
    c.restore();
    return { x0: x0, x1: x1, y0: y0, y1: y1, xOf: xOf, yOf: yOf, top: top };
  }

  /**
   * The vertical histogram beside the Board's timeline.
   * @param {{bottom?: number, top?: number}} [options] the loudness range (−45..0 by default)
   */
  function timelineDistribution(canvas, L, T, options) {
    var g = begin(canvas);
    if (!g) return null;
    var c = g.c;
    var o = options || {};
    var lo = D.fin(o.bottom) ? o.bottom : -45;
    var hi = typeof o.top === 'number' && Number.isFinite(o.top) ? o.top : 0;
    if (!(hi > lo)) return null;
    var x0 = 8;
    var x1 = g.W - 8;
    var y0 = 8;
    var y1 = g.H - 17;
    if (x1 - x0 < 4 || y1 - y0 < 4) return null;
    var yOf = function (v) { return y1 - (D.clamp(v, lo, hi) - lo) / (hi - lo) * (y1 - y0); };
    c.font = D.mono(9);
    c.fillStyle = T.muted;
    c.textAlign = 'center';
    c.textBaseline = 'bottom';
    c.fillText('DIST', g.W / 2, g.H - 3);
    var t = D.loudRange(L).target;
    if (t >= lo && t <= hi) {
      c.fillStyle = T.accent;
      c.fillRect(x0, Math.round(yOf(t)), x1 - x0, 1);
    }
    var d = distributionOf(L);
    if (d.missing) return { y0: y0, y1: y1, yOf: yOf, peak: 0 };
    var sh = sharesOf(d);
    var peak = sh.peak;
    if (peak <= 0) return { y0: y0, y1: y1, yOf: yOf, peak: 0 };
    var w = x1 - x0;
    for (var b = 0; b < sh.bins; b++) {
      var blo = d.lo + b * d.step;
      var bhi = blo + d.step;
      if (bhi <= lo || blo >= hi) continue;
      var ya = yOf(bhi);
      var h = Math.max(1, yOf(blo) - ya);
      var sv = sh.s(b);
      if (sv > 0) {
        c.fillStyle = D.alpha(T.ink, 0.55);
        c.fillRect(x0, ya, sv / peak * w, Math.max(1, h - 1));
      }
      var mv = sh.m(b);
      if (mv > 0) {
        c.fillStyle = D.alpha(T.muted, 0.7);
        c.fillRect(x0 + mv / peak * w - 1, ya, 1, h);
      }
    }
    return { y0: y0, y1: y1, yOf: yOf, peak: peak };
  }

  Object.assign(D, {
    radar: radar,
    levels: levels,
    distribution: distribution,
    timelineDistribution: timelineDistribution,
    historyDistribution: distributionOf
  });
})(typeof window !== 'undefined' ? window : globalThis);
