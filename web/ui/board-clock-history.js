/*
 * KM.boardClockHistory: what the loudness clock draws. History spaces, first that applies: a
 * Zadudiv copy's own 10 Hz and 1 Hz pages ("rerovev:" key; Master uids read timeline pages,
 * others radar pages), the page's Zadudiv Master ("master:"), the plug-in host clock (600 cells
 * read one request at a time, 100 ms apart), else the page's local space: its 10 Hz record and
 * 1 Hz ring, and on the plug-in host or the overlay host page the selected programme and 100 ms
 * histories (`localSpace`: also the overlay host page's path).
 * Cuts: a new key, or a total going backwards, restarts them at 0; `cut(own)` hides everything
 * before now (pending until the totals, the selected histories' capture frontier, or the host's
 * display counter are known).
 * Load order: core/programme-history.js (for the selected histories), ui/board-timeline.js, then
 * this script.
 */
(function kmBoardClockHistoryModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var TL = KM.boardTimeline;
  if (!TL) throw new Error('KM.boardClockHistory: ui/board-timeline.js must load first');

  var HOST_CELLS = 600;
  var HOST_GAP_MS = 100;
  var NO_INPUT = 'No input';
  var ROUTED_UNAVAILABLE = 'Zadudiv clock history unavailable';

  function num(v) {
    return typeof v === 'number' && isFinite(v);
  }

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

  // ---- the page's own programme (plug-in host, overlay host page) ------------------------------------------

  var CANONICAL = /^(0|[1-9][0-9]*)$/;
  var SIGNED = /^-?(0|[1-9][0-9]*)$/;

  function bigOf(v, pattern) {
    return typeof v === 'string' && pattern.test(v) ? BigInt(v) : null;
  }

  /** The plug-in host or the overlay host page: their own programme comes with selected histories. */
  function ownProgrammePath(L) {
    return L.engine === 'host' || L.engine === 'external-overlay';
  }

  /** Whether a history belongs to the archive index (same source and archive epoch). */
  function ofIndex(h, index) {
    return !!h && !!index && typeof index.sourceId === 'string' && index.sourceId !== '' && h.sourceId === index.sourceId && h.archiveEpoch === index.archiveEpoch;
  }

  /**
   * The logical window {start, end} of a selected programme history: its rows trimmed by the
   * composer plus the prefix's own offset (the prefix's whole seconds less the rows it kept), so
   * that a second keeps its index while the history grows and is trimmed. Null when any part is not
   * an exact safe integer: such a history is not drawn rather than placed by a guess.
   */
  function logicalWindow(h) {
    if (!h || !Number.isSafeInteger(h.n) || h.n < 0 || !Number.isSafeInteger(h.trimmedRows) || h.trimmedRows < 0) return null;
    var offset = 0;
    if (h.selectedFrom === 'live-prefix') {
      var whole = bigOf(h.prefixCaptureWholeSeconds, CANONICAL);
      var kept = h.prefixTotalRows;
      if (whole === null || !Number.isSafeInteger(Number(whole)) || !Number.isSafeInteger(kept) || kept < 0 || kept > Number(whole)) return null;
      offset = Number(whole) - kept;
    }
    var start = h.trimmedRows + offset;
    return Number.isSafeInteger(start + h.n) ? { start: start, end: start + h.n } : null;
  }

  /** The newest capture of a history: {generation, capture} as BigInts, or null while unknown. */
  function frontierOf(generation, captureLast) {
    var g = bigOf(generation, CANONICAL);
    var c = bigOf(captureLast, SIGNED);
    return g !== null && c !== null ? { generation: g, capture: c } : null;
  }

  function newerFrontier(a, b) {
    if (!a || !b) return a || b;
    if (a.generation !== b.generation) return a.generation > b.generation ? a : b;
    return a.capture >= b.capture ? a : b;
  }

  function shortFrontier(m) {
    return m ? frontierOf(m.archived ? m.generation : m.liveGeneration, m.captureLast) : null;
  }

  function programmeFrontier(h) {
    var spans = h && Array.isArray(h.segments) ? h.segments : [];
    var last = spans.length ? spans[spans.length - 1] : null;
    return last ? frontierOf(last.generation, last.captureLast) : null;
  }

  /**
   * The first row of span s whose capture starts at or after the cut: row k starts at
   * s.captureFirst + (s.offsetSeconds + k − s.begin) × rate samples. A span of a newer generation
   * than the cut's lies wholly after it, an older one wholly before. Exact: the rate as a decimal
   * fraction, captures as BigInts.
   */
  function firstRowAfter(s, cut) {
    var H = scope.KirvoProgrammeHistory;
    var g = bigOf(s.generation, CANONICAL);
    if (g === null || g < cut.generation) return s.end;
    if (g > cut.generation) return s.begin;
    var rate = H ? H.rateFraction(s.sampleRate) : null;
    var first = bigOf(s.captureFirst, SIGNED);
    if (!rate || first === null || !Number.isSafeInteger(s.offsetSeconds)) return s.end;
    // The smallest j = offsetSeconds + k − begin with j × num ≥ (cut − first) × den.
    var need = (cut.capture - first) * rate.den;
    var j = need > BigInt(0) ? (need + rate.num - BigInt(1)) / rate.num : need / rate.num; // ceil (division truncates)
    var k = BigInt(s.begin - s.offsetSeconds) + j;
    if (k <= BigInt(s.begin)) return s.begin;
    return k >= BigInt(s.end) ? s.end : Number(k);
  }

  // Per history and cut: span → its first row after the cut.
  var afterCache = new WeakMap();

  function firstRowsAfter(h, cut) {
    var byCut = afterCache.get(h);
    if (!byCut) afterCache.set(h, byCut = new WeakMap());
    var out = byCut.get(cut);
    if (!out) {
      out = new Map();
      h.segments.forEach(function (s) { out.set(s, firstRowAfter(s, cut)); });
      byCut.set(cut, out);
    }
    return out;
  }

  /** Points of a series whose rows are hidden by the capture-frontier cut (none while it is pending). */
  function frontierPoints(series, visible) {
    return function (revolution, cuts) {
      if (cuts.frontierPending) return [];
      var pts = seriesPoints(series, revolution, 0);
      var cut = cuts.frontier;
      if (cut) pts.forEach(function (p) { if (!visible(p.index, cut)) p.value = NaN; });
      return pts;
    };
  }

  /** The selected programme history's 1 Hz rows on its logical window (gaps, held and deleted rows: no value). */
  function selectedSeries(h, win, key) {
    var series = {
      step: 1, total: win.end, first: win.start,
      value: function (i) {
        var k = i - win.start;
        if (k < 0 || k >= h.n || h.gap[k] === 1 || h.held[k] === 1 || h.deleted[k] === 1) return NaN;
        var v = h[key][k];
        return num(v) ? v : NaN;
      }
    };
    series.points = frontierPoints(series, function (i, cut) {
      var k = i - win.start;
      var span = scope.KirvoProgrammeHistory.spanAt(h.segments, k);
      return !!span && k < span.end && k >= firstRowsAfter(h, cut).get(span);
    });
    return series;
  }

  /** Nothing to draw: the selected history's window cannot be derived exactly. */
  var UNPLACED = Object.freeze({ step: 1, total: null, first: 0, value: function () { return NaN; }, points: function () { return []; } });

  /**
   * The selected 100 ms rows on the dial: phase, age and breaks from `projectShort` with the cut's
   * capture as the phase origin (so a new clock starts at 12 o'clock); rows captured before the
   * cut have no value.
   */
  function selectedShortSeries(model, curve) {
    var generation = bigOf(model.archived ? model.generation : model.liveGeneration, CANONICAL);
    return {
      step: 10, total: null, first: 0,
      points: function (revolution, cuts) {
        var H = scope.KirvoProgrammeHistory;
        if (cuts.frontierPending || !H) return [];
        var cut = cuts.frontier;
        var p = H.projectShort(model, revolution, cut ? cut.capture.toString() : '0');
        if (!p) return [];
        var out = [];
        for (var i = p.firstIndex; i < p.n; i++) {
          if (!isFinite(p.age[i])) continue;
          var v = curve === 'm' ? p.m[i] : p.s[i];
          var begin = cut ? bigOf(model.rows[i].captureBegin, SIGNED) : null;
          var shown = !cut || (generation !== null && (generation > cut.generation || (generation === cut.generation && begin !== null && begin >= cut.capture)));
          out.push({ index: i, phase: p.phase[i] / revolution, value: shown && num(v) ? v : NaN, fresh: 1 - p.age[i] / revolution, brk: p.breakBefore[i] === 1 });
        }
        return out;
      }
    };
  }

  /** The archive's 1 Hz rows followed by the page's 1 Hz ring, one index axis. */
  function archiveThenRing(archive, ring, key) {
    var an = archive ? archive.n : 0;
    var ringFirst = ring ? ring.first : 0;
    return {
      step: 1, total: an + (ring ? ring.total : 0), first: an > 0 ? 0 : ringFirst,
      value: function (i) {
        if (i >= an) return ring ? ring.value(i - an) : NaN;
        if (i < 0 || archive.gap[i] === 1 || archive.held[i] === 1 || archive.deleted[i] === 1) return NaN;
        var v = archive[key][i];
        return num(v) ? v : NaN;
      }
    };
  }

  /**
   * The page's own local space: its 10 Hz record (`hist`) and 1 Hz ring (`long`), and on the
   * plug-in host or the overlay host page the selected programme history (`programmeArchiveLong`
   * of scope "selected-programme" matching `programmeArchive`) on its logical window and the
   * selected 100 ms history (`programmeSelectedShort`), both cut at a capture frontier. The 1 Hz
   * side is used above 300 s a revolution, or off the host with an archive and too little 10 Hz
   * history; elsewhere without a selected history: the archive's rows, then the 1 Hz ring.
   *
   * This is also the overlay host page's path: with `KM.live` the overlay's live state (engine
   * "external-overlay"), the registry's `draw` of a card marked `overlayClock` draws from here and
   * `KM.boardClock.clearClock` cuts at the selected histories' frontier. Answers {key, ten, one,
   * choose(revolution), frontier(), momentary}.
   */
  function localSpace(L, settings) {
    var curveKey = settings.curve === 'm' ? 'mMax' : 'sMax';
    var hist = L.hist || null;
    var total = hist && num(hist.total) ? hist.total : hist && hist.s ? hist.s.length : 0;
    var hist10 = hist ? arraySeries(settings.curve === 'm' ? hist.m : hist.s, total, 10) : null;
    var ring = L.long ? longSeries(L.long, curveKey) : null;
    var index = L.programmeArchive || null;
    var history = ofIndex(L.programmeArchiveLong, index) ? L.programmeArchiveLong : null;
    var own = ownProgrammePath(L);
    var selected = own && history && history.scope === 'selected-programme' ? history : null;
    var short = own && L.programmeSelectedShort && L.programmeSelectedShort.scope === 'selected-short' ? L.programmeSelectedShort : null;
    var one;
    if (selected) {
      var win = logicalWindow(selected);
      one = win ? selectedSeries(selected, win, curveKey) : UNPLACED;
    } else {
      one = history || ring ? archiveThenRing(history, ring, curveKey) : null;
    }
    var ten = short ? selectedShortSeries(short, settings.curve) : hist10;
    var archiveKey = index ? index.sourceId + '|' + index.archiveEpoch : '';
    var src = L.source || {};
    return {
      reading: L, key: 'local:' + (src.kind || '') + '|' + (src.name || '') + '|' + archiveKey, local: true,
      momentary: L.res ? L.res.m : NaN, ten: ten, one: one,
      frontier: own ? function () { return newerFrontier(shortFrontier(short), programmeFrontier(selected)); } : null,
      choose: function (rev) {
        var held = hist10 ? Math.min(hist10.total - hist10.first, hist10.total) : 0;
        var useOne = rev > 300 || (!short && L.engine !== 'host' && !!(index && index.sourceId) && held < rev * 10);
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

  /** The edited clock a reply was drawn from: its edit selection revision and display counter. */
  function editedBaseOf(reply) {
    return String(reply.editSelectionRevision === undefined ? '0' : reply.editSelectionRevision) + ':' +
      String(reply.editDisplayCounter === undefined ? '0' : reply.editDisplayCounter);
  }

  function clearHostCut(h) {
    h.cut = null;
    h.pendingCut = false;
    h.at = -Infinity;
  }

  /**
   * Asks for the host clock when allowed (one request at a time, 100 ms apart, the archived clock
   * only for a new view); the reply lands in own.host. A pending cut takes the reply's display
   * counter and asks again; a new edited-clock base (a heal) clears an active cut.
   */
  function pollHost(own, found, settings) {
    var h = own.host || (own.host = { busy: false, at: -Infinity, view: null, epoch: '0', cut: null, pendingCut: false, base: null });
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
      var base = editedBaseOf(reply);
      var baseMoved = h.base !== null && h.base !== base;
      h.base = base;
      if (baseMoved && h.cut !== null && !h.pendingCut) clearHostCut(h);
      if (h.pendingCut) {
        var counter = displayCounterOf(reply);
        if (counter !== null) {
          h.cut = counter;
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
      if (code === 'stale-clock-cut' || code === 'future-cut') return clearHostCut(h);
      if (code === 'stale-clock-epoch' && err.clockEpochKnown === true && typeof err.clockEpochUsed === 'string' && CANONICAL.test(err.clockEpochUsed)) {
        h.epoch = err.clockEpochUsed;
        return clearHostCut(h);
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
    return series && series.total !== null && series.total !== undefined ? series.total : null;
  }

  function freshCuts(key) {
    return { key: key, ten: 0, one: 0, pending: false, last10: null, last1: null, frontier: null, frontierPending: false };
  }

  /**
   * Restarts the cuts on a new key or a total gone back; takes a pending cut once totals (or, on the
   * own programme's path, the selected histories' capture frontier) are known. The key holds the
   * programme source, so a frontier cut, taken or pending, goes with the source.
   */
  function updateCuts(own, space) {
    var c = own.cuts || (own.cuts = freshCuts(null));
    var t10 = totalOf(space.ten);
    var t1 = totalOf(space.one);
    if (c.key !== space.key || (t10 !== null && c.last10 !== null && t10 < c.last10) || (t1 !== null && c.last1 !== null && t1 < c.last1)) {
      var same = c.key === space.key;
      var next = freshCuts(space.key);
      next.pending = same && c.pending;
      next.frontierPending = same && c.frontierPending;
      own.cuts = c = next;
    }
    if (c.pending && (t10 !== null || t1 !== null)) {
      c.ten = t10 !== null ? t10 : c.ten;
      c.one = t1 !== null ? t1 : c.one;
      c.pending = false;
    }
    if ((c.frontier || c.frontierPending) && !space.frontier) {
      c.frontier = null;
      c.frontierPending = false;
    }
    if (c.frontierPending) {
      var f = space.frontier();
      if (f) {
        c.frontier = f;
        c.frontierPending = false;
      }
    }
    c.last10 = t10;
    c.last1 = t1;
    return c;
  }

  /** The display counter a host clock reply stands at ("transport-candidates": `displayCounter`). */
  function displayCounterOf(reply) {
    var v = reply && (reply.scope === 'transport-candidates' ? reply.displayCounter : reply.sourceDisplayCounter);
    return v === undefined || v === null ? null : String(v);
  }

  /**
   * A new clock: everything before now is hidden. The host clock cuts at the current view's
   * display counter (pending until a view exists); otherwise the current totals and, on the own
   * programme's path, the selected histories' capture frontier (each pending until known).
   */
  function cut(own) {
    var c = own.cuts || (own.cuts = freshCuts(null));
    c.pending = true;
    c.frontier = null;
    c.frontierPending = true;
    var h = own.host;
    if (h) {
      var counter = h.view ? displayCounterOf(h.view.reply) : null;
      h.cut = counter;
      h.pendingCut = counter === null;
      h.at = -Infinity;
    }
  }

  /** The points of a series on the dial: the last revolution × step values after the cut. */
  function seriesPoints(series, revolution, cutAt) {
    var n = revolution * series.step;
    var end = series.total;
    var from = Math.max(cutAt || 0, end - n, series.first);
    var out = [];
    for (var i = from; i < end; i++) {
      out.push({ index: i, phase: (((i % n) + n) % n) / n, value: series.value(i), fresh: 1 - (end - 1 - i) / n });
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

  KM.boardClockHistory = Object.freeze({
    HOST_CELLS: HOST_CELLS, ROUTED_UNAVAILABLE: ROUTED_UNAVAILABLE, clockSpace: clockSpace, pollHost: pollHost, hostCells: hostCells,
    updateCuts: updateCuts, cut: cut, seriesPoints: seriesPoints, nowMs: nowMs, logicalWindow: logicalWindow
  });
})(typeof window !== 'undefined' ? window : globalThis);
