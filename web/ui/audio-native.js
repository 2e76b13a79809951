/*
 * The application's native input session (`KM.audio.native`, null outside the application): the
 * commands the page sends through the "kirvo" script-message bridge, the start/stop handshake with
 * its tokens and 2000 ms time-out, the identity of the running capture session, the acceptance of
 * native snapshot envelopes and history statistics, the device list and the device and channel
 * choice. The acceptance of snapshots and history statistics lives in ui/audio-native-readings.js
 * and the room events of a Zadudiv source in ui/audio-native-rerovev.js; both reach the session
 * state through `KM.audio.hub.hooks.nativeCore()`.
 *
 * Every reply is honoured only with its exact token (and, for "started" and "error", under the
 * source operation that issued the start); snapshots and statistics only for the running session,
 * reset token and Zadudiv reset epoch. Anything else is dropped without a trace.
 *
 * Hooks it installs for the hub and the browser path (whose toggleInput, setInputDevice,
 * setInputChannels and stop delegate to them in the application): nativeBusy, nativeRunning,
 * nativeMeasurementChange, endAssumedLayout, nativeToggle, nativeList, nativeSetInputDevice,
 * nativeSetInputChannels, nativeInvalidatePending(reason), nativeStop, nativeCore, and the
 * dispatch handlers "native:<event>". Hooks it calls when installed: stopBrowserPlayback,
 * restoreBrowserEngine, stopRerovevListen, stemDelayFor(uid) (a positive delay for a Zadudiv stem
 * or group, else 0). Without the browser path's script, this one supplies those four members of
 * `KM.audio` itself.
 *
 * Load order: ui/audio.js, ui/audio-feed.js, ui/audio-live.js, this script, then
 * ui/audio-native-readings.js, ui/audio-native-rerovev.js and ui/audio-room.js.
 */
