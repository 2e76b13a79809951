/*
 * KM.draw timeline data: what the loudness timeline draws and where, without a document. Reads
 * per-second series (`secondsSeries`) from the page's 1 Hz ring, a room ring or a flat programme
 * history; collapses them into at most one value per pixel column (`collapseSeconds`, reused per
 * canvas while unchanged); computes the plug-in's session viewport (`hostSessionViewport`, bounds
 * cached per session axis) and chooses the data source (`timelineSource`). `timelineSpan` writes a
 * window's length. The painting is ui/draw-timeline.js's; its shared helpers are
 * `KM.draw.timelineData`. Load order: ui/draw.js, then this script.
 */
(function kmDrawTimelineDataModule(scope) {
  'use strict';

  var KM = scope.KM;
  var D = KM && KM.draw;
  if (!D) throw new Error('KM.draw timeline data: ui/draw.js must load first');

  var DAY = 86400;
  var SHORT_MAX_S = 600;
  var WAITING = 'Waiting for signal';

  function num(v) {
    return typeof v === 'number' && Number.isFinite(v);
  }

  function inRange(v, lo, hi) {
    return num(v) && v >= lo && v <= hi;
  }


  // ---- long series -----------------------------------------------------------------------------------

  /**
   * A per-second series read oldest to newest: {n, base, cap, sMax, mMax, tp, rms, gap, held,
   * deleted, marks}; second k sits at index (base + k) mod cap (base + k when cap is 0). Reads the
   * page's ring ({cap, head, n}), a room ring ({capacity, first, end}) and flat histories ({n}).
   */
  function secondsSeries(src) {
    if (!src) return null;
    var n;
    var base;
    var cap;
    if (Number.isSafeInteger(src.capacity) && Number.isSafeInteger(src.end) && src.capacity > 0) {
      n = Math.max(0, Math.min(src.capacity, src.end - src.first));
      cap = src.capacity;
      base = (src.end - n) % cap;
    } else if (Number.isSafeInteger(src.cap) && Number.isSafeInteger(src.head) && src.cap > 0) {
      n = Math.max(0, Math.min(src.n | 0, src.cap));
      cap = src.cap;
      base = ((src.head - n) % cap + cap) % cap;
    } else if (Number.isSafeInteger(src.n) && src.n >= 0) {
      n = src.n;
      cap = 0;
      base = 0;
    } else return null;
    return {
      src: src, version: [n, base, src.total, src.end, src.revision].join(':'),
      n: n, base: base, cap: cap, sMax: src.sMax || null, mMax: src.mMax || null, tp: src.tp || null, rms: src.rms || null,
      gap: src.gap || null, held: src.held || null, deleted: src.deleted || null, marks: src.marks || null
    };
  }

  /** Series one after another with one gap second between them: {n, parts: [{series, from}], gaps}. */
  function joinSeries(list) {
    var parts = [];
    var gaps = [];
    var n = 0;
    list.forEach(function (x) {
      if (!x || !(x.n > 0)) return;
      if (parts.length) gaps.push(n++);
      parts.push({ series: x, from: n });
      n += x.n;
    });
    return parts.length ? { n: n, parts: parts, gaps: gaps } : null;
  }

  function emptyColumns(cols) {
    var f = function () { var a = new Float64Array(cols); a.fill(-Infinity); return a; };
    return { n: cols, s: f(), m: f(), tp: f(), rms: f(), gap: new Uint8Array(cols), marks: new Uint8Array(cols), any: false };
  }

  // Stand-ins for the arrays a series lacks (read only).
  var NONE_F = new Float32Array(DAY + 2).fill(-Infinity);
  var ZERO_U = new Uint8Array(DAY + 2);

  /** One series into the columns (see collapseSeconds). */
  function collapsePart(out, x, start, window, cols, span, denom, session, spread) {
    var k0 = Math.max(0, Math.ceil(-start));
    var k1 = Math.min(x.n, Math.ceil(window - start));
    var size = x.cap || x.base + x.n;
    var none = size <= NONE_F.length ? NONE_F : new Float32Array(size).fill(-Infinity);
    var zero = size <= ZERO_U.length ? ZERO_U : new Uint8Array(size);
    var sA = x.sMax || none;
    var mA = x.mMax || none;
    var tA = x.tp || none;
    var rA = x.rms || none;
    var gA = x.gap || zero;
    var hA = x.held || zero;
    var dA = x.deleted || zero;
    var kA = x.marks || zero;
    var oS = out.s;
    var oM = out.m;
    var oT = out.tp;
    var oR = out.rms;
    var oG = out.gap;
    var oK = out.marks;
    var any = false;
    var i = x.cap ? (x.base + k0) % x.cap : x.base + k0;
    var wrap = x.cap || Infinity;
    for (var k = k0; k < k1; k++, i++) {
      if (i >= wrap) i = 0;
      var p = start + k;
      var c0 = Math.floor((p * span) / denom);
      var c1 = c0;
      if (spread && (p + 1 < window || session)) c1 = Math.max(c0, Math.floor(((p + 1) * span) / denom) - 1);
      if (c1 > cols - 1) c1 = cols - 1;
      var g = gA[i] > 0 || hA[i] > 0 || dA[i] > 0;
      var mk = kA[i] | 0;
      var sv = sA[i];
      var mv = mA[i];
      var tv = tA[i];
      var rv = rA[i];
      if (!(sv > -150 && sv < Infinity)) sv = -Infinity;
      if (!(mv > -150 && mv < Infinity)) mv = -Infinity;
      if (!(tv > -150 && tv < Infinity)) tv = -Infinity;
      if (!(rv > -150 && rv < Infinity)) rv = -Infinity;
      for (var c = c0; c <= c1; c++) {
        if (mk) oK[c] |= mk;
        if (g) {
          oG[c] = 1;
          continue;
        }
        if (sv > oS[c]) oS[c] = sv;
        if (mv > oM[c]) oM[c] = mv;
        if (tv > oT[c]) oT[c] = tv;
        if (rv > oR[c]) oR[c] = rv;
      }
      if (!g && (sv > -Infinity || mv > -Infinity)) any = true;
    }
    if (any) out.any = true;
  }

  /**
   * Collapses seconds into plot columns. Second k of the input (a series or a joined list) sits at
   * window position p0 + k. Position p goes to column floor(p × (cols − 1) / (window − 1)) (× cols /
   * window with `session`), and, when the window has fewer seconds than columns, to the columns up
   * to the next second's. Each column keeps the maxima of short-term, momentary, true peak and RMS;
   * a gap second marks its columns without erasing the valid readings beside it.
   */
  function collapseSeconds(input, window, cols, p0, session) {
    var out = emptyColumns(cols);
    if (!input || !(window >= 1) || cols < 1) return out;
    var list = input.parts ? input : { n: input.n, parts: [{ series: input, from: 0 }], gaps: [] };
    var denom = session ? window : Math.max(1, window - 1);
    var span = session ? cols : cols - 1;
    var spread = window < cols;
    var columns = function (p) {
      var c0 = Math.floor((p * span) / denom);
      var c1 = c0;
      if (spread && (p + 1 < window || session)) c1 = Math.max(c0, Math.floor(((p + 1) * span) / denom) - 1);
      return [c0, Math.min(cols - 1, c1)];
    };
    list.gaps.forEach(function (k) {
      var p = p0 + k;
      if (!(p >= 0 && p < window)) return;
      var r = columns(p);
      for (var c = r[0]; c <= r[1]; c++) out.gap[c] = 1;
    });
    list.parts.forEach(function (part) { collapsePart(out, part.series, p0 + part.from, window, cols, span, denom, session, spread); });
    return out;
  }

  /**
   * Session seconds of one clock convention from floor(first) over window + 1 seconds as a flat
   * series (second k is floor(first) + k); gap, held and deleted seconds are gaps or, with
   * skipBad, left out.
   */
  function sessionWindowSeries(axis, dawTime, first, window, skipBad) {
    var n = window + 1;
    var from = Math.floor(first);
    var f = function () { var a = new Float32Array(n); a.fill(-Infinity); return a; };
    var x = { n: n, base: 0, cap: 0, sMax: f(), mMax: f(), tp: f(), rms: f(), gap: new Uint8Array(n), held: null, deleted: null, marks: new Uint8Array(n) };
    axis.bySecond.forEach(function (e) {
      var k = e.second - from;
      if ((e.dawTime === true) !== dawTime || !(k >= 0 && k < n)) return;
      var bad = e.gap || e.held || e.deleted;
      if (bad && skipBad) return;
      x.gap[k] = bad ? 1 : 0;
      x.sMax[k] = e.sMax;
      x.mMax[k] = e.mMax;
      x.tp[k] = e.tpMaxDb;
      x.rms[k] = e.rmsDb;
      x.marks[k] = e.marks | 0;
    });
    return x;
  }

  // ---- collapse cache -------------------------------------------------------------------------------

  // Collapsed columns are kept per canvas and reused while their inputs are unchanged: a ring only
  // changes when a second is written (its head, total or revision moves).
  var objectIds = typeof WeakMap === 'function' ? new WeakMap() : null;
  var nextId = 1;
  var collapseCache = typeof WeakMap === 'function' ? new WeakMap() : null;

  function idOf(o) {
    if (!o || typeof o !== 'object' || !objectIds) return '0';
    var id = objectIds.get(o);
    if (!id) objectIds.set(o, (id = nextId++));
    return String(id);
  }

  function seriesKey(input) {
    if (!input) return '-';
    if (!input.parts) return idOf(input.src) + '@' + input.version;
    return input.parts.map(function (p) { return seriesKey(p.series) + '+' + p.from; }).join(',');
  }

  function cachedCollapse(canvas, tag, key, compute) {
    if (!collapseCache || !canvas || typeof canvas !== 'object') return compute();
    var slots = collapseCache.get(canvas);
    if (!slots) collapseCache.set(canvas, (slots = {}));
    var hit = slots[tag];
    if (hit && hit.key === key) return hit.out;
    var out = compute();
    slots[tag] = { key: key, out: out };
    return out;
  }

  // ---- session viewport ----------------------------------------------------------------------------

  var boundsCache = typeof WeakMap === 'function' ? new WeakMap() : null;

  /** First and last retained second and the frontier of each clock convention (cached per axis). */
  function axisBounds(axis) {
    var hit = boundsCache ? boundsCache.get(axis) : null;
    if (hit) return hit;
    var conv = { daw: null, tc: null };
    var newest = null;
    axis.bySecond.forEach(function (e) {
      var key = e.dawTime ? 'daw' : 'tc';
      var b = conv[key] || (conv[key] = { first: e.second, last: e.second, frontier: e.second, frontierIndex: e.captureIndex });
      if (e.second < b.first) b.first = e.second;
      if (e.second > b.last) b.last = e.second;
      if (e.captureIndex > b.frontierIndex) { b.frontierIndex = e.captureIndex; b.frontier = e.second; }
      if (!newest || e.captureIndex > newest.captureIndex) newest = e;
    });
    var out = { daw: conv.daw, tc: conv.tc, newestDaw: newest ? newest.dawTime === true : true };
    if (boundsCache) boundsCache.set(axis, out);
    return out;
  }

  function isPlugin(L, o) {
    return (KM.audio && KM.audio.path === 'plugin') || o.overlay === true || (L && L.engine === 'overlay');
  }

  function routedTimeline(L) {
    return !!(L && L.rerovevTimelineRoute);
  }

  function tcLock(L) {
    return !L || L.meteringClockMode !== 'free-run';
  }

  function windowMinutes(minutes, o) {
    return num(o.window) && o.window > 0 ? o.window : minutes;
  }

  function sessionAxisOf(L) {
    var route = routedTimeline(L) ? L.routedTimelineHistory : null;
    var h = route || (L ? L.programmeArchiveLong : null);
    return h && h.sessionAxis && h.sessionAxis.bySecond ? h.sessionAxis : null;
  }

  /**
   * The session viewport of the plug-in's absolute timecode view: undefined when the view is not
   * a session view, null when the session has no usable axis, else {axis, dawTime, start, end,
   * total, first, anchor, windowSeconds, playback, frontier, liveStart, offset, minOffset,
   * maxOffset} in session seconds.
   */
  function hostSessionViewport(L, options) {
    var o = options || {};
    var minutes = windowMinutes(o.minutes, o);
    if (!(isPlugin(L, o) || routedTimeline(L)) || !tcLock(L) || o.tcAxis !== 'absolute' || !(minutes > 0)) return undefined;
    var axis = sessionAxisOf(L);
    if (!axis) return null;
    var b = axisBounds(axis);
    var readout = L ? L.meteringClockReadout : null;
    var liveSecond = readout && num(readout.seconds) ? Math.floor(readout.seconds) : null;
    var dawTime = b.newestDaw;
    if (liveSecond !== null) {
      var e = axis.at ? axis.at(liveSecond) : axis.bySecond.get(liveSecond);
      if (e) dawTime = readout.dawTime === true;
    }
    var conv = dawTime ? b.daw : b.tc;
    if (!conv) return null;
    var w = D.clamp(Math.round(minutes * 60), 1, DAY);
    var playback = liveSecond !== null && (readout.dawTime === true) === dawTime ? liveSecond : null;
    var start = Math.max(conv.first, conv.last - (DAY - 1));
    if (playback !== null) start = Math.min(start, Math.max(conv.first, playback - Math.round(0.8 * DAY)));
    var end = Math.min(conv.last + 1, start + DAY);
    var earliest = start - 0.2 * w;
    if (start >= 0 && earliest < 0) earliest = 0;
    // Symmetric to the earliest start: the view may run 20 % of a window past the day's end.
    var lastStart = Math.max(earliest, end - 0.8 * w);
    var position = playback !== null ? playback : conv.last;
    var liveStart = D.clamp(position - 0.8 * w, earliest, lastStart);
    var minOffset = Math.ceil(liveStart - lastStart);
    var maxOffset = Math.floor(liveStart - earliest);
    var offset = D.clamp(Math.round(num(o.historyOffset) ? o.historyOffset : 0), minOffset, maxOffset);
    var first = D.clamp(liveStart - offset, earliest, lastStart);
    return {
      axis: axis, dawTime: dawTime, start: start, end: end, total: end - start, first: first, anchor: first + w, windowSeconds: w,
      playback: playback, frontier: conv.frontier, liveStart: liveStart, offset: offset, minOffset: minOffset, maxOffset: maxOffset
    };
  }

  // ---- choosing the data ----------------------------------------------------------------------------

  function masterAvailable(L) {
    return !!(L && L.rerovevMaster && L.rerovevMaster.available === true);
  }

  function masterRevision(L) {
    return L && L.rerovevMasterTimeline ? idOf(L.rerovevMasterTimeline) : '-';
  }

  function liveLongSeries(L) {
    var parts = [];
    var archive = L && L.programmeArchiveLong;
    if (archive && archive.n > 0) parts.push(secondsSeries(archive));
    if (L && L.long && L.long.n > 0) parts.push(secondsSeries(L.long));
    return joinSeries(parts);
  }

  /**
   * Which data a timeline draws, first match wins: {kind, ...}. Kinds: "message" (text, axis),
   * "session-rows" (selected or archived 100 ms rows on the session clock), "session-seconds" (the
   * session axis's 1 Hz rows), "route-short", "long" (1 Hz rings), "rows-by-age" (the plug-in's
   * selected rows), "hist" (the 10 Hz record or the Master's radar series). Windows over ten
   * minutes, or panned, are long.
   */
  function timelineSource(L, minutes, options) {
    var o = options || {};
    var mins = windowMinutes(minutes, o);
    var panned = num(o.historyOffset) && o.historyOffset > 0;
    // The Master's radar series covers one minute; the 10 Hz records cover ten.
    var masterLong = mins > 1 || panned;
    var longWindow = mins > SHORT_MAX_S / 60 || panned;
    var abs = o.tcAxis === 'absolute';
    var plugin = isPlugin(L, o);
    var routed = routedTimeline(L);
    if (masterAvailable(L)) {
      if (routed || masterLong) {
        var t = L.rerovevMasterTimeline;
        if (!t || !t.ring || t.generation !== L.rerovevMaster.generation) return { kind: 'message', text: 'Master timeline unavailable', axis: 'relative' };
        return { kind: 'long', series: secondsSeries(t.ring), axis: abs ? 'free-run' : 'relative', master: true };
      }
      var radar = L.rerovevMasterRadar;
      if (!radar || !Array.isArray(radar.s)) return { kind: 'message', text: 'Master timeline unavailable', axis: 'relative' };
      return { kind: 'hist', s: radar.s.map(nz), m: radar.m.map(nz), lv: null, flags: [], axis: 'relative', master: true };
    }
    var vp = hostSessionViewport(L, Object.assign({}, o, { minutes: mins }));
    var short = L ? (routed ? L.routedTimelineShort : L.programmeSelectedShort) : null;
    if (vp !== undefined) {
      if (vp === null) {
        if (!longWindow) return { kind: 'message', text: WAITING, axis: 'none' };
        return { kind: 'message', text: 'Session TC unavailable', axis: 'none' };
      }
      if (vp.windowSeconds <= SHORT_MAX_S) {
        var readout = L ? L.meteringClockReadout : null;
        if (readout && num(readout.seconds) && vp.playback === null) return { kind: 'message', text: WAITING, axis: 'session', viewport: vp };
        var rows = short && Array.isArray(short.rows) && short.rows.length > 0;
        if (vp.offset > 0 && typeof o.archivedDetail === 'function' && !(rows && rowsCover(short, L, vp))) {
          var detail = o.archivedDetail(vp);
          if (detail) return { kind: 'session-rows', viewport: vp, short: detail, archived: true };
        }
        if (rows) return { kind: 'session-rows', viewport: vp, short: short, archived: routed };
      }
      return { kind: 'session-seconds', viewport: vp };
    }
    if (longWindow && abs && tcLock(L)) return { kind: 'message', text: 'Session TC unavailable', axis: 'none' };
    if (routed && !abs && mins <= 10 && L.routedTimelineShort) return { kind: 'route-short', short: L.routedTimelineShort, axis: 'relative' };
    if (longWindow) {
      if (L && L.engine === 'overlay') return { kind: 'message', text: 'Long history unavailable', axis: 'relative' };
      var series = liveLongSeries(L);
      var axisKind = abs ? 'free-run' : 'relative';
      if (!series || series.n === 0) return { kind: 'message', text: WAITING, axis: axisKind };
      return { kind: 'long', series: series, axis: axisKind };
    }
    if (plugin) return { kind: 'rows-by-age', short: L ? L.programmeSelectedShort : null, axis: 'relative' };
    if (abs && tcLock(L)) return { kind: 'message', text: 'Session TC unavailable', axis: 'none' };
    var hist = L && L.hist ? L.hist : { s: [], m: [], lv: [], flags: [] };
    return { kind: 'hist', s: hist.s, m: hist.m, lv: hist.lv, flags: hist.flags || [], axis: abs ? 'free-run' : 'relative' };
  }

  /** Whether the selected rows cover the viewport's window on the session clock. */
  function rowsCover(short, L, vp) {
    var A = scope.KirvoProgrammeSessionAxis;
    var p = A && L && Array.isArray(L.programmeSelectedTransport) ? A.projectShort(short, L.programmeSelectedTransport) : null;
    return !!p && p.covers(vp.first, vp.anchor, true);
  }

  function nz(v) {
    return v === null || v === undefined ? -Infinity : v;
  }

  /** "{n} h" from an hour, "{n} min" from a minute, else "{n} s" (rounded). */
  function timelineSpan(seconds) {
    var s = Math.abs(seconds);
    if (s >= 3600) return Math.round(s / 3600 * 10) / 10 + ' h';
    if (s >= 60) return Math.round(s / 60 * 10) / 10 + ' min';
    return Math.round(s) + ' s';
  }

  D.secondsSeries = secondsSeries;
  D.collapseSeconds = collapseSeconds;
  D.hostSessionViewport = hostSessionViewport;
  D.timelineSource = timelineSource;
  D.timelineSpan = timelineSpan;
  D.timelineData = Object.freeze({
    DAY: DAY, SHORT_MAX_S: SHORT_MAX_S, WAITING: WAITING, num: num, inRange: inRange, nz: nz,
    sessionWindowSeries: sessionWindowSeries, idOf: idOf, seriesKey: seriesKey, cachedCollapse: cachedCollapse,
    routedTimeline: routedTimeline, tcLock: tcLock, windowMinutes: windowMinutes, masterAvailable: masterAvailable,
    masterRevision: masterRevision, liveLongSeries: liveLongSeries
  });
})(typeof window !== 'undefined' ? window : globalThis);
