/*
 * KirvoProgrammeBridge: the page's client of the plug-in's programme request channel. Each request
 * goes out as the web-view event "programme" with a fresh decimal request id; the editor answers
 * with exactly one "programmeReply" event, which is matched to its pending request by id and client
 * epoch and validated strictly before anything resolves.
 *
 * Classic script without a document; sets `KirvoProgrammeBridge` and its own source text as
 * `KirvoProgrammeBridgeSource`. It takes the frame-rate rules from `KirvoProgrammeTimecode`
 * (core/programme-timecode.js), which must be loaded before a client is created. Argument faults reject before sending with an Error whose message
 * starts "KirvoProgrammeBridge: "; reply faults reject with an Error "Programme archive: <code>"
 * carrying `code`, and for the two mutations `committed` (false: known not to have changed
 * anything; null: outcome unknown). Resolved replies are frozen. Every 64-bit value crosses as a
 * canonical decimal string and is compared as text or BigInt, never as a lossy number.
 */
(function kirvoProgrammeBridgeModule(scope) {
  'use strict';

  var PREFIX = 'KirvoProgrammeBridge: ';
  var ERROR_PREFIX = 'Programme archive: ';
  var REQUEST_EVENT = 'programme';
  var REPLY_EVENT = 'programmeReply';
  var DEFAULT_TIMEOUT_MS = 5000;
  var MAX_TIMEOUT_MS = 60000;
  var INDEX_PAGE = 64;
  var MAX_INDEX_SEGMENTS = 8192;
  var PAGE_LIMIT = 256;
  var U64_MAX = BigInt('18446744073709551615');
  var I64_MIN = BigInt('-9223372036854775808');
  var I64_MAX = BigInt('9223372036854775807');
  var FLOOR_DB = -143;
  var MAX_HISTORY_HOPS = 864000;
  var CLOCK_CELLS = 600;
  var SUMMARY_BINS = 160;
  var STATISTICS_BINS = 121;
  var REVOLUTIONS = ['60', '300', '900', '3600'];
  var IDENTITY_FIELDS = ['sourceId', 'archiveEpoch', 'liveGeneration', 'generation', 'revision', 'selectionRevision'];
  var MUTATIONS = table({ 'heal-live': true, 'clear-heal-live': true });
  var PLAN_VERDICTS = ['NoOverlap', 'StaleIdentity', 'InvalidRate', 'InvalidWindow', 'NoHistory',
    'TransportIncomplete', 'MissingClock', 'ChangedFormat', 'ClockWrapAmbiguous', 'PartialHop',
    'PageReadFailed', 'CapacityExhausted', 'RevisionExhausted', 'AllocationFailed', 'QueryFailed'];
  var CLOCK_EPOCH_WORDS = ['bad-argument', 'stale', 'clock-unavailable', 'empty-clock', 'stale-clock-epoch',
    'unattested-clock', 'incomplete-clock', 'invalid-clock-history', 'busy', 'allocation-failed'];
  var CURRENT_WORKER_WORDS = ['not-running', 'closed', 'faulted', 'cancelled', 'timeout'];
  var RAW_STATUSES = ['empty', 'stale-epoch', 'unattested-history', 'incomplete-history', 'source-unstable', 'invalid-history'];
  var hasOwn = Object.prototype.hasOwnProperty;

  /** A frozen lookup table without a prototype, so no inherited name ever matches. */
  function table(entries) {
    return Object.freeze(Object.assign(Object.create(null), entries));
  }

  // ---- values ----------------------------------------------------------------------------------

  function fail(message) {
    throw new TypeError(PREFIX + message);
  }

  function isObject(v) {
    return v !== null && typeof v === 'object' && !Array.isArray(v);
  }

  function isFiniteNumber(v) {
    return typeof v === 'number' && isFinite(v);
  }

  function finiteOrNull(v) {
    return v === null || isFiniteNumber(v);
  }

  function isSafeCount(v) {
    return typeof v === 'number' && Number.isSafeInteger(v) && v >= 0;
  }

  function isU64(v) {
    return typeof v === 'string' && v.length <= 20 && /^(0|[1-9][0-9]*)$/.test(v) && BigInt(v) <= U64_MAX;
  }

  function isPositiveU64(v) {
    return isU64(v) && v !== '0';
  }

  function isI64(v) {
    if (typeof v !== 'string' || v.length > 20 || !/^(0|-?[1-9][0-9]*)$/.test(v)) return false;
    var b = BigInt(v);
    return b >= I64_MIN && b <= I64_MAX;
  }

  function big(v) {
    return BigInt(v);
  }

  function deepFreeze(value) {
    if (value && typeof value === 'object' && !Object.isFrozen(value)) {
      Object.freeze(value);
      var keys = Object.keys(value);
      for (var i = 0; i < keys.length; i++) deepFreeze(value[keys[i]]);
    }
    return value;
  }

  function hasExactKeys(obj, keys) {
    var own = Object.keys(obj);
    if (own.length !== keys.length) return false;
    for (var i = 0; i < keys.length; i++) if (!hasOwn.call(obj, keys[i])) return false;
    return true;
  }

  function isBool(v) {
    return typeof v === 'boolean';
  }

  function allBooleans(obj, names) {
    for (var i = 0; i < names.length; i++) if (!isBool(obj[names[i]])) return false;
    return true;
  }

  function allU64(obj, names) {
    for (var i = 0; i < names.length; i++) if (!isU64(obj[names[i]])) return false;
    return true;
  }

  /** A 64-bit argument: canonical decimal text, or a safe integer number (sent as text). */
  function u64Arg(name, v, positive) {
    var text;
    if (typeof v === 'number') {
      if (Number.isInteger(v) && !Number.isSafeInteger(v) && v > 0) fail(name + ' must be a decimal string above 2^53');
      if (!Number.isSafeInteger(v) || v < 0) fail(name + ' must be uint64 decimal');
      text = String(v);
    } else if (isU64(v)) {
      text = v;
    } else {
      fail(name + ' must be uint64 decimal');
    }
    if (positive && text === '0') fail(name + ' must be positive');
    return text;
  }

  function sourceIdArg(v) {
    if (typeof v !== 'string' || v === '') fail('sourceId required');
    return v;
  }

  function objectArg(v, name) {
    if (!isObject(v)) fail(name + ' required');
    return v;
  }

  function countArg(name, v, dflt, min, max) {
    var x = v === undefined ? dflt : v;
    if (typeof x !== 'number' || !Number.isSafeInteger(x) || x < min || x > max) {
      fail(name + ' must be an integer ' + min + '..' + max);
    }
    return x;
  }

  // ---- frame windows ---------------------------------------------------------------------------

  // The frame-rate rules live with the timecode module; the heal policy below applies them.
  function rates() {
    var T = scope.KirvoProgrammeTimecode;
    if (!T) throw new Error(PREFIX + 'KirvoProgrammeTimecode required');
    return T;
  }

  /** The meter's own clock rate (single precision, 1..120) for a base of 1..255, else NaN. */
  function nativeFps(base, pulldown) {
    var r = rates().nativeRate(base, pulldown === true);
    return r ? r.fps : NaN;
  }

  function validSmpteRate(base, pulldown, drop) {
    return rates().validSmpteRate(base, pulldown, drop);
  }

  /** True for a heal window the worker accepts (the same policy it applies). */
  function validHealWindow(w) {
    if (!isObject(w) || !isU64(w.firstFrame) || !isU64(w.endFrame)) return false;
    if (!isBool(w.pulldown) || !isBool(w.drop)) return false;
    if (w.nativeClock !== undefined && !isBool(w.nativeClock)) return false;
    if (typeof w.base !== 'number' || !Number.isInteger(w.base)) return false;
    var first = big(w.firstFrame);
    var end = big(w.endFrame);
    if (w.nativeClock === true) {
      if (w.base < 1 || w.base > 255) return false;
      return end >= first && end < BigInt(360000 * Math.round(nativeFps(w.base, w.pulldown)));
    }
    return validSmpteRate(w.base, w.pulldown, w.drop) && end > first;
  }

  function windowArg(w) {
    if (!isObject(w)) fail('window required');
    if (!isBool(w.pulldown) || !isBool(w.drop)) fail('pulldown/drop must be booleans');
    if (w.nativeClock !== undefined && !isBool(w.nativeClock)) fail('nativeClock must be a boolean');
    var out = {
      firstFrame: typeof w.firstFrame === 'number' && Number.isSafeInteger(w.firstFrame) && w.firstFrame >= 0 ? String(w.firstFrame) : w.firstFrame,
      endFrame: typeof w.endFrame === 'number' && Number.isSafeInteger(w.endFrame) && w.endFrame >= 0 ? String(w.endFrame) : w.endFrame,
      base: w.base, pulldown: w.pulldown, drop: w.drop
    };
    if (w.nativeClock === true) out.nativeClock = true;
    if (!validHealWindow(out)) fail('invalid HEAL frame window');
    return out;
  }

  function sameWindow(r, w) {
    return r.firstFrame === w.firstFrame && r.endFrame === w.endFrame && r.base === w.base &&
      r.pulldown === w.pulldown && r.drop === w.drop && (r.nativeClock === true) === (w.nativeClock === true);
  }

  /** A heal restriction; `wanted` (optional) is the window an active one must equal. */
  function validRestriction(r, wanted) {
    if (!isObject(r) || !isBool(r.active) || !isU64(r.erasedRanges)) return false;
    if (r.nativeClock !== undefined && !isBool(r.nativeClock)) return false;
    if (!r.active) {
      return r.firstFrame === '0' && r.endFrame === '0' && r.base === 0 && r.pulldown === false &&
        r.drop === false && r.nativeClock !== true;
    }
    var window = { firstFrame: r.firstFrame, endFrame: r.endFrame, base: r.base, pulldown: r.pulldown, drop: r.drop };
    if (r.nativeClock === true) window.nativeClock = true;
    return validHealWindow(window) && (!wanted || sameWindow(window, wanted));
  }

  function close(actual, expected) {
    return Math.abs(actual - expected) <= 1e-9 * Math.max(1, Math.abs(expected));
  }

  /** The seconds a native-clock heal reports for its window (exactly four keys). */
  function validNativeClockWindow(value, request) {
    if (!isObject(value) || !hasExactKeys(value, ['firstSeconds', 'lastSeconds', 'firstClamped', 'lastClamped'])) return false;
    if (!isObject(request) || !isU64(request.firstFrame) || !isU64(request.endFrame)) return false;
    if (!isFiniteNumber(value.firstSeconds) || !isFiniteNumber(value.lastSeconds)) return false;
    if (!isBool(value.firstClamped) || !isBool(value.lastClamped)) return false;
    if (value.firstSeconds < 0 || value.lastSeconds < value.firstSeconds) return false;
    var fps = nativeFps(request.base, request.pulldown === true);
    var first = Number(request.firstFrame) / fps;
    var last = Number(request.endFrame) / fps;
    if (value.firstClamped ? !(value.firstSeconds > first) : !close(value.firstSeconds, first)) return false;
    if (value.lastClamped ? !(value.lastSeconds < last) : !close(value.lastSeconds, last)) return false;
    return true;
  }

  // ---- reply records ---------------------------------------------------------------------------

  function validSummary(s) {
    if (!isObject(s) || !isFiniteNumber(s.seconds) || s.seconds < 0 || !isU64(s.measuredHops)) return false;
    var opt = ['g10', 'g8', 'leq', 'lra', 'lraLow', 'lraHigh', 'mMax', 'sMax', 'tpMaxDb'];
    for (var i = 0; i < opt.length; i++) if (!finiteOrNull(s[opt[i]])) return false;
    if (!isFiniteNumber(s.rms) || s.rms < 0) return false;
    var d = s.distribution;
    if (!isObject(d) || d.lo !== -70 || d.step !== 0.5) return false;
    return countsOf(d.m, SUMMARY_BINS) && countsOf(d.s, SUMMARY_BINS);
  }

  function countsOf(list, n) {
    if (!Array.isArray(list) || list.length !== n) return false;
    for (var i = 0; i < n; i++) if (!isSafeCount(list[i])) return false;
    return true;
  }

  function validTransportRows(rows, limit) {
    if (!Array.isArray(rows) || rows.length > limit) return false;
    var prevEnd = null;
    var prevLast = null;
    for (var i = 0; i < rows.length; i++) {
      var r = rows[i];
      if (!isObject(r) || !isI64(r.captureBegin) || !isI64(r.captureEnd) || !isU64(r.firstOrdinal) || !isU64(r.lastOrdinal)) return false;
      if (big(r.captureEnd) < big(r.captureBegin) || big(r.lastOrdinal) < big(r.firstOrdinal)) return false;
      if (r.hostSampleBegin !== undefined && r.hostSampleBegin !== null && !isI64(r.hostSampleBegin)) return false;
      if (!allBooleans(r, ['playing', 'gap', 'frameRatePulldown', 'frameRateDrop'])) return false;
      if (!isSafeCount(r.frameRateBase) || typeof r.boundary !== 'number' || !Number.isInteger(r.boundary)) return false;
      if (!hasOwn.call(r, 'editOriginSeconds') || !finiteOrNull(r.editOriginSeconds)) return false;
      if (prevEnd !== null && (big(r.captureBegin) < prevEnd || big(r.firstOrdinal) <= prevLast)) return false;
      prevEnd = big(r.captureEnd);
      prevLast = big(r.lastOrdinal);
    }
    return true;
  }

  var ENDPOINT_BASIS_U64 = ['revision', 'selectionRevision', 'totalHops', 'nextExpectedOrdinal', 'lastHopOrdinal',
    'oldestOrdinal', 'hopsRetained', 'hopsEvicted', 'hopsDropped', 'mappingsRetained', 'mappingsEvicted',
    'mappingsDropped', 'lossesRetained', 'lossesEvicted', 'boundariesRetained', 'boundariesEvicted', 'retainedLowOrdinal'];
  var ENDPOINT_BASIS_FLAGS = ['hasHops', 'captureBoundsValid', 'lastHopOrdinalValid', 'oldestValid', 'retainedLowValid'];
  var ROW_FLAGS = ['hasM', 'hasS', 'hasTp', 'hasRms', 'hasRun', 'hasHold', 'gap', 'deleted', 'inputIncomplete'];

  function valueMatchesFlag(value, flag) {
    return flag ? isFiniteNumber(value) : value === null;
  }

  /**
   * One 100 ms endpoint page with its basis (`page` carries header and rows, `basis` the counters).
   * Answers "ok", a page-status word, or null when the page is malformed.
   */
  function checkEndpointPage(page, basis, offset, limit) {
    if (!isObject(page) || !isObject(basis)) return null;
    var status = page.pageStatus;
    if (status !== 0 && status !== 1 && status !== 2 && status !== 3) return null;
    if (!isU64(page.totalHops) || !isI64(page.firstCapture) || !isI64(page.lastCapture)) return null;
    if (!isFiniteNumber(page.sampleRate) || page.sampleRate <= 0 || !isSafeCount(page.actualStep) || page.actualStep === 0) return null;
    if (!allU64(basis, ENDPOINT_BASIS_U64) || !allBooleans(basis, ENDPOINT_BASIS_FLAGS)) return null;
    if (basis.hopsRetained !== page.totalHops || basis.totalHops !== page.totalHops) return null;
    if (basis.firstCapture !== page.firstCapture || basis.lastCapture !== page.lastCapture ||
        basis.sampleRate !== page.sampleRate || basis.actualStep !== page.actualStep) return null;
    var rows = page.rows;
    var total = big(page.totalHops);
    var off = big(offset);
    if (status !== 0) {
      if (rows !== undefined && !(Array.isArray(rows) && rows.length === 0)) return null;
      if (status === 1) {
        if (total !== BigInt(0) || basis.hasHops || page.firstCapture !== '0' || page.lastCapture !== '0') return null;
        return 'ok';
      }
      if (status === 2) return total > BigInt(0) && off >= total ? 'offset-out-of-range' : null;
      return 'limit-out-of-range';
    }
    if (!basis.hasHops || !basis.captureBoundsValid || total === BigInt(0) || off >= total) return null;
    var first = big(page.firstCapture);
    var last = big(page.lastCapture);
    if (last <= first) return null;
    var remain = total - off;
    var want = remain < big(limit) ? remain : big(limit);
    if (!Array.isArray(rows) || BigInt(rows.length) !== want) return null;
    var next = big(basis.nextExpectedOrdinal);
    var prevOrdinal = null;
    var prevBegin = null;
    for (var i = 0; i < rows.length; i++) {
      var r = rows[i];
      if (!isObject(r) || !allU64(r, ['ordinal', 'epoch', 'sequence']) || !isI64(r.captureBegin) || !isI64(r.captureEnd)) return null;
      if (!allBooleans(r, ROW_FLAGS) || !isBool(r.tpZero)) return null;
      var b = big(r.captureBegin);
      var e = big(r.captureEnd);
      var o = big(r.ordinal);
      if (!(b < e) || b < first || e > last || o >= next) return null;
      if (prevOrdinal !== null && (o <= prevOrdinal || b < prevBegin)) return null;
      if (!valueMatchesFlag(r.mEndpoint, r.hasM) || !valueMatchesFlag(r.sEndpoint, r.hasS) ||
          !valueMatchesFlag(r.tpMaxDb, r.hasTp) || !valueMatchesFlag(r.rmsDb, r.hasRms)) return null;
      if (r.deleted && (r.hasM || r.hasS || r.hasTp || r.hasRms)) return null;
      if (r.tpZero && (r.hasTp || r.hasRms || !r.hasRun || r.deleted || r.inputIncomplete)) return null;
      prevOrdinal = o;
      prevBegin = b;
    }
    return 'ok';
  }

  var TIMELINE_BASIS_FLAGS = ['hasHops', 'oldestValid', 'retainedLowValid', 'lastHopOrdinalValid'];
  var TIMELINE_BASIS_U64 = ['hopsRetained', 'hopsEvicted', 'hopsDropped', 'mappingsRetained', 'mappingsEvicted',
    'mappingsDropped', 'lossesRetained', 'lossesEvicted', 'boundariesRetained', 'boundariesEvicted', 'oldestOrdinal',
    'retainedLowOrdinal', 'nextExpectedOrdinal', 'lastHopOrdinal'];
  var SECOND_FLAGS = ['hasM', 'hasS', 'hasTp', 'hasRms', 'hasRun', 'hasHold', 'gap', 'deleted', 'inputIncomplete'];

  function validSecondRows(rows, offset, limit, total, flags, raw) {
    if (!Array.isArray(rows) || rows.length > limit) return false;
    if (total !== null && BigInt(offset) + BigInt(rows.length) > total && rows.length > 0) return false;
    for (var i = 0; i < rows.length; i++) {
      var r = rows[i];
      if (!isObject(r) || r.second !== String(offset + i)) return false;
      if (!finiteOrNull(r.mMax) || !finiteOrNull(r.sMax) || !finiteOrNull(r.tpMaxDb) || !finiteOrNull(r.rmsDb)) return false;
      if (!allBooleans(r, flags)) return false;
      if (raw && (!isFiniteNumber(r.rawPowerSum) || !isFiniteNumber(r.rawPowerDenominator))) return false;
    }
    return true;
  }

  // ---- errors ----------------------------------------------------------------------------------

  function archiveError(code, extra) {
    var err = new Error(ERROR_PREFIX + code);
    err.code = code;
    if (extra) for (var k in extra) if (hasOwn.call(extra, k)) err[k] = extra[k];
    return err;
  }

  /** Thrown inside reply handling; carries the code (and extras) of the rejection. */
  function Reject(code, extra) {
    this.code = code;
    this.extra = extra || null;
  }

  function invalid(code) {
    throw new Reject(code || 'invalid-reply');
  }

  function need(condition, code) {
    if (!condition) invalid(code);
  }

  // ---- request arguments -----------------------------------------------------------------------

  function segmentPins(segment, withSelection) {
    objectArg(segment, 'segment');
    var out = {
      sourceId: sourceIdArg(segment.sourceId),
      generation: u64Arg('generation', segment.generation, true),
      revision: u64Arg('revision', segment.revision, false)
    };
    if (withSelection) out.selectionRevision = u64Arg('selectionRevision', segment.selectionRevision, true);
    return out;
  }

  function snapshotIdentity(snapshot) {
    objectArg(snapshot, 'snapshot');
    var out = { sourceId: sourceIdArg(snapshot.sourceId) };
    var names = ['snapshotId', 'archiveEpoch', 'liveGeneration', 'revision'];
    for (var i = 0; i < names.length; i++) {
      var v = snapshot[names[i]];
      if (!(isPositiveU64(v) || (Number.isSafeInteger(v) && v > 0))) fail('live snapshot identity must be positive');
      out[names[i]] = String(v);
    }
    return out;
  }

  function snapshotWithSelection(snapshot) {
    var out = snapshotIdentity(snapshot);
    out.selectionRevision = u64Arg('selectionRevision', snapshot.selectionRevision, true);
    return out;
  }

  /** The key of the held live-prefix copy. */
  function prefixKey(snapshot, options) {
    var id = snapshotIdentity(snapshot);
    var o = options || {};
    return {
      sourceId: id.sourceId, archiveEpoch: id.archiveEpoch, liveGeneration: id.liveGeneration,
      snapshotId: id.snapshotId, prefixRevision: id.revision,
      prefixSelectionRevision: u64Arg('selectionRevision', snapshot.selectionRevision, true),
      selectionPin: u64Arg('selectionPin', o.selectionPin, true)
    };
  }

  function livePins(pins) {
    objectArg(pins, 'pins');
    return {
      sourceId: sourceIdArg(pins.sourceId),
      archiveEpoch: u64Arg('archiveEpoch', pins.archiveEpoch, true),
      liveGeneration: u64Arg('liveGeneration', pins.liveGeneration, true),
      ingesterFloor: u64Arg('ingesterFloor', pins.ingesterFloor, true),
      selectionExact: u64Arg('selectionExact', pins.selectionExact, true)
    };
  }

  function pageStrings(out, offsetName, limitName, offset, limit) {
    out[offsetName] = u64Arg(offsetName, offset === undefined ? 0 : offset, false);
    var l = limit === undefined ? PAGE_LIMIT : (typeof limit === 'string' && /^[1-9][0-9]{0,2}$/.test(limit) ? Number(limit) : limit);
    out[limitName] = String(countArg(limitName, l, PAGE_LIMIT, 1, PAGE_LIMIT));
    return out;
  }

  function clockArgs(out, o, editedWord, withCut) {
    out.clockEpoch = u64Arg('clockEpoch', o.clockEpoch, false);
    if (withCut) {
      var cut = o.cutActive === undefined ? false : o.cutActive;
      if (!isBool(cut)) fail('Clock cutActive must be boolean');
      out.cutActive = cut;
    }
    out.afterCounter = u64Arg('afterCounter', o.afterCounter === undefined ? '0' : o.afterCounter, false);
    var rev = String(o.revolution === undefined ? 60 : o.revolution);
    var curve = o.curve === undefined ? 's' : o.curve;
    var ok = REVOLUTIONS.indexOf(rev) >= 0 && (curve === 'm' || curve === 's');
    if (withCut && out.afterCounter !== '0' && !out.cutActive) ok = false;
    if (!ok) fail(editedWord ? 'Invalid ' + editedWord + ' Clock cut, curve or revolution' : 'Invalid Clock curve or revolution');
    out.revolution = rev;
    out.curve = curve;
    return out;
  }

  function withKind(kind, fields) {
    var out = { kind: kind };
    for (var k in fields) if (hasOwn.call(fields, k)) out[k] = fields[k];
    return out;
  }

  var BUILDERS = {
    index: function (offset, limit) {
      return withKind('index', {
        offset: countArg('offset', offset, 0, 0, Number.MAX_SAFE_INTEGER),
        limit: countArg('limit', limit, INDEX_PAGE, 1, INDEX_PAGE)
      });
    },
    sessionSummary: function (index) {
      objectArg(index, 'index');
      return withKind('session-summary', { sourceId: sourceIdArg(index.sourceId), archiveEpoch: u64Arg('archiveEpoch', index.archiveEpoch, true) });
    },
    sessionSummaryLive: function (index) {
      objectArg(index, 'index');
      return withKind('session-summary-live', {
        sourceId: sourceIdArg(index.sourceId), archiveEpoch: u64Arg('archiveEpoch', index.archiveEpoch, true),
        liveGeneration: u64Arg('liveGeneration', index.liveGeneration, true)
      });
    },
    hops: function (segment, offset, limit) { return numericPage('hops', segmentPins(segment, false), offset, limit); },
    transport: function (segment, offset, limit) { return numericPage('transport', segmentPins(segment, false), offset, limit); },
    selection: function (segment) { return withKind('selection', segmentPins(segment, false)); },
    overview: function (segment, offset, limit) { return numericPage('overview', segmentPins(segment, true), offset, limit); },
    summary: function (segment) { return withKind('summary', segmentPins(segment, true)); },
    healLive: function (pins, window) {
      var out = withKind('heal-live', livePins(pins));
      var w = windowArg(window);
      out.firstFrame = w.firstFrame;
      out.endFrame = w.endFrame;
      out.base = w.base;
      out.pulldown = w.pulldown;
      out.drop = w.drop;
      if (w.nativeClock) out.nativeClock = true;
      return out;
    },
    clearHealLive: function (pins) { return withKind('clear-heal-live', livePins(pins)); },
    openLiveSnapshot: function (index, pins) {
      objectArg(index, 'index');
      var p = pins || {};
      return withKind('live-snapshot', {
        sourceId: sourceIdArg(index.sourceId), archiveEpoch: u64Arg('archiveEpoch', index.archiveEpoch, true),
        liveGeneration: u64Arg('liveGeneration', index.liveGeneration, true),
        ingesterFloor: u64Arg('ingesterFloor', p.ingesterFloor === undefined ? '0' : p.ingesterFloor, false),
        selectionExact: u64Arg('selectionExact', p.selectionExact === undefined ? '0' : p.selectionExact, false)
      });
    },
    snapshotOverview: function (snapshot, offset, limit) { return numericPage('snapshot-overview', snapshotWithSelection(snapshot), offset, limit); },
    snapshotTransport: function (snapshot, offset, limit) { return numericPage('snapshot-transport', snapshotWithSelection(snapshot), offset, limit); },
    snapshotEndpoints: function (snapshot, offset, limit) {
      return pageStrings(withKind('snapshot-endpoints', snapshotWithSelection(snapshot)), 'offset', 'limit', offset, limit);
    },
    archivedEndpoints: function (segment, offset, limit) {
      return pageStrings(withKind('archived-endpoints', segmentPins(segment, true)), 'offset', 'limit', offset, limit);
    },
    timelinePage: function (snapshot, options) {
      var o = options || {};
      return pageStrings(withKind('timeline-page', prefixKey(snapshot, o)), 'offsetSeconds', 'limitSeconds', o.offsetSeconds, o.limitSeconds);
    },
    endpointsPage: function (snapshot, options) {
      var o = options || {};
      return pageStrings(withKind('endpoints-page', prefixKey(snapshot, o)), 'offsetHops', 'limitHops', o.offsetHops, o.limitHops);
    },
    snapshotClock: function (snapshot, options) {
      return clockArgs(withKind('snapshot-clock', snapshotWithSelection(snapshot)), options || {}, null, false);
    },
    currentClock: function (snapshot, options) {
      return clockArgs(withKind('current-clock', prefixKey(snapshot, options)), options || {}, null, false);
    },
    currentSourceClock: function (snapshot, options) {
      return clockArgs(withKind('current-source-clock', prefixKey(snapshot, options)), options || {}, null, false);
    },
    currentEditedClock: function (snapshot, options) {
      return clockArgs(withKind('current-edited-clock', prefixKey(snapshot, options)), options || {}, 'edited', true);
    },
    archivedClock: function (segment, options) {
      return clockArgs(archivedPins('archived-clock', segment, options), options || {}, 'archived', true);
    },
    currentHistoryStatistics: function (snapshot, options) {
      return epochOnly(withKind('current-history-statistics', prefixKey(snapshot, options)), options);
    },
    archivedHistoryStatistics: function (segment, options) {
      return epochOnly(archivedPins('archived-history-statistics', segment, options), options);
    },
    currentPlainRms: function (snapshot, options) {
      return epochOnly(withKind('current-plain-rms', prefixKey(snapshot, options)), options);
    },
    archivedPlainRms: function (segment, options) {
      return epochOnly(archivedPins('archived-plain-rms', segment, options), options);
    }
  };

  function numericPage(kind, pins, offset, limit) {
    var out = withKind(kind, pins);
    out.offset = countArg('offset', offset, 0, 0, Number.MAX_SAFE_INTEGER);
    out.limit = countArg('limit', limit, PAGE_LIMIT, 1, PAGE_LIMIT);
    return out;
  }

  function archivedPins(kind, segment, options) {
    var o = options || {};
    var pins = segmentPins(segment, true);
    return withKind(kind, {
      sourceId: pins.sourceId, archiveEpoch: u64Arg('archiveEpoch', o.archiveEpoch, true),
      generation: pins.generation, revision: pins.revision, selectionRevision: pins.selectionRevision
    });
  }

  function epochOnly(out, options) {
    out.clockEpoch = u64Arg('clockEpoch', (options || {}).clockEpoch, false);
    return out;
  }

  // ---- reply rules -----------------------------------------------------------------------------

  var PREFIX_ECHO = ['snapshotId', 'prefixRevision', 'prefixSelectionRevision', 'selectionPin'];
  // The page reads echo the held snapshot's key; the pin comes back as the page's selection
  // revision, and only an endpoints answer repeats its paging.
  var KEY_ECHO = ['snapshotId', 'prefixRevision', 'prefixSelectionRevision'];

  function echoes(req, reply, names) {
    for (var i = 0; i < names.length; i++) {
      if (hasOwn.call(req, names[i]) && reply[names[i]] !== req[names[i]]) invalid();
    }
  }

  function absent(reply, names) {
    for (var i = 0; i < names.length; i++) if (reply[names[i]] !== undefined) invalid();
  }

  function checkMutation(req, reply) {
    var heal = req.kind === 'heal-live';
    need(reply.scope === 'live-generation');
    if (reply.status !== 'bad-argument') echoes(req, reply, ['ingesterFloor', 'selectionExact']);
    if (reply.committed === true) {
      need(reply.status === 'ok' && reply.exec === 'executed');
      need(isU64(reply.ingesterRevision) && big(reply.ingesterRevision) >= big(req.ingesterFloor));
      need(isPositiveU64(reply.selectionRevision));
      if (heal) {
        need(reply.payload === 'summary' && reply.healAttempted === true && reply.healCommitted === true);
        need(reply.planStatus === 'Ok' && reply.restoreResult === 'ok');
        need(isObject(reply.restriction) && reply.restriction.active === true && validRestriction(reply.restriction, req));
        need(validSummary(reply.summary));
        if (req.nativeClock === true) need(validNativeClockWindow(reply.clockWindow, req), 'invalid-clock-window');
      } else {
        need(reply.payload === 'selection' && reply.selResult === 'ok');
        need(isObject(reply.restriction) && reply.restriction.active === false && validRestriction(reply.restriction));
      }
      return;
    }
    if (reply.committed === false) {
      need(reply.status !== 'ok');
      var extra = { committed: false };
      if (heal && PLAN_VERDICTS.indexOf(reply.planStatus) >= 0) extra.planStatus = reply.planStatus;
      throw new Reject(typeof reply.status === 'string' && reply.status ? reply.status : 'refused', extra);
    }
    throw new Reject(typeof reply.status === 'string' && reply.status && reply.status !== 'ok' ? reply.status : 'unknown');
  }

  /** The clock-epoch pair: returns the extras to attach, or throws when it is inconsistent. */
  function epochPair(req, reply) {
    var hasKnown = hasOwn.call(reply, 'clockEpochKnown');
    need(hasKnown === hasOwn.call(reply, 'clockEpochUsed'));
    if (!hasKnown) {
      need(reply.status !== 'stale-clock-epoch');
      return null;
    }
    var known = reply.clockEpochKnown;
    var used = reply.clockEpochUsed;
    need(isBool(known) && isU64(used));
    if (reply.status === 'stale-clock-epoch') need(known && used !== req.clockEpoch);
    else if (known) need(used === req.clockEpoch);
    else need(used === '0' && reply.status !== 'ok');
    return { clockEpochKnown: known, clockEpochUsed: used };
  }

  function refuseRead(req, reply, words, payloadFields) {
    var pair = epochPair(req, reply);
    if (reply.status === 'ok') return pair;
    need(words.indexOf(reply.status) >= 0);
    absent(reply, payloadFields);
    throw new Reject(reply.status, pair);
  }

  function readWords(req, extra) {
    var base = CLOCK_EPOCH_WORDS.concat(req.kind.indexOf('current-') === 0 ? CURRENT_WORKER_WORDS : ['not-found']);
    return extra ? base.concat(extra) : base;
  }

  function finiteAbove(v, floor) {
    return isFiniteNumber(v) && v > floor;
  }

  function checkPlainRms(req, reply) {
    var current = req.kind === 'current-plain-rms';
    need(reply.scope === req.kind && reply.clockEpoch === req.clockEpoch);
    if (current) echoes(req, reply, PREFIX_ECHO);
    var valueFields = ['sourceSequence', 'sourceCaptureEnd', 'valid', 'db', 'actualSelectionRevision'];
    refuseRead(req, reply, readWords(req), valueFields);
    var keys = ['kind', 'scope', 'status', 'requestId', 'sourceId', 'archiveEpoch', 'clockEpoch',
      'clockEpochKnown', 'clockEpochUsed', 'sourceSequence', 'sourceCaptureEnd', 'valid', 'db'];
    keys = keys.concat(current ? ['liveGeneration', 'snapshotId', 'prefixRevision', 'prefixSelectionRevision', 'selectionPin', 'actualSelectionRevision']
      : ['generation', 'revision', 'selectionRevision']);
    need(hasExactKeys(reply, keys) && reply.clockEpochKnown === true);
    need(isPositiveU64(reply.sourceSequence) && isI64(reply.sourceCaptureEnd) && big(reply.sourceCaptureEnd) >= big(reply.sourceSequence));
    need(isBool(reply.valid) && (reply.valid ? finiteAbove(reply.db, FLOOR_DB) : reply.db === null));
    if (current) need(reply.actualSelectionRevision === req.selectionPin);
  }

  var STAT_U64 = ['sourceSequence', 'sourceDisplayCounter', 'mappedSequence', 'mappedDisplayCounter', 'editSelectionRevision',
    'dropped', 'evicted', 'integratedAbsoluteCount', 'integratedGatedCount', 'lraGatedCount'];
  var STAT_PAYLOAD = STAT_U64.concat(['sourceCaptureEnd', 'mappedCaptureEnd', 'shortTermDistribution', 'integrated', 'lra',
    'mMax', 'sMax', 'lraLow', 'lraHigh', 'truePeakHistoryComplete', 'tpMaxValid', 'tpMaxDb', 'rawStatistics', 'plainRms',
    'actualSelectionRevision']);

  function validatedValue(reply, name, range, flagName) {
    var flag = reply[flagName || name + 'Valid'];
    need(isBool(flag));
    var v = reply[name];
    if (!flag) { need(v === null); return false; }
    need(isFiniteNumber(v) && (range ? v >= range[0] && v <= range[1] : v > FLOOR_DB));
    return true;
  }

  function checkHistoryStatistics(req, reply) {
    var current = req.kind === 'current-history-statistics';
    need(reply.scope === (current ? 'current-computed-ms-history' : 'archived-computed-ms-history') && reply.clockEpoch === req.clockEpoch);
    if (current) echoes(req, reply, PREFIX_ECHO);
    refuseRead(req, reply, readWords(req), STAT_PAYLOAD);
    need(reply.clockEpochKnown === true);
    need(allU64(reply, STAT_U64) && isI64(reply.sourceCaptureEnd) && isI64(reply.mappedCaptureEnd));
    var n = {};
    for (var i = 0; i < STAT_U64.length; i++) n[STAT_U64[i]] = big(reply[STAT_U64[i]]);
    var capture = big(reply.sourceCaptureEnd);
    var mappedCapture = big(reply.mappedCaptureEnd);
    var zero = BigInt(0);
    var cap = BigInt(MAX_HISTORY_HOPS);
    need(n.sourceSequence > zero && n.sourceDisplayCounter <= n.sourceSequence && n.mappedSequence <= n.sourceSequence);
    need(n.mappedDisplayCounter === n.sourceDisplayCounter && n.sourceDisplayCounter <= n.mappedSequence);
    need(capture > zero && mappedCapture >= zero && mappedCapture <= capture);
    need((mappedCapture === capture) === (n.mappedSequence === n.sourceSequence));
    var pin = big(current ? req.selectionPin : req.selectionRevision);
    need(n.editSelectionRevision <= pin);
    need(n.integratedAbsoluteCount <= cap && n.integratedGatedCount <= cap && n.lraGatedCount <= cap);
    var dist = reply.shortTermDistribution;
    need(Array.isArray(dist) && dist.length === STATISTICS_BINS);
    var sum = 0;
    for (var d = 0; d < dist.length; d++) {
      need(Number.isInteger(dist[d]) && dist[d] >= 0 && dist[d] <= MAX_HISTORY_HOPS);
      sum += dist[d];
    }
    need(sum <= MAX_HISTORY_HOPS);
    var integratedValid = validatedValue(reply, 'integrated');
    var lraValid = validatedValue(reply, 'lra', [0, 80]);
    var mValid = validatedValue(reply, 'mMax');
    var sValid = validatedValue(reply, 'sMax');
    need(integratedValid === (n.integratedGatedCount > zero) && integratedValid === (n.integratedAbsoluteCount > zero));
    need(lraValid === (n.lraGatedCount > BigInt(1)));
    if (lraValid) {
      var lo = reply.lraLow;
      var hi = reply.lraHigh;
      need(isFiniteNumber(lo) && isFiniteNumber(hi) && lo >= -70 && hi <= 10 && lo <= hi);
      need(Math.abs(reply.lra - (hi - lo)) <= 0.00002);
    } else {
      need(reply.lraLow === null && reply.lraHigh === null);
    }
    need(isBool(reply.truePeakHistoryComplete));
    var tpValid = validatedValue(reply, 'tpMaxDb', null, 'tpMaxValid');
    need(!tpValid || reply.truePeakHistoryComplete);
    if (n.sourceDisplayCounter === zero) {
      need(n.mappedSequence === zero && mappedCapture === zero);
      need(n.integratedAbsoluteCount === zero && n.integratedGatedCount === zero && n.lraGatedCount === zero);
      need(!mValid && !sValid && !tpValid && reply.truePeakHistoryComplete && sum === 0);
    } else {
      need(n.mappedSequence > zero || mappedCapture > zero);
    }
    if (current) need(reply.actualSelectionRevision === req.selectionPin);
    checkRawStatistics(reply.rawStatistics, reply);
    checkInnerPlainRms(reply.plainRms, reply);
  }

  function checkRawStatistics(raw, outer) {
    need(isObject(raw) && typeof raw.status === 'string');
    if (raw.status !== 'ok') {
      need(RAW_STATUSES.indexOf(raw.status) >= 0 && hasExactKeys(raw, ['status']));
      return;
    }
    need(raw.clockEpoch === outer.clockEpoch && raw.sourceSequence === outer.sourceSequence && raw.sourceCaptureEnd === outer.sourceCaptureEnd);
    // The counter of measured hops, the absolute- and relative-gated counts and the range's count.
    need(allU64(raw, ['measurementCounter', 'integratedAbsoluteCount', 'integratedGatedCount', 'lraGatedCount']));
    need(isBool(raw.integratedValid) && isBool(raw.lraValid));
    var age = big(raw.measurementCounter);
    var absolute = big(raw.integratedAbsoluteCount);
    var gated = big(raw.integratedGatedCount);
    var lraGated = big(raw.lraGatedCount);
    var zero = BigInt(0);
    var floorAt = function (less) { return age > less ? age - less : zero; };
    need(absolute <= floorAt(BigInt(3)) && gated <= absolute && lraGated <= floorAt(BigInt(29)));
    need(raw.integratedValid === (gated > zero));
    need(raw.lraValid === (lraGated > BigInt(1) && age >= BigInt(600)));
    need(!isFiniteNumber(raw.mMax) || age >= BigInt(4));
    need(!isFiniteNumber(raw.sMax) || age >= BigInt(30));
  }

  function checkInnerPlainRms(p, outer) {
    need(isObject(p) && typeof p.status === 'string');
    if (p.status !== 'ok') { need(hasExactKeys(p, ['status'])); return; }
    need(hasExactKeys(p, ['status', 'clockEpoch', 'sourceSequence', 'sourceCaptureEnd', 'valid', 'db']));
    need(p.clockEpoch === outer.clockEpoch && p.sourceSequence === outer.sourceSequence && p.sourceCaptureEnd === outer.sourceCaptureEnd);
    need(isBool(p.valid) && (p.valid ? finiteAbove(p.db, FLOOR_DB) : p.db === null));
  }

  var CLOCK_SCOPES = table({
    'snapshot-clock': 'transport-candidates', 'current-clock': 'transport-candidates',
    'current-source-clock': 'source-candidates', 'current-edited-clock': 'edited-clock-stream',
    'archived-clock': 'archived-clock-stream'
  });
  var CLOCK_ECHO = ['snapshotId', 'prefixRevision', 'prefixSelectionRevision', 'selectionPin', 'clockEpoch', 'cutActive', 'afterCounter', 'revolution', 'curve'];

  function checkClock(req, reply) {
    need(reply.scope === CLOCK_SCOPES[req.kind]);
    echoes(req, reply, CLOCK_ECHO);
    var extra = ['future-cut', 'stale-clock-cut', 'counter-overflow'];
    if (req.kind === 'current-source-clock') extra.push('edited-clock-available');
    if (req.kind === 'current-edited-clock' || req.kind === 'archived-clock') extra.push('no-edited-clock');
    refuseRead(req, reply, readWords(req, extra), ['cells', 'total', 'group', 'writeIndex', 'partial']);
    var projection = req.kind === 'archived-clock' ? reply.projection : reply.scope;
    need(projection === 'transport-candidates' || projection === 'source-candidates' || projection === 'edited-clock-stream');
    need(isU64(reply.total));
    var total = big(reply.total);
    var after = big(req.afterCounter);
    if (projection === 'transport-candidates') {
      need(isU64(reply.displayCounter) && isU64(reply.lastSequence));
      var display = big(reply.displayCounter);
      need(display > BigInt(0) && display <= big(reply.lastSequence) && total === display - after);
    } else if (projection === 'source-candidates' || req.cutActive) {
      need(isU64(reply.sourceDisplayCounter) && total === big(reply.sourceDisplayCounter) - after);
    } else {
      need(allU64(reply, ['baseHistoryRows', 'sourceDisplayCounter', 'editDisplayCounter']));
      need(big(reply.baseHistoryRows) <= BigInt(MAX_HISTORY_HOPS));
      need(total === big(reply.baseHistoryRows) + big(reply.sourceDisplayCounter) - big(reply.editDisplayCounter));
    }
    var group = Number(req.revolution) / 60;
    need(reply.group === group);
    var completed = total / BigInt(group);
    var partial = Number(total % BigInt(group));
    need(reply.partial === partial && reply.writeIndex === Number(completed % BigInt(CLOCK_CELLS)));
    var groups = completed + (partial > 0 ? BigInt(1) : BigInt(0));
    var covered = groups >= BigInt(CLOCK_CELLS) ? CLOCK_CELLS : Number(groups);
    var cells = reply.cells;
    need(Array.isArray(cells) && cells.length === CLOCK_CELLS);
    var interpolates = projection === 'edited-clock-stream';
    for (var c = 0; c < CLOCK_CELLS; c++) {
      var cell = cells[c];
      // Only the stream radars interpolate; a transport radar's cells carry no "interpolated".
      need(isObject(cell) && isSafeCount(cell.expected) && isSafeCount(cell.observed));
      if (projection === 'transport-candidates') need(cell.interpolated === undefined);
      else need(isSafeCount(cell.interpolated));
      var interpolated = cell.interpolated || 0;
      var expected = 0;
      if (partial > 0 && c === reply.writeIndex) expected = partial;
      else if (c < covered || covered === CLOCK_CELLS) expected = group;
      need(cell.expected === expected && cell.observed + interpolated <= expected);
      need(interpolates || interpolated === 0);
      // An observed cell may still have no loudness (silence, or a short-term window not yet full).
      need(cell.observed + interpolated === 0 ? cell.value === null : finiteOrNull(cell.value));
    }
  }

  function checkTimelinePage(req, reply) {
    echoes(req, reply, KEY_ECHO);
    if (reply.status !== 'ok') {
      absent(reply, ['rows']);
      throw new Reject(reply.status);
    }
    need(isU64(reply.actualPageRevision) && big(reply.actualPageRevision) >= big(req.prefixRevision));
    need(reply.actualSelectionRevision === req.selectionPin);
    need(isU64(reply.totalSeconds) && isI64(reply.firstCapture) && isI64(reply.lastCapture));
    need(isFiniteNumber(reply.sampleRate) && reply.sampleRate > 0);
    var b = reply.basis;
    need(isObject(b) && allBooleans(b, TIMELINE_BASIS_FLAGS) && allU64(b, TIMELINE_BASIS_U64));
    need(b.totalSeconds === reply.totalSeconds && b.firstCapture === reply.firstCapture &&
      b.lastCapture === reply.lastCapture && b.sampleRate === reply.sampleRate);
    need(validSecondRows(reply.rows, Number(req.offsetSeconds), Number(req.limitSeconds), big(reply.totalSeconds), SECOND_FLAGS, true));
  }

  var PAGE_STATUS_WORDS = ['offset-out-of-range', 'limit-out-of-range'];

  /** A page answer (or a refusal carrying its page status word) must agree with its page. */
  function isPageAnswer(reply) {
    return reply.status === 'ok' || PAGE_STATUS_WORDS.indexOf(reply.status) >= 0;
  }

  function checkEndpoints(req, reply) {
    echoes(req, reply, ['snapshotId', 'offset', 'limit']);
    if (!isPageAnswer(reply)) {
      absent(reply, ['rows']);
      throw new Reject(reply.status);
    }
    pageOutcome(checkEndpointPage(reply, reply.basis, req.offset, req.limit), reply.status);
  }

  function pageOutcome(outcome, status) {
    need(outcome !== null && (status === 'ok' || status === outcome));
    if (outcome !== 'ok') throw new Reject(outcome);
  }

  function checkEndpointsPage(req, reply) {
    echoes(req, reply, KEY_ECHO);
    if (!isPageAnswer(reply) || (reply.status !== 'ok' && reply.actualEndpointPage === undefined)) {
      absent(reply, ['actualEndpointPage', 'actualBasis', 'rows']);
      throw new Reject(reply.status);
    }
    echoes(req, reply, ['offsetHops', 'limitHops']);
    need(isPositiveU64(reply.actualPageRevision) && big(reply.actualPageRevision) >= big(req.prefixRevision));
    need(reply.actualSelectionRevision === req.selectionPin);
    var page = reply.actualEndpointPage;
    need(isObject(page) && page.basisChanged === false);
    pageOutcome(checkEndpointPage(page, reply.actualBasis, req.offsetHops, req.limitHops), reply.status);
  }

  function checkIndex(req, reply) {
    need(isSafeCount(reply.total) && Array.isArray(reply.segments));
    need(typeof reply.sourceId === 'string' && reply.sourceId !== '' && isU64(reply.archiveEpoch) && isU64(reply.liveGeneration));
    var segs = reply.segments;
    need(segs.length <= req.limit && segs.length <= Math.max(0, reply.total - req.offset));
    for (var i = 0; i < segs.length; i++) {
      var s = segs[i];
      need(isObject(s), 'invalid-segment');
      need(s.sourceId === reply.sourceId, 'mixed-source');
      need(allU64(s, ['generation', 'revision', 'selectionRevision', 'captureWholeSeconds']), 'invalid-segment');
      need(isI64(s.captureFirst) && isI64(s.captureLast) && big(s.captureFirst) <= big(s.captureLast), 'invalid-segment');
      need(s.transportSpans === undefined || isU64(s.transportSpans), 'invalid-segment');
    }
  }

  var SNAPSHOT_U64 = ['snapshotId', 'revision', 'selectionRevision', 'nextOrdinal', 'retainedHops', 'captureWholeSeconds',
    'transportSpans', 'faultOrdinal', 'evictedHops', 'droppedHops', 'droppedMappings', 'oldestRetainedOrdinal', 'acceptedSlots'];
  var SNAPSHOT_FLAGS = ['evictedThroughValid', 'oldestRetainedValid', 'truncated', 'complete', 'hasHops', 'livePrefix',
    'transportIncomplete', 'compacted', 'faulted', 'unflushedLoss'];

  function checkLiveSnapshot(req, reply) {
    need(reply.scope === 'live-prefix');
    echoes(req, reply, ['ingesterFloor', 'selectionExact']);
    need(allU64(reply, SNAPSHOT_U64) && reply.snapshotId !== '0' && allBooleans(reply, SNAPSHOT_FLAGS));
    if (req.ingesterFloor !== '0') need(big(reply.revision) >= big(req.ingesterFloor), 'stale');
    if (req.selectionExact !== '0') need(reply.selectionRevision === req.selectionExact, 'stale');
    need(reply.producerTailComplete === false && reply.captureFrontierExact === false);
    need(isFiniteNumber(reply.sampleRate) && reply.sampleRate > 0 && validRestriction(reply.restriction));
    need(isI64(reply.captureFirst) && isI64(reply.captureLast));
    if (reply.hasHops) {
      need(big(reply.captureLast) > big(reply.captureFirst) && reply.captureWholeSeconds !== '0');
    } else {
      need(reply.captureFirst === '0' && reply.captureLast === '0' && reply.captureWholeSeconds === '0' && reply.retainedHops === '0');
    }
  }

  function checkSnapshotPage(req, reply) {
    echoes(req, reply, ['snapshotId']);
    if (req.kind === 'snapshot-transport') {
      need(validTransportRows(reply.rows, req.limit), 'invalid-transport');
      return;
    }
    need(reply.pageStatus === 0 || (reply.pageStatus === 1 && Array.isArray(reply.rows) && reply.rows.length === 0));
    need(isU64(reply.totalSeconds) && isI64(reply.firstCapture) && isI64(reply.lastCapture));
    need(validSecondRows(reply.rows, req.offset, req.limit, null, ['hasRun', 'hasHold', 'gap', 'deleted', 'inputIncomplete'], false));
  }

  var SUCCESS_RULES = table({
    index: checkIndex,
    transport: function (req, reply) { need(validTransportRows(reply.rows, req.limit), 'invalid-transport'); },
    'session-summary': function (req, reply) { need(validSummary(reply.summary), 'invalid-summary'); },
    'session-summary-live': function (req, reply) {
      need(validSummary(reply.summary) && isU64(reply.ingesterRevision) && isU64(reply.selectionRevision), 'invalid-summary');
    },
    summary: function (req, reply) { need(validSummary(reply.summary), 'invalid-summary'); },
    'live-snapshot': checkLiveSnapshot,
    'snapshot-overview': checkSnapshotPage,
    'snapshot-transport': checkSnapshotPage
  });

  /** Validates a reply against its request; throws a Reject, or returns normally on success. */
  function checkReply(req, reply) {
    need(isObject(reply) && reply.kind === req.kind, 'identity-mismatch');
    for (var i = 0; i < IDENTITY_FIELDS.length; i++) {
      var f = IDENTITY_FIELDS[i];
      if (hasOwn.call(req, f)) need(reply[f] === req[f], 'identity-mismatch');
    }
    need(typeof reply.status === 'string' && reply.status !== '');
    var kind = req.kind;
    if (MUTATIONS[kind]) return checkMutation(req, reply);
    if (kind === 'current-plain-rms' || kind === 'archived-plain-rms') return checkPlainRms(req, reply);
    if (kind === 'current-history-statistics' || kind === 'archived-history-statistics') return checkHistoryStatistics(req, reply);
    if (CLOCK_SCOPES[kind]) return checkClock(req, reply);
    if (kind === 'timeline-page') return checkTimelinePage(req, reply);
    if (kind === 'snapshot-endpoints' || kind === 'archived-endpoints') return checkEndpoints(req, reply);
    if (kind === 'endpoints-page') return checkEndpointsPage(req, reply);
    if (reply.status !== 'ok') throw new Reject(reply.status);
    var rule = SUCCESS_RULES[kind];
    if (rule) rule(req, reply);
  }

  // ---- the client ------------------------------------------------------------------------------

  function create(backend, options) {
    if (!backend || typeof backend.emitEvent !== 'function' || typeof backend.addEventListener !== 'function') {
      fail('JUCE backend required');
    }
    rates();
    var o = options || {};
    var timeoutMs = o.timeoutMs === undefined ? DEFAULT_TIMEOUT_MS : o.timeoutMs;
    if (!Number.isSafeInteger(timeoutMs) || timeoutMs < 1 || timeoutMs > MAX_TIMEOUT_MS) fail('timeoutMs must be 1..60000');
    var nextId = BigInt(1);
    var epoch = 0;
    var pending = new Map();

    function settle(id, entry) {
      pending.delete(id);
      clearTimeout(entry.timer);
    }

    function rejectEntry(entry, code, extra) {
      var all = {};
      if (MUTATIONS[entry.request.kind]) all.committed = null;
      if (extra) for (var k in extra) if (hasOwn.call(extra, k)) all[k] = extra[k];
      entry.reject(archiveError(code, all));
    }

    function onReply(reply) {
      if (!isObject(reply) || typeof reply.requestId !== 'string') return;
      var entry = pending.get(reply.requestId);
      if (!entry || entry.epoch !== epoch) return;
      settle(reply.requestId, entry);
      try {
        checkReply(entry.request, reply);
      } catch (err) {
        // Anything a check could not read is a malformed reply; the request never hangs.
        if (err instanceof Reject) rejectEntry(entry, err.code, err.extra);
        else rejectEntry(entry, 'invalid-reply');
        return;
      }
      entry.resolve(deepFreeze(reply));
    }

    backend.addEventListener(REPLY_EVENT, onReply);

    function send(request) {
      return new Promise(function (resolve, reject) {
        var id = String(nextId);
        nextId += BigInt(1);
        request.requestId = id;
        var entry = { request: request, resolve: resolve, reject: reject, timer: null, epoch: epoch };
        entry.timer = setTimeout(function () {
          if (pending.get(id) !== entry) return;
          settle(id, entry);
          rejectEntry(entry, 'timeout');
        }, timeoutMs);
        pending.set(id, entry);
        try {
          backend.emitEvent(REQUEST_EVENT, request);
        } catch (err) {
          settle(id, entry);
          rejectEntry(entry, 'emit-failed');
        }
      });
    }

    var client = {
      invalidate: function invalidate() {
        epoch += 1;
        var entries = Array.from(pending.entries());
        pending.clear();
        for (var i = 0; i < entries.length; i++) {
          clearTimeout(entries[i][1].timer);
          rejectEntry(entries[i][1], 'source-changed');
        }
      },
      allIndex: function allIndex() {
        return client.index(0, INDEX_PAGE).then(function (first) {
          if (first.total > MAX_INDEX_SEGMENTS) throw archiveError('index-too-large');
          var segments = first.segments.slice();
          function more() {
            if (segments.length >= first.total) return finish();
            return client.index(segments.length, INDEX_PAGE).then(function (page) {
              if (page.sourceId !== first.sourceId || page.archiveEpoch !== first.archiveEpoch ||
                  page.liveGeneration !== first.liveGeneration || page.total !== first.total || page.segments.length === 0) {
                throw archiveError('index-changed');
              }
              for (var i = 0; i < page.segments.length; i++) segments.push(page.segments[i]);
              return more();
            });
          }
          function finish() {
            for (var i = 1; i < segments.length; i++) {
              if (big(segments[i].generation) <= big(segments[i - 1].generation)) throw archiveError('index-order');
            }
            var out = {};
            for (var k in first) if (hasOwn.call(first, k)) out[k] = first[k];
            out.segments = segments;
            return deepFreeze(out);
          }
          return more();
        });
      },
      refresh: null
    };
    Object.defineProperty(client, 'pendingCount', { enumerable: true, get: function () { return pending.size; } });
    Object.keys(BUILDERS).forEach(function (name) {
      client[name] = function () {
        var request;
        try {
          request = BUILDERS[name].apply(null, arguments);
        } catch (err) {
          return Promise.reject(err);
        }
        return send(request);
      };
    });
    return Object.seal(client);
  }

  /** The plug-in's pushed plain-RMS capture, checked against the current archive; else null. */
  function capturePlainRms(value, identity) {
    if (!isObject(value) || !isObject(identity)) return null;
    var keys = ['kind', 'sourceId', 'archiveEpoch', 'liveGeneration', 'clockEpoch', 'sourceCaptureEnd', 'recorded', 'valid', 'db'];
    if (!hasExactKeys(value, keys) || value.kind !== 'capture-plain-rms') return null;
    if (typeof value.sourceId !== 'string' || value.sourceId === '') return null;
    if (!isPositiveU64(value.archiveEpoch) || !isPositiveU64(value.liveGeneration) || !isU64(value.clockEpoch)) return null;
    if (!isI64(value.sourceCaptureEnd) || big(value.sourceCaptureEnd) < BigInt(0)) return null;
    if (!isBool(value.recorded) || !isBool(value.valid)) return null;
    if (value.recorded && value.sourceCaptureEnd === '0') return null;
    if (value.valid && !value.recorded) return null;
    if (value.valid ? !finiteAbove(value.db, FLOOR_DB) : value.db !== null) return null;
    if (value.sourceId !== identity.sourceId || value.archiveEpoch !== String(identity.archiveEpoch) ||
        value.liveGeneration !== String(identity.liveGeneration)) return null;
    return Object.freeze(Object.assign({}, value));
  }

  scope.KirvoProgrammeBridge = Object.freeze({
    create: create,
    capturePlainRms: capturePlainRms,
    validNativeClockWindow: validNativeClockWindow,
    validHealWindow: validHealWindow,
    nativeFps: nativeFps,
    isUint64: isU64,
    isInt64: isI64,
    PLAN_VERDICTS: Object.freeze(PLAN_VERDICTS.slice()),
    MAX_INDEX_SEGMENTS: MAX_INDEX_SEGMENTS
  });
  scope.KirvoProgrammeBridgeSource = '(' + kirvoProgrammeBridgeModule.toString() + ')(globalThis);';
})(typeof globalThis !== 'undefined' ? globalThis : this);
