/*
 * PCM of Zadudiv room sources: one request (`rerovevPcmRequest`) and the shared pollers behind
 * `listenRerovevPcm(uid, listener, frames)`.
 *
 * A request carries the uid's current stem delay; a packet read under a delay that has since
 * changed is discarded, and a delayed packet's continuity epoch is raised by the delay's serial
 * × 2^32 so that consumers start a new view after a delay change. One poller serves every listener
 * of a uid and frame count: each take reads (aborted after 2000 ms), then the next starts 40 ms after
 * it settled. Listeners get (packet) or (null, {reason}); a packet that does not advance is not
 * delivered again, and after more than 3000 ms without advance every take reports "Zadudiv source
 * offline". The last unsubscribe stops the poller and aborts its read.
 *
 * Needs ui/audio-room-reads.js first (its `roomTransport` hook) and core/analysis-wire.js.
 */
(function kmAudioRoomPcmModule(scope) {
  'use strict';

  var KM = scope.KM;
  var audio = KM.audio;
  var hub = audio.hub;
  var hooks = hub.hooks;
  var T = hooks.roomTransport;
  var G = hooks.roomGrammar;
  var W = scope.KirvoAnalysisWire;
  if (!T || !G || !W) return;

  var MAX_FRAMES = 16384;
  var READ_TIMEOUT_MS = 2000;
  var NEXT_TAKE_MS = 40;
  var OFFLINE_MS = 3000;
  var EPOCH_STEP = 4294967296; // 2^32
  var RESOURCE_NAME = /^rerovev-read-[0-9]+\.bin$/;
  var WAITING = 'Waiting for Zadudiv PCM';
  var OFFLINE = 'Zadudiv source offline';

  function delayOf(uid) {
    return typeof audio.stemDelay === 'function' ? audio.stemDelay(uid) : 0;
  }

  function serialOf(uid) {
    return typeof audio.stemDelaySerial === 'function' ? audio.stemDelaySerial(uid) : 0;
  }

  function bytesOf(response) {
    return response.ok ? response.arrayBuffer() : null;
  }

  /**
   * {url (application only), read(signal) → Promise of the bytes or null, current() whether the
   * stem delay is still the one asked with, apply(decoded) → the packet as listeners see it}, or
   * null for a uid that is not a room source or frames outside 1..16384.
   */
  function rerovevPcmRequest(uid, frames) {
    if (!audio.isRerovevPcmSource(uid) || !Number.isInteger(frames) || frames < 1 || frames > MAX_FRAMES) return null;
    var delay = delayOf(uid);
    var serial = serialOf(uid);
    var url = T.app ? 'kirvo-connect://pcm/analysis-' + frames + '.bin?uid=' + encodeURIComponent(uid) + (delay > 0 ? '&delay=' + delay : '') : null;
    function read(signal) {
      if (T.app) return scope.fetch(url, { cache: 'no-store', signal: signal }).then(bytesOf);
      return hooks.juceInvoke('readRerovevSource', [uid, frames], { negative: true }).then(function (name) {
        if (typeof name !== 'string' || !RESOURCE_NAME.test(name)) return null;
        return scope.fetch(hub.ext.root + name, { cache: 'no-store', signal: signal }).then(bytesOf);
      });
    }
    function apply(decoded) {
      if (!decoded || !decoded.ok) return decoded;
      return Object.freeze(Object.assign({}, decoded, {
        sourceId: G.sourceIdOf(uid),
        continuityEpoch: decoded.continuityEpoch + (delay > 0 ? serial * EPOCH_STEP : 0)
      }));
    }
    return Object.freeze({
      url: url,
      read: read,
      current: function () { return serialOf(uid) === serial; },
      decode: function (bytes) { return audio.isLanPcmSource(uid) ? W.decodeNetworkAnalysis(bytes) : W.decodeAnalysis(bytes); },
      apply: apply
    });
  }

  var pollers = Object.create(null); // uid + "#" + frames -> poller

  function makePoller(uid, frames, key) {
    var p = { listeners: [], timer: null, abort: null, stopped: false, last: null, advancedAt: 0 };

    function tell(packet, reason) {
      p.listeners.slice().forEach(function (fn) {
        try {
          fn(packet, reason);
        } catch (err) {
          audio.log('error', 'KM.audio: Zadudiv PCM listener: ' + (err && err.message ? err.message : String(err)));
        }
      });
    }

    function onPacket(packet) {
      if (!packet || !packet.ok || !packet.ready) {
        tell(null, { reason: packet && !packet.ok && packet.reason ? packet.reason : WAITING });
        return;
      }
      var l = p.last;
      var now = hub.clock();
      if (l && l.generation === packet.generation && l.continuityEpoch === packet.continuityEpoch && l.sampleEnd === packet.sampleEnd) {
        if (now - p.advancedAt > OFFLINE_MS) tell(null, { reason: OFFLINE });
        return;
      }
      p.last = packet;
      p.advancedAt = now;
      tell(packet);
    }

    function take() {
      p.timer = null;
      var req = rerovevPcmRequest(uid, frames);
      var controller = typeof scope.AbortController === 'function' ? new scope.AbortController() : null;
      p.abort = controller;
      var timer = scope.setTimeout(function () { if (controller) controller.abort(); }, READ_TIMEOUT_MS);
      req.read(controller ? controller.signal : undefined).then(function (bytes) {
        if (p.stopped || !req.current()) return;
        if (bytes === null) throw new Error(T.unavailable);
        onPacket(req.apply(req.decode(bytes)));
      }).catch(function (err) {
        if (p.stopped) return;
        var aborted = err && err.name === 'AbortError';
        tell(null, { reason: !aborted && err && err.message ? err.message : T.unavailable });
      }).then(function () {
        scope.clearTimeout(timer);
        p.abort = null;
        if (!p.stopped) p.timer = scope.setTimeout(take, NEXT_TAKE_MS);
      });
    }

    p.stop = function () {
      p.stopped = true;
      if (p.timer !== null) scope.clearTimeout(p.timer);
      if (p.abort) p.abort.abort();
      delete pollers[key];
    };
    take();
    return p;
  }

  /** Subscribes `listener(packet)` / `listener(null, {reason})`; returns the unsubscribe function, or null. */
  function listenRerovevPcm(uid, listener, frames) {
    if (typeof listener !== 'function' || !rerovevPcmRequest(uid, frames)) return null;
    var key = uid + '#' + frames;
    var p = pollers[key] || (pollers[key] = makePoller(uid, frames, key));
    var entry = function (packet, reason) { listener(packet, reason); };
    p.listeners.push(entry);
    var done = false;
    return function unsubscribe() {
      if (done) return;
      done = true;
      p.listeners.splice(p.listeners.indexOf(entry), 1);
      if (p.listeners.length === 0) p.stop();
    };
  }

  audio.rerovevPcmRequest = rerovevPcmRequest;
  audio.listenRerovevPcm = listenRerovevPcm;
})(typeof window !== 'undefined' ? window : globalThis);
