/*
 * Stereo listen of the running Zadudiv master in the application: the master's PCM folded to Lo/Ro
 * without LFE and scheduled straight to the output, bypassing the meter.
 *
 * The first buffer plays the newest 50 ms at now + 0.10 s; later packets continue where the last
 * one ended. A packet of another generation, continuity epoch or rate, a gap after the last end, a
 * schedule behind now or more than 0.25 s ahead, or a fold with invalid samples flushes every
 * scheduled buffer; packets ending at or before the last end are skipped. Raises "rerovevListen"
 * when it starts or stops.
 *
 * Needs ui/audio-native.js, ui/audio-room-pcm.js and core/downmix-view.js first.
 */
(function kmAudioRoomListenModule(scope) {
  'use strict';

  var KM = scope.KM;
  var audio = KM.audio;
  var hub = audio.hub;
  var hooks = hub.hooks;
  var live = KM.live;
  var G = hooks.roomGrammar;
  if (audio.path !== 'native' || typeof hooks.nativeCore !== 'function' || !G || typeof audio.listenRerovevPcm !== 'function') return;

  var core = hooks.nativeCore();
  var S = core.S;
  var LEAD_S = 0.10;
  var FIRST_S = 0.05;
  var MAX_AHEAD_S = 0.25;

  var state = { active: false, uid: '', unsubscribe: null, ctx: null, nodes: [], last: null, nextTime: null };

  /** The running master's uid (local or LAN), or ''. */
  function masterUid() {
    if (!S.on) return '';
    var uids = [S.runningUid, S.physicalUID];
    for (var i = 0; i < uids.length; i++) if (G.roleOf(uids[i]) === 'm') return uids[i];
    return '';
  }

  function online() {
    return S.rerovevStatus === '' || S.rerovevStatus === 'online';
  }

  function listenState() {
    var uid = masterUid();
    return Object.freeze({
      visible: uid !== '',
      available: uid !== '' && online() && !!live.source && live.source.kind === 'native',
      active: state.active
    });
  }

  function context() {
    if (!state.ctx) {
      var Ctor = scope.AudioContext || scope.webkitAudioContext;
      state.ctx = Ctor ? new Ctor() : null;
    }
    return state.ctx;
  }

  function flush() {
    state.nodes.forEach(function (n) {
      try {
        n.stop();
      } catch (err) {
        // Already ended.
      }
    });
    state.nodes = [];
    state.last = null;
    state.nextTime = null;
  }

  function schedule(ctx, data, frames, from, count, rate, when) {
    var buffer = ctx.createBuffer(2, count, rate);
    buffer.copyToChannel(data.subarray(from, from + count), 0);
    buffer.copyToChannel(data.subarray(frames + from, frames + from + count), 1);
    var node = ctx.createBufferSource();
    node.buffer = buffer;
    node.connect(ctx.destination);
    node.onended = function () {
      var k = state.nodes.indexOf(node);
      if (k >= 0) state.nodes.splice(k, 1);
    };
    node.start(when);
    state.nodes.push(node);
  }

  function onPacket(packet) {
    var ctx = state.ctx;
    if (!state.active || !packet || !ctx) return;
    var folded;
    try {
      folded = scope.KirvoDownmixView.fold(packet, { includeLFE: false });
    } catch (err) {
      folded = null;
    }
    if (!folded || !folded.ok || folded.invalidSamples > 0) {
      flush();
      return;
    }
    var l = state.last;
    if (l && (l.generation !== packet.generation || l.epoch !== packet.continuityEpoch || l.rate !== packet.sampleRate)) {
      flush();
      l = null;
    }
    if (l && packet.sampleEnd <= l.end) return;
    var now = ctx.currentTime;
    if (l && (packet.sampleStart > l.end || state.nextTime < now || state.nextTime - now > MAX_AHEAD_S)) {
      flush();
      l = null;
    }
    var frames = packet.actualFrames;
    var rate = packet.sampleRate;
    var from;
    var when;
    if (l) {
      from = l.end - packet.sampleStart;
      when = state.nextTime;
    } else {
      from = Math.max(0, frames - Math.round(rate * FIRST_S));
      when = now + LEAD_S;
    }
    var count = frames - from;
    if (count <= 0) return;
    schedule(ctx, folded.pcm.data, frames, from, count, rate, when);
    state.nextTime = when + count / rate;
    state.last = { generation: packet.generation, epoch: packet.continuityEpoch, rate: rate, end: packet.sampleEnd };
  }

  function stop() {
    if (!state.active) return false;
    state.active = false;
    if (state.unsubscribe) state.unsubscribe();
    state.unsubscribe = null;
    state.uid = '';
    flush();
    hub.emit('rerovevListen', listenState());
    return true;
  }

  function start() {
    var s = listenState();
    var ctx = s.available ? context() : null;
    if (!ctx) return false;
    if (typeof ctx.resume === 'function') ctx.resume().catch(function () {});
    var uid = masterUid();
    var rate = hub.ext.sampleRate;
    var frames = Math.max(8192, Math.min(16384, Math.ceil(rate * 0.17)));
    state.active = true;
    state.uid = uid;
    state.unsubscribe = audio.listenRerovevPcm(uid, onPacket, frames);
    hub.emit('rerovevListen', listenState());
    return true;
  }

  function toggleRerovevListen() {
    return state.active ? stop() : start();
  }

  if (typeof scope.addEventListener === 'function') {
    scope.addEventListener('km:source', function () {
      if (state.active && masterUid() !== state.uid) stop();
    });
  }
  hooks.stopRerovevListen = stop;

  audio.toggleRerovevListen = toggleRerovevListen;
  Object.defineProperty(audio, 'rerovevListen', { get: listenState, enumerable: true, configurable: true });
})(typeof window !== 'undefined' ? window : globalThis);
