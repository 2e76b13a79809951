/*
 * The Board's "loudnessClock" card: short-term or momentary loudness painted around a dial that
 * turns once per revolution (60, 300, 900 or 3600 s), newest at the sweep, with the momentary LED
 * arc around it. Radius maps the paint floor (centre) to target + headroom (rim).
 *
 * History spaces, first that applies: a Zadudiv copy's own 10 Hz and 1 Hz pages ("rerovev:"), the
 * page's Zadudiv Master ("master:"), the plug-in host clock (600 cells read through the engine,
 * one request at a time, 100 ms apart), else the page's local 10 Hz record and 1 Hz ring. A space
 * has a key; a new key, or a total going backwards, restarts the cuts. A cut (revolution or curve
 * changed, or "Clear clock history") hides everything drawn before it; the gear's Cancel restores
 * the draw state as it was, so a previewed switch does not cut for good.
 *
 * `KM.boardClock.layout(W, H, measure, range, options)` is the dial's geometry without a document;
 * `measure(text)` gives {width, ascent, descent} in the 11 px mono face, or null when text cannot
 * be measured. Load order: ui/board-timeline.js, then this script.
 */
(function kmBoardClockModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var Views = KM.boardViews;
  var TL = KM.boardTimeline;
  if (!Views || !TL) throw new Error('KM.boardClock: ui/board-views.js and ui/board-timeline.js must load first');

  var MINUS = '\u2212';
  var FONT_PX = 11;
  var SPOKES = ['now', MINUS + '1/6', MINUS + '2/6', MINUS + '3/6', MINUS + '4/6', MINUS + '5/6'];
  var RING_SAMPLES = ['-100', '-80', '-60', '-30', '0', '100', '+100'];
  var MIN_PX = 96;
  var FINE_RING_RADIUS = 387;
  var COMPACT_MIN_PX = 12;
  var BISECTIONS = 48;
  var HOST_CELLS = 600;
  var HOST_GAP_MS = 100;
  var LED_SWEEP = 300;
  var INVALID = 'Invalid Loudness Clock settings';
  var NEED_SPACE = 'Need more space';
  var NO_TYPE = 'Typography unavailable';
  var NO_INPUT = 'No input';
  var ROUTED_UNAVAILABLE = 'Zadudiv clock history unavailable';
  var HOST_UNAVAILABLE = 'Clock history unavailable';
  var MASTER_UNAVAILABLE = 'Master clock history unavailable';
  var PROVISIONAL_BODY = { id: 'loudness-clock-provisional', minW: 96, minH: 30, aspect: null, orientation: null };

  // ---- settings -----------------------------------------------------------------------------------

  var REVOLUTIONS = [[60, '1 min'], [300, '5 min'], [900, '15 min'], [3600, '1 hour']];
  var DEFAULTS = Object.freeze(Object.assign({
    source: 'follow', revolution: 60, curve: 's', target: -23, paintFloor: -60, ringLow: -45, ringHigh: -10, dialHeadroom: 6, workZone: 1, redOver: 3
  }, TL.ZONE_DEFAULTS));
  var CUSTOM_KEYS = ['target', 'workZone', 'redOver'].concat(TL.COLOUR_KEYS);

  function num(v) {
    return typeof v === 'number' && isFinite(v);
  }

  function within(v, lo, hi) {
    return num(v) && v >= lo && v <= hi;
  }

  function validClock(s) {
    return (s.source === 'follow' || s.source === 'custom') && REVOLUTIONS.some(function (r) { return r[0] === s.revolution; }) &&
      (s.curve === 's' || s.curve === 'm') && within(s.target, -36, -9) && within(s.paintFloor, -80, -30) &&
      within(s.ringLow, -60, -24) && within(s.ringHigh, -20, 0) && s.ringLow < s.ringHigh && within(s.dialHeadroom, 3, 12) &&
      within(s.workZone, 0, 6) && within(s.redOver, 0.5, 9) && TL.validColours(s);
  }

  function displaySettings(card) {
    var s = Object.assign({}, DEFAULTS, card && card.settings);
    return validClock(s) ? s : Object.assign({}, DEFAULTS);
  }

  function validateSettings(card, patch) {
    if (!validClock(Object.assign({}, DEFAULTS, card && card.settings, patch))) throw new RangeError(INVALID);
  }

  function board() {
    var b = KM.ws && KM.ws.board;
    return b && typeof b._model === 'function' ? b._model() : null;
  }

  function sharedPresentation() {
    var m = board();
    return Views.readSharedLoudness(m ? m.shared : null);
  }

  /** The first timeline card's colour settings (the defaults without one). */
  function timelineColours() {
    var m = board();
    var first = m ? m.list().filter(function (c) { return c.kind === 'timeline'; })[0] : null;
    var s = TL.displaySettings(first || null);
    var out = {};
    TL.COLOUR_KEYS.forEach(function (k) { out[k] = s[k]; });
    return out;
  }

  function liveTarget() {
    var L = KM.live;
    return L && L.target && within(L.target.lufs, -36, -9) ? Math.round(L.target.lufs) : -23;
  }

  /**
   * While following, a patch that switches to "custom" or touches the target, zones or colours
   * becomes "custom" seeded with the live target, the shared zones and the timeline's colours.
   */
  function normalizeSettings(card, patch) {
    var s = displaySettings(card);
    if (s.source !== 'follow' || !patch) return patch;
    var touches = patch.source === 'custom' || CUSTOM_KEYS.some(function (k) { return Object.prototype.hasOwnProperty.call(patch, k); });
    if (!touches) return patch;
    var shared = sharedPresentation();
    return Object.assign({ source: 'custom', target: liveTarget(), workZone: shared.workZone, redOver: shared.redOver }, timelineColours(), patch, { source: 'custom' });
  }

  var CONTROLS = [
    { key: 'source', label: 'Source', type: 'select', options: [['follow', 'Follow Timeline'], ['custom', 'Custom']] },
    { key: 'revolution', label: 'Revolution', type: 'select', valueType: 'number', options: REVOLUTIONS },
    { key: 'curve', label: 'Curve', type: 'select', options: [['s', 'Short-term'], ['m', 'Momentary']] },
    { key: 'target', label: 'Custom target \u00b7 LUFS', type: 'range', min: -36, max: -9, step: 1 },
    { key: 'paintFloor', label: 'Paint floor \u00b7 LUFS', type: 'range', min: -80, max: -30, step: 1 },
    { key: 'ringLow', label: 'Ring low \u00b7 LUFS', type: 'range', min: -60, max: -24, step: 1 },
    { key: 'ringHigh', label: 'Ring high \u00b7 LUFS', type: 'range', min: -20, max: 0, step: 1 },
    { key: 'dialHeadroom', label: 'Dial headroom \u00b7 LU', type: 'range', min: 3, max: 12, step: 1 },
    { key: 'workZone', label: 'Custom work zone \u00b7 \u00b1LU', type: 'range', min: 0, max: 6, step: 0.1 },
    { key: 'redOver', label: 'Custom red over \u00b7 LU', type: 'range', min: 0.5, max: 9, step: 0.1 }
  ].concat(TL.colourControls()).map(Object.freeze);

  // ---- layout -------------------------------------------------------------------------------------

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

  // ---- history spaces --------------------------------------------------------------------------------

  /** Values of a room ring by index (gaps as no value). */
  function ringSeries(ring, key, step, total) {
    return {
      step: step, total: total,
      first: Math.max(ring.first, ring.end - ring.capacity),
      value: function (i) {
        if (i < this.first || i >= ring.end) return NaN;
        var at = i % ring.capacity;
        return ring.gap[at] === 1 ? NaN : ring[key][at];
      }
    };
  }

  /** Values of an array holding the newest entries of `total`. */
  function arraySeries(values, total, step) {
    var n = values ? values.length : 0;
    var first = total - n;
    return {
      step: step, total: total, first: first,
      value: function (i) {
        var v = i >= first && i < total ? values[i - first] : null;
        return num(v) ? v : NaN;
      }
    };
  }

  /** Values of the page's 1 Hz ring ({n, cap, head}): index j of n pushed. */
  function longSeries(long, key) {
    var n = long && Number.isSafeInteger(long.n) ? long.n : 0;
    var cap = long && long.cap > 0 ? long.cap : 0;
    var held = Math.min(n, cap);
    return {
      step: 1, total: n, first: n - held,
      value: function (j) {
        if (!cap || j < n - held || j >= n) return NaN;
        var at = (((long.head - (n - j)) % cap) + cap) % cap;
        var v = long[key] ? long[key][at] : NaN;
        return num(v) ? v : NaN;
      }
    };
  }

  function radarRows(page, curve) {
    var rows = page.rows || [];
    var values = rows.map(function (w) { return curve === 'm' ? w[1] : w[2]; });
    return arraySeries(values, page.total, 0);
  }

  function pageCounts(page, record, uid) {
    if (!page || !TL.pageOfReading(page.session !== undefined ? page : { session: record.sessionSerial }, record, uid)) return false;
    return page.ring ? page.ready === true : true;
  }

  /** The routed space of a copy: its reading and the two pages (opened once the reading exists). */
  function routedSpace(own, uid, settings) {
    var a = KM.audio;
    var record = TL.routedRecord(own, uid);
    var master = TL.isMasterUid(uid);
    var open10 = function () { return master ? a.openRerovevTimeline(uid, 10) : a.openRerovevRadar(uid, 10); };
    var open1 = function () { return master ? a.openRerovevTimeline(uid, 1) : a.openRerovevRadar(uid, 1); };
    var p10 = TL.holdLease(own, 'clock10', uid, !!record, open10);
    var p1 = TL.holdLease(own, 'clock1', uid, !!record, open1);
    var reading = TL.routedReading(record);
    if (!reading) return { reading: null, message: ROUTED_UNAVAILABLE };
    var ten = p10 ? p10.latest : null;
    var one = p1 ? p1.latest : null;
    if (ten && (!pageCounts(ten, record, uid) || (ten.ring && ten.generation !== record.generation))) ten = null;
    if (one && !pageCounts(one, record, uid)) one = null;
    var key = 'rerovev:' + uid + '|' + record.sessionSerial + '|' + record.resetAuthorityEpoch;
    var s = settings.curve === 'm' ? 'mMax' : 'sMax';
    function series(page, step) {
      if (!page) return null;
      if (page.ring) return ringSeries(page.ring, s, step, page.ring.end);
      var r = radarRows(page, settings.curve);
      r.step = step;
      return r;
    }
    return {
      reading: reading, key: key, routed: true, momentary: reading.res.m,
      ten: series(ten, 10), one: series(one, 1),
      choose: function (rev) { return rev === 60 ? this.ten : this.one; }
    };
  }

  function masterSpace(L, settings) {
    var m = L.rerovevMaster;
    var key = 'master:' + m.sessionSerial + '|' + m.resetAuthorityEpoch;
    var radar = L.rerovevMasterRadar;
    var t = L.rerovevMasterTimeline;
    var ten = radar && Array.isArray(radar.s) && num(radar.total) ? arraySeries(settings.curve === 'm' ? radar.m : radar.s, radar.total, 10) : null;
    var one = t && t.ready !== false && t.ring && t.sessionSerial === m.sessionSerial ? ringSeries(t.ring, settings.curve === 'm' ? 'mMax' : 'sMax', 1, t.ring.end) : null;
    return {
      reading: L, key: key, master: true, momentary: m.m !== undefined ? m.m : L.res && L.res.m,
      ten: ten, one: one,
      choose: function (rev) { return rev === 60 ? this.ten : this.one; }
    };
  }

  function localSpace(L, settings) {
    var hist = L.hist || null;
    var total = hist && num(hist.total) ? hist.total : hist && hist.s ? hist.s.length : 0;
    var ten = hist ? arraySeries(settings.curve === 'm' ? hist.m : hist.s, total, 10) : null;
    var one = L.long ? longSeries(L.long, settings.curve === 'm' ? 'mMax' : 'sMax') : null;
    var archive = !!L.programmeArchive;
    var host = KM.audio && KM.audio.path === 'plugin';
    var archiveKey = L.programmeArchive ? L.programmeArchive.sourceId + '|' + L.programmeArchive.archiveEpoch : '';
    var src = L.source || {};
    return {
      reading: L, key: 'local:' + (src.kind || '') + '|' + (src.name || '') + '|' + archiveKey, local: true,
      momentary: L.res ? L.res.m : NaN, ten: ten, one: one,
      choose: function (rev) {
        var held = ten ? Math.min(ten.total - ten.first, ten.total) : 0;
        var useOne = rev > 300 || (!host && archive && held < rev * 10);
        return useOne ? this.one : this.ten;
      }
    };
  }

  // ---- the host clock reader ---------------------------------------------------------------------------

  function hostContext() {
    var a = KM.audio;
    if (!a || typeof a.hostClockContext !== 'function') return null;
    var pick = [['hostArchivedClockContext', 'readHostArchivedClock'], ['hostSelectedClockContext', 'readHostSelectedClock'], ['hostClockContext', 'readHostClock']];
    for (var i = 0; i < pick.length; i++) {
      var ctx = typeof a[pick[i][0]] === 'function' ? a[pick[i][0]]() : null;
      if (ctx) return { ctx: ctx, read: a[pick[i][1]] };
    }
    return null;
  }

  function nowMs() {
    return scope.performance && typeof scope.performance.now === 'function' ? scope.performance.now() : Date.now();
  }

  /** Asks for the host clock when allowed (one request at a time, 100 ms apart); the reply lands in own.host. */
  function pollHost(own, found, settings) {
    var h = own.host || (own.host = { busy: false, at: -Infinity, view: null, epoch: '0', cut: null, pendingCut: false });
    var ctx = found.ctx;
    var wanted = ctx.key + '|' + settings.revolution + '|' + settings.curve;
    if (h.wanted !== wanted) {
      h.wanted = wanted;
      if (ctx.kind !== 'archived') h.view = h.view && h.view.wanted === wanted ? h.view : null;
    }
    if (h.busy || !ctx.ready || nowMs() - h.at < HOST_GAP_MS) return;
    if (ctx.kind === 'archived' && h.view && h.view.wanted === wanted) return;
    h.busy = true;
    h.at = nowMs();
    var request = { clockEpoch: h.epoch, afterCounter: h.cut !== null && !h.pendingCut ? h.cut : '0', revolution: settings.revolution, curve: settings.curve };
    Promise.resolve(found.read(ctx, request)).then(function (reply) {
      h.busy = false;
      if (!reply) {
        h.at = -Infinity; // no reply: ask again at once
        return;
      }
      if (h.wanted !== wanted) return;
      if (h.pendingCut) {
        var counter = reply.scope === 'transport-candidates' ? reply.displayCounter : reply.sourceDisplayCounter;
        if (counter !== undefined) {
          h.cut = String(counter);
          h.pendingCut = false;
          h.at = -Infinity;
          return;
        }
      }
      h.view = { wanted: wanted, reply: reply, arrived: nowMs() };
    }, function (err) {
      h.busy = false;
      var code = err && err.code;
      if (code === 'busy' || code === 'allocation-failed') return;
      if (code === 'stale-clock-cut' || code === 'future-cut') {
        h.cut = null;
        h.pendingCut = false;
        return;
      }
      if (code === 'stale-clock-epoch' && err.clockEpoch !== undefined) {
        h.epoch = String(err.clockEpoch);
        h.cut = null;
        h.pendingCut = false;
        return;
      }
      h.view = null;
    });
  }

  /** The dial cells of a host clock reply: [{phase (0..1), value, age (s)}], the sweep phase. */
  function hostCells(reply, revolution, sinceMs) {
    var total = Number(reply.total);
    var group = reply.group > 0 ? reply.group : 1;
    var count = Math.ceil(total / group);
    var first = Math.max(0, count - HOST_CELLS);
    var out = [];
    for (var k = 0; k < count - first; k++) {
      var cell = reply.cells[(first + k) % HOST_CELLS];
      var ok = cell && cell.expected > 0 && cell.observed + cell.interpolated === cell.expected && num(cell.value);
      out.push({ phase: ((first + k) % HOST_CELLS) / HOST_CELLS, value: ok ? cell.value : NaN, age: (total - (first + k + 1) * group) / 10 });
    }
    var sweep = (reply.writeIndex + Math.min(1, ((reply.partial || 0) + Math.min(1, sinceMs / 100)) / group)) / HOST_CELLS;
    return { cells: out, sweep: sweep % 1 };
  }

  // ---- cuts ------------------------------------------------------------------------------------------------

  function totalOf(series) {
    return series ? series.total : null;
  }

  /** Restarts the cuts on a new key or a total gone back; takes a pending cut once totals are known. */
  function updateCuts(own, space) {
    var c = own.cuts || (own.cuts = { key: null, ten: 0, one: 0, pending: false, last10: null, last1: null });
    var t10 = totalOf(space.ten);
    var t1 = totalOf(space.one);
    if (c.key !== space.key || (t10 !== null && c.last10 !== null && t10 < c.last10) || (t1 !== null && c.last1 !== null && t1 < c.last1)) {
      var pending = c.key === space.key && c.pending;
      own.cuts = c = { key: space.key, ten: 0, one: 0, pending: pending, last10: null, last1: null };
    }
    if (c.pending && (t10 !== null || t1 !== null)) {
      c.ten = t10 !== null ? t10 : c.ten;
      c.one = t1 !== null ? t1 : c.one;
      c.pending = false;
    }
    c.last10 = t10;
    c.last1 = t1;
    return c;
  }

  /** A new clock: everything before now is hidden. */
  function cut(own) {
    own.cuts = own.cuts || { key: null, ten: 0, one: 0, pending: false, last10: null, last1: null };
    own.cuts.pending = true;
    if (own.host) {
      own.host.pendingCut = true;
      own.host.at = -Infinity;
    }
  }

  // ---- drawing ---------------------------------------------------------------------------------------------

  function themeOf() {
    var T = KM.theme && KM.theme.T;
    return T && typeof T.ink === 'string' && typeof T.muted === 'string' && typeof T.line === 'string' && typeof T.accent === 'string' ? T : null;
  }

  function rOf(v, lay, range) {
    var top = range.target + range.headroom;
    return lay.R * (Math.min(top, Math.max(range.floor, v)) - range.floor) / Math.max(1e-9, top - range.floor);
  }

  function angleOf(phase) {
    return -Math.PI / 2 + phase * 2 * Math.PI;
  }

  /** The colour of a loudness: its zone, else fail / warn / pass / ink around the target. */
  function colourOf(v, p) {
    if (p.zones) return KM.draw.timelineZoneColour(p.zones, v);
    var T = p.T;
    if (v > p.t + p.redOver) return T.fail;
    if (v > p.t + p.workZone) return T.warn;
    if (v >= p.t - p.workZone) return T.pass;
    return T.ink;
  }

  function paintRings(c, lay, range, p) {
    var T = p.T;
    var top = range.target + range.headroom;
    var labels = [];
    for (var v = top; v > range.floor + 1e-9; v -= lay.ringStep) {
      var r = rOf(v, lay, range);
      c.globalAlpha = 1;
      c.strokeStyle = T.line;
      c.lineWidth = 1;
      c.setLineDash([]);
      c.beginPath();
      c.arc(lay.cx, lay.cy, r, 0, 2 * Math.PI);
      c.stroke();
      var d = Math.round((v - p.t) * 1000) / 1000;
      if (lay.status === 'ok' && d % 6 === 0 && Math.abs(v - p.t) > 1e-9) labels.push({ v: v, y: lay.cy - r + 8, target: false });
    }
    var rt = rOf(p.t, lay, range);
    c.globalAlpha = p.alpha;
    c.strokeStyle = T.accent;
    c.lineWidth = 1.5;
    c.setLineDash([4, 4]);
    c.beginPath();
    c.arc(lay.cx, lay.cy, rt, 0, 2 * Math.PI);
    c.stroke();
    c.setLineDash([]);
    if (lay.status !== 'ok') return;
    c.globalAlpha = 1;
    c.strokeStyle = T.accent;
    c.lineWidth = 1;
    c.beginPath();
    c.moveTo(lay.cx, lay.cy - rt - 3);
    c.lineTo(lay.cx, lay.cy - rt + 3);
    c.stroke();
    labels.push({ v: p.t, y: lay.cy - rt + 8, target: true });
    c.font = KM.draw.mono(FONT_PX);
    c.textAlign = 'left';
    c.textBaseline = 'middle';
    labels.forEach(function (l) {
      var x = lay.cx + 5;
      if (l.target && labels.some(function (o) { return !o.target && Math.abs(o.y - l.y) < lay.gap; })) {
        c.strokeStyle = T.muted;
        c.beginPath();
        c.moveTo(x, l.y);
        c.lineTo(x + lay.labelW + 5, l.y);
        c.stroke();
        x += lay.labelW + 5;
      }
      var value = p.units === 'rel' ? Math.round(l.v - p.t) : Math.round(l.v);
      c.fillStyle = l.target ? T.ink : T.muted;
      c.fillText((value < 0 ? MINUS : p.units === 'rel' && value > 0 ? '+' : '') + Math.abs(value), x, l.y);
    });
  }

  function paintSpokes(c, lay, T) {
    c.globalAlpha = 1;
    c.strokeStyle = T.line;
    c.lineWidth = 1;
    for (var k = 0; k < 6; k++) {
      var a = angleOf(k / 6);
      c.beginPath();
      c.moveTo(lay.cx + Math.cos(a) * 0.6 * lay.R, lay.cy + Math.sin(a) * 0.6 * lay.R);
      c.lineTo(lay.cx + Math.cos(a) * lay.R, lay.cy + Math.sin(a) * lay.R);
      c.stroke();
    }
    c.font = KM.draw.mono(FONT_PX);
    c.fillStyle = T.faint || T.muted;
    c.textAlign = 'center';
    c.textBaseline = 'middle';
    lay.spokes.forEach(function (b) { c.fillText(b.text, lay.cx + b.x, lay.cy + b.y); });
  }

  // Segment alpha in 1/32 steps: one path per colour and step keeps a 3,600-value dial to a few strokes.
  var ALPHA_STEPS = 32;

  function bucketOf(buckets, colour, alpha) {
    var step = Math.round(alpha * ALPHA_STEPS);
    var key = colour + '|' + step;
    var b = buckets.get(key);
    if (!b) buckets.set(key, b = { colour: colour, alpha: step / ALPHA_STEPS, lines: [], arcs: [] });
    return b;
  }

  /** One stroke per bucket: its lines (x0, y0, x1, y1 …) and arcs about the centre (r, a0, a1 …). */
  function strokeBuckets(c, lay, buckets, width) {
    c.lineWidth = width;
    c.setLineDash([]);
    buckets.forEach(function (b) {
      c.globalAlpha = b.alpha;
      c.strokeStyle = b.colour;
      c.beginPath();
      var l = b.lines;
      for (var i = 0; i < l.length; i += 4) {
        c.moveTo(l[i], l[i + 1]);
        c.lineTo(l[i + 2], l[i + 3]);
      }
      var a = b.arcs;
      for (var j = 0; j < a.length; j += 3) {
        c.moveTo(lay.cx + Math.cos(a[j + 1]) * a[j], lay.cy + Math.sin(a[j + 1]) * a[j]);
        c.arc(lay.cx, lay.cy, a[j], a[j + 1], a[j + 2]);
      }
      c.stroke();
    });
  }

  function freshAlpha(p, fresh) {
    return p.alpha * (0.3 + 0.7 * Math.min(1, Math.max(0, fresh)));
  }

  /** Segments between consecutive finite points; answers the newest drawn phase or null. */
  function paintPoints(c, lay, range, p, points) {
    var newest = null;
    var buckets = new Map();
    for (var k = 0; k < points.length; k++) {
      var q = points[k];
      if (!num(q.value)) continue;
      newest = q.phase;
      var prev = k > 0 ? points[k - 1] : null;
      if (!prev || !num(prev.value) || q.brk) continue;
      var r0 = rOf(prev.value, lay, range);
      var r1 = rOf(q.value, lay, range);
      var a0 = angleOf(prev.phase);
      var a1 = angleOf(q.phase);
      bucketOf(buckets, colourOf(q.value, p), freshAlpha(p, q.fresh)).lines.push(
        lay.cx + Math.cos(a0) * r0, lay.cy + Math.sin(a0) * r0, lay.cx + Math.cos(a1) * r1, lay.cy + Math.sin(a1) * r1);
    }
    strokeBuckets(c, lay, buckets, 2);
    return newest;
  }

  /** Host cells are arcs of 1/600 turn at their radius. */
  function paintCells(c, lay, range, p, cells, revolution) {
    var buckets = new Map();
    cells.forEach(function (q) {
      if (!num(q.value)) return;
      var r = rOf(q.value, lay, range);
      bucketOf(buckets, colourOf(q.value, p), freshAlpha(p, 1 - q.age / revolution)).arcs.push(r, angleOf(q.phase), angleOf(q.phase + 1 / HOST_CELLS));
    });
    strokeBuckets(c, lay, buckets, 2);
  }

  function paintLed(c, lay, p, settings, momentary) {
    var start = Math.PI / 2;
    var sweep = LED_SWEEP * Math.PI / 180;
    c.globalAlpha = 1;
    c.lineWidth = 3;
    c.strokeStyle = p.T.line;
    c.beginPath();
    c.arc(lay.cx, lay.cy, Math.max(0.5, lay.R - 1), start, start + sweep);
    c.stroke();
    if (!num(momentary)) return;
    var f = Math.min(1, Math.max(0, (momentary - settings.ringLow) / (settings.ringHigh - settings.ringLow)));
    if (f <= 0) return;
    c.globalAlpha = p.alpha;
    c.strokeStyle = p.zones ? KM.draw.timelineZoneColour(p.zones, momentary) : momentary > p.t + p.redOver ? p.T.fail : momentary > p.t + p.workZone ? p.T.warn : p.T.accent;
    c.beginPath();
    c.arc(lay.cx, lay.cy, Math.max(0.5, lay.R - 1), start, start + sweep * f);
    c.stroke();
  }

  function paintSweep(c, lay, T, phase) {
    if (phase === null) return;
    var a = angleOf(phase);
    c.globalAlpha = 0.35;
    c.strokeStyle = T.ink;
    c.lineWidth = 1;
    c.beginPath();
    c.moveTo(lay.cx, lay.cy);
    c.lineTo(lay.cx + Math.cos(a) * lay.R, lay.cy + Math.sin(a) * lay.R);
    c.stroke();
  }

  /** The points of a series on the dial: the last revolution × step values after the cut. */
  function seriesPoints(series, revolution, cutAt) {
    var n = revolution * series.step;
    var end = series.total;
    var from = Math.max(cutAt || 0, end - n, series.first);
    var out = [];
    for (var i = from; i < end; i++) {
      out.push({ phase: (((i % n) + n) % n) / n, value: series.value(i), fresh: 1 - (end - 1 - i) / n });
    }
    return out;
  }

  function clockSpace(card, own, settings) {
    var uid = TL.routedUid(card);
    if (uid) return routedSpace(own, uid, settings);
    TL.releaseAll(own);
    if (card.sourceId !== 'own') return { reading: null, message: ROUTED_UNAVAILABLE };
    var L = TL.ownReading();
    if (!L) return { reading: null, message: NO_INPUT };
    if (L.rerovevMaster && L.rerovevMaster.available === true) return masterSpace(L, settings);
    var host = hostContext();
    if (host) return { reading: L, key: 'host:' + host.ctx.measurementKey, hostClock: host, momentary: L.res ? L.res.m : NaN };
    return localSpace(L, settings);
  }

  function presentation(card, settings, L) {
    var shared = sharedPresentation();
    var custom = settings.source === 'custom';
    var t = custom ? settings.target : L && L.target && num(L.target.lufs) ? L.target.lufs : null;
    var colours = custom ? settings : timelineColours();
    var factor = Math.min(2, Math.max(0.5, shared.loudnessIntensity)) / 1.25;
    return {
      t: t, units: shared.loudnessUnits, alpha: Math.min(1, Math.max(0, 0.8 * factor)),
      workZone: custom ? settings.workZone : shared.workZone, redOver: custom ? settings.redOver : shared.redOver, colours: colours
    };
  }

  /** Draws the clock; answers {status, points} for tests, or null. */
  function draw(canvas, card, drawState, options) {
    var own = drawState || {};
    var compactPreview = !!(options && options.compact);
    if (!card || card.enabled === false) {
      TL.releaseAll(own);
      Views.paintWaiting(canvas, NO_INPUT);
      return null;
    }
    var settings = displaySettings(card);
    var T = themeOf();
    var D = KM.draw;
    var g = T && D ? D.setup(canvas) : null;
    if (!g) return null;
    var space = clockSpace(card, own, settings);
    var p = presentation(card, settings, space.reading);
    if (!space.reading || p.t === null) {
      Views.paintWaiting(canvas, space.message || NO_INPUT);
      return { status: 'waiting' };
    }
    // A new revolution or curve starts a new clock.
    if (own.lastRevolution !== undefined && (own.lastRevolution !== settings.revolution || own.lastCurve !== settings.curve)) cut(own);
    own.lastRevolution = settings.revolution;
    own.lastCurve = settings.curve;
    var range = { target: p.t, headroom: settings.dialHeadroom, floor: settings.paintFloor };
    var lay = layout(g.W, g.H, measurer(g.c), range, { revolution: settings.revolution, overlay: card.overlayClock === true });
    var c = g.c;
    c.globalAlpha = 1;
    c.clearRect(0, 0, g.W, g.H);
    if (!compactPreview) noteSummary(own, card, settings, space, p);
    if (lay.status === 'small' || lay.status === 'type') {
      Views.paintWaiting(canvas, lay.status === 'type' ? NO_TYPE : NEED_SPACE);
      return { status: lay.status, layout: lay };
    }
    p.T = T;
    p.zones = D.timelineZoneSpec ? D.timelineZoneSpec({ target: { lufs: p.t } }, T, Object.assign({ workZone: p.workZone, redOver: p.redOver }, p.colours)) : null;
    var points = null;
    var newest = null;
    var momentary = space.momentary;
    if (space.hostClock) {
      pollHost(own, space.hostClock, settings);
      var view = own.host && own.host.view;
      if (!view) {
        Views.paintWaiting(canvas, HOST_UNAVAILABLE);
        return { status: 'waiting' };
      }
      var hc = hostCells(view.reply, settings.revolution, nowMs() - view.arrived);
      paintRings(c, lay, range, p);
      if (lay.status === 'ok') paintSpokes(c, lay, T);
      paintCells(c, lay, range, p, hc.cells, settings.revolution);
      newest = hc.sweep;
      points = hc.cells;
    } else {
      var cuts = updateCuts(own, space);
      var series = space.choose(settings.revolution);
      if (!series) {
        Views.paintWaiting(canvas, space.routed ? ROUTED_UNAVAILABLE : space.master ? MASTER_UNAVAILABLE : NO_INPUT);
        return { status: 'waiting' };
      }
      points = seriesPoints(series, settings.revolution, cuts.pending ? series.total : series.step === 10 ? cuts.ten : cuts.one);
      paintRings(c, lay, range, p);
      if (lay.status === 'ok') paintSpokes(c, lay, T);
      newest = paintPoints(c, lay, range, p, points);
    }
    paintLed(c, lay, p, settings, momentary);
    paintSweep(c, lay, T, newest);
    if (lay.status === 'ok') {
      c.globalAlpha = 1;
      c.font = D.mono(FONT_PX);
      c.fillStyle = T.muted;
      c.textAlign = 'center';
      c.textBaseline = 'alphabetic';
      c.fillText(lay.caption, g.W / 2, lay.captionY);
    }
    c.globalAlpha = 1;
    return { status: lay.status, layout: lay, points: points, key: space.key };
  }

  // ---- minimum size --------------------------------------------------------------------------------------

  function fontFace() {
    var D = KM.draw;
    return D ? D.mono(FONT_PX) : '';
  }

  function summaryOf(card, settings, spaceKey, p) {
    var D = KM.draw;
    return {
      settings: [settings.source, settings.revolution, settings.curve].join('|'), units: p.units, face: fontFace(),
      epoch: D ? D.typographyEpoch : 0, key: spaceKey, source: card.sourceId, target: p.t, floor: settings.paintFloor, headroom: settings.dialHeadroom
    };
  }

  function noteSummary(own, card, settings, space, p) {
    var s = summaryOf(card, settings, space.key, p);
    var before = own.summary;
    own.summary = s;
    if (!before || JSON.stringify(before) !== JSON.stringify(s)) {
      var b = KM.ws && KM.ws.board;
      if (b && typeof b.schedulePresentationRelayout === 'function') b.schedulePresentationRelayout();
    }
  }

  function provisional(reason) {
    return {
      status: 'provisional', missing: [reason], baseMinPx: { w: MIN_PX, h: MIN_PX }, body: [Object.assign({}, PROVISIONAL_BODY)],
      metadata: { status: 'provisional', missing: [reason], revision: 'loudness-clock|' + reason }
    };
  }

  /** The clock's minimum: provisional until a normal draw's summary matches the card, else the 2048 px layout's. */
  function minimumMetadata(card, context) {
    if (!card || card.enabled === false) return provisional('disabled');
    var own = context && context.cardState ? context.cardState : {};
    var s = own.summary;
    if (!s) return provisional('normal-render-summary');
    var settings = displaySettings(card);
    var shared = sharedPresentation();
    var D = KM.draw;
    if (s.epoch !== (D ? D.typographyEpoch : 0) || s.face !== fontFace() || s.units !== shared.loudnessUnits || s.source !== card.sourceId) return provisional('stale-font-settings-or-source');
    if (s.settings !== [settings.source, settings.revolution, settings.curve].join('|')) return provisional('stale-settings');
    if (s.floor !== settings.paintFloor || s.headroom !== settings.dialHeadroom || (settings.source === 'custom' && s.target !== settings.target)) return provisional('stale-reference-or-range');
    var c = context && context.c;
    if (!c || typeof c.measureText !== 'function') return provisional('font-metrics');
    var lay = layout(2048, 2048, measurer(c), { target: s.target, headroom: s.headroom, floor: s.floor }, { revolution: settings.revolution });
    if (lay.status !== 'ok') return provisional('font-metrics');
    return {
      status: 'known', missing: [], baseMinPx: { w: Math.max(MIN_PX, lay.minW + 2), h: Math.max(MIN_PX, lay.minH + 66) },
      body: [{ id: 'loudness-clock-presentation', minW: lay.minW, minH: lay.minH, aspect: null, orientation: null }],
      metadata: { status: 'known', missing: [], revision: ['loudness-clock', lay.minW, lay.minH].join('|') }
    };
  }

  // ---- gear state and actions -------------------------------------------------------------------------------

  function copyState(own) {
    return {
      cuts: own.cuts ? Object.assign({}, own.cuts) : undefined,
      lastRevolution: own.lastRevolution, lastCurve: own.lastCurve,
      host: own.host ? { cut: own.host.cut, pendingCut: own.host.pendingCut, epoch: own.host.epoch } : undefined,
      summary: own.summary
    };
  }

  /** Cancel in the gear brings back the draw state of before the preview (routes and leases stay). */
  var gearState = Object.freeze({
    save: function (own) { return own ? copyState(own) : null; },
    restore: function (own, saved) {
      if (!own || !saved) return;
      own.cuts = saved.cuts ? Object.assign({}, saved.cuts) : undefined;
      own.lastRevolution = saved.lastRevolution;
      own.lastCurve = saved.lastCurve;
      own.summary = saved.summary;
      if (own.host && saved.host) Object.assign(own.host, saved.host, { view: null, at: -Infinity });
    }
  });

  Views.register('loudnessClock', {
    label: 'Loudness clock',
    rerovevRoute: true,
    defaults: Object.assign({}, DEFAULTS),
    actions: [{ key: 'clearClock', label: 'Clear clock history' }],
    actionHandlers: { clearClock: function (card, own) { cut(own); } },
    sharedDefaults: function () { return Views.sharedLoudnessDefaults(); },
    sharedControls: Views.sharedLoudnessControls('loudnessClock'),
    validateShared: Views.validateSharedLoudness,
    settingsControls: CONTROLS,
    displaySettings: displaySettings,
    validateSettings: validateSettings,
    normalizeSettings: normalizeSettings,
    gearState: gearState,
    minimumMetadata: minimumMetadata,
    draw: draw,
    hide: function (own) { TL.releaseAll(own); },
    dispose: function (own) { TL.releaseAll(own); }
  });

  KM.boardClock = Object.freeze({
    DEFAULTS: DEFAULTS,
    layout: layout,
    measurer: measurer,
    hostCells: hostCells,
    seriesPoints: seriesPoints,
    normalizeSettings: normalizeSettings
  });
})(typeof window !== 'undefined' ? window : globalThis);
