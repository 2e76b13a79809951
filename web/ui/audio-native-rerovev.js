/*
 * Room events of a running Zadudiv source in the application's native input session: source
 * status (online, idle, offline, master missing), name, format change, room reset epoch, the result
 * of a room-wide RESET, transport sync and the workstation transport with its direct clock, and
 * the master follow that switches to the one master left in the room.
 *
 * Every event is honoured only for the running capture session and source uid; anything else is
 * dropped without a trace. Needs ui/audio-native.js first (its `nativeCore` hook); does nothing
 * outside the application.
 */
(function kmAudioNativeRerovevModule(scope) {
  'use strict';

  var KM = scope.KM;
  var audio = KM.audio;
  var hub = audio.hub;
  var hooks = hub.hooks;
  var live = KM.live;
  if (audio.path !== 'native' || typeof hooks.nativeCore !== 'function') return;

  var core = hooks.nativeCore();
  var S = core.S;
  var STATUSES = ['online', 'idle', 'offline', 'master-missing'];
  var SYNC_MODES = ['continuous', 'pause', 'pause-reset'];
  var FOLLOW_MS = 1000;
  var MAX_NAME = 128;
  var AUTO_LOCAL = core.AUTO_LOCAL;
  var HOST_SAMPLE = /^-?[0-9]{1,19}$/;
  var CLOCK_KEYS = ['epoch', 'generation', 'localEnd', 'localStart', 'originSample', 'playing', 'seconds', 'version'];
  var U32_MAX = BigInt('4294967295');
  var isObject = hub.isObject;
  var finite = core.finite;

  /** Whether the payload names the running session and source. */
  function forRunning(p) {
    if (!S.on || !isObject(p) || typeof p.session !== 'string' || p.session !== S.sessionID) return false;
    return typeof p.uid === 'string' && p.uid !== '' && (p.uid === S.runningUid || p.uid === S.physicalUID);
  }

  function runningMaster() {
    return core.isMasterUid(S.runningUid) || core.isMasterUid(S.physicalUID) || S.runningUid === AUTO_LOCAL;
  }

  // ---- status ---------------------------------------------------------------------------------

  function offlineSource(status) {
    if (status === 'master-missing') return ['MASTER REROVEV NOT FOUND', 'Waiting for a Zadudiv Master in this room'];
    var wait = 'Waiting for PCM from the selected Zadudiv source';
    if (status === 'offline') return ['ROOM OFFLINE', wait];
    return [runningMaster() ? 'MASTER REROVEV IDLE' : 'REROVEV SOURCE IDLE', wait];
  }

  function onStatus(p) {
    if (!forRunning(p) || S.rerovevStatus === '' || STATUSES.indexOf(p.status) < 0 || p.status === S.rerovevStatus) return false;
    S.rerovevStatus = p.status;
    if (p.status === 'online') {
      core.endMasterFollow();
      hub.setSource('native', S.rerovevName, S.rerovevMeta);
    } else {
      core.silenceMeters(p.status !== 'idle');
      var words = offlineSource(p.status);
      hub.setSource('error', words[0], words[1]);
      hub.emit('stats', live.stats);
      if (p.status !== 'idle' && runningMaster()) startMasterFollow();
    }
    hub.emit('source', live.source);
    hub.emit('status', { engine: live.engine, module: live.module });
    return true;
  }

  // ---- master follow --------------------------------------------------------------------------

  function isMasterRow(row, localOnly) {
    return localOnly ? core.isLocalMaster(row) : core.isMasterUid(row.deviceId);
  }

  function startMasterFollow() {
    core.endMasterFollow();
    var watched = S.physicalUID || S.runningUid;
    var session = S.sessionID;
    var lost = function () {
      return S.on && S.sessionID === session && (S.rerovevStatus === 'offline' || S.rerovevStatus === 'master-missing');
    };
    S.masterFollowTimer = scope.setInterval(function () {
      if (!lost()) {
        core.endMasterFollow();
        return;
      }
      core.nativeList().then(function (rows) {
        if (!lost()) return;
        var auto = S.deviceId === AUTO_LOCAL;
        var masters = rows.filter(function (r) { return isMasterRow(r, auto); });
        if (masters.length !== 1 || masters[0].deviceId === watched) return;
        core.endMasterFollow();
        core.chooseDevice(auto ? AUTO_LOCAL : masters[0].deviceId, masters[0].channels, true);
      });
    }, FOLLOW_MS);
  }

  // ---- name, format, reset --------------------------------------------------------------------

  function onName(p) {
    if (!forRunning(p) || S.rerovevStatus === '') return false;
    if (typeof p.name !== 'string' || p.name === '' || p.name.length > MAX_NAME || p.name === S.rerovevName) return false;
    S.rerovevName = p.name;
    if (S.rerovevStatus === 'online') {
      hub.setSource(live.source.kind, p.name, live.source.meta);
      hub.emit('source', live.source);
    }
    hub.emit('rerovevName', { name: p.name });
    return true;
  }

  function onFormatChange(p) {
    if (!forRunning(p) || !core.isConnectUid(S.runningUid)) return false;
    var max = S.runningUid.indexOf('kirvo:connect:lan|') === 0 ? 16 : 32;
    if (!Number.isInteger(p.channels) || p.channels < 1 || p.channels > max) return false;
    core.chooseDevice(S.deviceId, p.channels, true);
    return true;
  }

  function onReset(p) {
    if (!forRunning(p) || p.resetEpoch === '0') return false;
    if (core.decimal(p.resetEpoch, core.U64_MAX) === null) return false;
    return core.acceptEpoch(p.resetEpoch);
  }

  function onRoomReset(p) {
    if (!forRunning(p)) return false;
    var meta = S.rerovevMeta;
    if (p.ok !== true) {
      audio.log('warn', 'Zadudiv room RESET failed');
      meta += ' · Room RESET unavailable';
    }
    hub.setSource(live.source.kind, live.source.name, meta);
    hub.emit('source', live.source);
    return true;
  }

  // ---- transport ------------------------------------------------------------------------------

  function onTransportSync(p) {
    if (!forRunning(p) || SYNC_MODES.indexOf(p.mode) < 0 || p.mode === live.rerovevTransportSync) return false;
    live.rerovevTransportSync = p.mode;
    hub.emit('rerovevTransportSync', { mode: p.mode, held: false });
    return true;
  }

  /** The direct clock, frozen, when every field holds; else null. */
  function directClock(d) {
    if (!isObject(d) || Object.keys(d).sort().join() !== CLOCK_KEYS.join()) return null;
    if (d.version !== 1 || !Number.isInteger(d.generation) || d.generation < 1 || d.generation > 4294967295) return null;
    if (core.decimal(d.epoch, U32_MAX) === null) return null;
    var start = core.decimal(d.localStart, core.I64_MAX);
    var end = core.decimal(d.localEnd, core.I64_MAX);
    var origin = core.decimal(d.originSample, core.I64_MAX);
    if (start === null || end === null || origin === null || end <= start || origin > start) return null;
    if (!finite(d.seconds) || typeof d.playing !== 'boolean') return null;
    return Object.freeze({
      version: 1, generation: d.generation, epoch: d.epoch, localStart: d.localStart, localEnd: d.localEnd,
      originSample: d.originSample, seconds: d.seconds, playing: d.playing
    });
  }

  function onTransport(p) {
    if (!forRunning(p)) return false;
    var hostSample = typeof p.hostSample === 'string' && HOST_SAMPLE.test(p.hostSample) ? p.hostSample : null;
    var base = Number.isInteger(p.frameRateBase) && p.frameRateBase >= 1 && p.frameRateBase <= 255 ? p.frameRateBase : 0;
    var origin = finite(p.editOriginSeconds) ? p.editOriginSeconds : null;
    var t = {
      hostSample: hostSample, hostSampleIsEnd: true, frames: 1,
      playing: typeof p.playing === 'boolean' ? p.playing : null,
      frameRateBase: base, frameRatePulldown: p.frameRatePulldown, frameRateDrop: p.frameRateDrop === true,
      editOriginSeconds: origin, hasSessionTimecode: hostSample !== null && base !== 0 && origin !== null
    };
    if (Object.prototype.hasOwnProperty.call(p, 'directClock')) t.directClock = directClock(p.directClock);
    live.rerovevTransport = Object.freeze(t);
    return true;
  }

  hooks.rerovevOffline = function () {
    return S.rerovevStatus !== '' && !core.statusOnline();
  };
  hooks['native:rerovevStatus'] = onStatus;
  hooks['native:rerovevName'] = onName;
  hooks['native:rerovevFormatChange'] = onFormatChange;
  hooks['native:rerovevReset'] = onReset;
  hooks['native:roomReset'] = onRoomReset;
  hooks['native:rerovevTransportSync'] = onTransportSync;
  hooks['native:rerovevTransport'] = onTransport;
})(typeof window !== 'undefined' ? window : globalThis);
