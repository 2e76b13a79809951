/*
 * Reads of Zadudiv room data: loudness (with its plain RMS, clock statistics and current short
 * values), plain RMS, radar, distribution and timeline pages, each checked in full before the page
 * sees it. A reply that fails any check gives null, never a partial value.
 *
 * Transports: in the application a `fetch` of "kirvo-connect://pcm/<path>?<query>" without caching
 * (a non-OK reply gives null); in the plug-in, when its initialisation data `kirvoRerovevRoute`
 * starts with true, the native function "readRerovevSource" over the web view's
 * "__juce__invoke"/"__juce__complete" events. Room calls take negative ids counting down; the
 * channel (`hooks.juceInvoke`) hands positive ids to other callers such as the layout bank. A call
 * not answered within its time-out rejects with "Zadudiv source request timed out".
 *
 * For LAN uids the room's reset authority epoch goes out as `epoch` and every reply must echo it;
 * every reply echoes the uid's source id and the session serial it was asked for.
 *
 * In the plug-in the same call channel also carries `KM.audio.overlayLayoutBank` (4,000 ms).
 *
 * Needs ui/audio-room.js first (its `roomGrammar` hook).
 */
(function kmAudioRoomReadsModule(scope) {
  'use strict';

  var KM = scope.KM;
  var audio = KM.audio;
  var hub = audio.hub;
  var hooks = hub.hooks;
  var G = hooks.roomGrammar;
  var isObject = hub.isObject;
  if (!G) return;

  var TIMEOUT_MESSAGE = 'Zadudiv source request timed out';
  var UNAVAILABLE_MESSAGE = 'Zadudiv source unavailable';
  var READ_TIMEOUT_MS = 2000;
  var LAYOUT_BANK_TIMEOUT_MS = 4000;
  var LAYOUT_BANK_TIMEOUT_MESSAGE = 'Overlay layout bank request timed out';
  var TIMELINE_RETENTION = { 1: 86400, 10: 6000 };
  var ARCHIVED_RETENTION = 864000;
  var RADAR_ROWS = { 1: 3600, 10: 600 };
  var DISTRIBUTION_BINS = 160;
  var MAX_TIMELINE_LIMIT = 1024;
  var FPS = /^(24|25|30|50|60):([01]):([01])$/;
  var HOST_SAMPLE = /^(0|-?[1-9][0-9]{0,18})$/;
  var CLOCK_STATUS_KEYS = [
    'version', 'resetAuthorityEpoch', 'epoch', 'sequence', 'displayCounter', 'captureEnd', 'mappedSequence', 'mappedCaptureEnd',
    'integratedValid', 'integrated', 'lraValid', 'lra', 'lraLow', 'lraHigh', 'integratedAbsoluteCount', 'integratedGatedCount',
    'lraGatedCount', 'rawMeasurementCounter'
  ];
  var RAW_STATUSES = ['ok', 'empty', 'stale-epoch', 'unattested-history', 'incomplete-history', 'source-unstable', 'invalid-history'];
  var RAW_OK_KEYS = [
    'status', 'epoch', 'sequence', 'captureEnd', 'measurementCounter', 'integratedValid', 'integrated', 'lraValid', 'lra', 'lraLow',
    'lraHigh', 'integratedAbsoluteCount', 'integratedGatedCount', 'lraGatedCount'
  ];
  var SHORT_ROW_DECIMALS = ['ordinal', 'epoch', 'sequence', 'captureBegin', 'captureEnd'];
  var SHORT_ROW_FLAGS = ['hasM', 'hasS', 'hasTp', 'hasRun', 'hasHold', 'gap', 'deleted', 'inputIncomplete', 'tpZero'];
  var MAX_SHORT_ROWS = 30;

  var finite = G.finite;
  var isDecimal = G.isDecimal;
  var positiveDecimal = G.positiveDecimal;
  var sourceIdOf = G.sourceIdOf;

  function sameKeys(o, keys) {
    return Object.keys(o).sort().join() === keys.slice().sort().join();
  }

  function safeInt(v, min, max) {
    return Number.isSafeInteger(v) && v >= min && v <= max;
  }

  function nullOrFinite(v) {
    return v === null || finite(v);
  }

  function sampleRateOk(v) {
    return safeInt(v, 8000, 192000);
  }

  // ---- transports -----------------------------------------------------------------------------

  var pluginRoute = false;
  if (audio.path === 'plugin') {
    var juce = scope.__JUCE__;
    var init = juce && isObject(juce.initialisationData) ? juce.initialisationData : {};
    pluginRoute = Array.isArray(init.kirvoRerovevRoute) && init.kirvoRerovevRoute[0] === true;
  }
  var appRoute = audio.path === 'native';
  var backend = audio.path === 'plugin' && scope.__JUCE__ && scope.__JUCE__.backend ? scope.__JUCE__.backend : null;
  if (backend && typeof hooks.juceInvoke !== 'function') hooks.juceInvoke = invokeChannel(backend);
  if (backend) {
    // The overlay's shared layout bank: read() → {raw}; write(previousRaw, nextRaw) → "" or an error
    // sentence. A plug-in that registers neither function lets both end in the time-out.
    audio.overlayLayoutBank = Object.freeze({
      read: function () {
        return hooks.juceInvoke('readOverlayLayoutBank', [], { timeoutMs: LAYOUT_BANK_TIMEOUT_MS, message: LAYOUT_BANK_TIMEOUT_MESSAGE });
      },
      write: function (previousRaw, nextRaw) {
        return hooks.juceInvoke('writeOverlayLayoutBank', [previousRaw, nextRaw], {
          timeoutMs: LAYOUT_BANK_TIMEOUT_MS, message: LAYOUT_BANK_TIMEOUT_MESSAGE
        });
      }
    });
  }
  if (!appRoute && !pluginRoute) return;

  /**
   * Calls a native function of the plug-in: resolves with its result, or rejects with `message`
   * after `timeoutMs`. `negative` takes the room's ids (-1, -2, ...); others take 1, 2, ...
   */
  function invokeChannel(backend) {
    var pending = new Map();
    var nextPositive = 0;
    var nextNegative = 0;
    backend.addEventListener('__juce__complete', function (p) {
      if (!isObject(p) || !pending.has(p.promiseId)) return;
      var done = pending.get(p.promiseId);
      pending.delete(p.promiseId);
      done(p.result);
    });
    return function invoke(name, params, options) {
      var o = options || {};
      var id = o.negative ? --nextNegative : ++nextPositive;
      return new Promise(function (resolve, reject) {
        var timer = scope.setTimeout(function () {
          pending.delete(id);
          reject(new Error(o.message || TIMEOUT_MESSAGE));
        }, o.timeoutMs || READ_TIMEOUT_MS);
        pending.set(id, function (result) { scope.clearTimeout(timer); resolve(result); });
        backend.emitEvent('__juce__invoke', { name: name, params: params, resultId: id });
      });
    };
  }


  function parseJson(value) {
    if (typeof value !== 'string') return isObject(value) ? value : null;
    try {
      var v = JSON.parse(value);
      return isObject(v) ? v : null;
    } catch (err) {
      return null;
    }
  }

  function query(fields) {
    return Object.keys(fields).filter(function (k) { return fields[k] !== undefined; }).map(function (k) {
      return k + '=' + encodeURIComponent(String(fields[k]));
    }).join('&');
  }

  /** The JSON object of one read, or null; rejects only with the two transport messages. */
  function readJson(path, fields, params) {
    if (appRoute) {
      return scope.fetch('kirvo-connect://pcm/' + path + '?' + query(fields), { cache: 'no-store' }).then(function (r) {
        return r.ok ? r.text().then(parseJson) : null;
      }, function () {
        throw new Error(UNAVAILABLE_MESSAGE);
      });
    }
    return hooks.juceInvoke('readRerovevSource', params, { negative: true }).then(parseJson);
  }

  function never() {
    return Promise.resolve(null);
  }

  // ---- common reply rules ---------------------------------------------------------------------

  function cursorOk(after) {
    return after === '-' || safeInt(after, 0, Number.MAX_SAFE_INTEGER);
  }

  /** Echo of source id and session, and for LAN uids of the epoch asked with. */
  function echoes(r, uid, session, epoch) {
    if (r.sourceId !== sourceIdOf(uid) || r.sessionSerial !== session) return false;
    return !audio.isLanPcmSource(uid) || r.resetAuthorityEpoch === epoch;
  }

  function sessionArgsOk(uid, session, epoch) {
    if (!audio.isRerovevPcmSource(uid) || !positiveDecimal(session)) return false;
    return !audio.isLanPcmSource(uid) || positiveDecimal(epoch);
  }

  // ---- clocks ---------------------------------------------------------------------------------

  /** Parsed {host (BigInt), rate, fps {base, pulldown, drop} | null, origin} or null; undefined when invalid. */
  function parseClock(c, rate) {
    if (!isObject(c)) return undefined;
    if (c.host === null) return c.rate === null && c.fps === null && c.origin === null ? null : undefined;
    if (typeof c.host !== 'string' || !HOST_SAMPLE.test(c.host) || !sampleRateOk(c.rate)) return undefined;
    if (rate !== undefined && c.rate !== rate) return undefined;
    var fps = null;
    if (c.fps === null) {
      if (c.origin !== null) return undefined;
    } else {
      var m = typeof c.fps === 'string' ? FPS.exec(c.fps) : null;
      if (!m) return undefined;
      var base = Number(m[1]);
      if (m[2] === '1' && [24, 30, 60].indexOf(base) < 0) return undefined;
      if (m[3] === '1' && [30, 60].indexOf(base) < 0) return undefined;
      if (!nullOrFinite(c.origin)) return undefined;
      fps = { base: base, pulldown: m[2] === '1', drop: m[3] === '1' };
    }
    return Object.freeze({ host: BigInt(c.host), rate: c.rate, fps: fps, origin: c.origin });
  }

  // ---- timeline pages -------------------------------------------------------------------------

  /** The page with rows carrying `hostClock`, or null. `archived` pages are at rate 10. */
  function checkTimelinePage(r, after, limit, rate, archived) {
    var retention = archived ? ARCHIVED_RETENTION : TIMELINE_RETENTION[rate];
    if (!safeInt(r.revision, 1, Number.MAX_SAFE_INTEGER) || !safeInt(r.generation, 1, Number.MAX_SAFE_INTEGER)) return null;
    if (!safeInt(r.total, 0, Number.MAX_SAFE_INTEGER) || !safeInt(r.retained, 0, Math.min(retention, r.total))) return null;
    if (typeof r.hasPartial !== 'boolean' || typeof r.incomplete !== 'boolean' || typeof r.cursorEvicted !== 'boolean') return null;
    if (r.transport !== undefined && ['P', 'S', 'U'].indexOf(r.transport) < 0) return null;
    if (!Array.isArray(r.rows) || r.rows.length > limit) return null;
    if (rate === 10 && (r.hasPartial || !sampleRateOk(r.sampleRate))) return null;
    var from = after === '-' ? 0 : after + 1;
    var first = Math.max(r.total - r.retained, from);
    if (r.rows.length !== Math.max(0, Math.min(limit, r.total + (r.hasPartial ? 1 : 0) - first))) return null;
    if (r.cursor !== undefined && r.cursor !== null) {
      var c = r.cursor;
      if (!isObject(c) || c.available !== true || r.transport !== 'P' || !parseClock(c, rate === 10 ? r.sampleRate : undefined)) return null;
    }
    var rows = [];
    var previousEnd = null;
    for (var i = 0; i < r.rows.length; i++) {
      var row = checkTimelineRow(r.rows[i], first + i, r, rate, previousEnd);
      if (!row) return null;
      if (rate === 10) previousEnd = BigInt(row.end);
      rows.push(row);
    }
    return Object.freeze(Object.assign({}, r, { rows: Object.freeze(rows) }));
  }

  function checkTimelineRow(w, index, page, rate, previousEnd) {
    if (!isObject(w) || w.index !== index || typeof w.gap !== 'boolean' || typeof w.partial !== 'boolean') return null;
    if (w.gap && w.partial) return null;
    if (w.partial !== (index === page.total)) return null;
    if (!safeInt(w.marks, 0, 31)) return null;
    var values = [w.sMax, w.sMin, w.mMax, w.tp, w.rms];
    if (!values.every(nullOrFinite) || (w.gap && !values.every(function (v) { return v === null; }))) return null;
    if (rate === 10) {
      if (w.partial || !isDecimal(w.begin) || !positiveDecimal(w.end)) return null;
      var begin = BigInt(w.begin);
      var end = BigInt(w.end);
      if (end > BigInt(Number.MAX_SAFE_INTEGER) || begin >= end || (previousEnd !== null && begin < previousEnd)) return null;
    }
    var hostClock = null;
    if (w.gap) {
      if (w.clock !== undefined && w.clock !== null) return null;
    } else if (w.clock !== undefined) {
      hostClock = parseClock(w.clock, rate === 10 ? page.sampleRate : undefined);
      if (hostClock === undefined) return null;
    }
    return Object.freeze(Object.assign({}, w, { hostClock: hostClock }));
  }

  // ---- clock statistics -----------------------------------------------------------------------

  function dec(text, max) {
    return isDecimal(text) && BigInt(text) <= max ? BigInt(text) : null;
  }

  /** Whether the integrated and LRA metric keys of `s` hold together. */
  function metricsOk(s) {
    if (typeof s.integratedValid !== 'boolean' || typeof s.lraValid !== 'boolean') return false;
    if (s.integratedValid ? !(finite(s.integrated) && s.integrated > -143) : s.integrated !== null) return false;
    if (!s.lraValid) return s.lra === null && s.lraLow === null && s.lraHigh === null;
    if (![s.lra, s.lraLow, s.lraHigh].every(finite)) return false;
    if (s.lra < 0 || s.lra > 80 || s.lraLow < -70 || s.lraHigh > 10 || s.lraLow > s.lraHigh) return false;
    return Math.abs(s.lra - (s.lraHigh - s.lraLow)) <= 0.00002;
  }

  function rawStatisticsOk(raw, s) {
    if (!isObject(raw) || RAW_STATUSES.indexOf(raw.status) < 0) return false;
    if (raw.status !== 'ok') return Object.keys(raw).length === 1 && s.rawMeasurementCounter === null;
    if (!sameKeys(raw, RAW_OK_KEYS) || raw.epoch !== s.epoch || raw.sequence !== s.sequence || raw.captureEnd !== s.captureEnd) return false;
    if (raw.measurementCounter !== s.rawMeasurementCounter || !metricsOk(raw)) return false;
    var counter = dec(raw.measurementCounter, G.U64_MAX);
    var absolute = dec(raw.integratedAbsoluteCount, G.U64_MAX);
    var gated = dec(raw.integratedGatedCount, G.U64_MAX);
    var lraGated = dec(raw.lraGatedCount, G.U64_MAX);
    if (counter === null || absolute === null || gated === null || lraGated === null) return false;
    var most = function (n) { return counter > n ? counter - n : 0n; };
    if (absolute > most(3n) || gated > absolute || lraGated > most(29n)) return false;
    return raw.integratedValid === gated > 0n && raw.lraValid === (lraGated > 1n && counter >= 600n);
  }

  /**
   * The clock statistics of a master reading, or null. `roomEpoch` (LAN) must equal their epoch.
   */
  function checkClockStatistics(s, reading, roomEpoch) {
    if (!isObject(s) || (s.version !== 1 && s.version !== 2)) return null;
    if (!sameKeys(s, s.version === 2 ? CLOCK_STATUS_KEYS.concat(['rawStatistics']) : CLOCK_STATUS_KEYS)) return null;
    if (!safeInt(reading.generation, 1, Number.MAX_SAFE_INTEGER) || !positiveDecimal(reading.sessionSerial)) return null;
    if (!positiveDecimal(s.resetAuthorityEpoch) || !positiveDecimal(s.epoch) || !positiveDecimal(s.sequence)) return null;
    if (roomEpoch !== undefined && s.epoch !== roomEpoch) return null;
    var sequence = BigInt(s.sequence);
    var display = dec(s.displayCounter, G.U64_MAX);
    var mapped = dec(s.mappedSequence, G.U64_MAX);
    var captureEnd = dec(s.captureEnd, G.I64_MAX);
    var mappedEnd = dec(s.mappedCaptureEnd, G.I64_MAX);
    if (display === null || mapped === null || captureEnd === null || mappedEnd === null || captureEnd === 0n) return null;
    if (!metricsOk(s)) return null;
    var counts = [s.integratedAbsoluteCount, s.integratedGatedCount, s.lraGatedCount];
    if (!counts.every(function (n) { return safeInt(n, 0, ARCHIVED_RETENTION); })) return null;
    if (s.integratedGatedCount > s.integratedAbsoluteCount) return null;
    if (s.integratedValid !== s.integratedGatedCount > 0 || s.integratedValid !== s.integratedAbsoluteCount > 0) return null;
    if (s.lraValid !== s.lraGatedCount > 1) return null;
    if (display > mapped || mapped > sequence || mappedEnd > captureEnd) return null;
    if (mapped === sequence ? mappedEnd !== captureEnd : mappedEnd >= captureEnd) return null;
    if (display === 0n) {
      if (mapped !== 0n || mappedEnd !== 0n || s.integratedAbsoluteCount !== 0 || s.lraGatedCount !== 0) return null;
    } else if (mapped === 0n || mappedEnd === 0n) {
      return null;
    }
    if (s.rawMeasurementCounter !== null) {
      var raw = dec(s.rawMeasurementCounter, G.U64_MAX);
      if (raw === null || raw > sequence) return null;
    }
    if (s.version === 2 && !rawStatisticsOk(s.rawStatistics, s)) return null;
    return Object.freeze(Object.assign({}, s));
  }

  /** Integrated loudness and LRA of a reading: the statistics' own when valid, else the raw ones. */
  function rerovevClockReadout(reading) {
    var s = isObject(reading) && isObject(reading.clockStatistics) ? reading.clockStatistics : null;
    var raw = s && isObject(s.rawStatistics) && s.rawStatistics.status === 'ok' ? s.rawStatistics : null;
    var sources = [s, raw].filter(Boolean);
    var iFrom = sources.filter(function (x) { return x.integratedValid; })[0];
    var lraFrom = sources.filter(function (x) { return x.lraValid; })[0];
    return Object.freeze({
      i: iFrom ? iFrom.integrated : -Infinity,
      lra: lraFrom ? lraFrom.lra : -Infinity,
      lraLow: lraFrom ? lraFrom.lraLow : -Infinity,
      lraHigh: lraFrom ? lraFrom.lraHigh : -Infinity,
      lraSettled: !!lraFrom
    });
  }

  // ---- current short values -------------------------------------------------------------------

  function shortRowOk(w) {
    if (!isObject(w)) return false;
    if (!SHORT_ROW_DECIMALS.every(function (k) { return isDecimal(w[k]); })) return false;
    if (!SHORT_ROW_FLAGS.every(function (k) { return typeof w[k] === 'boolean'; })) return false;
    var pairs = [['m', 'hasM'], ['s', 'hasS'], ['tp', 'hasTp']];
    return pairs.every(function (p) { return w[p[1]] ? finite(w[p[0]]) : w[p[0]] === null; });
  }

  /** {m, s, psr, readout} of a reading: its own m and s without a current-short page, nulls for an invalid one. */
  function currentShortValues(r) {
    if (!('currentShort' in r)) return { m: nullOrFinite(r.m) ? r.m : null, s: nullOrFinite(r.s) ? r.s : null, psr: null, readout: null };
    var none = { m: null, s: null, psr: null, readout: null };
    var c = r.currentShort;
    var H = scope.KirvoProgrammeHistory;
    if (!isObject(c) || c.version !== 1 || c.generation !== r.generation || !H) return none;
    if (!isDecimal(c.revision) || !isDecimal(c.selectionRevision) || !(finite(c.sampleRate) && c.sampleRate > 0)) return none;
    if (!safeInt(c.actualStep, 1, Number.MAX_SAFE_INTEGER)) return none;
    if (!Array.isArray(c.rows) || c.rows.length > MAX_SHORT_ROWS || !c.rows.every(shortRowOk)) return none;
    var readout = H.currentShortReadout({
      scope: 'selected-short', rows: c.rows, actualStep: String(c.actualStep), currentRevision: c.revision,
      selectionRevision: c.selectionRevision, liveGeneration: r.generation, sourceId: r.sourceId
    });
    if (!readout) return none;
    return { m: readout.m, s: readout.s, psr: readout.psr, readout: readout };
  }

  // ---- reads ----------------------------------------------------------------------------------

  /**
   * Loudness of `uid` with `plainRms` (valid room form or null), `clockStatistics` (masters only,
   * or null) and the current short values m, s, psr and `currentShortReadout`.
   */
  function readRerovevLoudness(uid) {
    if (!audio.isRerovevPcmSource(uid)) return never();
    return readJson('loudness.json', { uid: uid }, [uid]).then(function (r) {
      if (!r || r.sourceId !== sourceIdOf(uid) || !(finite(r.seconds) && r.seconds >= 0) || !positiveDecimal(r.sessionSerial)) return null;
      var lan = audio.isLanPcmSource(uid);
      if (lan && !positiveDecimal(r.resetAuthorityEpoch)) return null;
      var plain = G.validRoomPlainRms(r.plainRms) && (r.sampleEnd === undefined || r.plainRms.sourceSampleEnd === r.sampleEnd)
        ? Object.freeze(Object.assign({}, r.plainRms)) : null;
      var stats = null;
      if (G.roleOf(uid) === 'm' && 'clockStatistics' in r) stats = checkClockStatistics(r.clockStatistics, r, lan ? r.resetAuthorityEpoch : undefined);
      var short = currentShortValues(r);
      return Object.freeze(Object.assign({}, r, {
        plainRms: plain, clockStatistics: stats, m: short.m, s: short.s, psr: short.psr, currentShortReadout: short.readout
      }));
    });
  }

  /** The plain RMS reply {sourceId, generation, sessionSerial, plainRms[, resetAuthorityEpoch]}, or null. */
  function readRerovevPlainRms(uid) {
    if (!audio.isRerovevPcmSource(uid)) return never();
    return readJson('plain-rms.json', { uid: uid }, [uid, 'plain-rms']).then(function (r) {
      var lan = audio.isLanPcmSource(uid);
      var keys = ['sourceId', 'generation', 'sessionSerial', 'plainRms'].concat(lan ? ['resetAuthorityEpoch'] : []);
      if (!r || !sameKeys(r, keys) || r.sourceId !== sourceIdOf(uid) || !safeInt(r.generation, 1, Number.MAX_SAFE_INTEGER)) return null;
      if (!positiveDecimal(r.sessionSerial) || (lan && !positiveDecimal(r.resetAuthorityEpoch))) return null;
      return G.validRoomPlainRms(r.plainRms) ? Object.freeze(Object.assign({}, r, { plainRms: Object.freeze(Object.assign({}, r.plainRms)) })) : null;
    });
  }

  /** A radar page of a stem or group from `after` ("-" or an index) at rate 10 or 1, or null. */
  function readRerovevRadar(uid, session, after, rate, epoch) {
    if (!sessionArgsOk(uid, session, epoch) || G.roleOf(uid) === 'm' || !cursorOk(after) || !RADAR_ROWS[rate]) return never();
    var lan = audio.isLanPcmSource(uid);
    var fields = { uid: uid, session: session, after: after, rate: rate, epoch: lan ? epoch : undefined };
    return readJson('radar.json', fields, [uid, session, String(after), String(rate)]).then(function (r) {
      if (!r || !echoes(r, uid, session, epoch) || typeof r.evicted !== 'boolean' || !Array.isArray(r.rows)) return null;
      if (!safeInt(r.total, 0, Number.MAX_SAFE_INTEGER) || !safeInt(r.begin, 0, r.total)) return null;
      if (r.rows.length > RADAR_ROWS[rate] || r.rows.length !== r.total - r.begin) return null;
      var ok = r.rows.every(function (w) {
        return Array.isArray(w) && w.length === 3 && positiveDecimal(w[0]) && nullOrFinite(w[1]) && nullOrFinite(w[2]);
      });
      return ok ? Object.freeze(r) : null;
    });
  }

  /** The loudness distribution of a session: 160 bins of 0.5 LU from -70, or null. */
  function readRerovevDistribution(uid, session, epoch) {
    if (!sessionArgsOk(uid, session, epoch)) return never();
    var lan = audio.isLanPcmSource(uid);
    return readJson('distribution.json', { uid: uid, session: session, epoch: lan ? epoch : undefined }, [uid, session, 'distribution']).then(function (r) {
      if (!r || !echoes(r, uid, session, epoch) || r.lo !== -70 || r.step !== 0.5) return null;
      var bins = function (b) {
        return Array.isArray(b) && b.length === DISTRIBUTION_BINS && b.every(function (n) { return safeInt(n, 0, Number.MAX_SAFE_INTEGER); });
      };
      if (!bins(r.m) || !bins(r.s) || ![r.i, r.lraLow, r.lraHigh].every(nullOrFinite)) return null;
      return Object.freeze(r);
    });
  }

  /** Up to `limit` (1..1024) timeline rows after `after` at rate 1 or 10, or null. */
  function readRerovevTimeline(uid, session, after, limit, rate, epoch) {
    if (!sessionArgsOk(uid, session, epoch) || !cursorOk(after) || !safeInt(limit, 1, MAX_TIMELINE_LIMIT) || !TIMELINE_RETENTION[rate]) return never();
    var lan = audio.isLanPcmSource(uid);
    var fields = { uid: uid, session: session, after: after, limit: limit, rate: rate, epoch: lan ? epoch : undefined };
    var params = [uid, session, String(after), String(limit), rate === 10 ? 'timeline-10' : 'timeline'];
    return readJson('timeline.json', fields, params).then(function (r) {
      return r && echoes(r, uid, session, epoch) ? checkTimelinePage(r, after, limit, rate, false) : null;
    });
  }

  // ---- archive reads (masters) ------------------------------------------------------------------

  var MAX_ARCHIVE_INDEX_LIMIT = 128;
  var MAX_VIEWPORT_SECTIONS = 128;
  var MAX_VIEWPORT_SPAN = 600;

  function measurementOk(uid, m) {
    return G.roleOf(uid) === 'm' && isObject(m) && positiveDecimal(m.sessionSerial) && positiveDecimal(m.resetAuthorityEpoch);
  }

  /** Echo of the source id, session serial and reset authority epoch of the measurement. */
  function archiveEchoes(r, uid, m) {
    return r.sourceId === sourceIdOf(uid) && r.sessionSerial === m.sessionSerial && r.resetAuthorityEpoch === m.resetAuthorityEpoch;
  }

  function archiveFields(uid, m, extra) {
    return Object.assign({ uid: uid, session: m.sessionSerial }, extra, { epoch: audio.isLanPcmSource(uid) ? m.resetAuthorityEpoch : undefined });
  }

  /** A segment clock: `available` says whether it holds a clock at the segment's rate. */
  function segmentClockOk(c, rate) {
    if (!isObject(c) || typeof c.available !== 'boolean') return false;
    var clock = parseClock(c, rate);
    return c.available ? !!clock : clock === null;
  }

  function segmentsOk(r, after, limit) {
    if (typeof r.more !== 'boolean' || !Array.isArray(r.segments) || r.segments.length > limit) return false;
    if (r.more && r.segments.length === 0) return false;
    var previous = after === '-' ? -1n : BigInt(after);
    return r.segments.every(function (g) {
      if (!isObject(g) || !isDecimal(g.base) || BigInt(g.base) <= previous) return false;
      previous = BigInt(g.base);
      if (!safeInt(g.generation, 1, Number.MAX_SAFE_INTEGER) || !sampleRateOk(g.sampleRate)) return false;
      if (!safeInt(g.total, 1, ARCHIVED_RETENTION) || !safeInt(g.first, 0, g.total - 1)) return false;
      return segmentClockOk(g.firstClock, g.sampleRate) && segmentClockOk(g.lastClock, g.sampleRate);
    });
  }

  function archiveCursorOk(after) {
    return after === '-' || isDecimal(after) || safeInt(after, 0, Number.MAX_SAFE_INTEGER);
  }

  /** Up to `limit` (1..128) archived segments of a master after the base `after` ("-" from the start), or null. */
  function readRerovevArchiveIndex(uid, measurement, after, limit) {
    if (!measurementOk(uid, measurement) || !archiveCursorOk(after) || !safeInt(limit, 1, MAX_ARCHIVE_INDEX_LIMIT)) return never();
    var fields = archiveFields(uid, measurement, { after: after, limit: limit });
    var params = [uid, measurement.sessionSerial, String(after), String(limit), 'timeline-archive-index'];
    return readJson('timeline-archive.json', fields, params).then(function (r) {
      return r && archiveEchoes(r, uid, measurement) && segmentsOk(r, String(after), limit) ? Object.freeze(r) : null;
    });
  }

  /** Up to `limit` (1..1024) rows of an archived segment ("live" or its base) after `after`, or null. */
  function readRerovevArchivedTimeline(uid, measurement, segment, after, limit) {
    if (!measurementOk(uid, measurement) || !(segment === 'live' || isDecimal(segment))) return never();
    if (!cursorOk(after) || !safeInt(limit, 1, MAX_TIMELINE_LIMIT)) return never();
    var fields = archiveFields(uid, measurement, { after: after, limit: limit });
    fields.segment = segment;
    var params = [uid, measurement.sessionSerial, String(after), String(limit), 'timeline-archive:' + segment];
    return readJson('timeline-archive.json', fields, params).then(function (r) {
      if (!r || !archiveEchoes(r, uid, measurement) || r.segmentBase !== segment || r.transport !== 'U' || r.cursor !== null) return null;
      return checkTimelinePage(r, after, limit, 10, true);
    });
  }

  function sectionsOk(r, includeCurrent) {
    if (typeof r.complete !== 'boolean' || !Array.isArray(r.sections) || r.sections.length > MAX_VIEWPORT_SECTIONS) return false;
    if (!r.complete && r.sections.length > 0) return false;
    var previous = null;
    return r.sections.every(function (c) {
      if (!isObject(c)) return false;
      var live = c.base === 'live';
      if (live ? !includeCurrent : !isDecimal(c.base)) return false;
      if (!safeInt(c.generation, 1, Number.MAX_SAFE_INTEGER) || !sampleRateOk(c.sampleRate)) return false;
      if (!safeInt(c.first, 0, Number.MAX_SAFE_INTEGER) || !safeInt(c.end, c.first + 1, live ? Number.MAX_SAFE_INTEGER : ARCHIVED_RETENTION)) return false;
      if (previous) {
        if (previous.base === 'live' && !live) return false;
        var same = previous.base === c.base;
        if (!same && !live && previous.base !== 'live' && BigInt(c.base) < BigInt(previous.base)) return false;
        if (same && c.first < previous.end) return false;
      }
      previous = c;
      return true;
    });
  }

  /**
   * The archived sections of a master between the seconds `first` and `end` (at most 600 apart),
   * on the workstation's time (`dawTime`) or timecode, with the current run when `includeCurrent`.
   */
  function readRerovevArchiveViewport(uid, measurement, first, end, dawTime, includeCurrent) {
    if (!measurementOk(uid, measurement) || !Number.isSafeInteger(first) || !Number.isSafeInteger(end)) return never();
    if (!(end - first > 0 && end - first <= MAX_VIEWPORT_SPAN)) return never();
    var clock = (dawTime ? 'DAW' : 'TC') + (includeCurrent ? '-ALL' : '');
    var m = measurement;
    var fields = { uid: uid, session: m.sessionSerial, epoch: m.resetAuthorityEpoch, first: first, end: end, clock: clock };
    var params = [uid, m.sessionSerial, m.resetAuthorityEpoch, String(first), String(end), clock];
    return readJson('timeline-archive-viewport.json', fields, params).then(function (r) {
      return r && archiveEchoes(r, uid, m) && sectionsOk(r, !!includeCurrent) ? Object.freeze(r) : null;
    });
  }

  // ---- source list ----------------------------------------------------------------------------

  function labelList(labels) {
    return Array.isArray(labels) && labels.length > 0 && labels.every(function (l) { return typeof l === 'string'; }) ? labels.slice() : null;
  }

  /** Rows of the plug-in's room inventory {masterId, sources, groups}: active master, named stems, named groups with members online. */
  function inventoryRows(inv) {
    if (!isObject(inv) || !Array.isArray(inv.sources)) return [];
    var rows = [];
    function add(uid, name, s, extra) {
      var labels = labelList(s.labels);
      if (!audio.isRerovevPcmSource(uid) || !labels || !sampleRateOk(s.sampleRate)) return;
      rows.push(Object.assign({
        deviceId: uid, label: 'Zadudiv · ' + name + ' · ' + labels.length + ' ch', kind: 'rerovev', channels: labels.length,
        sampleRate: s.sampleRate, channelLabels: labels, roomId: typeof s.roomId === 'string' && s.roomId !== '' ? s.roomId : undefined
      }, extra));
    }
    inv.sources.forEach(function (s) {
      if (!isObject(s) || s.active !== true || typeof s.id !== 'string') return;
      if (s.id === inv.masterId) add('kirvo:connect:shared|m|' + s.id, 'Master', s, {});
      else if (typeof s.stemName === 'string' && s.stemName !== '') {
        add('kirvo:connect:shared|s|' + s.id, s.stemName + ' · stem', s, s.groupId ? { stemName: s.stemName, groupId: s.groupId } : { stemName: s.stemName });
      }
    });
    (Array.isArray(inv.groups) ? inv.groups : []).forEach(function (g) {
      if (!isObject(g) || typeof g.id !== 'string' || typeof g.name !== 'string' || g.name === '') return;
      if (!Array.isArray(g.onlineIds) || g.onlineIds.length === 0) return;
      add('kirvo:connect:shared|g|' + g.id, g.name + ' · group', g, { stemName: g.name });
    });
    return rows.sort(function (a, b) { return a.deviceId < b.deviceId ? -1 : a.deviceId > b.deviceId ? 1 : 0; });
  }

  /** Rows whose labels collide get their rate, channel labels and room id appended (the parts they have). */
  function disambiguate(rows) {
    var count = Object.create(null);
    rows.forEach(function (r) { count[r.label] = (count[r.label] || 0) + 1; });
    return rows.map(function (r) {
      if (count[r.label] < 2) return Object.freeze(r);
      var parts = [];
      if (finite(r.sampleRate) && r.sampleRate > 0) parts.push(String(r.sampleRate / 1000) + ' kHz');
      if (Array.isArray(r.channelLabels) && r.channelLabels.length) parts.push(r.channelLabels.join('/'));
      if (typeof r.roomId === 'string' && r.roomId !== '') parts.push(r.roomId);
      return Object.freeze(Object.assign({}, r, { label: [r.label].concat(parts).join(' · ') }));
    });
  }

  /** The Zadudiv sources to pick from: the application's room device rows, or the plug-in's room inventory. */
  function listRerovevSources() {
    if (appRoute) {
      var list = typeof hooks.nativeList === 'function' ? hooks.nativeList() : Promise.resolve([]);
      return list.then(function (rows) {
        return disambiguate((rows || []).filter(function (r) {
          return isObject(r) && r.kind === 'rerovev' && audio.isRerovevPcmSource(r.deviceId);
        }).map(function (r) { return Object.assign({}, r); }));
      });
    }
    return hooks.juceInvoke('readRerovevSource', [], { negative: true }).then(parseJson, function () { return null; }).then(function (inv) {
      return disambiguate(inventoryRows(inv));
    });
  }

  // ---- room reset in the plug-in (the application's lives in ui/audio-room.js) ----------------

  /** Resets the local room route of `uid` for the measurement {sourceId, sessionSerial, resetAuthorityEpoch}; true only when the room says so. */
  function pluginResetRerovevRoute(uid, measurement) {
    var m = measurement;
    var short = function (t) { return typeof t === 'string' && t.length <= 20 && positiveDecimal(t); };
    if (!audio.isRerovevPcmSource(uid) || audio.isLanPcmSource(uid) || !isObject(m) || m.sourceId !== sourceIdOf(uid)) return Promise.resolve(false);
    if (!short(m.sessionSerial) || !short(m.resetAuthorityEpoch)) return Promise.resolve(false);
    return hooks.juceInvoke('resetRerovevRoute', [uid, m.sessionSerial, m.resetAuthorityEpoch], { negative: true }).then(function (r) {
      return r === true;
    }, function () {
      return false;
    });
  }

  if (pluginRoute) audio.resetRerovevRoute = pluginResetRerovevRoute;

  // Shared with the PCM stream (ui/audio-room-pcm.js).
  hooks.roomTransport = Object.freeze({ app: appRoute, plugin: pluginRoute, unavailable: UNAVAILABLE_MESSAGE });
  // Shared with the master programme events (ui/audio-room-master.js).
  hooks.roomChecks = Object.freeze({ clockStatistics: checkClockStatistics, currentShortValues: currentShortValues });

  Object.assign(audio, {
    rerovevSourcePicker: true,
    listRerovevSources: listRerovevSources,
    readRerovevLoudness: readRerovevLoudness,
    readRerovevPlainRms: readRerovevPlainRms,
    readRerovevRadar: readRerovevRadar,
    readRerovevDistribution: readRerovevDistribution,
    readRerovevTimeline: readRerovevTimeline,
    readRerovevArchiveIndex: readRerovevArchiveIndex,
    readRerovevArchivedTimeline: readRerovevArchivedTimeline,
    readRerovevArchiveViewport: readRerovevArchiveViewport,
    rerovevClockReadout: rerovevClockReadout
  });
})(typeof window !== 'undefined' ? window : globalThis);
