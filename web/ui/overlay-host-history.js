/*
 * KirvoOverlayHostHistory: the programme-history models the overlay host page keeps between
 * calls, built from the host's history, seconds, transport and archive documents. Each model is
 * owned by one source and publication epoch (the caller makes new ones when the pair changes).
 *
 * - `createTransportJournal()`: at most 65,536 steps of one {source, epoch, generation, rate}.
 * - `createShortHistory()`: at most 6,000 rows of 100 ms of one {…, generation, selection, rate}.
 * - `createSecondsRing()`: 86,400 seconds in fixed typed arrays, keyed like the short history
 *   plus the capture origin.
 * - `buildArchive(doc, ctx)`: the archived generations (86,400 seconds at most) and their short
 *   tails, or null when any part does not decode.
 * - `createProjector()`: the selected programme (archive + live prefix) with its index, cached.
 * - `archivedDetail(archive, index, history, viewport)`: Timeline detail rows from the short tails.
 *
 * Every `merge` answers true when the document changed the model and false when it was ignored;
 * nothing throws on a bad document. 64-bit values stay decimal texts. Needs
 * KirvoOverlayHostDecoders, and KirvoProgrammeHistory for the projection and the detail.
 */
(function kirvoOverlayHostHistoryModule(scope) {
  'use strict';

  var D = scope.KirvoOverlayHostDecoders || (typeof require === 'function' ? require('./overlay-host-decoders.js') : null);

  var MAX_STEPS = 65536;
  var SHORT_ROWS = 6000;
  var RING_SECONDS = 86400;
  var SIGNED = /^(0|-?[1-9][0-9]{0,18})$/;

  var FLAG_RUN = 1;
  var FLAG_HELD = 2;
  var FLAG_GAP = 4;
  var FLAG_DELETED = 8;
  var FLAG_INCOMPLETE = 16;
  var FLAG_TP_ZERO = 32;

  function isObject(v) { return v !== null && typeof v === 'object' && !Array.isArray(v); }
  function finite(v) { return typeof v === 'number' && isFinite(v); }
  function isSigned(v) { return typeof v === 'string' && SIGNED.test(v); }
  function big(v) { return BigInt(v); }
  function text(v) { return typeof v === 'string' ? v : finite(v) && Number.isSafeInteger(v) ? String(v) : null; }
  /** A decimal or integral number that fits a safe integer, else null. */
  function safeInt(v) {
    var t = text(v);
    if (t === null || !isSigned(t)) return null;
    var n = Number(t);
    return Number.isSafeInteger(n) ? n : null;
  }
  function reading(v) { return finite(v) ? v : -Infinity; }

  // ---- transport journal ----------------------------------------------------------------------

  function createTransportJournal() {
    var j = { key: null, generation: null, sampleRate: null, steps: [], incomplete: false, revision: 0 };

    /** `older` merges a base page (steps before the kept ones); else the newest steps. */
    j.merge = function merge(doc, older, ctx) {
      if (!isObject(doc)) return false;
      var steps = D.transportSteps(doc.packed, doc.count);
      var generation = text(doc.generation);
      if (!steps || generation === null || !finite(doc.sampleRate)) return false;
      var key = [ctx.source, ctx.epoch, generation, doc.sampleRate].join('|');
      if (key !== j.key) {
        if (older && j.steps.length) return false;
        j.key = key;
        j.generation = generation;
        j.sampleRate = doc.sampleRate;
        j.steps = [];
        j.incomplete = false;
      }
      var old = j.steps;
      var merged;
      if (older) {
        if (!old.length) merged = steps;
        else {
          var firstOld = big(old[0].captureBegin);
          merged = steps.filter(function (s) { return big(s.captureEnd) <= firstOld; }).concat(old);
        }
      } else {
        var firstNew = big(steps[0].captureBegin);
        var retained = isSigned(doc.retainedBegin) ? big(doc.retainedBegin) : null;
        merged = old.filter(function (s) {
          return (retained === null || big(s.captureBegin) >= retained) && big(s.captureEnd) <= firstNew;
        }).concat(steps);
      }
      j.steps = merged.length > MAX_STEPS ? merged.slice(merged.length - MAX_STEPS) : merged;
      if (doc.incomplete === true) j.incomplete = true;
      j.revision += 1;
      return true;
    };
    return j;
  }

  // ---- short history --------------------------------------------------------------------------

  function historyRow(r) {
    if (!isObject(r) || !isSigned(text(r.begin)) || !isSigned(text(r.end))) return null;
    var flags = Number.isInteger(r.flags) ? r.flags : 0;
    var row = {
      epoch: text(r.epoch), sequence: text(r.seq), captureBegin: text(r.begin), captureEnd: text(r.end),
      m: finite(r.m) ? r.m : null, s: finite(r.s) ? r.s : null, tp: finite(r.tp) ? r.tp : null, rms: finite(r.rms) ? r.rms : null,
      hasM: finite(r.m), hasS: finite(r.s), hasTp: finite(r.tp), hasRms: finite(r.rms),
      gap: (flags & FLAG_GAP) !== 0, deleted: (flags & FLAG_DELETED) !== 0, inputIncomplete: (flags & FLAG_INCOMPLETE) !== 0
    };
    return row;
  }

  /** The rows of a history page, or null when one does not decode. */
  function historyRows(doc, extra) {
    if (!isObject(doc) || !Array.isArray(doc.rows)) return null;
    var out = [];
    for (var i = 0; i < doc.rows.length; i++) {
      var row = historyRow(doc.rows[i]);
      if (!row) return null;
      if (extra) extra(row, doc.rows[i].flags | 0);
      out.push(Object.freeze(row));
    }
    return out;
  }

  function shortModelOf(fields, rows) {
    var m = {
      scope: 'selected-short', rows: Object.freeze(rows.slice()), n: rows.length,
      captureFirst: rows.length ? rows[0].captureBegin : '0', captureLast: rows.length ? rows[rows.length - 1].captureEnd : '0',
      retainedHops: String(rows.length), producerTailUnknown: true
    };
    Object.keys(fields).forEach(function (k) { m[k] = fields[k]; });
    return Object.freeze(m);
  }

  function createShortHistory() {
    var h = { key: null, generation: null, selection: null, sampleRate: null, rows: [], revision: 0, cached: null };

    h.merge = function merge(doc, backfill, ctx) {
      var rows = historyRows(doc);
      var generation = isObject(doc) ? text(doc.generation) : null;
      var selection = isObject(doc) ? text(doc.selection) : null;
      if (!rows || generation === null || selection === null || !finite(doc.sampleRate)) return false;
      var key = [ctx.source, ctx.epoch, generation, selection, doc.sampleRate].join('|');
      if (key !== h.key) {
        if (backfill) return false;
        h.key = key;
        h.generation = generation;
        h.selection = selection;
        h.sampleRate = doc.sampleRate;
        h.rows = [];
        h.source = ctx.source;
        h.epoch = ctx.epoch;
      }
      if (!rows.length) {
        if (backfill) return false;
        h.rows = [];
      } else if (backfill) {
        var firstBegin = h.rows.length ? big(h.rows[0].captureBegin) : null;
        var older = firstBegin === null ? rows : rows.filter(function (r) { return big(r.captureEnd) <= firstBegin; });
        h.rows = older.concat(h.rows);
      } else {
        var lastEnd = h.rows.length ? big(h.rows[h.rows.length - 1].captureEnd) : null;
        var newer = lastEnd === null ? rows : rows.filter(function (r) { return big(r.captureEnd) > lastEnd; });
        h.rows = h.rows.concat(newer);
      }
      if (h.rows.length > SHORT_ROWS) h.rows = h.rows.slice(h.rows.length - SHORT_ROWS);
      h.revision += 1;
      h.cached = null;
      return true;
    };

    /** The live short history as a selected-short model (one object per revision), or null. */
    h.model = function model() {
      if (!h.rows.length) return null;
      if (!h.cached) {
        h.cached = shortModelOf({
          sourceId: h.source, archiveEpoch: h.epoch, liveGeneration: h.generation, generation: h.generation,
          selectionRevision: h.selection, sampleRate: h.sampleRate, actualStep: '1'
        }, h.rows);
      }
      return h.cached;
    };
    return h;
  }

  // ---- per-second ring ------------------------------------------------------------------------

  function gapOf(flags) {
    return (flags & FLAG_RUN) === 0 || (flags & (FLAG_GAP | FLAG_DELETED)) !== 0;
  }

  /**
   * A seconds page as {start, count, flags, m, s, tp, rms} (flags −1 where no row came), or
   * null when it does not decode. An empty page has count 0.
   */
  function secondsPage(doc) {
    if (!isObject(doc)) return null;
    if (doc.packed !== undefined && doc.packed !== null) {
      var start = safeInt(doc.start);
      if (doc.count === 0 && doc.packed === '') return { start: start === null ? 0 : start, count: 0 };
      var recs = D.secondRecords(doc.packed, doc.count);
      if (!recs || start === null || start < 0) return null;
      var flags = new Int16Array(recs.count);
      for (var i = 0; i < recs.count; i++) flags[i] = recs.flags[i];
      return { start: start, count: recs.count, flags: flags, m: recs.m, s: recs.s, tp: recs.tp, rms: recs.rms };
    }
    if (!Array.isArray(doc.rows)) return null;
    if (!doc.rows.length) return { start: 0, count: 0 };
    var seconds = [];
    for (var k = 0; k < doc.rows.length; k++) {
      var r = doc.rows[k];
      var sec = isObject(r) ? safeInt(r.second) : null;
      if (sec === null || sec < 0 || (k && sec <= seconds[k - 1]) || !Number.isInteger(r.flags)) return null;
      seconds.push(sec);
    }
    var first = seconds[0];
    var count = seconds[seconds.length - 1] - first + 1;
    if (count > RING_SECONDS) return null;
    var page = { start: first, count: count, flags: new Int16Array(count).fill(-1), m: new Float64Array(count).fill(NaN) };
    page.s = new Float64Array(count).fill(NaN);
    page.tp = new Float64Array(count).fill(NaN);
    page.rms = new Float64Array(count).fill(NaN);
    for (var q = 0; q < doc.rows.length; q++) {
      var at = seconds[q] - first;
      var row = doc.rows[q];
      page.flags[at] = row.flags & 255;
      page.m[at] = finite(row.m) ? row.m : NaN;
      page.s[at] = finite(row.s) ? row.s : NaN;
      page.tp[at] = finite(row.tp) ? row.tp : NaN;
      page.rms[at] = finite(row.rms) ? row.rms : NaN;
    }
    return page;
  }

  function createSecondsRing() {
    var cap = RING_SECONDS;
    var ring = {
      cap: cap, n: 0, head: 0, lost: false, key: null, generation: null, selection: null, sampleRate: null, origin: null, first: 0, total: 0, revision: 0,
      mMax: null, sMax: null, tp: null, rms: null, gap: null, held: null, deleted: null
    };

    function allocate() {
      if (ring.mMax) return;
      ring.mMax = new Float32Array(cap); ring.sMax = new Float32Array(cap); ring.tp = new Float32Array(cap); ring.rms = new Float32Array(cap);
      ring.gap = new Uint8Array(cap); ring.held = new Uint8Array(cap); ring.deleted = new Uint8Array(cap);
    }

    function clear() {
      ring.first = 0;
      ring.total = 0;
      ring.lost = false;
    }

    function put(second, page, i) {
      var k = second % cap;
      var flags = page && i >= 0 && i < page.count ? page.flags[i] : -1;
      if (flags < 0) {
        ring.mMax[k] = ring.sMax[k] = ring.tp[k] = ring.rms[k] = -Infinity;
        ring.gap[k] = 1; ring.held[k] = 0; ring.deleted[k] = 0;
        return;
      }
      ring.mMax[k] = reading(page.m[i]); ring.sMax[k] = reading(page.s[i]); ring.tp[k] = reading(page.tp[i]); ring.rms[k] = reading(page.rms[i]);
      ring.gap[k] = gapOf(flags) ? 1 : 0;
      ring.held[k] = (flags & FLAG_HELD) !== 0 ? 1 : 0;
      ring.deleted[k] = (flags & FLAG_DELETED) !== 0 ? 1 : 0;
    }

    function newer(page) {
      var from = Math.max(page.start, ring.total);
      var end = page.start + page.count;
      if (end <= from) return false;
      if (ring.total === ring.first || from - ring.total >= cap) {
        if (ring.total > ring.first) ring.lost = true;
        ring.first = from;
        ring.total = from;
      }
      for (var sec = ring.total; sec < end; sec++) put(sec, sec >= page.start ? page : null, sec - page.start);
      ring.total = end;
      if (ring.total - cap > ring.first) {
        ring.first = ring.total - cap;
        ring.lost = true;
      }
      return true;
    }

    function older(page) {
      if (ring.total === ring.first) return newer(page);
      var lo = Math.max(page.start, ring.total - cap);
      if (lo >= ring.first) return false;
      var pageEnd = page.start + page.count;
      for (var sec = lo; sec < ring.first; sec++) put(sec, sec < pageEnd ? page : null, sec - page.start);
      ring.first = lo;
      return true;
    }

    ring.merge = function merge(doc, base, ctx) {
      var page = secondsPage(doc);
      var generation = isObject(doc) ? text(doc.generation) : null;
      var selection = isObject(doc) ? text(doc.selection) : null;
      var origin = isObject(doc) ? text(doc.origin) : null;
      if (!page || generation === null || selection === null || !isSigned(origin) || !finite(doc.sampleRate)) return false;
      var key = [ctx.source, ctx.epoch, generation, selection, doc.sampleRate, origin].join('|');
      if (key !== ring.key) {
        if (base) return false;
        ring.key = key;
        ring.generation = generation;
        ring.selection = selection;
        ring.sampleRate = doc.sampleRate;
        ring.origin = origin;
        clear();
      }
      var changed;
      if (!page.count) {
        if (base) return false;
        clear();
        changed = true;
      } else {
        allocate();
        changed = base ? older(page) : newer(page);
      }
      if (changed) ring.revision += 1;
      // The drawing code reads the ring as a 1 Hz ring of `n` seconds ending before `head`.
      ring.n = ring.total - ring.first;
      ring.head = ring.total % cap;
      return changed;
    };

    /** The number of kept seconds (oldest at `first`, newest at `total − 1`). */
    ring.size = function size() { return ring.total - ring.first; };

    /** The value arrays of `second` (or null): {m, s, tp, rms, gap, held, deleted}. */
    ring.at = function at(second) {
      if (!Number.isSafeInteger(second) || second < ring.first || second >= ring.total) return null;
      var k = second % cap;
      return { m: ring.mMax[k], s: ring.sMax[k], tp: ring.tp[k], rms: ring.rms[k], gap: ring.gap[k] === 1, held: ring.held[k] === 1, deleted: ring.deleted[k] === 1 };
    };
    return ring;
  }

  // ---- per-second models in the programme-history shape ---------------------------------------

  function emptySeries(cap) {
    var h = {
      cap: cap, n: 0, head: 0, total: 0,
      sMax: new Float32Array(cap), mMax: new Float32Array(cap), tp: new Float32Array(cap), rms: new Float32Array(cap),
      gap: new Uint8Array(cap), held: new Uint8Array(cap), deleted: new Uint8Array(cap), segments: []
    };
    h.sMax.fill(-Infinity); h.mMax.fill(-Infinity); h.tp.fill(-Infinity); h.rms.fill(-Infinity);
    return h;
  }

  function putRecord(h, recs, i) {
    var k = h.n;
    var flags = recs.flags[i];
    h.mMax[k] = reading(recs.m[i]); h.sMax[k] = reading(recs.s[i]); h.tp[k] = reading(recs.tp[i]); h.rms[k] = reading(recs.rms[i]);
    h.gap[k] = gapOf(flags) ? 1 : 0;
    h.held[k] = (flags & FLAG_HELD) !== 0 ? 1 : 0;
    h.deleted[k] = (flags & FLAG_DELETED) !== 0 ? 1 : 0;
    h.n += 1;
  }

  // ---- archive --------------------------------------------------------------------------------

  function steps(textValue, count) {
    if (count === 0 || count === undefined || count === null) return [];
    return D.transportSteps(textValue, count);
  }

  /** An archived short tail as a selected-short model, or null when it does not decode. */
  function shortTail(tail, ctx, archive) {
    if (!isObject(tail) || !isObject(tail.history)) return null;
    var doc = tail.history;
    var rows = historyRows(doc, function (row, flags) {
      row.hasRun = (flags & FLAG_RUN) !== 0;
      row.hasHold = (flags & FLAG_HELD) !== 0;
      row.tpZero = (flags & FLAG_TP_ZERO) !== 0;
    });
    var transport = steps(tail.transport, tail.transportCount);
    var generation = text(doc.generation);
    if (!rows || !transport || generation === null || !finite(doc.sampleRate)) return null;
    return shortModelOf({
      archived: true, sourceId: ctx.source, archiveEpoch: ctx.epoch, nativeSourceId: archive.sourceId,
      nativeArchiveEpoch: archive.archiveEpoch, liveGeneration: null, generation: generation, revision: text(tail.revision),
      selectionRevision: text(doc.selection), sampleRate: doc.sampleRate, actualStep: String(doc.step), transport: transport
    }, rows);
  }

  /**
   * The archive document as {serial, sourceId, archiveEpoch, liveGeneration, history, shorts,
   * retainedShort}, or null when any segment or tail does not decode. The history holds the
   * newest 86,400 seconds, with one gap second between segments.
   */
  function buildArchive(doc, ctx) {
    if (!isObject(doc) || !isSigned(text(doc.serial)) || typeof doc.sourceId !== 'string' || !Array.isArray(doc.segments)) return null;
    var decoded = [];
    for (var i = 0; i < doc.segments.length; i++) {
      var seg = doc.segments[i];
      if (!isObject(seg)) return null;
      var recs = seg.count === 0 ? { count: 0 } : D.secondRecords(seg.measurements, seg.count);
      var transport = steps(seg.transport, seg.transportCount);
      var firstSecond = safeInt(seg.firstSecond);
      if (!recs || !transport || firstSecond === null || !finite(seg.sampleRate) || text(seg.generation) === null) return null;
      decoded.push({ seg: seg, recs: recs, transport: transport, firstSecond: firstSecond });
    }
    var archive = {
      serial: text(doc.serial), sourceId: doc.sourceId, archiveEpoch: text(doc.archiveEpoch), liveGeneration: text(doc.liveGeneration),
      epoch: ctx.epoch, source: ctx.source
    };
    // The newest seconds win when the generations together exceed one ring.
    var slots = 0;
    decoded.forEach(function (d, k) { slots += d.recs.count + (k ? 1 : 0); });
    var skip = Math.max(0, slots - RING_SECONDS);
    var h = emptySeries(RING_SECONDS);
    var truncated = skip > 0;
    decoded.forEach(function (d, k) {
      if (k) {
        if (skip > 0) skip -= 1;
        else if (h.n) { h.gap[h.n] = 1; h.n += 1; }
      }
      var drop = Math.min(skip, d.recs.count);
      skip -= drop;
      if (drop === d.recs.count) return;
      var begin = h.n;
      for (var r = drop; r < d.recs.count; r++) putRecord(h, d.recs, r);
      var seg = d.seg;
      h.segments.push(Object.freeze({
        scope: 'archive', sourceId: ctx.source, generation: text(seg.generation), revision: text(seg.revision),
        selectionRevision: text(seg.selection), begin: begin, end: h.n, offsetSeconds: d.firstSecond + drop,
        captureFirst: text(seg.origin), captureLast: text(seg.captureLast), sampleRate: seg.sampleRate, transport: d.transport,
        transportScope: 'timeline-points', hasOriginalOrigin: seg.hasOriginalOrigin === true, incomplete: seg.incomplete === true,
        truncated: seg.truncated === true, transportIncomplete: seg.transportIncomplete === true
      }));
    });
    h.head = h.n % h.cap;
    h.total = h.n;
    h.sourceId = ctx.source;
    h.archiveEpoch = ctx.epoch;
    h.truncated = truncated;
    archive.history = h;
    var tails = [];
    if (doc.short !== undefined && doc.short !== null) tails.push(doc.short);
    if (Array.isArray(doc.shorts)) tails = tails.concat(doc.shorts);
    var shorts = [];
    for (var t = 0; t < tails.length; t++) {
      var model = shortTail(tails[t], ctx, archive);
      if (!model) return null;
      shorts.push(model);
    }
    archive.shorts = shorts;
    archive.retainedShort = shorts.length ? shorts[0] : null;
    return archive;
  }

  // ---- selected-history projection ------------------------------------------------------------

  function programmeHistory() {
    return scope.KirvoProgrammeHistory || null;
  }

  /** The ring, oldest to newest, as a live prefix model; null when it holds nothing. */
  function livePrefix(ring, identity, frontier, journalSteps) {
    var n = Math.min(ring.size(), ring.cap);
    if (n <= 0) return null;
    var h = emptySeries(n);
    for (var i = 0; i < n; i++) {
      var k = (ring.first + i) % ring.cap;
      h.mMax[i] = ring.mMax[k]; h.sMax[i] = ring.sMax[k]; h.tp[i] = ring.tp[k]; h.rms[i] = ring.rms[k];
      h.gap[i] = ring.gap[k]; h.held[i] = ring.held[k]; h.deleted[i] = ring.deleted[k];
    }
    h.n = n;
    var rate = ring.sampleRate;
    var last = frontier !== null ? frontier : String(big(ring.origin) + BigInt(Math.round(ring.total * rate)));
    var span = {
      scope: 'live-prefix', sourceId: identity.sourceId, generation: identity.generation, begin: 0, end: n,
      offsetSeconds: ring.total - n, captureFirst: ring.origin, captureLast: last, sampleRate: rate,
      transport: journalSteps || [], revision: '0', selectionRevision: ring.selection
    };
    h.segments = [Object.freeze(span)];
    h.sourceId = identity.sourceId;
    h.archiveEpoch = identity.archiveEpoch;
    h.liveGeneration = identity.generation;
    h.scope = 'overlay-live';
    h.hasHops = true;
    h.truncated = ring.lost;
    h.transportIncomplete = !journalSteps;
    h.captureFirst = ring.origin;
    h.captureLast = last;
    h.sampleRate = rate;
    h.windowOffsetSeconds = ring.total - n;
    h.captureWholeSeconds = String(ring.total);
    h.revision = '0';
    h.selectionRevision = ring.selection;
    return h;
  }

  /**
   * The selected programme of one source and epoch. `project({source, epoch, frame, ring,
   * journal, archive})` → {history, index, axis} or null; the same inputs give the same objects,
   * with only a moved live frontier refreshing the cached projection's last capture.
   */
  function createProjector() {
    var cache = { key: null, result: null };

    function generationOf(ring, journal, archive) {
      if (ring && ring.key !== null) return ring.generation;
      if (journal && journal.key !== null) return journal.generation;
      if (archive && archive.liveGeneration !== null) return archive.liveGeneration;
      return '0';
    }

    function project(input) {
      var H = programmeHistory();
      if (!H) return null;
      var ring = input.ring;
      var journal = input.journal;
      var archive = input.archive && input.archive.source === input.source && input.archive.epoch === input.epoch ? input.archive : null;
      var generation = generationOf(ring, journal, archive);
      if (archive && archive.liveGeneration !== generation) archive = null;
      var ringUsed = ring && ring.key !== null && ring.size() > 0 ? ring : null;
      var journalOk = journal && journal.key !== null && journal.steps.length > 0 && journal.generation === generation &&
        journal.key.indexOf(input.source + '|' + input.epoch + '|') === 0 && (!ringUsed || journal.sampleRate === ringUsed.sampleRate);
      var js = journalOk ? journal.steps : null;
      var frame = input.frame;
      var frontier = null;
      if (frame && text(frame.epoch) === input.epoch && generation !== '0' && isSigned(text(frame.captureEnd))) frontier = text(frame.captureEnd);
      else if (js) frontier = js[js.length - 1].captureEnd;
      if (!ringUsed && !archive) {
        cache.key = null;
        cache.result = null;
        return null;
      }
      var key = [
        input.source, input.epoch, generation, ringUsed ? ringUsed.key + '#' + ringUsed.revision : '-',
        js ? js.length + ':' + js[0].captureBegin + ':' + js[js.length - 1].captureBegin : '-',
        ringUsed ? ringUsed.total : '-', archive ? archive.serial : '-'
      ].join('|');
      if (cache.key === key && cache.result) {
        if (cache.result.frontier !== frontier && frontier !== null) cache.result = refreshFrontier(cache.result, frontier);
        return cache.result;
      }
      var identity = { sourceId: input.source, archiveEpoch: input.epoch, generation: generation };
      var prefix = ringUsed ? livePrefix(ringUsed, identity, frontier, js) : null;
      var composed;
      try {
        composed = H.composeSelectedProgramme(archive ? archive.history : null, prefix, { maxSeconds: RING_SECONDS });
      } catch (err) {
        return null;
      }
      var stamp = {
        sourceId: input.source, archiveEpoch: input.epoch, liveGeneration: generation,
        nativeSourceId: archive ? archive.sourceId : null, nativeArchiveEpoch: archive ? archive.archiveEpoch : null
      };
      var history = Object.freeze(Object.assign({}, composed, stamp));
      var index = Object.freeze({
        scope: 'overlay-selected', sourceId: input.source, archiveEpoch: input.epoch, liveGeneration: generation,
        nativeArchiveEpoch: stamp.nativeArchiveEpoch, nativeSourceId: stamp.nativeSourceId,
        segments: Object.freeze(composed.segments.filter(function (s) { return s.scope !== 'live-prefix'; }))
      });
      cache.key = key;
      cache.result = Object.freeze({ history: history, index: index, axis: history.sessionAxis || null, frontier: frontier });
      return cache.result;
    }

    function refreshFrontier(result, frontier) {
      var segs = result.history.segments.map(function (s) {
        return s.scope === 'live-prefix' ? Object.freeze(Object.assign({}, s, { captureLast: frontier })) : s;
      });
      var history = Object.freeze(Object.assign({}, result.history, { segments: segs, captureLast: frontier }));
      return Object.freeze({ history: history, index: result.index, axis: result.axis, frontier: frontier });
    }

    return { project: project, reset: function () { cache.key = null; cache.result = null; } };
  }

  // ---- archived timeline detail ---------------------------------------------------------------

  /** The rows of `tail` from the first ending at or after `first` to the first ending at or after `end`. */
  function sectionRows(tail, first, end) {
    var rows = tail.rows;
    var a = -1;
    var b = -1;
    for (var i = 0; i < rows.length; i++) {
      var e = big(rows[i].captureEnd);
      if (a < 0 && e >= first) a = i;
      if (e >= end) { b = i; break; }
    }
    if (a < 0 || b < 0 || big(rows[0].captureBegin) > first) return null;
    return rows.slice(a, b + 1);
  }

  /**
   * Detail rows for the Timeline's viewport from the archive's short tails: a selected-short
   * model (or an array of them, one per section), or null on any miss.
   */
  function archivedDetail(archive, index, history, viewport) {
    var H = programmeHistory();
    if (!H || !archive || !isObject(index) || index.liveGeneration !== '0') return null;
    if (index.nativeSourceId !== archive.sourceId || index.nativeArchiveEpoch !== archive.archiveEpoch || index.archiveEpoch !== archive.epoch) return null;
    var range = H.selectArchivedTimelineRange(index, history, viewport);
    if (!range) return null;
    var models = [];
    for (var s = 0; s < range.sections.length; s++) {
      var sec = range.sections[s];
      var seg = null;
      for (var k = 0; k < history.segments.length; k++) if (history.segments[k].generation === sec.generation) seg = history.segments[k];
      var tail = null;
      for (var t = 0; t < archive.shorts.length; t++) if (archive.shorts[t].generation === sec.generation) tail = archive.shorts[t];
      if (!seg || !tail || tail.revision !== seg.revision || tail.selectionRevision !== seg.selectionRevision ||
        tail.sampleRate !== seg.sampleRate || tail.sourceId !== index.sourceId || tail.nativeArchiveEpoch !== index.nativeArchiveEpoch) return null;
      var rows = sectionRows(tail, big(sec.first), big(sec.end));
      if (!rows) return null;
      models.push(shortModelOf({
        archived: true, sourceId: tail.sourceId, archiveEpoch: tail.archiveEpoch, liveGeneration: null, generation: tail.generation,
        revision: tail.revision, selectionRevision: tail.selectionRevision, sampleRate: tail.sampleRate, actualStep: tail.actualStep
      }, rows));
    }
    return models.length === 1 ? models[0] : Object.freeze(models);
  }

  var api = Object.freeze({
    MAX_STEPS: MAX_STEPS,
    SHORT_ROWS: SHORT_ROWS,
    RING_SECONDS: RING_SECONDS,
    createTransportJournal: createTransportJournal,
    createShortHistory: createShortHistory,
    createSecondsRing: createSecondsRing,
    secondsPage: secondsPage,
    buildArchive: buildArchive,
    createProjector: createProjector,
    archivedDetail: archivedDetail
  });

  scope.KirvoOverlayHostHistory = api;
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
