/*
 * KM.draw.hero: the Loudness hero canvas in the form of the skin: the hero radar (radar skin), the
 * hero bargraphs (bars skin) or the target scale (every other skin). Also `targetScale`,
 * `targetScaleLayout`, `heroRadar` and `heroBars`.
 *
 * Loudness values map onto the scale around the target (`loudRange`); the integrated marker and
 * ring take the verdict colour; the loudness accents are multiplied by the intensity factor.
 * The hero radar draws the short history of `D.shortHistory` (the 10 Hz record, or the plug-in's
 * selected programme rows). Load order: ui/draw.js and ui/draw-helpers.js first.
 */
(function kmDrawHeroModule(scope) {
  'use strict';

  var KM = scope.KM;
  var D = KM && KM.draw;
  if (!D || !D.shortHistory) throw new Error('KM.draw.hero: ui/draw.js and ui/draw-helpers.js must load first');

  var RADAR_POINTS = 600; // 60 s of the 10 Hz history per revolution
  var SPOKES = ['now', '\u221250 s', '\u221240 s', '\u221230 s', '\u221220 s', '\u221210 s'];
  var IDLE_MARK = '\u2212\u2212.\u2212';
  var PANORAMA_MIN_ABOVE = 96;
  var PANORAMA_MIN_W = 220;
  var TP_LADDER = { lo: -60, hot: -9, over: -3, scaleStep: 3, labelStep: 6 };
  var SCALE_COLUMN = 34;

  function res(L) {
    return D.displayLoudness ? D.displayLoudness(L) : L.res || {};
  }

  function fontOk(c) {
    return c && typeof c.measureText === 'function';
  }

  // ---- target scale ----------------------------------------------------------------------------

  /** Geometry of the horizontal target scale in a W × H box. */
  function targetScaleLayout(W, H, L, c) {
    var range = D.loudRange(L);
    var small = H < 50;
    var barH = small ? 10 : 14;
    var tick = small ? 5 : 8;
    var labels = H >= 36;
    if (fontOk(c)) c.font = D.mono(10);
    var endHalf = Math.max(D.textWidth(c, D.loud(range.lo, L, 0)), D.textWidth(c, D.loud(range.hi, L, 0))) / 2;
    var left = Math.max(4, endHalf + 1);
    var right = Math.max(4, endHalf + 1);
    var labelH = labels ? Math.ceil(D.textHeight(c, 10)) + 4 : 0;
    var barTop = Math.max(tick + 6, H - barH - tick - labelH - 2);
    var w = Math.max(1, W - left - right);
    var widest = 0;
    for (var v = range.lo; v <= range.hi + 1e-9; v += range.major) widest = Math.max(widest, D.textWidth(c, D.loud(v, L, 0)));
    var perMajor = w * range.major / (range.hi - range.lo);
    var every = perMajor < widest + 6 ? Math.max(2, Math.ceil((widest + 6) / perMajor)) : 1;
    return {
      range: range, left: left, right: right, barTop: barTop, barH: barH, tick: tick, labels: labels, every: every,
      x: function (db) { return left + (D.clamp(db, range.lo, range.hi) - range.lo) / (range.hi - range.lo) * w; }
    };
  }

  function targetScale(canvas, L, T) {
    var g = D.setup(canvas);
    if (!g) return null;
    var c = g.c;
    c.clearRect(0, 0, g.W, g.H);
    var lay = targetScaleLayout(g.W, g.H, L, c);
    var r = lay.range;
    // A tall box shows the last minute of loudness above the bar.
    if (lay.labels && lay.barTop >= PANORAMA_MIN_ABOVE && g.W >= PANORAMA_MIN_W && D.paintPanorama) {
      D.paintPanorama(c, 0, 0, g.W, lay.barTop - 6, L, T, { seconds: 60, bars: false });
    }
    var tol = D.tolerance(L);
    var factor = D.intensityFactor(L);
    var y = lay.barTop;
    c.fillStyle = T.recess;
    c.fillRect(lay.left, y, lay.x(r.hi) - lay.left, lay.barH);
    c.fillStyle = D.alpha(T.accent, Math.min(1, 0.22 * factor));
    c.fillRect(lay.x(r.target - tol), y, lay.x(r.target + tol) - lay.x(r.target - tol), lay.barH);
    c.strokeStyle = T['line-strong'];
    c.lineWidth = 1;
    c.strokeRect(Math.round(lay.left) + 0.5, Math.round(y) + 0.5, Math.round(lay.x(r.hi) - lay.left) - 1, lay.barH - 1);
    c.beginPath();
    for (var v = r.lo; v <= r.hi + 1e-9; v += r.minor) {
      var major = Math.abs((v - r.target) % r.major) < 1e-9;
      var x = Math.round(lay.x(v)) + 0.5;
      c.moveTo(x, y + lay.barH);
      c.lineTo(x, y + lay.barH + (major ? lay.tick : lay.tick - 3));
    }
    c.stroke();
    if (lay.labels) {
      c.font = D.mono(10);
      c.textAlign = 'center';
      c.textBaseline = 'top';
      for (v = r.lo; v <= r.hi + 1e-9; v += r.major) {
        var isTarget = Math.abs(v - r.target) < 1e-9;
        var end = Math.abs(v - r.lo) < 1e-9 || Math.abs(v - r.hi) < 1e-9;
        var index = Math.round((v - r.target) / r.major);
        if (!isTarget && !end && index % lay.every !== 0) continue;
        c.fillStyle = isTarget ? T.ink : T.muted;
        c.fillText(D.loud(v, L, 0), lay.x(v), y + lay.barH + lay.tick + 2);
      }
    }
    var rr = res(L);
    if (D.fin(rr.m)) {
      c.fillStyle = D.alpha(T.ink, 0.45);
      c.fillRect(Math.round(lay.x(rr.m)), y + 1, 1, lay.barH - 2);
    }
    if (D.fin(rr.s)) {
      c.fillStyle = T.ink;
      c.fillRect(Math.round(lay.x(rr.s)), y - 2, 1, lay.barH + 4);
    }
    if (D.fin(rr.i)) {
      c.fillStyle = D.verdict(L, T, rr.i);
      c.fillRect(Math.round(lay.x(rr.i)) - 1, y - 4, 3, lay.barH + 8);
    }
    return lay;
  }

  // ---- hero radar ------------------------------------------------------------------------------

  function ringStep(range, pxPerLu) {
    var third = range.minor / 3;
    if (third * pxPerLu >= 4) return third;
    if (range.minor * pxPerLu >= 4) return range.minor;
    return range.major;
  }

  /**
   * The ring values along the horizontal radius: the target always, the others only where they
   * clear every label already placed (they share one line, so rings close together would overlap).
   */
  function ringLabels(c, labels, T) {
    var GAP = 4;
    var placed = [];
    var order = labels.filter(function (l) { return l.target; }).concat(labels.filter(function (l) { return !l.target; }));
    order.forEach(function (l) {
      var from = l.x;
      var to = l.x + c.measureText(l.text).width;
      var clear = placed.every(function (p) { return to + GAP <= p[0] || from >= p[1] + GAP; });
      if (!clear) return;
      placed.push([from, to]);
      c.fillStyle = l.target ? T.ink : T.muted;
      c.fillText(l.text, l.x, l.y);
    });
  }

  function heroRadar(canvas, L, T) {
    var g = D.setup(canvas);
    if (!g) return null;
    var c = g.c;
    c.clearRect(0, 0, g.W, g.H);
    var cx = g.W / 2;
    var cy = g.H / 2;
    var R = Math.max(40, Math.min(g.W, g.H) / 2 - 34);
    var r0 = Math.max(30, 0.55 * R);
    var range = D.loudRange(L);
    var radius = function (v) { return r0 + (D.clamp(v, range.lo, range.hi) - range.lo) / (range.hi - range.lo) * (R - r0); };
    var pxPerLu = (R - r0) / (range.hi - range.lo);
    var step = ringStep(range, pxPerLu);
    var tol = D.tolerance(L);
    var factor = D.intensityFactor(L);
    c.fillStyle = D.alpha(T.accent, 0.08 * factor);
    c.beginPath();
    c.arc(cx, cy, radius(range.target + tol), 0, 2 * Math.PI);
    c.arc(cx, cy, radius(range.target - tol), 0, 2 * Math.PI, true);
    c.fill();
    c.font = D.mono(10);
    c.textBaseline = 'middle';
    c.textAlign = 'left';
    var labels = [];
    for (var v = range.lo; v <= range.hi + 1e-9; v += step) {
      var isTarget = Math.abs(v - range.target) < 1e-9;
      var major = Math.abs((v - range.target) % range.major) < 1e-9;
      c.strokeStyle = isTarget ? D.alpha(T.accent, 0.6) : major ? T['line-strong'] : T.line;
      c.lineWidth = 1;
      c.beginPath();
      c.arc(cx, cy, radius(v), 0, 2 * Math.PI);
      c.stroke();
      if (major) labels.push({ text: D.loud(v, L, 0), x: cx + radius(v) + 3, y: cy, target: isTarget });
    }
    ringLabels(c, labels, T);
    c.strokeStyle = T.line;
    c.fillStyle = T.muted;
    c.textAlign = 'center';
    for (var k = 0; k < SPOKES.length; k++) {
      var a = -Math.PI / 2 + k * Math.PI / 3;
      c.beginPath();
      c.moveTo(cx + Math.cos(a) * r0, cy + Math.sin(a) * r0);
      c.lineTo(cx + Math.cos(a) * R, cy + Math.sin(a) * R);
      c.stroke();
      c.fillText(SPOKES[k], cx + Math.cos(a) * (R + 16), cy + Math.sin(a) * (R + 16));
    }
    var h = D.shortHistory(L, RADAR_POINTS);
    var angle = function (index) { return -Math.PI / 2 + ((index % RADAR_POINTS) / RADAR_POINTS) * 2 * Math.PI; };
    var m = { values: h.m, from: h.from, n: h.n, first: h.first };
    if (m.n > 1) {
      c.fillStyle = D.alpha(T.ink, 0.06);
      c.beginPath();
      c.moveTo(cx, cy);
      for (var j = 0; j < m.n; j++) {
        var mv = m.values[m.from + j];
        var mr = D.fin(mv) ? radius(mv) : r0;
        c.lineTo(cx + Math.cos(angle(m.first + j)) * mr, cy + Math.sin(angle(m.first + j)) * mr);
      }
      c.closePath();
      c.fill();
    }
    var s = { values: h.s, from: h.from, n: h.n, first: h.first };
    if (s.n > 1) {
      c.strokeStyle = D.alpha(T.accent, Math.min(1, 0.8 * factor));
      c.lineWidth = 1.6;
      c.beginPath();
      var pen = false;
      for (var q = 0; q < s.n; q++) {
        var sv = s.values[s.from + q];
        if (!D.fin(sv)) {
          pen = false;
          continue;
        }
        var sa = angle(s.first + q);
        var px = cx + Math.cos(sa) * radius(sv);
        var py = cy + Math.sin(sa) * radius(sv);
        if (pen) c.lineTo(px, py);
        else c.moveTo(px, py);
        pen = true;
      }
      c.stroke();
      var newest = angle(s.first + s.n - 1);
      c.strokeStyle = D.alpha(T.ink, 0.6);
      c.lineWidth = 1;
      c.beginPath();
      c.moveTo(cx + Math.cos(newest) * r0, cy + Math.sin(newest) * r0);
      c.lineTo(cx + Math.cos(newest) * R, cy + Math.sin(newest) * R);
      c.stroke();
    }
    var i = res(L).i;
    if (D.fin(i)) {
      c.strokeStyle = D.verdict(L, T, i);
      c.lineWidth = 2;
      if (typeof c.setLineDash === 'function') c.setLineDash([3, 4]);
      c.beginPath();
      c.arc(cx, cy, radius(i), 0, 2 * Math.PI);
      c.stroke();
      if (typeof c.setLineDash === 'function') c.setLineDash([]);
    }
    return { cx: cx, cy: cy, R: R, r0: r0, radius: radius };
  }

  // ---- hero bargraphs -------------------------------------------------------------------------

  function heroBars(canvas, L, T) {
    var g = D.setup(canvas);
    if (!g) return null;
    var c = g.c;
    c.clearRect(0, 0, g.W, g.H);
    var top = 30;
    var bottom = g.H - 24;
    if (bottom - top < 20) return null;
    var channels = (L.labels || []).length;
    var barW = channels >= 2 ? D.clamp(Math.floor(g.W / 15), 14, 30) : Math.floor(g.W / 10);
    var gap = 0.9 * barW;
    var range = D.loudRange(L);
    var yOf = function (v) { return bottom - (D.clamp(v, range.lo, range.hi) - range.lo) / (range.hi - range.lo) * (bottom - top); };
    var tol = D.tolerance(L);
    var factor = D.intensityFactor(L);
    var rr = res(L);
    var x = SCALE_COLUMN;
    var groupW = 3 * barW + 2 * gap;
    c.fillStyle = D.alpha(T.accent, 0.08 * factor);
    c.fillRect(x, yOf(range.target + tol), groupW, yOf(range.target - tol) - yOf(range.target + tol));
    var bars = [['M', rr.m, rr.mMax, T.accent], ['S', rr.s, rr.sMax, T.accent], ['I', rr.i, null, T.ink]];
    bars.forEach(function (b, k) {
      var bx = x + k * (barW + gap);
      c.fillStyle = T.recess;
      c.fillRect(bx, top, barW, bottom - top);
      if (D.fin(b[1])) {
        for (var v = range.lo; v < Math.min(b[1], range.hi); v += 0.5) {
          var inside = Math.abs(v - range.target) <= tol;
          c.fillStyle = D.alpha(b[3], Math.min(1, (inside ? 0.8 : 0.64) * factor));
          var y1 = yOf(v + 0.5);
          c.fillRect(bx, y1, barW, Math.max(1, yOf(v) - y1 - 1));
        }
      }
      if (D.fin(b[2])) {
        c.fillStyle = T.ink;
        c.fillRect(bx, Math.round(yOf(b[2])) - 1, barW, 2);
      }
      c.font = D.mono(10);
      c.textAlign = 'center';
      c.textBaseline = 'top';
      c.fillStyle = T.muted;
      c.fillText(b[0], bx + barW / 2, bottom + 6);
      if (barW >= 20) {
        c.font = D.display(13);
        c.textBaseline = 'bottom';
        c.fillStyle = !D.fin(b[1]) ? T.faint : k === 2 ? D.verdict(L, T, b[1]) : T.ink;
        c.fillText(D.fin(b[1]) ? D.loud(b[1], L) : IDLE_MARK, bx + barW / 2, top - 4);
      }
    });
    c.strokeStyle = D.alpha(T.accent, 0.6);
    if (typeof c.setLineDash === 'function') c.setLineDash([2, 3]);
    c.beginPath();
    c.moveTo(x, Math.round(yOf(range.target)) + 0.5);
    c.lineTo(x + groupW, Math.round(yOf(range.target)) + 0.5);
    c.stroke();
    if (typeof c.setLineDash === 'function') c.setLineDash([]);
    c.font = D.mono(10);
    c.textAlign = 'right';
    c.textBaseline = 'middle';
    for (var v2 = range.lo; v2 <= range.hi + 1e-9; v2 += range.minor / 3) {
      var major = Math.abs((v2 - range.target) % range.major) < 1e-9;
      c.fillStyle = T.line;
      c.fillRect(major ? 22 : 27, Math.round(yOf(v2)), major ? 10 : 5, 1);
      if (major) {
        c.fillStyle = Math.abs(v2 - range.target) < 1e-9 ? T.ink : T.muted;
        c.fillText(D.loud(v2, L, 0), 20, yOf(v2));
      }
    }
    var ladders = truePeakLadders(c, L, T, x + groupW + 2 * gap, top, bottom, barW, gap);
    return { top: top, bottom: bottom, barW: barW, yOf: yOf, ladders: ladders };
  }

  function toDb(linear) {
    return linear > 1e-9 ? 20 * Math.log10(linear) : -Infinity;
  }

  /**
   * True-peak ladders of the first one or two channels from x on −60..0 dBTP: 1 dB segments in
   * their zone colour (hot −9, over −3), the hold value as a 2 px mark, the label under the bar and
   * the maximum since reset above it (both marks in `fail` above the limit), then the dBTP scale.
   */
  function truePeakLadders(c, L, T, x, top, bottom, barW, gap) {
    var labels = L.labels || [];
    var n = Math.min(2, labels.length);
    if (n === 0) return null;
    var limit = L.target && typeof L.target.ceiling === 'number' ? L.target.ceiling : -1;
    var span = -TP_LADDER.lo;
    var yOf = function (db) { return bottom - (D.clamp(db, TP_LADDER.lo, 0) - TP_LADDER.lo) / span * (bottom - top); };
    var chans = L.chan || L.channels || [];
    var out = [];
    for (var k = 0; k < n; k++) {
      var bx = x + k * (barW + gap);
      var ch = chans[k] || {};
      var tp = toDb(ch.tp);
      c.fillStyle = T.recess;
      c.fillRect(bx, top, barW, bottom - top);
      for (var v = TP_LADDER.lo; v < Math.min(tp, 0); v += 1) {
        c.fillStyle = D.zone(T, v, TP_LADDER.hot, TP_LADDER.over);
        var y1 = yOf(v + 1);
        c.fillRect(bx, y1, barW, Math.max(1, yOf(v) - y1 - 1));
      }
      if (D.fin(ch.hold) && ch.hold > TP_LADDER.lo) {
        c.fillStyle = ch.hold > limit ? T.fail : T.ink;
        c.fillRect(bx, Math.round(yOf(ch.hold)) - 1, barW, 2);
      }
      c.font = D.mono(10);
      c.textAlign = 'center';
      c.textBaseline = 'top';
      c.fillStyle = T.muted;
      c.fillText(String(labels[k]), bx + barW / 2, bottom + 6);
      var st = L.chanStats && L.chanStats[k];
      var max = st && D.fin(st.tp) ? st.tp : tp;
      c.textBaseline = 'bottom';
      c.fillStyle = D.fin(max) && max > limit ? T.fail : D.fin(max) ? T.ink : T.faint;
      c.fillText(D.fin(max) ? D.num(max) : '\u2212\u221e', bx + barW / 2, top - 4);
      out.push({ x: bx, w: barW, yOf: yOf });
    }
    var sx = x + n * (barW + gap) - gap + 4;
    c.font = D.mono(10);
    c.textAlign = 'left';
    c.textBaseline = 'middle';
    for (var db = TP_LADDER.lo; db <= 0; db += TP_LADDER.scaleStep) {
      var major = db % TP_LADDER.labelStep === 0;
      c.fillStyle = T.line;
      c.fillRect(sx, Math.round(yOf(db)), major ? 8 : 4, 1);
      if (major) {
        c.fillStyle = T.muted;
        c.fillText(D.num(db, 0), sx + 10, yOf(db));
      }
    }
    c.textBaseline = 'top';
    c.fillText('dBTP', sx, bottom + 6);
    return out;
  }

  function hero(canvas, L, T) {
    if (T.skin === 'radar') return heroRadar(canvas, L, T);
    if (T.skin === 'bars') return heroBars(canvas, L, T);
    return targetScale(canvas, L, T);
  }

  D.hero = hero;
  D.heroRadar = heroRadar;
  D.heroBars = heroBars;
  D.targetScale = targetScale;
  D.targetScaleLayout = targetScaleLayout;
})(typeof window !== 'undefined' ? window : globalThis);