(function kmAudioNativeModule(scope) {
  'use strict';

  var KM = scope.KM;
  var audio = KM.audio;
  var hub = audio.hub;
  var hooks = hub.hooks;
  var live = KM.live;
  var ext = hub.ext;

  var MAX_CHANNELS = 32;
  var START_TIMEOUT_MS = 2000;
  var LIST_TIMEOUT_MS = 2000;
  var CHANNELS_KEY = 'kirvo-meter-input-channels';
  var FEED_ROOT = 'kirvo-feed://analysis/';
  var AUTO_LOCAL = 'kirvo:connect:auto|local';
  var CONNECT = 'kirvo:connect:';
  var TAP = 'kirvo:tap:';
  var MASTER_PREFIXES = ['kirvo:connect:shared|m|', 'kirvo:connect:lan|m|'];
  var ROLE_ORIGINS = ['user-layout', 'rerovev-source'];
  var REASONS = ['source-changed', 'replacement', 'measurement-change'];
  var COUNTED = ['start', 'stop', 'list', 'meter']; // outbox counters of their own
  // Widths with one common meaning; 10 and 14 channels have two and stay generic.
  var ASSUMED = { 2: 'stereo', 6: '5.1', 8: '7.1', 12: '7.1.4', 16: '9.1.6' };
  var DECIMAL = /^(0|[1-9][0-9]*)$/;
  var U64_MAX = BigInt('18446744073709551615');
  var I64_MAX = BigInt('9223372036854775807');

  var isObject = hub.isObject;

  function finite(v) {
    return typeof v === 'number' && isFinite(v);
  }

  /** BigInt of canonical decimal text not above `max`, else null. */
  function decimal(text, max) {
    if (typeof text !== 'string' || !DECIMAL.test(text) || text.length > 20) return null;
    var b = BigInt(text);
    return b <= max ? b : null;
  }

  function startsWithAny(uid, prefixes) {
    for (var i = 0; i < prefixes.length; i++) if (uid.indexOf(prefixes[i]) === 0) return true;
    return false;
  }

  function isConnectUid(uid) { return typeof uid === 'string' && uid.indexOf(CONNECT) === 0; }
  function isMasterUid(uid) { return typeof uid === 'string' && startsWithAny(uid, MASTER_PREFIXES); }

  /** A channel count the meters and the packet reader can take. */
  function width(v) {
    return Number.isInteger(v) && v >= 1 && v <= MAX_CHANNELS;
  }

  function genericLabels(n) {
    var out = [];
    for (var c = 0; c < n; c++) out.push('Ch' + (c + 1));
    return out;
  }

  function isGeneric(labels) {
    for (var c = 0; c < labels.length; c++) if (labels[c] !== 'Ch' + (c + 1)) return false;
    return true;
  }

  /** The given labels when they are `n` strings, else "Ch1".."ChN". */
  function labelsOfWidth(list, n) {
    if (Array.isArray(list) && list.length === n && list.every(function (l) { return typeof l === 'string'; })) return list.slice();
    return genericLabels(n);
  }

  function khz(rate) {
    return String(Math.round(rate / 100) / 10);
  }

  // ---- stored channel count -------------------------------------------------------------------

  function storage() {
    try {
      return scope.localStorage || null;
    } catch (err) {
      return null;
    }
  }

  function loadChannels() {
    try {
      var s = storage();
      var n = s ? parseInt(s.getItem(CHANNELS_KEY), 10) : 0;
      return Number.isInteger(n) && n > 0 ? n : 0;
    } catch (err) {
      return 0;
    }
  }

  function saveChannels(n) {
    try {
      var s = storage();
      if (s) s.setItem(CHANNELS_KEY, String(n));
    } catch (err) {
      // Private modes and full quotas refuse; the count still holds for this page.
    }
  }

  // ---- session state --------------------------------------------------------------------------

  var S = {
    on: false,
    channels: loadChannels(),
    deviceId: '',
    token: 0,
    pendingToken: '',
    pendingKind: '',
    pendingUid: '',
    waiting: null,
    pendingTimer: null,
    pendingStartOperation: 0,
    stopToken: '',
    listWaiting: null,
    listRequest: null,
    runningUid: '',
    sessionID: '',
    physicalUID: '',
    captureChannels: 0,
    captureLabels: [],
    roleOrigin: 'unknown',
    meterResetToken: '0',
    rerovevResetEpoch: '0',
    rerovevStatus: '',
    rerovevName: '',
    rerovevMeta: '',
    masterPlainRmsSupported: false,
    autoLayoutFor: '',
    autoLayoutKey: '',
    autoLocalWaiting: false,
    autoLocalTimer: null,
    masterFollowTimer: null,
    pendingMeasurement: null,
    lastErrorCode: '',
    frontier: null,
    historyStatistics: null,
    stoppedStatistics: null,
    sourceSerial: 0
  };
  var outbox = { seq: 0, start: 0, stop: 0, list: 0, meter: 0, layout: 0, lastStartRequest: null };

  var call = hub.callHook;

  /** The one way out to the application: a "native" script message, counted. */
  function send(cmd, fields) {
    var msg = { type: 'native', cmd: cmd };
    if (fields) Object.keys(fields).forEach(function (k) { msg[k] = fields[k]; });
    outbox.seq += 1;
    if (COUNTED.indexOf(cmd) >= 0) outbox[cmd] += 1;
    return audio.post(msg);
  }

  function busy() {
    return S.on || S.pendingToken !== '' || S.autoLocalWaiting;
  }

  function nextToken() {
    S.token += 1;
    return String(S.token);
  }

  function clearTimer(name) {
    if (S[name] !== null) {
      scope.clearTimeout(S[name]);
      S[name] = null;
    }
  }

  function endAutoLocalWait() {
    S.autoLocalWaiting = false;
    if (S.autoLocalTimer !== null) scope.clearInterval(S.autoLocalTimer);
    S.autoLocalTimer = null;
  }

  function endMasterFollow() {
    if (S.masterFollowTimer !== null) scope.clearInterval(S.masterFollowTimer);
    S.masterFollowTimer = null;
  }

  /** Settles the pending start's promise and forgets the pending start. */
  function settle(ok) {
    clearTimer('pendingTimer');
    var w = S.waiting;
    S.waiting = null;
    S.pendingToken = '';
    S.pendingKind = '';
    if (typeof w === 'function') w(ok);
  }

  function clearProvider(reason) {
    try {
      if (hub.provider) hub.provider.clear(reason);
    } catch (err) {
      // A destroyed provider has nothing left to clear.
    }
  }

  /** Engine words of the browser path: its context's rate and its meter node, if any. */
  function restoreBrowserWords() {
    if (typeof hooks.restoreBrowserEngine === 'function') {
      call('restoreBrowserEngine');
      return;
    }
    var ctx = audio.graph && audio.graph.ctx ? audio.graph.ctx : null;
    var node = hub.meterNode;
    ext.sampleRate = ctx && finite(ctx.sampleRate) && ctx.sampleRate > 0 ? ctx.sampleRate : 48000;
    live.engine = !ctx || !node ? 'none' : node.engine === 'audioworklet' ? 'audioworklet' : 'scriptprocessor';
    if (!ctx) live.module = 'none';
  }

  /**
   * What the meters show while the source sends nothing: silence, not the last reading. The
   * workstation transport goes too when dropTransport.
   */
  function silenceMeters(dropTransport) {
    live.snap = null;
    live.plainRms = null;
    live.res.m = -Infinity;
    live.res.s = -Infinity;
    if (ext.feed) ext.feed.clear();
    if (dropTransport) live.rerovevTransport = null;
    live.channels.forEach(function (ch) {
      ch.peak = 0;
      ch.tp = 0;
      ch.rms = 0;
    });
    live.image = { corr: 0, balDb: 0, widthDb: -40, silent: true };
    if (typeof hooks.clearImage === 'function') hooks.clearImage();
  }

  /** Sets the master programme and drops the master's distribution, radar and timeline. */
  function setMasterProgramme(value) {
    live.rerovevMaster = value;
    live.rerovevMasterDistribution = null;
    live.rerovevMasterRadar = null;
    live.rerovevMasterTimeline = null;
    hub.emit('rerovevProgramme', value);
  }

  function unmeasuredMaster() {
    return { available: false, measured: false };
  }

  function forgetIdentity() {
    S.runningUid = '';
    S.sessionID = '';
    S.physicalUID = '';
    S.meterResetToken = '0';
    S.rerovevResetEpoch = '0';
    live.plainRms = null;
    S.historyStatistics = null;
    S.frontier = null;
    live.rerovevMasterPlainRms = null;
    S.masterPlainRmsSupported = false;
    S.captureChannels = 0;
    S.captureLabels = [];
    S.roleOrigin = 'unknown';
    S.rerovevStatus = '';
    S.rerovevName = '';
    S.rerovevMeta = '';
    live.rerovevTransportSync = null;
    live.rerovevTransport = null;
    endMasterFollow();
    setMasterProgramme(null);
  }

  /** The page's side of an ended capture: engine off, session forgotten, browser words back. */
  function engineOff(reason) {
    S.on = false;
    ext.active = false;
    forgetIdentity();
    audio.legacyFeed.detachExternal();
    clearProvider(reason);
    restoreBrowserWords();
  }

  function sendStop() {
    S.stopToken = nextToken();
    send('stop', { token: S.stopToken });
  }

  /** Marks the engine off, tells the application and forgets the session (no source change). */
  function release(reason) {
    var wasPending = S.pendingToken !== '';
    endAutoLocalWait();
    if (wasPending) settle(false);
    if (S.on || wasPending) sendStop();
    engineOff(reason);
    hub.emit('status', { engine: live.engine, module: live.module });
  }

  function nativeStop() {
    // The stop of the shown source: a reading kept for the stopped display belongs to its operation.
    if (S.stoppedStatistics && S.stoppedStatistics.operation === null) S.stoppedStatistics.operation = audio.operation;
    if (busy() || ext.active) release('source-changed');
    return true;
  }

  function nativeInvalidatePending(reason) {
    if (busy() || ext.active) release(REASONS.indexOf(reason) >= 0 ? reason : 'source-changed');
    call('stopRerovevListen');
    return true;
  }

  // ---- start ----------------------------------------------------------------------------------

  function loadingName(uid) {
    if (isConnectUid(uid)) return 'Zadudiv';
    if (uid === '' || uid.indexOf(TAP) === 0) return 'System output';
    return 'Input';
  }

  function nativeStart(reason) {
    if (busy()) nativeInvalidatePending(reason || 'replacement');
    var op = hub.nextOperation();
    audio.analysis.clear();
    call('stopBrowserPlayback');
    var uid = S.deviceId;
    hub.setSource('loading', loadingName(uid), 'Opening…');
    hub.emit('source', live.source);
    var token = nextToken();
    S.pendingToken = token;
    S.pendingKind = 'start';
    S.pendingUid = uid;
    S.pendingStartOperation = op;
    var settled = new Promise(function (resolve) { S.waiting = resolve; });
    S.pendingTimer = scope.setTimeout(function () { onStartTimeout(token, op); }, START_TIMEOUT_MS);
    var m = S.pendingMeasurement;
    var count = m ? m.count : S.channels;
    var labels = m ? m.labels.slice() : [];
    var fields = { uid: uid, token: token, measurementChannels: count, measurementLabels: labels, channels: count, labels: labels.slice() };
    var delay = isConnectUid(uid) ? call('stemDelayFor', uid) : 0;
    if (Number.isInteger(delay) && delay > 0) fields.stemDelay = delay;
    outbox.lastStartRequest = Object.freeze({ measurementChannels: count, measurementLabels: Object.freeze(labels.slice()), token: token });
    send('start', fields);
    return settled;
  }

  function onStartTimeout(token, op) {
    S.pendingTimer = null;
    if (S.pendingToken !== token || audio.operation !== op) return;
    settle(false);
    sendStop();
    hub.setSource('error', 'Native start timed out', 'No response from native engine');
    engineOff('source-changed');
    hub.emit('source', live.source);
    hub.emit('status', { engine: live.engine, module: live.module });
  }

  function sourceMeta(kind, m, c, rate, assumedKey) {
    var meta = (m !== c ? m + ' of ' + c + ' ch · ' : m + ' ch · ') + khz(rate) + ' kHz · ';
    meta += kind === 'rerovev' ? 'DAW Zadudiv source' : kind === 'tap' ? 'what this computer is playing' : 'not monitored';
    if (assumedKey) meta += ' · ' + assumedKey + ' assumed — change under Channels';
    return meta;
  }

  /** Decides the assumed layout for this device; answers the key to choose now, or ''. */
  function assumeLayout(kind, physical, measLabels) {
    if (!isGeneric(measLabels)) {
      if (S.autoLayoutFor !== '' && S.autoLayoutFor !== physical) {
        S.autoLayoutFor = '';
        S.autoLayoutKey = '';
      }
      return '';
    }
    var key = ASSUMED[measLabels.length];
    if (!key || (kind !== 'input' && kind !== 'tap') || S.autoLayoutFor === physical) return '';
    return key;
  }

  function onStarted(p) {
    if (!isObject(p) || typeof p.token !== 'string' || p.token === '' || p.token !== S.pendingToken) return false;
    if (audio.operation !== S.pendingStartOperation) return false;
    var uid = S.pendingUid;
    settle(true);
    var op = hub.nextOperation();
    S.stopToken = '';

    var m = width(p.measurementChannels) ? p.measurementChannels : width(p.channels) ? p.channels : 2;
    var c = width(p.captureChannels) && p.captureChannels >= m ? p.captureChannels : m;
    var kind = typeof p.kind === 'string' ? p.kind : 'input';
    S.runningUid = uid;
    S.sessionID = typeof p.captureSessionID === 'string' ? p.captureSessionID : '';
    S.physicalUID = typeof p.physicalSourceUID === 'string' ? p.physicalSourceUID : '';
    S.rerovevStatus = kind === 'rerovev' ? 'online' : '';
    live.rerovevTransport = null;
    live.rerovevTransportSync = null;
    setMasterProgramme(isMasterUid(uid) || isMasterUid(S.physicalUID) ? unmeasuredMaster() : null);

    S.roleOrigin = ROLE_ORIGINS.indexOf(p.captureRoleOrigin) >= 0 ? p.captureRoleOrigin : 'unknown';
    S.captureChannels = c;
    S.captureLabels = labelsOfWidth(p.captureLabels, c);
    var measLabels = labelsOfWidth(p.measurementLabels, m);

    S.pendingMeasurement = null;
    var rate = finite(p.sampleRate) && p.sampleRate > 0 ? p.sampleRate : 48000;
    S.on = true;
    ext.active = true;
    ext.sampleRate = rate;
    audio.legacyFeed.attachExternal(audio.graph && audio.graph.ctx ? audio.graph.ctx : null);
    // The layer the application captures through, as it names it ("PulseAudio", "ALSA").
    var layer = typeof p.audioSystem === 'string' && p.audioSystem !== '' ? p.audioSystem : 'Native';
    hub.setEngine('native', kind === 'rerovev' ? 'Zadudiv' : layer);

    var physical = S.physicalUID || uid;
    var assumeNow = assumeLayout(kind, physical, measLabels);
    if (assumeNow) {
      S.autoLayoutFor = physical;
      S.autoLayoutKey = assumeNow;
    }
    var shownKey = S.autoLayoutFor === physical ? S.autoLayoutKey : '';
    var name = typeof p.name === 'string' && p.name !== '' ? p.name : 'Input';
    audio.beginSource(m, 'native', name, sourceMeta(kind, m, c, rate, shownKey), measLabels, c);
    if (assumeNow) {
      scope.setTimeout(function () {
        if (S.on && (S.physicalUID || S.runningUid) === physical && audio.operation === op) audio.setLayout(assumeNow, { auto: true });
      }, 0);
    }
    if (kind === 'rerovev') {
      S.rerovevName = live.source.name;
      S.rerovevMeta = live.source.meta;
    }
    configureProvider(rate);
    hub.emit('status', { engine: live.engine, module: live.module });
    return true;
  }

  function configureProvider(rate) {
    if (!hub.provider || S.captureChannels < 1) return;
    S.sourceSerial += 1;
    try {
      hub.provider.configure({
        transport: 'native',
        ext: { root: FEED_ROOT },
        source: {
          sourceId: 'native:' + (S.sessionID !== '' ? S.sessionID : 'page-' + S.sourceSerial),
          channelCount: S.captureChannels, labels: S.captureLabels.slice(), sampleRate: rate
        }
      });
    } catch (err) {
      audio.log('error', 'KM.audio native: analysis provider: ' + (err && err.message ? err.message : String(err)));
    }
  }

  function onStopped(p) {
    if (!isObject(p) || typeof p.token !== 'string' || S.stopToken === '' || p.token !== S.stopToken) return false;
    S.stopToken = '';
    if (ext.active) {
      ext.active = false;
      S.on = false;
      clearProvider('source-changed');
      audio.legacyFeed.detachExternal();
    }
    return true;
  }

  function onError(p) {
    if (!isObject(p) || typeof p.token !== 'string' || p.token === '' || p.token !== S.pendingToken) return false;
    if (audio.operation !== S.pendingStartOperation) return false;
    settle(false);
    engineOff('source-changed');
    S.pendingMeasurement = null;
    audio.analysis.clear();
    S.lastErrorCode = typeof p.code === 'string' ? p.code : '';
    live.lastNativeErrorCode = S.lastErrorCode;
    var waitLocal = S.lastErrorCode === 'rerovev-local-waiting' && S.deviceId === AUTO_LOCAL;
    if (waitLocal) startAutoLocalWait();
    hub.setSource('error', waitLocal ? 'WAITING FOR THE LOCAL ROOM' : 'Source unavailable', typeof p.message === 'string' ? p.message : '');
    hub.emit('source', live.source);
    hub.emit('status', { engine: live.engine, module: live.module });
    return true;
  }

  /**
   * The application stopped a capture that stopped delivering (its device or sound server went
   * away, or no audio came): the readouts fall silent, nothing of the session is taken any more,
   * and the source shows why.
   */
  function onSourceLost(p) {
    if (!S.on || !isObject(p) || typeof p.session !== 'string' || p.session === '' || p.session !== S.sessionID) return false;
    var why = typeof p.message === 'string' && p.message !== '' ? p.message : 'the source stopped delivering audio';
    call('nativeKeepStoppedStatistics');
    hub.nextOperation();
    audio.analysis.clear();
    silenceMeters(true);
    engineOff('source-changed');
    hub.setSource('error', 'Source lost', why);
    audio.log('warn', 'source lost: ' + why);
    hub.emit('source', live.source);
    hub.emit('stats', live.stats);
    hub.emit('status', { engine: live.engine, module: live.module });
    return true;
  }

  // ---- device list, auto-local wait -----------------------------------------------------------

  function deviceRow(r) {
    var channels = Number.isInteger(r.channels) ? r.channels : 0;
    var row = {
      deviceId: String(r.uid), label: String(r.name) + ' · ' + channels + ' ch', channels: channels,
      sampleRate: r.sampleRate, kind: typeof r.kind === 'string' && r.kind !== '' ? r.kind : 'input'
    };
    if (row.kind === 'rerovev' && Array.isArray(r.labels)) {
      row.channelLabels = r.labels.slice();
      row.roomId = r.roomId;
      row.canBusFormat = r.canBusFormat === true;
    }
    if (typeof r.groupId === 'string' && r.groupId !== '') row.groupId = r.groupId;
    if (typeof r.stemName === 'string' && r.stemName !== '') row.stemName = r.stemName;
    return row;
  }

  function onDevices(p) {
    var w = S.listWaiting;
    if (typeof w !== 'function') return false;
    var rows = Array.isArray(p) ? p.filter(function (r) { return isObject(r) && typeof r.uid === 'string'; }).map(deviceRow) : [];
    w(rows);
    return true;
  }

  /** One list request at a time; resolves with the device rows, or [] after 2000 ms. */
  function nativeList() {
    if (S.listRequest) return S.listRequest;
    S.listRequest = new Promise(function (resolve) {
      var timer = null;
      S.listWaiting = function (rows) {
        if (timer !== null) scope.clearTimeout(timer);
        S.listWaiting = null;
        S.listRequest = null;
        resolve(rows);
      };
      timer = scope.setTimeout(function () { timer = null; if (S.listWaiting) S.listWaiting([]); }, LIST_TIMEOUT_MS);
    });
    send('list');
    return S.listRequest;
  }

  function isLocalMaster(row) {
    return row.deviceId.indexOf('kirvo:connect:shared|m|') === 0 && row.roomId === 'local';
  }

  function startAutoLocalWait() {
    endAutoLocalWait();
    S.autoLocalWaiting = true;
    var op = audio.operation;
    S.autoLocalTimer = scope.setInterval(function () {
      if (!S.autoLocalWaiting || S.deviceId !== AUTO_LOCAL || audio.operation !== op) return;
      nativeList().then(function (rows) {
        if (!S.autoLocalWaiting || S.deviceId !== AUTO_LOCAL || audio.operation !== op) return;
        var found = rows.filter(isLocalMaster)[0];
        if (!found) return;
        endAutoLocalWait();
        chooseDevice(AUTO_LOCAL, found.channels, true);
      });
    }, 1000);
  }

  // ---- device and channel choice --------------------------------------------------------------

  function chooseDevice(id, captureChannels, start) {
    var uid = typeof id === 'string' ? id : '';
    if (uid !== S.deviceId) S.pendingMeasurement = null;
    if (Number.isInteger(captureChannels) && captureChannels > 0 && S.channels > captureChannels) {
      S.channels = 0;
      saveChannels(0);
    }
    S.deviceId = uid;
    if (!start && !busy() && uid !== AUTO_LOCAL) return Promise.resolve(true);
    return nativeStart('replacement');
  }

  function setInputDevice(id, captureChannels) {
    return chooseDevice(id, captureChannels, false);
  }

  function setInputChannels(n) {
    S.pendingMeasurement = null;
    var v = Number(n);
    S.channels = isFinite(v) ? Math.max(0, Math.floor(v)) : 0;
    saveChannels(S.channels);
    if (busy()) nativeStart('replacement');
    return true;
  }

  /** Starts the native input, or stops it (and the shown source) when it runs, waits or starts. */
  function toggleInput() {
    if (busy()) {
      audio.stop();
      return Promise.resolve(false);
    }
    return nativeStart('replacement');
  }

  /** The hub's stop where the browser path has none: the same steps without browser sources. */
  function stop() {
    call('nativeKeepStoppedStatistics');
    hub.nextOperation();
    audio.analysis.clear();
    call('stopBrowserPlayback');
    nativeStop();
    hub.setSource('stopped', live.source.name, live.source.meta);
    hub.emit('source', live.source);
    return true;
  }

  // ---- installation ---------------------------------------------------------------------------

  if (audio.path !== 'native') {
    audio.native = null;
    return;
  }

  ext.send = function (msg) {
    if (msg && msg.type === 'reset' && typeof msg.meterResetToken === 'string') S.meterResetToken = msg.meterResetToken;
    if (msg && msg.type === 'layout') outbox.layout += 1;
    send('meter', { msg: msg });
  };

  hooks.nativeBusy = busy;
  hooks.nativeRunning = function () { return S.on; };
  hooks.nativeMeasurementChange = function (m) {
    S.pendingMeasurement = m;
    nativeStart('measurement-change');
  };
  hooks.endAssumedLayout = function () { S.autoLayoutKey = ''; };
  hooks.nativeInvalidatePending = nativeInvalidatePending;
  hooks.nativeStop = nativeStop;
  hooks.nativeToggle = toggleInput;
  hooks.nativeList = nativeList;
  hooks.nativeSetInputDevice = setInputDevice;
  hooks.nativeSetInputChannels = setInputChannels;
  // Shared with the session's later scripts, which add their own members (acceptEpoch, …).
  var core = {
    S: S, AUTO_LOCAL: AUTO_LOCAL, U64_MAX: U64_MAX, I64_MAX: I64_MAX, finite: finite, decimal: decimal, storage: storage,
    isMasterUid: isMasterUid, isConnectUid: isConnectUid, isLocalMaster: isLocalMaster, send: send, nativeList: nativeList,
    chooseDevice: chooseDevice, endMasterFollow: endMasterFollow, setMasterProgramme: setMasterProgramme,
    unmeasuredMaster: unmeasuredMaster, silenceMeters: silenceMeters
  };
  hooks.nativeCore = function () { return core; };
  hooks['native:started'] = onStarted;
  hooks['native:stopped'] = onStopped;
  hooks['native:error'] = onError;
  hooks['native:sourceLost'] = onSourceLost;
  hooks['native:devices'] = onDevices;

  var own = { toggleInput: toggleInput, stop: stop, setInputDevice: setInputDevice, setInputChannels: setInputChannels };
  Object.keys(own).forEach(function (k) { if (typeof audio[k] !== 'function') audio[k] = own[k]; });
  audio.nativeList = nativeList;
  audio.nativeInvalidatePending = nativeInvalidatePending;

  audio.native = Object.freeze({
    get on() { return S.on; },
    get waitingForLocal() { return S.autoLocalWaiting; },
    get channels() { return S.channels; },
    get deviceId() { return S.deviceId; },
    get sessionID() { return S.sessionID; },
    get physicalUID() { return S.physicalUID; },
    get captureChannels() { return S.captureChannels; },
    get captureLabels() { return S.captureLabels.slice(); },
    get roleOrigin() { return S.roleOrigin; },
    get masterPlainRmsSupported() { return S.masterPlainRmsSupported; },
    get lastErrorCode() { return S.lastErrorCode; },
    get rerovevStatus() { return S.rerovevStatus; },
    get outbox() { return Object.freeze(Object.assign({}, outbox)); }
  });
})(typeof window !== 'undefined' ? window : globalThis);
