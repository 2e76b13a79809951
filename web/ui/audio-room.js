/*
 * Zadudiv room sources in the application: the uid grammar of local and LAN room sources, stem
 * delays (kept per uid, saved under "kirvo-meter-stem-sync"), the LAN routes' capabilities, the
 * master's plain RMS pushed by the application (`nativeMasterPlainRms()`), transport sync, and the
 * room reset and bus-format requests with their request ids and time-outs.
 *
 * Uids: "kirvo:connect:shared|<m|s|g>|<id>" (id 1..128 of letters, digits, ".", ":", "_", "-") and
 * "kirvo:connect:lan|<m|g>|<room>-<route>" (room 24 lowercase hex digits, route "master" or 24
 * lowercase hex digits); the source id of a uid is the text after its last "|". Requests answer
 * null or false instead of a partial value; replies with another request id are dropped.
 *
 * Needs ui/audio-native.js first (its `nativeCore` hook) for everything but the uid grammar.
 */
(function kmAudioRoomModule(scope) {
  'use strict';

  var KM = scope.KM;
  var audio = KM.audio;
  var hub = audio.hub;
  var hooks = hub.hooks;
  var live = KM.live;
  var isObject = hub.isObject;

  var LOCAL_UID = /^kirvo:connect:shared\|([msg])\|([A-Za-z0-9.:_-]{1,128})$/;
  var LAN_UID = /^kirvo:connect:lan\|([mg])\|([0-9a-f]{24})-(master|[0-9a-f]{24})$/;
  var SIGNED_DECIMAL = /^(0|-?[1-9][0-9]*)$/;
  var STEM_SYNC_KEY = 'kirvo-meter-stem-sync';
  var MAX_STEM_DELAY_MS = 300;
  var STEM_DELAY_STEP_MS = 5;
  var PLAIN_RMS_KEYS = ['captureEnd', 'db', 'epoch', 'recorded', 'sourceSampleEnd', 'valid'];
  var MASTER_PLAIN_RMS_FRESH_MS = 500;
  var ROUTE_RESET_TIMEOUT_MS = 2000;
  var BUS_FORMAT_TIMEOUT_MS = 2500;
  var BUS_FORMAT_SET_TIMEOUT_MS = 16000;
  var SYNC_MODES = ['continuous', 'pause', 'pause-reset'];
  var I64_MIN = BigInt('-9223372036854775808');

  function isRerovevPcmSource(uid) {
    return typeof uid === 'string' && (LOCAL_UID.test(uid) || LAN_UID.test(uid));
  }

  function isLanPcmSource(uid) {
    return typeof uid === 'string' && LAN_UID.test(uid);
  }

  function roleOf(uid) {
    var m = typeof uid === 'string' ? LOCAL_UID.exec(uid) || LAN_UID.exec(uid) : null;
    return m ? m[1] : '';
  }

  /** The text after the uid's last "|", or '' for a uid that is not a room source. */
  function sourceIdOf(uid) {
    return isRerovevPcmSource(uid) ? uid.slice(uid.lastIndexOf('|') + 1) : '';
  }

  var DECIMAL = /^(0|[1-9][0-9]*)$/;
  var U64_MAX = BigInt('18446744073709551615');
  var I64_MAX = BigInt('9223372036854775807');

  function decimalIn(text, min, max) {
    if (typeof text !== 'string' || !SIGNED_DECIMAL.test(text) || text.length > 20) return false;
    var b = BigInt(text);
    return b >= min && b <= max;
  }

  /** Canonical unsigned decimal text within 64 bits. */
  function isDecimal(text) {
    return typeof text === 'string' && DECIMAL.test(text) && decimalIn(text, 0n, U64_MAX);
  }

  function positiveDecimal(text) {
    return isDecimal(text) && text !== '0';
  }

  function finite(v) {
    return typeof v === 'number' && isFinite(v);
  }

  /** A plain-RMS reading in the room's form (with the source's sample end). */
  function validRoomPlainRms(p) {
    if (!hub.isObject(p) || Object.keys(p).sort().join() !== PLAIN_RMS_KEYS.join()) return false;
    if (!isDecimal(p.epoch) || !decimalIn(p.captureEnd, 0n, I64_MAX)) return false;
    if (!decimalIn(p.sourceSampleEnd, I64_MIN, I64_MAX)) return false;
    if (typeof p.recorded !== 'boolean' || typeof p.valid !== 'boolean') return false;
    if ((p.recorded && p.captureEnd === '0') || (p.valid && !p.recorded)) return false;
    return p.valid ? finite(p.db) && p.db > -143 : p.db === null;
  }

  audio.isRerovevPcmSource = isRerovevPcmSource;
  audio.isLanPcmSource = isLanPcmSource;
  // Shared with the room reads (ui/audio-room-reads.js), which run in the plug-in too.
  hooks.roomGrammar = Object.freeze({
    roleOf: roleOf, sourceIdOf: sourceIdOf, decimalIn: decimalIn, isDecimal: isDecimal, positiveDecimal: positiveDecimal,
    finite: finite, validRoomPlainRms: validRoomPlainRms, U64_MAX: U64_MAX, I64_MAX: I64_MAX, I64_MIN: I64_MIN
  });
  if (audio.path !== 'native' || typeof hooks.nativeCore !== 'function') return;

  var core = hooks.nativeCore();
  var S = core.S;
  var requestCounter = 0;

  function nextRequestId() {
    requestCounter += 1;
    return String(requestCounter);
  }

  // ---- LAN routes -----------------------------------------------------------------------------

  var lanRoutes = Object.create(null); // uid -> {canReset, canDelay, canHeal, canBusFormat}

  function onLanReceiverState(p) {
    var next = Object.create(null);
    var rows = isObject(p) && Array.isArray(p.sources) ? p.sources : [];
    rows.forEach(function (r) {
      if (!isObject(r) || !isLanPcmSource(r.deviceId)) return;
      next[r.deviceId] = Object.freeze({
        canReset: r.canReset === true, canDelay: r.canDelay === true, canHeal: r.canHeal === true, canBusFormat: r.canBusFormat === true
      });
    });
    lanRoutes = next;
    hub.emit('lanReceiverState', p);
    return true;
  }

  /** Whether the uid is a local room source, or a LAN route that allows `capability`. */
  function routeAllows(uid, capability) {
    if (!isLanPcmSource(uid)) return isRerovevPcmSource(uid);
    var r = lanRoutes[uid];
    return !!r && r[capability] === true;
  }

  function lanRerovevSources() {
    return Object.keys(lanRoutes).sort().map(function (uid) {
      return Object.freeze(Object.assign({ deviceId: uid }, lanRoutes[uid]));
    });
  }

  // ---- stem delays ----------------------------------------------------------------------------

  var delays = Object.create(null); // uid -> {ms, serial}
  var delaySerial = 0;

  function validDelay(ms) {
    return Number.isInteger(ms) && ms >= 0 && ms <= MAX_STEM_DELAY_MS && ms % STEM_DELAY_STEP_MS === 0;
  }

  function loadDelays() {
    try {
      var s = core.storage();
      var saved = s ? JSON.parse(s.getItem(STEM_SYNC_KEY) || '{}') : {};
      if (!isObject(saved)) return;
      Object.keys(saved).forEach(function (uid) {
        var stem = roleOf(uid) !== 'm' && isRerovevPcmSource(uid);
        if (stem && validDelay(saved[uid]) && saved[uid] > 0) {
          delaySerial += 1;
          delays[uid] = { ms: saved[uid], serial: delaySerial };
        }
      });
    } catch (err) {
      // A damaged entry starts without saved delays.
    }
  }

  function saveDelays() {
    var out = {};
    Object.keys(delays).forEach(function (uid) { if (delays[uid].ms > 0) out[uid] = delays[uid].ms; });
    try {
      var s = core.storage();
      if (s) s.setItem(STEM_SYNC_KEY, JSON.stringify(out));
    } catch (err) {
      // The delay still holds for this page.
    }
  }

  /** Stems and groups only (never masters); a LAN route only when it allows a delay. */
  function canStemDelay(uid) {
    var role = roleOf(uid);
    return (role === 's' || role === 'g') && routeAllows(uid, 'canDelay');
  }

  function stemDelay(uid) {
    return delays[uid] ? delays[uid].ms : 0;
  }

  /** Serial of the uid's last delay change (0 before any), for consumers that restart on it. */
  function stemDelaySerial(uid) {
    return delays[uid] ? delays[uid].serial : 0;
  }

  function setStemDelay(uid, ms) {
    if (!canStemDelay(uid) || !validDelay(ms)) return false;
    if (stemDelay(uid) === ms) return true;
    delaySerial += 1;
    delays[uid] = { ms: ms, serial: delaySerial };
    saveDelays();
    if (S.on && S.runningUid === uid && S.sessionID !== '') core.send('rerovevStemDelay', { uid: uid, session: S.sessionID, delay: ms });
    hub.emit('stemDelay', { uid: uid, delay: ms });
    return true;
  }

  // ---- master plain RMS -----------------------------------------------------------------------

  /** The reply's plain RMS (null when unavailable), or undefined when the event fails its checks. */
  function masterReply(p) {
    var lan = isLanPcmSource(p.uid);
    if (p.available === false) return Object.keys(p).length === 3 ? null : undefined;
    if (p.available !== true) return undefined;
    var keys = ['available', 'generation', 'plainRms', 'session', 'sessionSerial', 'sourceId', 'uid'];
    if (lan) keys.push('authorityEpoch');
    if (Object.keys(p).sort().join() !== keys.sort().join()) return undefined;
    if (p.sourceId !== sourceIdOf(p.uid) || !Number.isSafeInteger(p.generation) || p.generation < 1) return undefined;
    if (!positiveDecimal(p.sessionSerial) || (lan && !positiveDecimal(p.authorityEpoch))) return undefined;
    return validRoomPlainRms(p.plainRms) ? Object.freeze(Object.assign({}, p.plainRms)) : undefined;
  }

  var masterPlainRms = null; // {uid, session, reply, capturedAt}

  function onMasterPlainRms(p) {
    if (!isObject(p) || !S.on || p.session !== S.sessionID || !core.isMasterUid(p.uid)) return false;
    if (p.uid !== S.runningUid && p.uid !== S.physicalUID) return false;
    var reply = masterReply(p);
    if (reply === undefined) return false;
    S.masterPlainRmsSupported = true;
    masterPlainRms = { uid: p.uid, session: p.session, reply: reply, capturedAt: hub.clock() };
    return true;
  }

  function nativeMasterPlainRms() {
    var k = masterPlainRms;
    if (!k || !S.on || live.engine !== 'native' || k.session !== S.sessionID) return null;
    if (k.uid !== S.runningUid && k.uid !== S.physicalUID) return null;
    return hub.clock() - k.capturedAt <= MASTER_PLAIN_RMS_FRESH_MS ? k.reply : null;
  }

  // ---- transport sync -------------------------------------------------------------------------

  /** Room transport sync of the running local room source; the room answers "rerovevTransportSync". */
  function setTransportSync(mode) {
    if (SYNC_MODES.indexOf(mode) < 0 || !S.on || S.runningUid.indexOf('kirvo:connect:shared|') !== 0) return false;
    core.send('transportSync', { uid: S.runningUid, mode: mode });
    return true;
  }

  // ---- requests with a reply event ------------------------------------------------------------

  /**
   * One request of a kind at a time: sends `cmd` with a fresh request id and resolves with
   * `settle(reply)` for the reply event of that id, or with `timeoutValue` after `timeoutMs`.
   * A second request while one runs resolves `refusedValue` at once.
   */
  function replyChannel(cmd, refusedValue) {
    var pending = null;
    function open(fields, timeoutMs, timeoutValue, onTimeout) {
      if (pending) return Promise.resolve(refusedValue);
      var requestId = nextRequestId();
      return new Promise(function (resolve) {
        var timer = scope.setTimeout(function () {
          pending = null;
          if (typeof onTimeout === 'function') onTimeout();
          resolve(timeoutValue);
        }, timeoutMs);
        pending = { requestId: requestId, finish: function (value) { scope.clearTimeout(timer); pending = null; resolve(value); } };
        core.send(cmd, Object.assign({ requestId: requestId }, fields));
      });
    }
    function answer(p, read) {
      if (!pending || !isObject(p) || p.requestId !== pending.requestId) return false;
      pending.finish(read(p));
      return true;
    }
    return { open: open, answer: answer, get busy() { return pending !== null; } };
  }

  var routeReset = replyChannel('resetRerovevRoute', false);
  var busFormat = replyChannel('rerovevBusFormat', null);
  var healRequest = replyChannel('rerovevHeal', null);

  function warnUnknownReset() {
    audio.log('warn', 'Room RESET outcome unknown');
  }

  function shortPositiveDecimal(text) {
    return typeof text === 'string' && text.length <= 20 && positiveDecimal(text);
  }

  /** Resets the room route of `uid` for the measurement {sourceId, sessionSerial, resetAuthorityEpoch}. */
  function resetRerovevRoute(uid, measurement) {
    if (!isRerovevPcmSource(uid) || !isObject(measurement) || !routeAllows(uid, 'canReset')) return Promise.resolve(false);
    if (measurement.sourceId !== sourceIdOf(uid)) return Promise.resolve(false);
    if (!shortPositiveDecimal(measurement.sessionSerial) || !shortPositiveDecimal(measurement.resetAuthorityEpoch)) return Promise.resolve(false);
    var fields = { uid: uid, session: measurement.sessionSerial, epoch: measurement.resetAuthorityEpoch };
    return routeReset.open(fields, ROUTE_RESET_TIMEOUT_MS, false, isLanPcmSource(uid) ? warnUnknownReset : null);
  }

  function onRouteReset(p) {
    return routeReset.answer(p, function (r) {
      if (r.outcome === 'unknown') warnUnknownReset();
      return r.ok === true;
    });
  }

  /** [uid, "get"] or [uid, "set", a, b, c], all text; null when refused, unanswered or busy. */
  function requestRerovevBusFormat(params) {
    if (!Array.isArray(params) || !params.every(function (v) { return typeof v === 'string'; })) return Promise.resolve(null);
    var uid = params[0];
    if (!isRerovevPcmSource(uid) || !routeAllows(uid, 'canBusFormat')) return Promise.resolve(null);
    var get = params.length === 2 && params[1] === 'get';
    var set = params.length === 5 && params[1] === 'set';
    if (!get && !set) return Promise.resolve(null);
    return busFormat.open({ params: params.slice() }, set ? BUS_FORMAT_SET_TIMEOUT_MS : BUS_FORMAT_TIMEOUT_MS, null);
  }

  function onBusFormatReply(p) {
    return busFormat.answer(p, function (r) { return r.result === undefined ? null : r.result; });
  }

  function onHealReply(p) {
    return healRequest.answer(p, function (r) { return r.result === undefined ? null : r.result; });
  }

  // ---- installation ---------------------------------------------------------------------------

  loadDelays();
  hooks.stemDelayFor = function (uid) { return canStemDelay(uid) ? stemDelay(uid) : 0; };
  hooks['native:lanReceiverState'] = onLanReceiverState;
  hooks['native:rerovevPlainRms'] = onMasterPlainRms;
  hooks['native:rerovevRouteReset'] = onRouteReset;
  hooks['native:rerovevBusFormatReply'] = onBusFormatReply;
  hooks['native:rerovevHealReply'] = onHealReply;
  // Shared with the heal handle (ui/audio-room-heal.js).
  hooks.roomRoutes = Object.freeze({
    allows: routeAllows,
    heal: function (params, timeoutMs) { return healRequest.open({ params: params.slice() }, timeoutMs, null); }
  });

  Object.assign(audio, {
    rerovevSourcePicker: true,
    canStemDelay: canStemDelay,
    stemDelay: stemDelay,
    stemDelaySerial: stemDelaySerial,
    setStemDelay: setStemDelay,
    canResetLanRoute: function (uid) { return isLanPcmSource(uid) && routeAllows(uid, 'canReset'); },
    lanRerovevSources: lanRerovevSources,
    nativeMasterPlainRms: nativeMasterPlainRms,
    setTransportSync: setTransportSync,
    resetRerovevRoute: resetRerovevRoute,
    requestRerovevBusFormat: requestRerovevBusFormat
  });
})(typeof window !== 'undefined' ? window : globalThis);
