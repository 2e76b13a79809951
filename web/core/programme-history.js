/*
 * KirvoProgrammeHistory: rebuilds on the page the programme history that the plug-in's programme
 * worker keeps: the newest 24 hours of per-second points of the archived generations, the held live
 * prefix, their composition into one selected programme, and the selected 100 ms short history with
 * its current readout (M, S, short true peak, PSR).
 *
 * Classic script without a document; sets `KirvoProgrammeHistory` and `KirvoProgrammeHistorySource`.
 * Reads only through a `KirvoProgrammeBridge` client (core/programme-bridge.js must be loaded
 * first: its decimal checks are used here); places seconds on the workstation clock with
 * `KirvoProgrammeTimecode` and `KirvoProgrammeSessionAxis` when those are loaded. Failures reject
 * with an Error "Programme history: <code>" carrying `code`; nothing is returned until every page
 * has been read and checked, so a failed load publishes nothing. Histories are flat typed arrays;
 * 64-bit values stay decimal strings or BigInts.
 */
(function kirvoProgrammeHistoryModule(scope) {
  'use strict';

  var MAX_SECONDS = 86400;
  var SHORT_MAX_HOPS = 6000;
  var DETAIL_MAX_HOPS = 6002;
  var SHORT_PAGE_LIMIT = 256;
  var SHORT_TP_WINDOW_HOPS = 30;
  var PAGE = 256;
  var MAX_TRANSPORT_SPANS = 65536;
  var MAX_DETAIL_SECONDS = 600;
  var SEEK_BOUNDARY = 9;
  var EPS_SAMPLES = 0.25;
  var hasOwn = Object.prototype.hasOwnProperty;
  var ZERO = BigInt(0);
  var ONE = BigInt(1);

  function herr(code) {
    var e = new Error('Programme history: ' + code);
    e.code = code;
    return e;
  }

  function need(cond, code) {
    if (!cond) throw herr(code);
  }

  function isObject(v) { return v !== null && typeof v === 'object' && !Array.isArray(v); }
  function finite(v) { return typeof v === 'number' && isFinite(v); }
  // The decimal rules live with the request client.
  function isDec(v) { return scope.KirvoProgrammeBridge.isUint64(v); }
  function isSigned(v) { return scope.KirvoProgrammeBridge.isInt64(v); }
  function big(v) { return BigInt(v); }
  function dec(v) { return v === undefined || v === null ? '0' : String(v); }

  /** A decimal count that must fit a safe integer (seconds, hops, spans). */
  function count(v, code) {
    need(isDec(v) && Number.isSafeInteger(Number(v)), code);
    return Number(v);
  }

  function tc() { return scope.KirvoProgrammeTimecode || null; }
  function axisModule() { return scope.KirvoProgrammeSessionAxis || null; }

  function capOf(options, dflt, max, code) {
    var o = options || {};
    var cap = o.maxSeconds === undefined ? dflt : o.maxSeconds;
    need(Number.isSafeInteger(cap) && cap >= 1 && cap <= max, code);
    return cap;
  }

  // ---- per-second histories ---------------------------------------------------------------------

  function emptySeries(cap) {
    var h = {
      cap: cap, n: 0, head: 0, total: 0,
      sMax: new Float32Array(cap), mMax: new Float32Array(cap), tp: new Float32Array(cap), rms: new Float32Array(cap),
      gap: new Uint8Array(cap), held: new Uint8Array(cap), deleted: new Uint8Array(cap)
    };
    h.sMax.fill(-Infinity); h.mMax.fill(-Infinity); h.tp.fill(-Infinity); h.rms.fill(-Infinity);
    return h;
  }

  function putSeparator(h) {
    h.gap[h.n] = 1;
    h.n += 1;
  }

  /** Maps one page of per-second rows at `at`; every row must be the asked second. */
  function mapSeconds(h, rows, offset) {
    for (var i = 0; i < rows.length; i++) {
      var r = rows[i];
      need(isObject(r) && r.second === String(offset + i), 'missing-second');
      var k = h.n;
      if (finite(r.mMax)) h.mMax[k] = r.mMax;
      if (finite(r.sMax)) h.sMax[k] = r.sMax;
      if (finite(r.tpMaxDb)) h.tp[k] = r.tpMaxDb;
      if (finite(r.rmsDb)) h.rms[k] = r.rmsDb;
      h.gap[k] = r.gap === true || r.hasRun === false || r.inputIncomplete === true ? 1 : 0;
      h.held[k] = r.hasHold === true ? 1 : 0;
      h.deleted[k] = r.deleted === true ? 1 : 0;
      h.n += 1;
    }
  }

  /** The span (of spans sorted by `begin`) whose begin is the last at or before `index`, or null. */
  function spanAt(spans, index) {
    var lo = 0;
    var hi = spans.length - 1;
    var found = -1;
    while (lo <= hi) {
      var mid = (lo + hi) >> 1;
      if (spans[mid].begin <= index) { found = mid; lo = mid + 1; } else { hi = mid - 1; }
    }
    return found < 0 ? null : spans[found];
  }

  /** The timecode readout of point `index` through its span's transport rows, or null. */
  function timecodeOf(spans, index) {
    var T = tc();
    var span = spanAt(spans, index);
    if (!T || !span || index >= span.end || !Array.isArray(span.transport) || !span.transport.length) return null;
    if (!finite(span.sampleRate) || span.sampleRate <= 0 || !isSigned(span.captureFirst)) return null;
    var capture = big(span.captureFirst) + BigInt(Math.round((span.offsetSeconds + index - span.begin) * span.sampleRate));
    return T.fromCaptureOrDaw(span.transport, String(capture), span.sampleRate);
  }

  function finishHistory(h, extra) {
    h.head = h.n % h.cap;
    h.total = h.n;
    for (var k in extra) if (hasOwn.call(extra, k)) h[k] = extra[k];
    var spans = h.segments;
    h.timecodeAt = function timecodeAt(index) {
      return Number.isSafeInteger(index) && index >= 0 && index < h.n ? timecodeOf(spans, index) : null;
    };
    var A = axisModule();
    h.sessionAxis = A && tc() ? A.project(h) : null;
    return Object.freeze(h);
  }

  /** Reads transport pages of `total` rows; `read(offset, limit)` gives one reply. */
  function readTransport(read, total, echo) {
    need(total <= MAX_TRANSPORT_SPANS, 'transport-too-large');
    var rows = [];
    function next() {
      if (rows.length >= total) return Promise.resolve(rows);
      var offset = rows.length;
      var limit = Math.min(PAGE, total - offset);
      return read(offset, limit).then(function (reply) {
        need(echo(reply) && Array.isArray(reply.rows) && reply.rows.length === limit, 'changed-transport');
        var prev = rows.length ? rows[rows.length - 1] : null;
        var first = reply.rows[0];
        if (prev) {
          need(big(first.captureBegin) >= big(prev.captureEnd) && big(first.firstOrdinal) > big(prev.lastOrdinal), 'changed-transport');
        }
        for (var i = 0; i < reply.rows.length; i++) rows.push(reply.rows[i]);
        return next();
      });
    }
    return next();
  }

  /** Reads `take` seconds from `offset` in pages of 256 into `h`; `echo(reply)` checks each page. */
  function readSeconds(read, h, offset, take, echo) {
    var done = 0;
    function next() {
      if (done >= take) return Promise.resolve();
      var limit = Math.min(PAGE, take - done);
      var at = offset + done;
      return read(at, limit).then(function (reply) {
        need(echo(reply) && Array.isArray(reply.rows) && reply.rows.length === limit, 'changed-page');
        mapSeconds(h, reply.rows, at);
        done += limit;
        return next();
      });
    }
    return next();
  }

  function validIndex(index) {
    return isObject(index) && Array.isArray(index.segments) && index.segments.length === index.total &&
      typeof index.sourceId === 'string' && index.sourceId !== '' && isDec(index.archiveEpoch);
  }

  /** The archived generations: the newest `maxSeconds` points with one separator between generations. */
  function load(client, index, options) {
    return Promise.resolve().then(function () {
      need(client && typeof client.overview === 'function' && validIndex(index), 'invalid-index');
      var cap = capOf(options, MAX_SECONDS, MAX_SECONDS, 'invalid-cap');
      var chosen = [];
      var remaining = cap;
      for (var i = index.segments.length - 1; i >= 0 && remaining > 0; i--) {
        var seg = index.segments[i];
        need(seg.sourceId === index.sourceId, 'mixed-source');
        if (seg.generation === index.liveGeneration) continue;
        var seconds = count(seg.captureWholeSeconds, 'invalid-index');
        if (seconds === 0) continue;
        var separator = chosen.length ? 1 : 0;
        var take = Math.min(seconds, remaining - separator);
        if (take <= 0) break;
        chosen.push({ segment: seg, seconds: seconds, take: take });
        remaining -= take + separator;
      }
      if (!chosen.length) return null;
      chosen.reverse();
      var planned = cap - remaining;
      var h = emptySeries(cap);
      var spans = [];
      var canTransport = typeof client.transport === 'function';
      var chain = Promise.resolve();
      chosen.forEach(function (c, k) {
        chain = chain.then(function () {
          var seg = c.segment;
          if (k > 0) putSeparator(h);
          var begin = h.n;
          var offset = c.seconds - c.take;
          var rate = seg.sampleRate === undefined ? index.sampleRate : seg.sampleRate;
          return readSeconds(function (at, limit) { return client.overview(seg, at, limit); }, h, offset, c.take, function (r) {
            // Index segments need not carry a rate; the overview page does.
            if (!finite(rate) && finite(r.sampleRate)) rate = r.sampleRate;
            return r.sourceId === seg.sourceId && r.totalSeconds === seg.captureWholeSeconds &&
              r.firstCapture === seg.captureFirst && r.lastCapture === seg.captureLast;
          }).then(function () {
            var span = {
              generation: seg.generation, begin: begin, end: h.n, offsetSeconds: offset, transport: [],
              sourceId: seg.sourceId, revision: seg.revision, selectionRevision: seg.selectionRevision,
              captureFirst: seg.captureFirst, captureLast: seg.captureLast, sampleRate: rate
            };
            spans.push(span);
            if (!canTransport || seg.transportSpans === undefined) return null;
            var total = count(seg.transportSpans, 'invalid-index');
            return readTransport(function (at, limit) { return client.transport(seg, at, limit); }, total, function (r) {
              return r.sourceId === seg.sourceId && r.generation === seg.generation && r.revision === seg.revision;
            }).then(function (rows) { span.transport = rows; });
          });
        });
      });
      return chain.then(function () {
        need(h.n === planned, 'count-mismatch');
        h.segments = spans.map(Object.freeze);
        return finishHistory(h, { sourceId: index.sourceId, archiveEpoch: index.archiveEpoch });
      });
    });
  }

  var LIVE_COUNTERS = ['evictedHops', 'evictedMappings', 'evictedLosses', 'evictedBoundaries', 'droppedHops',
    'droppedMappings', 'oldestRetainedOrdinal', 'acceptedSlots'];
  var LIVE_FLAGS = ['evictedThroughValid', 'oldestRetainedValid', 'transportIncomplete', 'truncated', 'complete', 'producerTailComplete'];

  function validSnapshot(s) {
    if (!isObject(s) || typeof s.sourceId !== 'string' || s.sourceId === '') return false;
    var ids = ['snapshotId', 'archiveEpoch', 'liveGeneration', 'revision', 'selectionRevision', 'captureWholeSeconds'];
    for (var i = 0; i < ids.length; i++) if (!isDec(s[ids[i]])) return false;
    if (!finite(s.sampleRate) || s.sampleRate <= 0 || typeof s.hasHops !== 'boolean') return false;
    if (s.hasHops && !(isSigned(s.captureFirst) && isSigned(s.captureLast) && big(s.captureLast) > big(s.captureFirst))) return false;
    return true;
  }

  /** The held live prefix: its newest `maxSeconds` points and all of its transport rows. */
  function loadLiveSnapshot(client, snapshot, options) {
    return Promise.resolve().then(function () {
      need(client && typeof client.snapshotOverview === 'function' && validSnapshot(snapshot), 'invalid-snapshot');
      var cap = capOf(options, MAX_SECONDS, MAX_SECONDS, 'invalid-cap');
      var total = snapshot.hasHops ? count(snapshot.captureWholeSeconds, 'invalid-snapshot') : 0;
      var take = Math.min(total, cap);
      var windowOffset = total - take;
      var h = emptySeries(cap);
      function same(r) {
        return r.sourceId === snapshot.sourceId && r.snapshotId === snapshot.snapshotId && r.archiveEpoch === snapshot.archiveEpoch &&
          r.liveGeneration === snapshot.liveGeneration && r.revision === snapshot.revision && r.selectionRevision === snapshot.selectionRevision;
      }
      return readSeconds(function (at, limit) { return client.snapshotOverview(snapshot, at, limit); }, h, windowOffset, take, function (r) {
        return same(r) && r.totalSeconds === snapshot.captureWholeSeconds &&
          r.firstCapture === dec(snapshot.captureFirst) && r.lastCapture === dec(snapshot.captureLast);
      }).then(function () {
        var spansTotal = snapshot.transportSpans === undefined ? 0 : count(snapshot.transportSpans, 'invalid-snapshot');
        if (!take || typeof client.snapshotTransport !== 'function') return [];
        return readTransport(function (at, limit) { return client.snapshotTransport(snapshot, at, limit); }, spansTotal, same);
      }).then(function (rows) {
        need(h.n === take, 'count-mismatch');
        var span = {
          generation: snapshot.liveGeneration, begin: 0, end: h.n, offsetSeconds: windowOffset, transport: rows,
          sourceId: snapshot.sourceId, revision: snapshot.revision, selectionRevision: snapshot.selectionRevision,
          captureFirst: dec(snapshot.captureFirst), captureLast: dec(snapshot.captureLast), sampleRate: snapshot.sampleRate,
          snapshotId: snapshot.snapshotId, archiveEpoch: snapshot.archiveEpoch, nextOrdinal: dec(snapshot.nextOrdinal),
          scope: 'live-prefix', windowOffsetSeconds: windowOffset
        };
        h.segments = take ? [Object.freeze(span)] : [];
        var extra = {
          sourceId: snapshot.sourceId, archiveEpoch: snapshot.archiveEpoch, liveGeneration: snapshot.liveGeneration,
          snapshotId: snapshot.snapshotId, revision: snapshot.revision, selectionRevision: snapshot.selectionRevision,
          nextOrdinal: dec(snapshot.nextOrdinal), scope: 'live-prefix', hasHops: snapshot.hasHops, windowOffsetSeconds: windowOffset,
          captureFirst: dec(snapshot.captureFirst), captureLast: dec(snapshot.captureLast),
          captureWholeSeconds: snapshot.captureWholeSeconds, sampleRate: snapshot.sampleRate
        };
        LIVE_COUNTERS.forEach(function (k) { extra[k] = dec(snapshot[k]); });
        LIVE_FLAGS.forEach(function (k) { extra[k] = snapshot[k] === true; });
        return finishHistory(h, extra);
      });
    });
  }

  /** One selected programme: archive points, a separator, the prefix points; the newest `maxSeconds` kept. */
  function composeSelectedProgramme(archive, prefix, options) {
    var cap = capOf(options, MAX_SECONDS, MAX_SECONDS, 'invalid-cap');
    if (archive && prefix) {
      need(archive.sourceId === prefix.sourceId, 'mixed-source');
      need(archive.archiveEpoch === prefix.archiveEpoch, 'mixed-epoch');
      for (var i = 0; i < archive.segments.length; i++) {
        need(archive.segments[i].generation !== prefix.liveGeneration, 'duplicate-generation');
      }
    }
    var an = archive ? archive.n : 0;
    var pn = prefix ? prefix.n : 0;
    var sep = an && pn ? 1 : 0;
    var slots = an + sep + pn;
    var trimmed = Math.max(0, slots - cap);
    var h = emptySeries(cap);
    var spans = [];
    function copy(src, from, count) {
      for (var i = from; i < from + count; i++) {
        var k = h.n;
        h.sMax[k] = src.sMax[i]; h.mMax[k] = src.mMax[i]; h.tp[k] = src.tp[i]; h.rms[k] = src.rms[i];
        h.gap[k] = src.gap[i]; h.held[k] = src.held[i]; h.deleted[k] = src.deleted[i];
        h.n += 1;
      }
    }
    function clip(src, skip, shift) {
      for (var i = 0; i < src.segments.length; i++) {
        var s = src.segments[i];
        var begin = Math.max(s.begin, skip);
        if (s.end <= begin) continue;
        var out = Object.assign({}, s);
        out.offsetSeconds = s.offsetSeconds + (begin - s.begin);
        out.begin = begin - skip + shift;
        out.end = s.end - skip + shift;
        spans.push(Object.freeze(out));
      }
    }
    var archiveSkip = Math.min(an, trimmed);
    var archiveRows = an - archiveSkip;
    if (archiveRows) { clip(archive, archiveSkip, 0); copy(archive, archiveSkip, archiveRows); }
    var sepKept = sep && trimmed <= an ? 1 : 0;
    if (sepKept) putSeparator(h);
    var prefixSkip = Math.max(0, trimmed - an - sep);
    var prefixRows = pn - prefixSkip;
    if (prefixRows) { clip(prefix, prefixSkip, h.n); copy(prefix, prefixSkip, prefixRows); }
    h.segments = spans;
    var any = archive || prefix;
    var extra = {
      scope: 'selected-programme', selectedFrom: prefix ? 'live-prefix' : archive ? 'archive-only' : 'empty',
      sourceId: any ? any.sourceId : null, archiveEpoch: any ? any.archiveEpoch : null,
      liveGeneration: prefix ? prefix.liveGeneration : null,
      prefixTotalRows: pn, archiveTotalRows: an, archiveRows: archiveRows, prefixRows: prefixRows, separator: sepKept === 1,
      trimmedRows: trimmed, truncated: trimmed > 0 || !!(archive && archive.truncated) || !!(prefix && prefix.truncated),
      producerTailUnknown: true,
      captureFirst: spans.length ? spans[0].captureFirst : null, captureLast: spans.length ? spans[spans.length - 1].captureLast : null,
      sampleRate: spans.length ? spans[spans.length - 1].sampleRate : (prefix ? prefix.sampleRate : null)
    };
    if (prefix) {
      ['snapshotId', 'revision', 'selectionRevision', 'nextOrdinal', 'windowOffsetSeconds', 'transportIncomplete', 'complete']
        .concat(LIVE_COUNTERS).forEach(function (k) { extra[k] = prefix[k]; });
      extra.prefixHasHops = prefix.hasHops;
      extra.prefixTruncated = prefix.truncated;
      extra.prefixCaptureFirst = prefix.captureFirst;
      extra.prefixCaptureLast = prefix.captureLast;
      extra.prefixCaptureWholeSeconds = prefix.captureWholeSeconds;
    }
    return finishHistory(h, extra);
  }

  // ---- the 100 ms short history -----------------------------------------------------------------

  function shortRow(r) {
    var keep = function (flag, v) { return flag === true && finite(v) ? v : null; };
    return Object.freeze({
      ordinal: r.ordinal, epoch: r.epoch, sequence: r.sequence, captureBegin: r.captureBegin, captureEnd: r.captureEnd,
      m: keep(r.hasM, r.mEndpoint), s: keep(r.hasS, r.sEndpoint), tp: keep(r.hasTp, r.tpMaxDb), rms: keep(r.hasRms, r.rmsDb),
      hasM: r.hasM === true, hasS: r.hasS === true, hasTp: r.hasTp === true, hasRms: r.hasRms === true,
      hasRun: r.hasRun === true, hasHold: r.hasHold === true, gap: r.gap === true, deleted: r.deleted === true,
      inputIncomplete: r.inputIncomplete === true, tpZero: r.tpZero === true
    });
  }

  /** Appends checked rows; ordinals strictly increase and capture starts never go back. */
  function appendRows(out, rows, code) {
    for (var i = 0; i < rows.length; i++) {
      var r = rows[i];
      need(isObject(r) && isDec(r.ordinal) && isDec(r.epoch) && isDec(r.sequence) && isSigned(r.captureBegin) &&
        isSigned(r.captureEnd) && big(r.captureEnd) > big(r.captureBegin), code);
      var prev = out.length ? out[out.length - 1] : null;
      if (prev) need(big(r.ordinal) > big(prev.ordinal) && big(r.captureBegin) >= big(prev.captureBegin), code);
      out.push(shortRow(r));
    }
  }

  function shortOptions(options) {
    var o = options || {};
    var detail = o.physicalOffset !== undefined;
    var cap = o.maxHops === undefined ? SHORT_MAX_HOPS : o.maxHops;
    need(Number.isSafeInteger(cap) && cap >= 1 && cap <= (detail ? DETAIL_MAX_HOPS : SHORT_MAX_HOPS), 'invalid-cap');
    var limit = o.limit === undefined ? SHORT_PAGE_LIMIT : o.limit;
    need(Number.isSafeInteger(limit) && limit >= 1 && limit <= SHORT_PAGE_LIMIT, 'invalid-limit');
    return { cap: cap, limit: limit, detail: detail, physicalOffset: o.physicalOffset };
  }

  /**
   * Reads endpoint pages of a held (or archived) copy. `read(offset, limit)` answers one page;
   * `ident` is the copy's identity the pages must echo; `before` (optional) runs around each read.
   */
  /** An endpoint page's hop length: a JSON integer above 0 (the model keeps it as a decimal). */
  function positiveStep(v) {
    return Number.isSafeInteger(v) && v > 0;
  }

  function readShort(read, ident, total, o, before) {
    var start = o.detail ? o.physicalOffset : Math.max(0, total - o.cap);
    if (o.detail) need(Number.isSafeInteger(start) && start >= 0 && start < total, 'invalid-physical-offset');
    var stop = o.detail ? Math.min(total, start + o.cap) : total;
    var rows = [];
    var header = null;
    function guard(p) {
      if (before) before();
      return p.then(function (v) { if (before) before(); return v; });
    }
    function checkPage(reply) {
      need(isObject(reply) && reply.status === 'ok', 'invalid-page');
      var basis = reply.basis;
      need(isObject(basis) && positiveStep(reply.actualStep), 'invalid-page');
      var key = [reply.totalHops, reply.firstCapture, reply.lastCapture, reply.sampleRate, reply.actualStep, basis.nextExpectedOrdinal].join('|');
      need(reply.sourceId === ident.sourceId && reply.revision === ident.revision && reply.selectionRevision === ident.selectionRevision, 'changed-page');
      if (header) need(key === header.key, 'changed-page');
      else header = { key: key, reply: reply, basis: basis };
      need(reply.totalHops === String(total) && reply.sampleRate === ident.sampleRate, 'changed-page');
    }
    if (total === 0) {
      return guard(read(0, 1)).then(function (reply) {
        need(isObject(reply) && reply.status === 'ok' && reply.pageStatus === 1 && reply.firstCapture === '0' &&
          reply.lastCapture === '0' && positiveStep(reply.actualStep) && isObject(reply.basis), 'invalid-page');
        return { rows: rows, header: { reply: reply, basis: reply.basis }, start: 0, stop: 0 };
      });
    }
    function next() {
      if (start + rows.length >= stop) return Promise.resolve({ rows: rows, header: header, start: start, stop: stop });
      var at = start + rows.length;
      var limit = o.detail ? Math.min(o.limit, stop - at) : o.limit;
      return guard(read(at, limit)).then(function (reply) {
        checkPage(reply);
        var want = Math.min(limit, stop - at);
        need(Array.isArray(reply.rows) && reply.rows.length >= Math.min(want, 1), 'invalid-page');
        appendRows(rows, reply.rows.slice(0, want), 'invalid-page');
        need(reply.rows.length === Math.min(limit, total - at), 'changed-page');
        return next();
      });
    }
    return next();
  }

  function shortModel(ident, read, extra) {
    var reply = read.header.reply;
    var basis = read.header.basis;
    var m = {
      scope: 'selected-short', sourceId: ident.sourceId, snapshotId: ident.snapshotId || '', archiveEpoch: ident.archiveEpoch,
      liveGeneration: ident.liveGeneration, revision: ident.revision, selectionRevision: ident.selectionRevision,
      retainedHops: String(read.stop === 0 ? 0 : reply.totalHops), captureFirst: reply.firstCapture, captureLast: reply.lastCapture,
      sampleRate: reply.sampleRate, actualStep: String(reply.actualStep), nextExpectedOrdinal: basis.nextExpectedOrdinal,
      endpointBasis: basis, physicalCursor: read.start + read.rows.length, physicalStartOffset: read.start,
      producerTailUnknown: true, rows: Object.freeze(read.rows), n: read.rows.length
    };
    for (var k in extra) if (hasOwn.call(extra, k)) m[k] = extra[k];
    return Object.freeze(m);
  }

  /** The held live copy's 100 ms endpoints (the newest `maxHops`, or a detail window at `physicalOffset`). */
  function loadShortSnapshot(client, snapshot, options) {
    return Promise.resolve().then(function () {
      var o = shortOptions(options);
      need(client && typeof client.snapshotEndpoints === 'function' && validSnapshot(snapshot), 'invalid-snapshot');
      var total = count(dec(snapshot.retainedHops), 'invalid-snapshot');
      return readShort(function (at, limit) { return client.snapshotEndpoints(snapshot, at, limit); }, snapshot, total, o)
        .then(function (read) { return shortModel(snapshot, read, {}); });
    });
  }

  /** An archived generation's endpoints, optionally only the hops of `captureRange` {first, end}. */
  function loadArchivedShort(client, segment, options) {
    return Promise.resolve().then(function () {
      var o = options || {};
      var isCurrent = typeof o.isCurrent === 'function' ? o.isCurrent : function () { return true; };
      function check() { need(isCurrent(), 'stale-detail'); }
      need(client && typeof client.archivedEndpoints === 'function' && isObject(segment), 'invalid-segment');
      var ident = {
        sourceId: segment.sourceId, snapshotId: 'archived:' + segment.generation, archiveEpoch: o.archiveEpoch,
        liveGeneration: null, revision: segment.revision, selectionRevision: segment.selectionRevision,
        sampleRate: segment.sampleRate
      };
      function read(at, limit) {
        check();
        return client.archivedEndpoints(segment, at, limit).then(function (r) { check(); return r; });
      }
      return read(0, 1).then(function (probe) {
        need(isObject(probe) && (probe.status === 'ok') && isDec(probe.totalHops), 'invalid-page');
        if (ident.sampleRate === undefined) ident.sampleRate = probe.sampleRate;
        var total = Number(probe.totalHops);
        var range = o.captureRange;
        var extra = { archived: true, generation: segment.generation, archiveEpoch: o.archiveEpoch, snapshotId: '' };
        if (!range) {
          var so = shortOptions({ maxHops: o.maxHops });
          return readShort(read, ident, total, so).then(function (r) { return shortModel(ident, r, extra); });
        }
        need(probe.firstCapture === segment.captureFirst && probe.lastCapture === segment.captureLast &&
          (segment.sampleRate === undefined || probe.sampleRate === segment.sampleRate), 'changed-detail-page');
        var first = big(range.first);
        var end = big(range.end);
        if (total === 0 || end <= first || end <= big(probe.firstCapture) || first >= big(probe.lastCapture)) return null;
        // The first hop whose capture end reaches `value`, by single-row reads.
        function search(value) {
          var lo = 0;
          var hi = total;
          function step() {
            if (lo >= hi) return Promise.resolve(lo);
            var mid = Math.floor((lo + hi) / 2);
            return read(mid, 1).then(function (p) {
              need(isObject(p) && p.status === 'ok' && Array.isArray(p.rows) && p.rows.length === 1, 'changed-detail-page');
              if (big(p.rows[0].captureEnd) >= value) hi = mid; else lo = mid + 1;
              return step();
            });
          }
          return step();
        }
        return search(first).then(function (a) {
          return search(end).then(function (b) {
            if (b >= total || b - a + 1 > DETAIL_MAX_HOPS) return null;
            var so = shortOptions({ maxHops: b - a + 1, physicalOffset: a });
            return readShort(read, ident, total, so).then(function (r) { return shortModel(ident, r, extra); });
          });
        });
      });
    });
  }

  var BASIS_KEEP = ['hasHops', 'firstCapture', 'oldestValid', 'oldestOrdinal', 'hopsEvicted', 'actualStep', 'sampleRate'];

  /** Merges one current endpoints page into a short model; null when unusable. Never changes `previous`. */
  function mergeShortCurrent(previous, reply, request) {
    try {
      if (!isObject(previous) || !isObject(reply) || !isObject(request)) return null;
      var keyOk = request.sourceId === previous.sourceId && request.snapshotId === previous.snapshotId &&
        request.archiveEpoch === previous.archiveEpoch && request.liveGeneration === previous.liveGeneration &&
        request.prefixRevision === previous.revision && request.prefixSelectionRevision === previous.selectionRevision &&
        request.selectionPin === previous.selectionRevision;
      if (!keyOk) return null;
      var echoed = ['sourceId', 'snapshotId', 'archiveEpoch', 'liveGeneration', 'prefixRevision', 'prefixSelectionRevision'];
      for (var i = 0; i < echoed.length; i++) if (reply[echoed[i]] !== request[echoed[i]]) return null;
      if (reply.actualSelectionRevision !== request.selectionPin || !isDec(reply.actualPageRevision)) return null;
      var floor = previous.currentRevision || previous.revision;
      if (big(reply.actualPageRevision) < big(floor)) return null;
      var page = reply.actualEndpointPage;
      var basis = reply.actualBasis;
      if (!isObject(page) || !isObject(basis)) return null;
      if (String(previous.physicalCursor) !== String(request.offsetHops) || reply.offsetHops !== request.offsetHops) return null;
      var limit = Number(request.limitHops);
      if (!(limit >= 1 && limit <= SHORT_PAGE_LIMIT) || reply.limitHops !== request.limitHops) return null;
      if (basis.totalHops !== page.totalHops || basis.firstCapture !== page.firstCapture || basis.lastCapture !== page.lastCapture ||
          basis.sampleRate !== page.sampleRate || basis.actualStep !== page.actualStep || page.sampleRate !== previous.sampleRate) return null;
      var held = previous.endpointBasis;
      for (var k = 0; k < BASIS_KEEP.length; k++) if (basis[BASIS_KEEP[k]] !== held[BASIS_KEEP[k]]) return null;
      if (page.pageStatus === 1) return previous.rows.length ? null : previous;
      if (page.pageStatus !== 0 || !Array.isArray(page.rows)) return null;
      var last = previous.rows.length ? previous.rows[previous.rows.length - 1] : null;
      if (last && big(page.lastCapture) < big(last.captureEnd)) return null;
      var total = Number(page.totalHops);
      if (!(total >= previous.physicalCursor)) return null;
      var fresh = [];
      var seed = last ? [last] : [];
      appendRows(seed, page.rows, 'invalid-page');
      fresh = seed.slice(last ? 1 : 0);
      if (last && fresh.length && big(fresh[0].captureBegin) < big(last.captureEnd)) return null;
      if (!fresh.length) return null;
      var rows = previous.rows.concat(fresh);
      var drop = Math.max(0, rows.length - SHORT_MAX_HOPS);
      rows = rows.slice(drop);
      var baseRows0 = previous.currentBase ? previous.baseRows : previous.rows.length;
      var out = Object.assign({}, previous);
      out.rows = Object.freeze(rows);
      out.n = rows.length;
      out.physicalStartOffset = previous.physicalStartOffset + drop;
      out.physicalCursor = previous.physicalCursor + fresh.length;
      out.currentRevision = reply.actualPageRevision;
      out.currentSelectionRevision = reply.actualSelectionRevision;
      out.currentBase = true;
      out.baseRows = Math.max(0, baseRows0 - drop);
      out.baseLastOrdinal = previous.currentBase ? previous.baseLastOrdinal : (last ? last.ordinal : null);
      out.baseLastCaptureEnd = previous.currentBase ? previous.baseLastCaptureEnd : (last ? last.captureEnd : null);
      out.tailPending = out.physicalCursor < total;
      out.captureLast = page.lastCapture;
      return Object.freeze(out);
    } catch (err) {
      return null;
    }
  }

  var readoutCache = new WeakMap();

  /** Whether the last 30 rows form one clean true-peak window. */
  function cleanWindow(rows, step) {
    var from = rows.length - SHORT_TP_WINDOW_HOPS;
    for (var i = from; i < rows.length; i++) {
      var r = rows[i];
      if (!r.hasRun || r.deleted || r.inputIncomplete) return false;
      var peak = r.hasTp && r.tp !== null;
      if (peak === r.tpZero) return false;
      if (i > from && r.gap) return false;
      var len = big(r.captureEnd) - big(r.captureBegin);
      if (r.hasHold ? len <= step : len !== step) return false;
      if (i > from) {
        var p = rows[i - 1];
        if (r.captureBegin !== p.captureEnd || r.epoch !== p.epoch || big(r.sequence) !== big(p.sequence) + ONE) return false;
      }
    }
    return true;
  }

  /** The public current values of a short model (cached per model object). */
  function currentShortReadout(model) {
    if (!isObject(model)) return null;
    if (readoutCache.has(model)) return readoutCache.get(model);
    var rows = model.rows || [];
    var out = {
      scope: 'current-short-readout', available: false, m: null, s: null, tpShort: null, psr: null,
      hasM: false, hasS: false, hasTpShort: false, hasPsr: false, captureEnd: null, endpointOrdinal: null,
      endpointSequence: null, endpointEpoch: null, currentRevision: model.currentRevision || model.revision || null,
      revision: model.revision || null, selectionRevision: model.selectionRevision || null, snapshotId: model.snapshotId || null,
      sourceId: model.sourceId || null, archiveEpoch: model.archiveEpoch || null, liveGeneration: model.liveGeneration || null,
      actualStep: model.actualStep || null, windowHops: 0, windowFirstCapture: null
    };
    if (rows.length) {
      var last = rows[rows.length - 1];
      out.available = true;
      out.captureEnd = last.captureEnd;
      out.endpointOrdinal = last.ordinal;
      out.endpointSequence = last.sequence;
      out.endpointEpoch = last.epoch;
      if (last.hasM && !last.deleted && last.m !== null) { out.m = last.m; out.hasM = true; }
      if (last.hasS && !last.deleted && last.s !== null) { out.s = last.s; out.hasS = true; }
      if (rows.length >= SHORT_TP_WINDOW_HOPS && isDec(model.actualStep) && cleanWindow(rows, big(model.actualStep))) {
        var peak = -Infinity;
        for (var i = rows.length - SHORT_TP_WINDOW_HOPS; i < rows.length; i++) if (rows[i].tp !== null && rows[i].tp > peak) peak = rows[i].tp;
        out.tpShort = peak;
        out.hasTpShort = true;
        out.windowHops = SHORT_TP_WINDOW_HOPS;
        out.windowFirstCapture = rows[rows.length - SHORT_TP_WINDOW_HOPS].captureBegin;
        if (out.hasS) { out.psr = peak - out.s; out.hasPsr = true; }
      }
    }
    var frozen = Object.freeze(out);
    readoutCache.set(model, frozen);
    return frozen;
  }

  /** A decimal number as an exact fraction {num, den} of BigInts, or null. */
  function fraction(v) {
    if (!finite(v) || v <= 0) return null;
    var m = /^([0-9]+)(?:\.([0-9]+))?$/.exec(String(v));
    if (!m) return null;
    var frac = m[2] || '';
    return { num: BigInt(m[1] + frac), den: BigInt('1' + '0'.repeat(frac.length)) };
  }

  var projectCache = new WeakMap();

  /** A circular projection of the last `seconds` of a short model; null on a bad rate, origin or row. */
  function projectShort(short, seconds, phaseOrigin) {
    if (!isObject(short) || !Array.isArray(short.rows)) return null;
    var origin = phaseOrigin === undefined ? '0' : phaseOrigin;
    var key = seconds + '|' + origin;
    var cached = projectCache.get(short);
    if (cached && hasOwn.call(cached, key)) return cached[key];
    var out = null;
    var rate = fraction(short.sampleRate);
    if (rate && Number.isSafeInteger(seconds) && seconds > 0 && isSigned(String(origin)) && isSigned(short.captureLast)) {
      var rows = short.rows;
      var n = rows.length;
      var frontier = big(short.captureLast);
      var periodNum = rate.num * BigInt(seconds); // period in samples = periodNum / den
      var o = big(String(origin));
      var res = {
        n: n, seconds: seconds, firstIndex: n, age: new Float64Array(n), phase: new Float64Array(n), breakBefore: new Uint8Array(n),
        m: new Float32Array(n), s: new Float32Array(n), tp: new Float32Array(n), rms: new Float32Array(n)
      };
      var ok = true;
      for (var i = 0; i < n; i++) {
        var r = rows[i];
        var end = big(r.captureEnd);
        if (end > frontier) { ok = false; break; }
        var lagDen = (frontier - end) * rate.den; // (frontier - end) / period × seconds = lag·den / num
        var age = Number(lagDen * BigInt(1000000) / rate.num) / 1000000;
        res.age[i] = lagDen <= periodNum ? age : Infinity;
        if (res.age[i] !== Infinity && res.firstIndex === n) res.firstIndex = i;
        var rel = ((end - o) * rate.den) % periodNum;
        if (rel < ZERO) rel += periodNum;
        res.phase[i] = Number(rel * BigInt(1000000) / periodNum) / 1000000 * seconds;
        var p = i > 0 ? rows[i - 1] : null;
        var continues = p && r.captureBegin === p.captureEnd && r.epoch === p.epoch && big(r.sequence) === big(p.sequence) + ONE;
        res.breakBefore[i] = r.hasHold || r.gap || r.deleted || !continues ? 1 : 0;
        res.m[i] = r.m !== null && !r.deleted ? r.m : -Infinity;
        res.s[i] = r.s !== null && !r.deleted ? r.s : -Infinity;
        res.tp[i] = r.tp !== null && !r.deleted ? r.tp : -Infinity;
        res.rms[i] = r.rms !== null && !r.deleted ? r.rms : -Infinity;
      }
      if (ok) out = Object.freeze(res);
    }
    if (!cached) { cached = Object.create(null); projectCache.set(short, cached); }
    cached[key] = out;
    return out;
  }

  // ---- archived timeline detail ------------------------------------------------------------------

  function hasArchivedTimelineAuthority(index, history) {
    if (!isObject(index) || !isObject(history) || history.sourceId !== index.sourceId || history.archiveEpoch !== index.archiveEpoch) return false;
    var spans = history.segments;
    if (!Array.isArray(spans) || !spans.length) return false;
    var live = index.liveGeneration;
    if (!isDec(live) || live === '0') return true;
    if (history.selectedFrom !== 'live-prefix' || history.liveGeneration !== live) return false;
    if (history.transportIncomplete || history.prefixTruncated) return false;
    if (!history.prefixHasHops) return history.prefixRows === 0;
    return spans.some(function (s) { return s.scope === 'live-prefix' && Array.isArray(s.transport) && s.transport.length > 0; });
  }

  /** Places a transport row on the session clock: {start, end} in seconds, or null. */
  function placeRow(row, rate, dawTime) {
    var T = tc();
    if (!T || row.playing !== true || row.gap === true || row.hostSampleBegin === null || row.hostSampleBegin === undefined) return null;
    var readout = T.fromCaptureOrDaw([row], row.captureBegin, rate);
    if (!readout || !finite(readout.seconds) || (readout.dawTime === true) !== (dawTime === true)) return null;
    var length = Number(big(row.captureEnd) - big(row.captureBegin)) / rate;
    return { start: readout.seconds, end: readout.seconds + length };
  }

  function rangeOf(sections) {
    return Object.freeze({ generation: sections[sections.length - 1].generation, sections: Object.freeze(sections) });
  }

  /** The capture range of a placed run clipped to first..end seconds of the session clock. */
  function sectionOf(generation, row, placed, rate, first, end) {
    var length = big(row.captureEnd) - big(row.captureBegin);
    var from = big(row.captureBegin) + BigInt(Math.floor((Math.max(first, placed.start) - placed.start) * rate + EPS_SAMPLES));
    var want = BigInt(Math.ceil((Math.min(end, placed.end) - placed.start) * rate - EPS_SAMPLES));
    return Object.freeze({ generation: generation, first: String(from), end: String(big(row.captureBegin) + (want < length ? want : length)) });
  }

  /**
   * A window that begins before the newest archived run: each earlier archived generation must add
   * exactly one playing run, in time order, until one reaches the window's first second.
   */
  function precedingGenerations(spans, i, row, placed, first, anchor, dawTime) {
    var rate = spans[i].sampleRate;
    var sections = [sectionOf(spans[i].generation, row, placed, rate, first, anchor)];
    var start = placed.start;
    for (var s = i - 1; s >= 0; s--) {
      var span = spans[s];
      if (span.scope === 'live-prefix') return null;
      var runs = [];
      var rows = span.transport || [];
      for (var j = 0; j < rows.length; j++) {
        var p = placeRow(rows[j], span.sampleRate, dawTime);
        if (p) runs.push({ row: rows[j], placed: p });
      }
      if (runs.length !== 1) return null;
      var run = runs[0];
      var tol = EPS_SAMPLES / span.sampleRate;
      if (run.placed.end > start + tol || run.placed.end <= first + tol) return null;
      sections.unshift(sectionOf(span.generation, run.row, run.placed, span.sampleRate, first, anchor));
      start = run.placed.start;
      if (start <= first + tol) return rangeOf(sections);
    }
    return null;
  }

  function selectArchivedTimelineRange(index, history, viewport) {
    if (!hasArchivedTimelineAuthority(index, history) || !isObject(viewport)) return null;
    if (viewport.axis !== history.sessionAxis || !viewport.offset) return null;
    var first = viewport.first;
    var anchor = viewport.anchor;
    if (!finite(first) || !finite(anchor) || anchor <= first || anchor - first > MAX_DETAIL_SECONDS) return null;
    var spans = history.segments;
    for (var i = spans.length - 1; i >= 0; i--) {
      var span = spans[i];
      var rate = span.sampleRate;
      var rows = span.transport || [];
      for (var j = rows.length - 1; j >= 0; j--) {
        var placed = placeRow(rows[j], rate, viewport.dawTime);
        if (!placed) continue;
        var tol = EPS_SAMPLES / rate;
        if (placed.end <= first + tol || placed.start >= anchor - tol) continue;
        if (span.scope === 'live-prefix' || placed.end < anchor - tol) return null;
        var runStart = placed.start;
        var firstRow = rows[j];
        // Earlier rows of the same span join only across a seek or loop with adjoining captures.
        for (var k = j - 1; k >= 0 && runStart > first + tol; k--) {
          var prev = rows[k];
          if (rows[k + 1].boundary !== SEEK_BOUNDARY || prev.captureEnd !== rows[k + 1].captureBegin) break;
          var pp = placeRow(prev, rate, viewport.dawTime);
          if (!pp) break;
          runStart = pp.start;
          firstRow = prev;
        }
        if (runStart <= first + tol) {
          var lengthSamples = big(rows[j].captureEnd) - big(rows[j].captureBegin);
          var begin = big(firstRow.captureBegin) + BigInt(Math.floor((first - runStart) * rate + EPS_SAMPLES));
          var want = BigInt(Math.ceil((anchor - placed.start) * rate - EPS_SAMPLES));
          var endCapture = big(rows[j].captureBegin) + (want < lengthSamples ? want : lengthSamples);
          return rangeOf([Object.freeze({ generation: span.generation, first: String(begin), end: String(endCapture) })]);
        }
        if (firstRow !== rows[j]) return null;
        return precedingGenerations(spans, i, rows[j], placed, first, anchor, viewport.dawTime);
      }
    }
    return null;
  }

  function loadArchivedTimelineDetail(client, index, history, viewport, isCurrent) {
    return Promise.resolve().then(function () {
      var range = selectArchivedTimelineRange(index, history, viewport);
      if (!range) return null;
      var byGen = Object.create(null);
      index.segments.forEach(function (s) { byGen[s.generation] = s; });
      return Promise.all(range.sections.map(function (sec) {
        var seg = byGen[sec.generation];
        need(seg, 'stale-detail');
        return loadArchivedShort(client, seg, { archiveEpoch: index.archiveEpoch, isCurrent: isCurrent, captureRange: { first: sec.first, end: sec.end } });
      })).then(function (models) {
        return models.length === 1 ? models[0] : Object.freeze(models);
      });
    });
  }

  scope.KirvoProgrammeHistory = Object.freeze({
    load: load,
    loadLiveSnapshot: loadLiveSnapshot,
    composeSelectedProgramme: composeSelectedProgramme,
    loadShortSnapshot: loadShortSnapshot,
    loadArchivedShort: loadArchivedShort,
    mergeShortCurrent: mergeShortCurrent,
    currentShortReadout: currentShortReadout,
    projectShort: projectShort,
    rateFraction: fraction,
    spanAt: spanAt,
    hasArchivedTimelineAuthority: hasArchivedTimelineAuthority,
    selectArchivedTimelineRange: selectArchivedTimelineRange,
    loadArchivedTimelineDetail: loadArchivedTimelineDetail,
    MAX_SECONDS: MAX_SECONDS,
    SHORT_MAX_HOPS: SHORT_MAX_HOPS,
    SHORT_PAGE_LIMIT: SHORT_PAGE_LIMIT,
    SHORT_TP_WINDOW_HOPS: SHORT_TP_WINDOW_HOPS
  });
  scope.KirvoProgrammeHistorySource = '(' + kirvoProgrammeHistoryModule.toString() + ')(globalThis);';
})(typeof globalThis !== 'undefined' ? globalThis : this);
