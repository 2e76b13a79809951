/*
 * KirvoProgrammeSessionAxis: places programme history on session (workstation) time so timelines
 * can be drawn and zoomed in the workstation's clock: a per-second history, a Zadudiv timeline
 * ring, or a short 100 ms model with its transport rows. A second played twice (a loop or a
 * re-take) shows its newer pass.
 *
 * Classic script without a document; needs `KirvoProgrammeTimecode` loaded first; sets
 * `KirvoProgrammeSessionAxis` and its own source text as `KirvoProgrammeSessionAxisSource`.
 * Results are frozen; `project`/`projectRing` give null when nothing lands on the axis and
 * `projectShort` gives null for a model it cannot read. Sample positions stay BigInts.
 */
(function kirvoProgrammeSessionAxisModule(scope) {
  'use strict';

  var MAX_SECONDS = 86400;
  var TOLERANCE_SAMPLES = 0.25;
  var SEEK_BOUNDARY = 9;

  function tc() {
    var T = scope.KirvoProgrammeTimecode;
    if (!T) throw new Error('KirvoProgrammeSessionAxis: KirvoProgrammeTimecode required');
    return T;
  }

  function finite(v) {
    return typeof v === 'number' && isFinite(v);
  }

  function orMinusInfinity(v) {
    return finite(v) ? v : -Infinity;
  }

  function flag(list, i) {
    return !!(list && list[i]);
  }

  function valueAt(list, i) {
    return list ? orMinusInfinity(list[i]) : -Infinity;
  }

  /** Collects entries on their session second; a later entry on a used second replaces it. */
  function makeAxis(sourceId, archiveEpoch) {
    var bySecond = new Map();
    var state = { unknown: 0, overwritten: 0, latestSecond: null, dawTime: true };
    return {
      place: function place(entry) {
        if (bySecond.has(entry.second)) state.overwritten += 1;
        bySecond.set(entry.second, Object.freeze(entry));
        if (!entry.dawTime) state.dawTime = false;
        if (state.latestSecond === null || entry.second > state.latestSecond) state.latestSecond = entry.second;
      },
      miss: function miss() { state.unknown += 1; },
      finish: function finish() {
        if (bySecond.size === 0) return null;
        return Object.freeze({
          sourceId: sourceId, archiveEpoch: archiveEpoch, bySecond: bySecond, uniqueSeconds: bySecond.size,
          unknown: state.unknown, overwritten: state.overwritten, latestSecond: state.latestSecond,
          dawTime: state.dawTime,
          at: function at(second) { return bySecond.get(second) || null; }
        });
      }
    };
  }

  function entryOf(readout, index, source, i) {
    return {
      second: Math.floor(readout.seconds), captureIndex: index, timecode: readout, dawTime: readout.dawTime === true,
      sMax: valueAt(source.sMax, i), mMax: valueAt(source.mMax, i), tpMaxDb: valueAt(source.tp, i),
      rmsDb: valueAt(source.rms, i), gap: flag(source.gap, i), held: flag(source.held, i),
      deleted: flag(source.deleted, i), marks: source.marks ? source.marks[i] | 0 : 0
    };
  }

  /** A per-second history (with `timecodeAt`) on session seconds. */
  function project(history) {
    if (!history || typeof history.timecodeAt !== 'function' || !Number.isSafeInteger(history.n) || history.n < 0) return null;
    var axis = makeAxis(history.sourceId, history.archiveEpoch);
    var first = Math.max(0, history.n - MAX_SECONDS);
    for (var i = first; i < history.n; i++) {
      var readout = history.timecodeAt(i);
      if (readout && finite(readout.seconds)) axis.place(entryOf(readout, i, history, i));
      else axis.miss();
    }
    return axis.finish();
  }

  function ringReadout(host, clock) {
    var T = tc();
    if (host === null || host === undefined || !clock) return null;
    var base = clock.fps !== undefined ? clock.fps : clock.base;
    if (base !== null && base !== undefined && clock.origin !== null && clock.origin !== undefined) {
      return T.fromHostSample(host, clock.rate, base, clock.pulldown === true, clock.drop === true, clock.origin);
    }
    return T.fromDawPosition(host, clock.rate);
  }

  /** A Zadudiv 1 Hz timeline ring (oldest to newest) on session seconds. */
  function projectRing(ring, sourceId, archiveEpoch) {
    if (!ring || !Number.isSafeInteger(ring.n) || !Number.isSafeInteger(ring.cap) || ring.cap <= 0) return null;
    var n = Math.min(ring.n, ring.cap, MAX_SECONDS);
    var head = Number.isSafeInteger(ring.head) ? ring.head : ring.n % ring.cap;
    var oldest = ((head - n) % ring.cap + ring.cap) % ring.cap;
    var total = Number.isSafeInteger(ring.total) ? ring.total : ring.n;
    var axis = makeAxis(sourceId, archiveEpoch);
    for (var k = 0; k < n; k++) {
      var i = (oldest + k) % ring.cap;
      var readout = ringReadout(ring.host ? ring.host[i] : null, ring.clock ? ring.clock[i] : null);
      if (readout && finite(readout.seconds)) axis.place(entryOf(readout, total - n + k, ring, i));
      else axis.miss();
    }
    return axis.finish();
  }

  /**
   * Ownership of session intervals, newest first: row i owns [seconds[i] - length, seconds[i]]
   * unless a newer owned interval already covers its end. `hop` is one length or a list of them;
   * unplaced rows (non-finite seconds) own nothing. Owned intervals merge into runs.
   */
  function ownShortSpans(seconds, hop, eps) {
    var n = seconds ? seconds.length : 0;
    var tol = finite(eps) && eps >= 0 ? eps : 0;
    var owned = new Uint8Array(n);
    var covered = [];   // owned intervals, merged, kept sorted by start
    for (var i = n - 1; i >= 0; i--) {
      var end = seconds[i];
      var length = typeof hop === 'number' ? hop : hop && hop[i];
      if (!finite(end) || !finite(length) || length < 0) continue;
      var hidden = false;
      for (var c = 0; c < covered.length; c++) {
        if (end > covered[c][0] + tol && end <= covered[c][1] + tol) { hidden = true; break; }
      }
      if (hidden) continue;
      owned[i] = 1;
      mergeInterval(covered, end - length, end, tol);
    }
    return Object.freeze({ owned: owned, runs: Object.freeze(covered.map(function (x) { return Object.freeze({ start: x[0], end: x[1] }); })) });
  }

  function mergeInterval(list, start, end, tol) {
    var s = start;
    var e = end;
    var kept = [];
    for (var i = 0; i < list.length; i++) {
      var x = list[i];
      if (x[1] + tol < s || x[0] - tol > e) kept.push(x);
      else { s = Math.min(s, x[0]); e = Math.max(e, x[1]); }
    }
    kept.push([s, e]);
    kept.sort(function (a, b) { return a[0] - b[0]; });
    list.length = 0;
    for (var k = 0; k < kept.length; k++) list.push(kept[k]);
  }

  function big(v) {
    try {
      return typeof v === 'bigint' ? v : (typeof v === 'string' && /^-?[0-9]+$/.test(v) ? BigInt(v) : null);
    } catch (err) {
      return null;
    }
  }

  /** Index of the transport row that holds [begin, end) of captures, playing, gap-free, with a host start. */
  function transportIndexOf(rows, begin, end) {
    for (var t = rows.length - 1; t >= 0; t--) {
      var r = rows[t];
      var b = big(r.captureBegin);
      var e = big(r.captureEnd);
      if (b === null || e === null || begin < b) continue;
      if (end > e) return -1;
      if (r.playing !== true || r.gap === true || r.hasHostSample === false || big(r.hostSampleBegin) === null) return -1;
      return t;
    }
    return -1;
  }

  function cleanRow(row) {
    return row && !row.deleted && !row.gap && !row.inputIncomplete && row.hasRun !== false;
  }

  var shortCache = new WeakMap();

  /** A short 100 ms model on session time (cached per model and transport list). */
  function projectShort(short, transport) {
    if (!short || typeof short !== 'object' || !Array.isArray(transport)) return null;
    var cached = shortCache.get(short);
    if (cached && cached.transport === transport) return cached.result;
    var result = buildShort(short, transport);
    shortCache.set(short, { transport: transport, result: result });
    return result;
  }

  function buildShort(short, transport) {
    var T = tc();
    var rows = Array.isArray(short.rows) ? short.rows : null;
    var rate = short.sampleRate;
    if (!rows || !finite(rate) || rate <= 0) return null;
    var n = rows.length;
    var eps = TOLERANCE_SAMPLES / rate;
    var ends = new Float64Array(n).fill(NaN);
    var lengths = new Float64Array(n);
    var dawFlags = new Int8Array(n).fill(-1);
    var tIndex = new Int32Array(n).fill(-1);
    for (var i = 0; i < n; i++) {
      var b = big(rows[i].captureBegin);
      var e = big(rows[i].captureEnd);
      if (b === null || e === null || e <= b) return null;
      var t = transportIndexOf(transport, b, e);
      if (t < 0) continue;
      var readout = T.fromCaptureOrDaw([transport[t]], e - BigInt(1), rate);
      if (!readout || !finite(readout.seconds)) continue;
      ends[i] = readout.seconds + 1 / rate;
      lengths[i] = Number(e - b) / rate;
      dawFlags[i] = readout.dawTime ? 1 : 0;
      tIndex[i] = t;
    }
    var newest = -1;
    for (var k = n - 1; k >= 0; k--) if (dawFlags[k] >= 0) { newest = k; break; }
    var dawTime = newest >= 0 && dawFlags[newest] === 1;
    var placed = 0;
    for (var j = 0; j < n; j++) {
      if (dawFlags[j] < 0) continue;
      if ((dawFlags[j] === 1) !== dawTime) { ends[j] = NaN; tIndex[j] = -1; } else placed += 1;
    }
    var ownership = ownShortSpans(ends, lengths, eps);
    var owned = ownership.owned;
    var sessionBreak = new Uint8Array(n);
    for (var r = 0; r < n; r++) {
      if (!owned[r]) { sessionBreak[r] = 1; if (r + 1 < n) sessionBreak[r + 1] = 1; continue; }
      if (r === 0) { sessionBreak[r] = 1; continue; }
      if (!owned[r - 1]) { sessionBreak[r] = 1; continue; }
      var captureStep = Number(big(rows[r].captureEnd) - big(rows[r - 1].captureEnd)) / rate;
      if (Math.abs((ends[r] - ends[r - 1]) - captureStep) > eps) sessionBreak[r] = 1;
    }
    var runs = buildRuns(rows, transport, owned, sessionBreak, ends, lengths, tIndex, eps);
    var newestRow = newest >= 0 ? transport[tIndex[newest]] : null;
    var result = {
      n: n, placed: placed, seconds: ends, owned: owned, sessionBreak: sessionBreak, newest: newest,
      latestSeconds: newest >= 0 ? ends[newest] : null, dawTime: dawTime, runs: runs,
      covers: function covers(first, last, allowSeek) { return coversRange(runs, first, last, allowSeek === true, eps); },
      format: function format(at) { return formatAt(at, dawTime, newestRow); }
    };
    Object.freeze(runs);
    return Object.freeze(result);
  }

  /** Owned rows between session breaks form runs; a run may join the previous one across a seek. */
  function buildRuns(rows, transport, owned, sessionBreak, ends, lengths, tIndex, eps) {
    var runs = [];
    var current = null;
    for (var i = 0; i < rows.length; i++) {
      if (!owned[i]) { current = null; continue; }
      if (!current || sessionBreak[i]) {
        current = { first: i, last: i, start: ends[i] - lengths[i], end: ends[i], joined: false };
        var prev = runs.length ? runs[runs.length - 1] : null;
        if (prev) current.joined = joinsAcrossSeek(rows, transport, prev, current, tIndex, ends, eps);
        runs.push(current);
      } else {
        current.last = i;
        current.end = ends[i];
      }
    }
    return runs.map(function (x) { return Object.freeze(x); });
  }

  /**
   * Two runs join across a seek or loop only at adjoining transport rows (boundary code 9) whose
   * captures adjoin, directly or through one clean row that straddles the two transport rows; a
   * row that was placed but lost its interval to a later pass breaks the chain.
   */
  function joinsAcrossSeek(rows, transport, prev, next, tIndex, ends, eps) {
    var a = prev.last;
    var b = next.first;
    if (b - a > 2 || next.start < prev.end - eps) return false;
    if (b - a === 2 && (!cleanRow(rows[a + 1]) || finite(ends[a + 1]))) return false;
    for (var k = a; k < b; k++) if (big(rows[k + 1].captureBegin) !== big(rows[k].captureEnd)) return false;
    var ta = tIndex[a];
    var tb = tIndex[b];
    if (ta < 0 || tb !== ta + 1) return false;
    var later = transport[tb];
    return later.boundary === SEEK_BOUNDARY && big(later.captureBegin) === big(transport[ta].captureEnd);
  }

  function coversRange(runs, first, last, allowSeek, eps) {
    if (!finite(first) || !finite(last) || last < first) return false;
    for (var i = 0; i < runs.length; i++) {
      var start = runs[i].start;
      var end = runs[i].end;
      var j = i;
      while (allowSeek && j + 1 < runs.length && runs[j + 1].joined) {
        j += 1;
        end = runs[j].end;
      }
      if (allowSeek ? start <= first + eps && end >= last - eps : runs[i].start <= first + eps && runs[i].end >= last - eps) return true;
    }
    return false;
  }

  function formatAt(at, dawTime, row) {
    var T = tc();
    if (!finite(at)) return null;
    if (dawTime || !row) return T.formatDawSeconds(at);
    var base = row.frameRateBase;
    var pulldown = row.frameRatePulldown === true;
    var drop = row.frameRateDrop === true;
    if (!T.validSmpteRate(base, pulldown, drop)) return null;
    var frame = Math.floor(Math.abs(at) * (pulldown ? base / 1.001 : base) + 1e-9);
    var text = T.formatFrames(frame, base, drop);
    return text === null ? null : (at < 0 ? '\u2212' : '') + text;
  }

  scope.KirvoProgrammeSessionAxis = Object.freeze({
    project: project,
    projectRing: projectRing,
    projectShort: projectShort,
    ownShortSpans: ownShortSpans,
    MAX_SECONDS: MAX_SECONDS
  });
  scope.KirvoProgrammeSessionAxisSource = '(' + kirvoProgrammeSessionAxisModule.toString() + ')(globalThis);';
})(typeof globalThis !== 'undefined' ? globalThis : this);
