/*
 * KM.draw helpers shared by every renderer: crisp horizontal lines, rounded-rectangle paths, the
 * centred waiting message, a polyline through a series that breaks at missing values, and the
 * short (10 Hz) loudness history the loudness renderers draw from.
 * All coordinates are CSS pixels (the canvas set-up has applied the device pixel ratio).
 * Load order: ui/draw.js first.
 */
(function kmDrawHelpersModule(scope) {
  'use strict';

  var KM = scope.KM;
  var D = KM && KM.draw;
  if (!D) throw new Error('KM.draw paint helpers: ui/draw.js must load first');

  /** A 1 px horizontal line from x0 to x1, on the half pixel so that it stays crisp. */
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

  /** A centred 12 px message in `muted` (the renderer has cleared the canvas); the context is left as it was. */
  function waiting(c, W, H, T, text) {
    c.save();
    c.font = D.font(12);
    c.fillStyle = T.muted;
    c.textAlign = 'center';
    c.textBaseline = 'middle';
    c.fillText(text, W / 2, H / 2);
    c.restore();
  }

  function setDash(c, dash) {
    if (typeof c.setLineDash === 'function') c.setLineDash(dash || []);
  }

  /**
   * Strokes a line through values[start..end) at (xOf(k), y(values[k])); the pen lifts at every
   * value that is not `fin` and wherever breakBefore(k) is true. A width of 0 or less strokes
   * nothing; the context is left as it was.
   */
  function polyline(c, values, start, end, xOf, y, colour, width, dash, breakBefore) {
    if (!(width > 0)) return;
    c.save();
    c.strokeStyle = colour;
    c.lineWidth = width;
    setDash(c, dash);
    c.beginPath();
    var pen = false;
    for (var k = start; k < end; k++) {
      var v = values[k];
      if (!D.fin(v) || (pen && breakBefore && breakBefore(k))) {
        pen = false;
        if (!D.fin(v)) continue;
      }
      if (pen) c.lineTo(xOf(k), y(v));
      else c.moveTo(xOf(k), y(v));
      pen = true;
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

  var selectedCache = new WeakMap();

  /** The plug-in's selected 100 ms rows as arrays (rebuilt only when the model changes). */
  function selectedArrays(model) {
    var got = selectedCache.get(model);
    if (got) return got;
    var rows = model.rows || [];
    var m = new Float64Array(rows.length);
    var s = new Float64Array(rows.length);
    for (var k = 0; k < rows.length; k++) {
      var r = rows[k] || {};
      var gap = r.gap === true || r.deleted === true;
      m[k] = !gap && typeof r.m === 'number' ? r.m : NaN;
      s[k] = !gap && typeof r.s === 'number' ? r.s : NaN;
    }
    got = { m: m, s: s, total: (model.physicalStartOffset || 0) + rows.length };
    selectedCache.set(model, got);
    return got;
  }

  /**
   * The newest `count` entries of the short loudness history: in the plug-in its selected 100 ms
   * programme rows (none while it has none: a missing history is a gap, never the raw record),
   * elsewhere the page's 10 Hz record `L.hist`.
   * @returns {{m: ArrayLike<number>, s: ArrayLike<number>, from: number, n: number, first: number}}
   *   entries m[from..from+n) and s[from..from+n); `first` is the session index of entry `from`
   */
  function shortHistory(L, count) {
    var src;
    if (KM.audio && KM.audio.path === 'plugin') {
      var model = L && L.programmeSelectedShort;
      src = model && model.rows ? selectedArrays(model) : { m: [], s: [], total: 0 };
    } else {
      var h = (L && L.hist) || {};
      src = { m: h.m || [], s: h.s || [], total: h.total };
    }
    var len = Math.min(src.m.length, src.s.length);
    var n = Math.max(0, Math.min(len, count));
    var total = typeof src.total === 'number' && src.total >= len ? src.total : len;
    return { m: src.m, s: src.s, from: len - n, n: n, first: total - n };
  }

  function finite(v) {
    return typeof v === 'number' && Number.isFinite(v);
  }

  /**
   * The programme readings to show: a copy of `live.res` (`i`, `s`, `m`, `lra`, `lraLow`,
   * `lraHigh`, `lraSettled`, `mMax`, `sMax`, `tp`, `plr`, `psr`, `seconds`, `running`, …) where,
   * for the page's own live state only:
   * 1. the application's native history statistics (G10 in use) replace the integrated value and
   *    PLR, and a valid native range replaces the range and counts as settled;
   * 2. the Zadudiv Master's clock statistics, when it has them, replace I and the range (PLR
   *    recomputed);
   * 3. while the plug-in's held display of the current archive is in force (measurement held,
   *    host transport playing), M and S are the held values and PSR is none.
   * (The plug-in's programme statistics are already the engine's results.)
   */
  function displayLoudness(live) {
    var L = live || {};
    var out = Object.assign({}, L.res || {});
    if (out.lraSettled === undefined) out.lraSettled = false;
    if (!KM.live || L !== KM.live) return out;
    var audio = KM.audio || {};
    var plr = function () { out.plr = D.fin(out.tp) && D.fin(out.i) ? out.tp - out.i : -Infinity; };
    var native = typeof audio.nativeHistoryStatistics === 'function' ? audio.nativeHistoryStatistics() : null;
    if (native) {
      if (L.gateUsed === 'g10' && finite(native.integrated)) {
        out.i = native.integrated;
        plr();
      }
      if (native.lraValid === true) {
        out.lra = native.lra;
        out.lraLow = native.lraLow;
        out.lraHigh = native.lraHigh;
        out.lraSettled = true;
      }
    }
    var master = L.rerovevMaster;
    if (master && master.available === true && master.clockStatistics && typeof audio.rerovevClockReadout === 'function') {
      var clock = audio.rerovevClockReadout(master);
      ['i', 'lra', 'lraLow', 'lraHigh', 'lraSettled'].forEach(function (k) { out[k] = clock[k]; });
      plr();
    }
    var held = L.programmeHoldDisplay;
    var transport = L.programmeTransport;
    if (held && held.owner === L.programmeArchive && L.measuring === false && transport && transport.playing === true) {
      out.m = held.m;
      out.s = held.s;
      out.psr = -Infinity;
    }
    return out;
  }

  Object.assign(D, {
    hline: hline, rrect: rrect, waiting: waiting, polyline: polyline, setDash: setDash, tokensOk: tokensOk, shortHistory: shortHistory,
    displayLoudness: displayLoudness
  });
})(typeof window !== 'undefined' ? window : globalThis);
