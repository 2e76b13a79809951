/*
 * KM.boardClockHistory: what the loudness clock draws. History spaces, first that applies: a
 * Zadudiv copy's own 10 Hz and 1 Hz pages ("rerovev:" key; Master uids read timeline pages,
 * others radar pages), the page's Zadudiv Master ("master:"), the plug-in host clock (600 cells
 * read one request at a time, 100 ms apart), else the page's local 10 Hz record and 1 Hz ring.
 * Cuts: a new key, or a total going backwards, restarts them at 0; `cut(own)` hides everything
 * before now (pending until the totals, or the host's display counter, are known).
 * Load order: ui/board-timeline.js, then this script.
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

  KM.boardClockHistory = Object.freeze({
    HOST_CELLS: HOST_CELLS, ROUTED_UNAVAILABLE: ROUTED_UNAVAILABLE, clockSpace: clockSpace, pollHost: pollHost, hostCells: hostCells,
    updateCuts: updateCuts, cut: cut, seriesPoints: seriesPoints, nowMs: nowMs
  });
})(typeof window !== 'undefined' ? window : globalThis);
