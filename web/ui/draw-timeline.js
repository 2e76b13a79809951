/*
 * KM.draw loudness timeline: short-term loudness as a filled curve with momentary loudness as a
 * thin line over time (`timeline`), its frame (`historyFrameLayout`), the full-history strip
 * (`timelineOverview`) and the zone colours (`timelineZoneSpec`, `timelineZoneColour`).
 *
 * The data and its placement come from ui/draw-timeline-data.js (`timelineSource`, the session
 * viewport and the collapsed columns): the page's 10 Hz record `hist`, the 1 Hz ring `long`, the
 * plug-in's selected 100 ms rows `programmeSelectedShort` (with `programmeSelectedTransport`) and
 * its 1 Hz history `programmeArchiveLong` (with `sessionAxis`), and the Zadudiv Master's series.
 * Short series are closed at every missing value and break, never bridged; long series are
 * painted one value per pixel column. Load order: ui/draw.js, ui/draw-helpers.js,
 * ui/draw-timeline-data.js; the programme modules (KirvoProgrammeHistory,
 * KirvoProgrammeSessionAxis, KirvoProgrammeTimecode) and KirvoPalette16 when loaded.
 */
(function kmDrawTimelineModule(scope) {
  'use strict';

  var KM = scope.KM;
  var D = KM && KM.draw;
  if (!D || typeof D.waiting !== 'function' || !D.timelineData) throw new Error('KM.draw timeline: ui/draw.js, ui/draw-helpers.js and ui/draw-timeline-data.js must load first');
  var X = D.timelineData;

  var MINUS = '\u2212';
  var DAY = X.DAY;
  var SHORT_MAX_S = X.SHORT_MAX_S;
  var WAITING = X.WAITING;
  var HIST_RATE = 10;
  var MIN_ENTRIES = 100;
  var NO_TC = 'TC \u2014';
  var NO_CLOCK = '--:--:--:--';
  var DEFAULT_FILL = 0.2;
  var DEFAULT_RED = 3;
  var BIG_MARKS = 1 | 4 | 16; // seek or loop, format change, capture restart
  var TOKENS = ['ink', 'muted', 'line', 'accent', 'pass', 'warn', 'fail'];
  var num = X.num;
  var inRange = X.inRange;
  var nz = X.nz;
  var secondsSeries = D.secondsSeries;
  var collapseSeconds = D.collapseSeconds;
  var hostSessionViewport = D.hostSessionViewport;
  var timelineSource = D.timelineSource;
  var timelineSpan = D.timelineSpan;
  var sessionWindowSeries = X.sessionWindowSeries;
  var idOf = X.idOf;
  var seriesKey = X.seriesKey;
  var cachedCollapse = X.cachedCollapse;
  var routedTimeline = X.routedTimeline;
  var tcLock = X.tcLock;
  var windowMinutes = X.windowMinutes;
  var masterAvailable = X.masterAvailable;
  var masterRevision = X.masterRevision;
  var liveLongSeries = X.liveLongSeries;

  // ---- zones ---------------------------------------------------------------------------------------

  function rgbOf(colour) {
    return KM.theme && typeof KM.theme.rgb === 'function' ? KM.theme.rgb(colour) : [0, 0, 0];
  }

  function paletteRgb(name, fallback) {
    var P = scope.KirvoPalette16;
    return rgbOf(P && P.has(name) ? P.colour(name) : fallback);
  }

  /**
   * The zone colours of the fill, or null for a plain fill. {bounds: [LUFS ascending], colours:
   * [[r, g, b] × bounds + 1], feather (LU)}. "off": around the target (work zone, red over); "on":
   * the five custom zones.
   */
  function timelineZoneSpec(L, T, options) {
    var o = options || {};
    var feather = inRange(o.zoneFeather, 0, 8) ? o.zoneFeather : 0;
    if (o.customColours === 'off') {
      var t = L && L.target && num(L.target.lufs) ? L.target.lufs : -23;
      var work = inRange(o.workZone, 0, 6) ? o.workZone : D.tolerance(L);
      var red = inRange(o.redOver, 0.5, 9) ? o.redOver : DEFAULT_RED;
      var low = T['meter-low'] || T.muted;
      return {
        bounds: [t - work, t + work, Math.max(t + work + 0.001, t + red)],
        colours: [rgbOf(low), rgbOf(T.pass), rgbOf(T.warn), rgbOf(T.fail)],
        feather: feather
      };
    }
    if (o.customColours === 'on') {
      var bounds = [];
      for (var k = 2; k <= 5; k++) bounds.push(num(o['zoneFrom' + k]) ? o['zoneFrom' + k] : -60 + 10 * k);
      bounds.sort(function (a, b) { return a - b; });
      var defaults = ['Blue', 'Green', 'Yellow', 'Orange', 'Red'];
      var colours = defaults.map(function (d, i) { return paletteRgb(o['zoneColour' + (i + 1)], scope.KirvoPalette16 ? scope.KirvoPalette16.colour(d) : T.ink); });
      return { bounds: bounds, colours: colours, feather: feather };
    }
    return null;
  }

  /** "rgb(r,g,b)" of a loudness: the colour of the first bound above it, blended near a bound. */
  function timelineZoneColour(spec, value) {
    var b = spec.bounds;
    var i = 0;
    while (i < b.length && !(value < b[i])) i++;
    var col = spec.colours[i];
    if (spec.feather > 0) {
      var near = -1;
      var best = Infinity;
      for (var k = 0; k < b.length; k++) {
        var d = Math.abs(value - b[k]);
        if (d < best) { best = d; near = k; }
      }
      if (near >= 0 && best <= spec.feather / 2) {
        var mix = D.clamp((value - b[near]) / spec.feather + 0.5, 0, 1);
        var lo = spec.colours[near];
        var hi = spec.colours[near + 1];
        col = [lo[0] + (hi[0] - lo[0]) * mix, lo[1] + (hi[1] - lo[1]) * mix, lo[2] + (hi[2] - lo[2]) * mix];
      }
    }
    return 'rgb(' + Math.round(col[0]) + ',' + Math.round(col[1]) + ',' + Math.round(col[2]) + ')';
  }

  // ---- frame ---------------------------------------------------------------------------------------

  function customRange(o) {
    return inRange(o.bottom, -90, -30) && inRange(o.top, -12, 6) && o.top > o.bottom;
  }

  /** Units of the labels: options.units "rel"/"abs" over the page's. */
  function unitsL(L, o) {
    if (o.units !== 'rel' && o.units !== 'abs') return L;
    return Object.assign({}, L, { view: Object.assign({}, L && L.view, { units: o.units }) });
  }

  /**
   * Pads and scale of a timeline in a W × H box: {x0, x1, y0, y1, w, h, lo, hi, minor, major,
   * target, custom, labels: [{v, text, required}], yOf(v), badge}.
   */
  function historyFrameLayout(W, H, L, options, context) {
    var o = options || {};
    var c = context && typeof context.measureText === 'function' ? context : null;
    var r = D.loudRange(L);
    var custom = customRange(o);
    var lo = custom ? o.bottom : r.lo;
    var hi = custom ? o.top : r.hi;
    var minor = custom ? 5 : r.minor;
    var major = custom ? 10 : r.major;
    var origin = custom ? 0 : r.target;
    var UL = unitsL(L, o);
    if (c) c.font = D.mono(10);
    var textH = D.textHeight(c, 10);
    var compact = o.compact === true;
    var badge = !compact && o.badge === true;
    var values = [];
    for (var v = Math.ceil((lo - origin) / major) * major + origin; v <= hi + 1e-9; v += major) values.push(v);
    var widest = 0;
    [lo, hi, r.target].concat(values).forEach(function (x) { widest = Math.max(widest, D.textWidth(c, D.loud(x, UL, 0))); });
    var left = compact ? 2 : Math.max(44, widest + 12);
    var right = compact ? 2 : 12;
    var top = compact ? 2 : badge ? Math.max(14, 11 + 6 + 4) : 12;
    var bottom = compact ? 2 : Math.max(22, textH + 10);
    var x0 = left;
    var x1 = Math.max(x0 + 1, W - right);
    var y0 = top;
    var y1 = Math.max(y0 + 1, H - bottom);
    var h = y1 - y0;
    var yOf = function (val) { return y1 - (D.clamp(val, lo, hi) - lo) / (hi - lo) * h; };
    // Labels: the target and the ends first, then majors (every k-th when crowded), 2 px apart.
    var labels = [];
    var placed = [];
    var tryPlace = function (val, required) {
      var y = yOf(val);
      if (!required && placed.some(function (p) { return Math.abs(p - y) < textH + 2; })) return;
      placed.push(y);
      labels.push({ v: val, text: D.loud(val, UL, 0), required: required, y: y });
    };
    if (r.target >= lo && r.target <= hi) tryPlace(r.target, true);
    tryPlace(lo, true);
    tryPlace(hi, true);
    var pxMajor = h * major / (hi - lo);
    var need = textH + 4;
    var every = pxMajor < need ? Math.max(2, Math.ceil(need / pxMajor)) : 1;
    values.forEach(function (val) {
      var k = Math.round((val - origin) / major);
      if (k % every !== 0) return;
      if (Math.abs(val - r.target) < 1e-9 || Math.abs(val - lo) < 1e-9 || Math.abs(val - hi) < 1e-9) return;
      tryPlace(val, false);
    });
    return {
      x0: x0, x1: x1, y0: y0, y1: y1, w: x1 - x0, h: h, lo: lo, hi: hi, minor: minor, major: major,
      target: r.target, custom: custom, labels: labels, every: every, textH: textH, badge: badge, compact: compact, yOf: yOf
    };
  }

  // ---- painting ------------------------------------------------------------------------------------

  function ok(T) {
    return D.tokensOk(T, TOKENS);
  }

  function fillOpacity(L, o) {
    var base = inRange(o.fillOpacity, 0, 1) ? o.fillOpacity : DEFAULT_FILL;
    var f = inRange(o.intensity, 0.5, 2) ? o.intensity / 1.25 : D.intensityFactor(L);
    return Math.min(1, base * f);
  }

  function intensity(L, o) {
    return inRange(o.intensity, 0.5, 2) ? o.intensity / 1.25 : D.intensityFactor(L);
  }

  function grid(c, lay, L, T, o) {
    c.strokeStyle = T.line;
    c.lineWidth = 1;
    var origin = lay.custom ? 0 : lay.target;
    var v0 = Math.ceil((lay.lo - origin) / lay.minor) * lay.minor + origin;
    for (var v = v0; v <= lay.hi + 1e-9; v += lay.minor) D.hline(c, lay.x0, lay.x1, lay.yOf(v));
    D.hline(c, lay.x0, lay.x1, lay.yOf(lay.lo));
    D.hline(c, lay.x0, lay.x1, lay.yOf(lay.hi));
    var work = inRange(o.workZone, 0, 6) ? o.workZone : D.tolerance(L);
    c.fillStyle = D.alpha(T.accent, Math.min(1, 0.12 * intensity(L, o)));
    var yTop = lay.yOf(lay.target + work);
    c.fillRect(lay.x0, yTop, lay.w, lay.yOf(lay.target - work) - yTop);
    c.strokeStyle = T.accent;
    D.hline(c, lay.x0, lay.x1, lay.yOf(lay.target));
    if (inRange(o.redOver, 0.5, 9)) {
      c.save();
      c.strokeStyle = T.fail;
      c.setLineDash([3, 5]);
      D.hline(c, lay.x0, lay.x1, lay.yOf(lay.target + o.redOver));
      c.restore();
    }
    if (lay.compact) return;
    c.font = D.mono(10);
    c.textAlign = 'right';
    c.textBaseline = 'middle';
    lay.labels.forEach(function (l) {
      c.fillStyle = Math.abs(l.v - lay.target) < 1e-9 ? T.ink : T.muted;
      c.fillText(l.text, lay.x0 - 8, l.y);
    });
  }

  /** Fills the area under the short-term points (closed at each break) plainly or by zone rows. */
  function fillArea(c, lay, pts, T, alpha, zones) {
    var path = function () {
      c.beginPath();
      var open = -1;
      var close = function (k) {
        c.lineTo(pts.x[k], lay.y1);
        c.lineTo(pts.x[open], lay.y1);
        c.closePath();
      };
      var last = -1;
      for (var k = 0; k < pts.n; k++) {
        var v = pts.s[k];
        var brk = !D.fin(v) || (pts.brk && pts.brk[k]);
        if (open >= 0 && brk) { close(last); open = -1; }
        if (!D.fin(v)) continue;
        if (open < 0) { open = k; c.moveTo(pts.x[k], lay.y1); }
        c.lineTo(pts.x[k], lay.yOf(v));
        last = k;
      }
      if (open >= 0) close(last);
    };
    c.save();
    c.globalAlpha = alpha;
    if (!zones) {
      path();
      c.fillStyle = T.ink;
      c.fill();
    } else {
      path();
      c.clip();
      var top = Math.floor(lay.y0);
      for (var y = top; y < lay.y1; y++) {
        var val = lay.lo + (lay.y1 - (y + 0.5)) / lay.h * (lay.hi - lay.lo);
        c.fillStyle = timelineZoneColour(zones, val);
        c.fillRect(lay.x0, y, lay.w, 1);
      }
    }
    c.restore();
  }

  function curve(c, pts, values, lay, colour, width, dash) {
    D.polyline(c, values, 0, pts.n, function (k) { return pts.x[k]; }, lay.yOf, colour, width, dash, pts.brk ? function (k) { return pts.brk[k] === 1; } : null);
  }

  function overlayCurves(c, pts, lay, o) {
    var P = scope.KirvoPalette16;
    var colour = function (name, dflt) { return P ? (P.has(name) ? P.colour(name) : P.colour(dflt)) : null; };
    if (o.tpCurve && pts.tp) curve(c, pts, pts.tp, lay, colour(o.tpColour, 'Red'), 1.25, []);
    if (o.rmsCurve && pts.rms) curve(c, pts, pts.rms, lay, colour(o.rmsColour, 'Cream'), 1.25, [3, 3]);
  }

  function integratedLine(c, lay, L, T) {
    var i = masterAvailable(L) ? L.rerovevMaster.i : typeof D.displayLoudness === 'function' ? D.displayLoudness(L).i : L && L.res ? L.res.i : null;
    if (!D.fin(i)) return;
    c.save();
    c.strokeStyle = D.verdict(L, T, i);
    c.lineWidth = 1.5;
    c.setLineDash([6, 4]);
    c.beginPath();
    c.moveTo(lay.x0, lay.yOf(i));
    c.lineTo(lay.x1, lay.yOf(i));
    c.stroke();
    c.restore();
  }

  /** Inside the plot's clip (2 px above and below): the area, momentary, short-term, curves, integrated. */
  function paintCurves(c, lay, L, T, o, pts, momentaryAlpha) {
    c.beginPath();
    c.rect(lay.x0, lay.y0 - 2, lay.w, lay.h + 4);
    c.clip();
    fillArea(c, lay, pts, T, fillOpacity(L, o), timelineZoneSpec(L, T, o));
    curve(c, pts, pts.m, lay, D.alpha(T.muted, momentaryAlpha), 1, []);
    curve(c, pts, pts.s, lay, T.ink, 1.75, []);
    overlayCurves(c, pts, lay, o);
    integratedLine(c, lay, L, T);
  }

  /** Paints a short series: {n, x, s, m, tp, rms, brk, overs}. */
  function paintShort(c, lay, L, T, o, pts) {
    c.save();
    paintCurves(c, lay, L, T, o, pts, 0.8);
    for (var k = pts.n - 1; k >= 0; k--) {
      if (!D.fin(pts.s[k])) continue;
      var x = pts.x[k];
      var y = lay.yOf(pts.s[k]);
      c.fillStyle = D.alpha(T.accent, 0.16);
      c.beginPath();
      c.arc(x, y, 7, 0, 2 * Math.PI);
      c.fill();
      c.fillStyle = T.accent;
      c.beginPath();
      c.arc(x, y, 2.5, 0, 2 * Math.PI);
      c.fill();
      break;
    }
    c.restore();
    if (pts.overs) {
      c.fillStyle = T.fail;
      pts.overs.forEach(function (x) { c.fillRect(x - 1, lay.y0, 2, 7); });
    }
  }

  /** Paints collapsed columns: area, momentary, gap ticks, curves and transport marks. */
  function paintColumns(c, lay, L, T, o, cols) {
    var pts = { n: cols.n, x: new Float64Array(cols.n), s: cols.s, m: cols.m, tp: cols.tp, rms: cols.rms, brk: null };
    for (var k = 0; k < cols.n; k++) pts.x[k] = lay.x0 + k + 0.5;
    c.save();
    paintCurves(c, lay, L, T, o, pts, 0.85);
    c.restore();
    for (var j = 0; j < cols.n; j++) {
      var x = lay.x0 + j;
      if (cols.gap[j]) {
        c.fillStyle = T.warn;
        c.fillRect(x, lay.y0, 1, 5);
      }
      var mk = cols.marks[j];
      if (mk) {
        var big = (mk & BIG_MARKS) !== 0;
        c.fillStyle = big ? T.warn : T.muted;
        c.fillRect(x, lay.y1 - (big ? 10 : 5), big ? 1.5 : 1, big ? 10 : 5);
      }
    }
  }

  function axisTexts(c, lay, T, left, mid, right) {
    if (lay.compact) return;
    c.font = D.mono(10);
    c.fillStyle = T.muted;
    c.textBaseline = 'top';
    var y = lay.y1 + 6;
    c.textAlign = 'left';
    if (left !== null) c.fillText(left, lay.x0, y);
    c.textAlign = 'center';
    if (mid !== null) c.fillText(mid, (lay.x0 + lay.x1) / 2, y);
    c.textAlign = 'right';
    if (right !== null) c.fillText(right, lay.x1, y);
  }

  function relativeAxis(c, lay, T, span, offset) {
    var off = offset > 0 ? offset : 0;
    axisTexts(c, lay, T, MINUS + timelineSpan(span + off), MINUS + timelineSpan(span / 2 + off), off > 0 ? MINUS + timelineSpan(off) : 'now');
  }

  function freeRunAxis(c, lay, T, L, span) {
    var TC = scope.KirvoProgrammeTimecode;
    var nowS = masterAvailable(L) && num(L.rerovevMaster.seconds) ? L.rerovevMaster.seconds : L && L.meteringClockReadout && num(L.meteringClockReadout.seconds) ? L.meteringClockReadout.seconds : null;
    var at = function (back) { return TC && nowS !== null ? TC.freeRun(Math.max(0, nowS - back)).text : NO_TC; };
    var narrow = lay.w < 420;
    axisTexts(c, lay, T, at(span), narrow ? null : at(span / 2), at(0));
  }

  function sessionAxisTexts(c, lay, T, L, vp) {
    var TC = scope.KirvoProgrammeTimecode;
    var text = function (second) {
      var e = vp.axis.at ? vp.axis.at(Math.floor(second)) : null;
      if (e && e.timecode && e.timecode.text) return e.timecode.text;
      return TC && vp.dawTime ? TC.formatDawSeconds(second) : NO_TC;
    };
    var live = vp.offset === 0 && L && L.meteringClockReadout && L.meteringClockReadout.text;
    axisTexts(c, lay, T, text(vp.first), text(vp.first + vp.windowSeconds / 2), live ? L.meteringClockReadout.text : text(vp.anchor));
  }

  function badgeText(L, src) {
    var r = L ? L.meteringClockReadout : null;
    if (routedTimeline(L) && !r) return 'REROVEV \u00b7 ' + (src.kind === 'long' || src.kind === 'session-seconds' ? 1 : HIST_RATE) + ' Hz';
    var mode = L && L.meteringClockMode === 'free-run' ? 'FREE' : r && r.dawTime ? 'DAW TIME' : 'TC LOCK';
    return mode + ' \u00b7 ' + (r && r.text ? r.text : NO_CLOCK);
  }

  function drawBadge(c, g, lay, T, text) {
    if (!lay.badge) return;
    c.font = D.mono(11);
    c.fillStyle = T.muted;
    c.textAlign = 'right';
    c.textBaseline = 'top';
    c.fillText(text, g.W - 12, 3);
  }

  // ---- sources to points -------------------------------------------------------------------------------

  function histPoints(src, lay, L, minutes) {
    var total = src.s.length;
    var win = D.clamp(total, MIN_ENTRIES, Math.max(MIN_ENTRIES, Math.round(minutes * 600)));
    var from = Math.max(0, total - win);
    var n = total - from;
    var pts = { n: n, x: new Float64Array(n), s: new Float64Array(n), m: new Float64Array(n), tp: null, rms: null, brk: null, overs: [] };
    var step = lay.w / Math.max(1, win - 1);
    var lv = src.lv;
    if (lv) { pts.tp = new Float64Array(n); pts.rms = new Float64Array(n); }
    for (var k = 0; k < n; k++) {
      var i = from + k;
      pts.x[k] = lay.x1 - (total - 1 - i) * step;
      pts.s[k] = nz(src.s[i]);
      pts.m[k] = nz(src.m[i]);
      if (lv && lv[i]) {
        var e = lv[i];
        var tpl = Math.max(e.tpL || 0, e.tpR || 0);
        pts.tp[k] = tpl > 0 ? 20 * Math.log10(tpl) : -Infinity;
        var rms = e.rmsAll > 0 ? e.rmsAll : Math.sqrt(((e.rmsL || 0) * (e.rmsL || 0) + (e.rmsR || 0) * (e.rmsR || 0)) / 2);
        pts.rms[k] = rms > 0 ? 20 * Math.log10(rms) : -Infinity;
      }
    }
    (src.flags || []).forEach(function (i) { if (i >= from && i < total) pts.overs.push(lay.x1 - (total - 1 - i) * step); });
    return { pts: pts, span: (win - 1) / HIST_RATE };
  }

  function rowsByAge(short, lay, minutes) {
    var H = scope.KirvoProgrammeHistory;
    var cap = Math.min(SHORT_MAX_S, Math.max(1, Math.round(minutes * 60)));
    var p = short && H && typeof H.projectShort === 'function' ? H.projectShort(short, cap) : null;
    if (!p || p.firstIndex >= p.n) return null;
    var span = 0;
    for (var i = p.firstIndex; i < p.n; i++) if (p.age[i] !== Infinity) span = Math.max(span, p.age[i] + 0.1);
    var win = span < cap ? Math.max(10, span) : cap;
    var n = p.n - p.firstIndex;
    var pts = { n: n, x: new Float64Array(n), s: new Float64Array(n), m: new Float64Array(n), tp: new Float64Array(n), rms: new Float64Array(n), brk: new Uint8Array(n), overs: null };
    for (var k = 0; k < n; k++) {
      var j = p.firstIndex + k;
      pts.x[k] = lay.x1 - p.age[j] / win * lay.w;
      pts.s[k] = p.s[j];
      pts.m[k] = p.m[j];
      pts.tp[k] = p.tp[j];
      pts.rms[k] = p.rms[j];
      pts.brk[k] = p.breakBefore[j];
    }
    return { pts: pts, span: win };
  }

  /** Selected rows on the session clock inside [anchor − w, anchor]; a panned dense window keeps each column's peak row. */
  function sessionRows(short, vp, lay, transport) {
    var A = scope.KirvoProgrammeSessionAxis;
    var p = A && short && Array.isArray(transport) ? A.projectShort(short, transport) : null;
    if (!p) return null;
    var rows = short.rows;
    var eps = 0.25 / (short.sampleRate > 0 ? short.sampleRate : 48000);
    var lo = vp.anchor - vp.windowSeconds - eps;
    var hi = vp.anchor + eps;
    var list = [];
    for (var i = 0; i < p.n; i++) {
      var sec = p.seconds[i];
      if (!p.owned[i] || !Number.isFinite(sec) || sec < lo || sec > hi) continue;
      list.push(i);
    }
    if (list.length === 0) return null;
    var xOf = function (sec) { return lay.x0 + (sec - (vp.anchor - vp.windowSeconds)) / vp.windowSeconds * lay.w; };
    var dense = vp.offset > 0 && list.length > Math.ceil(lay.w);
    var keep = [];
    if (dense) {
      var lastCol = null;
      list.forEach(function (i) {
        var col = Math.floor(xOf(p.seconds[i]) - lay.x0);
        var brk = p.sessionBreak[i] === 1;
        var prev = keep.length ? keep[keep.length - 1] : null;
        if (prev !== null && col === lastCol && !brk) {
          if (nz(rows[i].s) > nz(rows[prev].s)) keep[keep.length - 1] = i;
        } else keep.push(i);
        lastCol = col;
      });
    } else keep = list;
    var n = keep.length;
    var pts = { n: n, x: new Float64Array(n), s: new Float64Array(n), m: new Float64Array(n), tp: new Float64Array(n), rms: new Float64Array(n), brk: new Uint8Array(n), overs: null };
    keep.forEach(function (i, k) {
      var r = rows[i];
      pts.x[k] = xOf(p.seconds[i]);
      pts.s[k] = r.deleted ? -Infinity : nz(r.s);
      pts.m[k] = r.deleted ? -Infinity : nz(r.m);
      pts.tp[k] = r.deleted ? -Infinity : nz(r.tp);
      pts.rms[k] = r.deleted ? -Infinity : nz(r.rms);
      pts.brk[k] = p.sessionBreak[i] || (k > 0 && keep[k - 1] !== i - 1) ? 1 : 0;
    });
    return { pts: pts };
  }

  function sessionSeconds(vp, cols) {
    var x = sessionWindowSeries(vp.axis, vp.dawTime, vp.first, vp.windowSeconds, false);
    return collapseSeconds(x, vp.windowSeconds, cols, Math.floor(vp.first) - vp.first, true);
  }

  function playheadLine(c, lay, T, vp) {
    if (vp.playback === null || vp.playback < vp.first || vp.playback > vp.anchor) return;
    var x = Math.round(lay.x0 + (vp.playback - vp.first) / vp.windowSeconds * lay.w) + 0.5;
    c.strokeStyle = T.warn;
    c.lineWidth = 1;
    c.beginPath();
    c.moveTo(x, lay.y0);
    c.lineTo(x, lay.y1);
    c.stroke();
  }

  /**
   * The loudness timeline over `minutes` (1 or 10 on the classic card, up to 1440 on the Board).
   * @returns {{source: string, layout: object}|null}
   */
  function timeline(canvas, L, T, minutes, options) {
    if (!ok(T)) return null;
    var g = D.setup(canvas);
    if (!g) return null;
    var c = g.c;
    var o = options || {};
    var mins = windowMinutes(num(minutes) && minutes > 0 ? minutes : 1, o);
    var src = timelineSource(L, mins, o);
    var badge = o.compact !== true && (o.tcAxis !== undefined || routedTimeline(L) || masterAvailable(L) || src.kind.indexOf('session') === 0);
    var lay = historyFrameLayout(g.W, g.H, L, Object.assign({}, o, { badge: badge }), c);
    c.clearRect(0, 0, g.W, g.H);
    grid(c, lay, L, T, o);
    drawBadge(c, g, lay, T, badgeText(L, src));
    var cols = Math.max(1, Math.ceil(lay.w));
    var span = mins * 60;
    var offset = num(o.historyOffset) && o.historyOffset > 0 ? Math.round(o.historyOffset) : 0;
    if (src.kind === 'message') {
      D.waiting(c, g.W, g.H, T, src.text);
      if (src.axis === 'relative') relativeAxis(c, lay, T, span, 0);
      else if (src.axis === 'session' && src.viewport) sessionAxisTexts(c, lay, T, L, src.viewport);
      else axisTexts(c, lay, T, NO_TC, null, NO_TC);
    } else if (src.kind === 'hist') {
      var h = histPoints(src, lay, L, mins);
      if (h.pts.n === 0) D.waiting(c, g.W, g.H, T, WAITING);
      else paintShort(c, lay, L, T, o, h.pts);
      if (src.axis === 'free-run') freeRunAxis(c, lay, T, L, h.span);
      else relativeAxis(c, lay, T, h.span, 0);
    } else if (src.kind === 'rows-by-age' || src.kind === 'route-short') {
      var a = rowsByAge(src.short, lay, mins);
      if (!a) D.waiting(c, g.W, g.H, T, WAITING);
      else paintShort(c, lay, L, T, o, a.pts);
      relativeAxis(c, lay, T, a ? a.span : Math.max(10, Math.min(SHORT_MAX_S, span)), 0);
    } else if (src.kind === 'long') {
      var window = Math.max(1, Math.round(span));
      var n = src.series.n;
      var collapsed = cachedCollapse(canvas, 'main', [seriesKey(src.series), masterRevision(L), window, cols, offset].join('|'), function () {
        return collapseSeconds(src.series, window, cols, window - n + offset, false);
      });
      if (!collapsed.any && n === 0) D.waiting(c, g.W, g.H, T, WAITING);
      else paintColumns(c, lay, L, T, o, collapsed);
      if (src.axis === 'free-run') freeRunAxis(c, lay, T, L, window);
      else if (src.axis === 'none') axisTexts(c, lay, T, NO_TC, null, NO_TC);
      else relativeAxis(c, lay, T, window, offset);
    } else if (src.kind === 'session-seconds') {
      var vp0 = src.viewport;
      paintColumns(c, lay, L, T, o, cachedCollapse(canvas, 'main', ['session', idOf(vp0.axis), vp0.dawTime, vp0.first, vp0.windowSeconds, cols].join('|'), function () {
        return sessionSeconds(vp0, cols);
      }));
      playheadLine(c, lay, T, src.viewport);
      sessionAxisTexts(c, lay, T, L, src.viewport);
    } else if (src.kind === 'session-rows') {
      var transport = src.archived && src.short && src.short.transport ? src.short.transport : L ? L.programmeSelectedTransport : null;
      var r = src.short ? sessionRows(src.short, src.viewport, lay, transport) : null;
      if (!r) D.waiting(c, g.W, g.H, T, WAITING);
      else paintShort(c, lay, L, T, o, r.pts);
      playheadLine(c, lay, T, src.viewport);
      sessionAxisTexts(c, lay, T, L, src.viewport);
    }
    return { source: src.kind, layout: lay };
  }

  // ---- overview -----------------------------------------------------------------------------------

  /** "FULL HISTORY": the retained day as one maximum per pixel column with the selected window. */
  function timelineOverview(canvas, L, T, options) {
    if (!ok(T)) return null;
    var g = D.setup(canvas);
    if (!g) return null;
    var c = g.c;
    var o = options || {};
    c.clearRect(0, 0, g.W, g.H);
    c.font = D.mono(10);
    var capH = Math.max(10, D.textHeight(c, 10));
    c.fillStyle = T.muted;
    c.textAlign = 'left';
    c.textBaseline = 'top';
    c.fillText('FULL HISTORY', 44, 0);
    var x0 = 44;
    var x1 = Math.max(x0 + 1, g.W - 12);
    var y0 = capH + 3;
    var y1 = Math.max(y0 + 1, g.H - 8);
    var w = x1 - x0;
    var h = y1 - y0;
    var cols = Math.max(1, Math.ceil(w));
    var mins = windowMinutes(num(o.minutes) ? o.minutes : 10, o);
    var vp = hostSessionViewport(L, Object.assign({}, o, { minutes: mins }));
    var collapsed;
    var history;
    if (vp) {
      history = Math.max(1, vp.total);
      collapsed = cachedCollapse(canvas, 'overview', ['session', idOf(vp.axis), vp.dawTime, vp.start, history, cols].join('|'), function () {
        return collapseSeconds(sessionWindowSeries(vp.axis, vp.dawTime, vp.start, history, true), history, cols, 0, true);
      });
    } else {
      var t = masterAvailable(L) && L.rerovevMasterTimeline ? L.rerovevMasterTimeline.ring : null;
      var series = t ? secondsSeries(t) : liveLongSeries(L);
      var n = series ? Math.min(series.n, DAY) : 0;
      var skip = series ? series.n - n : 0;
      history = Math.max(1, n);
      collapsed = cachedCollapse(canvas, 'overview', [seriesKey(series), masterRevision(L), history, cols].join('|'), function () {
        return collapseSeconds(series, history, cols, -skip, false);
      });
    }
    c.fillStyle = D.alpha(T.ink, 0.38);
    for (var k = 0; k < cols; k++) {
      var v = collapsed.s[k];
      if (!D.fin(v)) continue;
      var bh = Math.max(1, D.clamp((v + 60) / 60, 0, 1) * h);
      c.fillRect(x0 + k, y1 - bh, 1, bh);
    }
    var win = vp ? vp.windowSeconds : Math.round(mins * 60);
    var bw = Math.max(2, Math.min(1, win / history) * w);
    var offset = num(o.historyOffset) && o.historyOffset > 0 ? o.historyOffset : 0;
    var bx = vp ? x0 + (vp.first - vp.start) / history * w : x1 - bw - offset / history * w;
    c.fillStyle = D.alpha(T.accent, 0.1);
    c.fillRect(bx, y0, bw, h);
    c.strokeStyle = T.accent;
    c.lineWidth = 1;
    c.strokeRect(Math.round(bx) + 0.5, y0 + 0.5, Math.max(1, Math.round(bw) - 1), h - 1);
    var fx = vp && vp.frontier >= vp.start && vp.frontier < vp.end ? x0 + (vp.frontier - vp.start + 1) / history * w : x1;
    c.strokeStyle = T.warn;
    c.beginPath();
    c.moveTo(Math.round(fx) - 0.5, y0);
    c.lineTo(Math.round(fx) - 0.5, y1);
    c.stroke();
    var transport = L ? (KM.audio && KM.audio.path === 'plugin' ? L.programmeTransport : L.rerovevTransport) : null;
    if (vp && vp.playback !== null && tcLock(L) && transport && transport.playing === true) {
      var e = vp.axis.at ? vp.axis.at(vp.playback) : null;
      if (e && (e.dawTime === true) === vp.dawTime && !e.gap && !e.held && !e.deleted) {
        var px = Math.round(x0 + (vp.playback - vp.start) / history * w) + 0.5;
        c.fillStyle = D.alpha(T.pass, 0.28);
        c.fillRect(px - 1.5, y0, 3, h);
        c.strokeStyle = T.pass;
        c.beginPath();
        c.moveTo(px, y0);
        c.lineTo(px, y1);
        c.stroke();
        c.fillStyle = T.pass;
        c.beginPath();
        c.moveTo(px - 3.5, y0);
        c.lineTo(px + 3.5, y0);
        c.lineTo(px, y0 + 5);
        c.closePath();
        c.fill();
      }
    }
    return { x0: x0, x1: x1, y0: y0, y1: y1, box: { x: bx, w: bw } };
  }

  D.timeline = timeline;
  D.historyFrameLayout = historyFrameLayout;
  D.timelineOverview = timelineOverview;
  D.timelineZoneSpec = timelineZoneSpec;
  D.timelineZoneColour = timelineZoneColour;
})(typeof window !== 'undefined' ? window : globalThis);
