/*
 * HEAL and CLEAR of a Zadudiv master's programme: `KM.audio.openRerovevHeal(uid, primary)` gives
 * the heal provider of the Timeline card's HEAL panel (ui/timeline-heal.js) for one master route —
 * a local master, or a LAN master whose room allows heal. Refused (null) for any other uid.
 *
 * The handle polls every 300 ms: the route's loudness, then, once that carries a reset epoch,
 * [uid, "info", sessionSerial, resetAuthorityEpoch, "C"]. An info is kept only when it echoes the
 * source id, session serial, reset epoch and generation of that loudness reading. Heals always use
 * the meter's own clock ("C"): IN and OUT are native frame entries.
 *
 * Handle: `healContext()`/`context()` → {available, reason, busy, and once the clock is known base,
 * pulldown, drop, nativeClock true, rate, rateLabel, run, now, playhead, active {inText, outText},
 * window {in, out}, earlierRuns, lastOutcome}; `heal(inText, outText)` and `clearHeal()` → Promises
 * of outcomes that never reject ({state "ok" | "cleared" | "refused" | "unknown" | "invalid",
 * action, run, reason, ...}); `onChange(fn)` → unsubscribe; `release()`. A primary handle works
 * only while the page runs that uid in the same capture session; after that its context is
 * "stale" and it sends nothing.
 *
 * Transport: the application's "rerovevHeal" command (one request at a time, answered by
 * "rerovevHealReply"), or the plug-in's native function "rerovevHeal". No answer in 2,000 ms
 * (apply 16,000 ms; a LAN apply 18,000 ms) is an unknown outcome, never "nothing changed".
 *
 * Needs ui/audio-room.js and ui/audio-room-reads.js first, core/programme-timecode.js and
 * core/programme-bridge.js.
 */
(function kmAudioRoomHealModule(scope) {
  'use strict';

  var KM = scope.KM;
  var audio = KM.audio;
  var hub = audio.hub;
  var hooks = hub.hooks;
  var live = KM.live;
  var G = hooks.roomGrammar;
  var T = hooks.roomTransport;
  var TC = scope.KirvoProgrammeTimecode || null;
  var B = scope.KirvoProgrammeBridge || null;
  if (!G || !T || !TC || typeof audio.readRerovevLoudness !== 'function') return;

  var POLL_MS = 300;
  var REQUEST_TIMEOUT_MS = 2000;
  var APPLY_TIMEOUT_MS = 16000;
  var LAN_APPLY_TIMEOUT_MS = 18000;
  var HOP_SECONDS = 0.1;
  var MAX_NATIVE_BASE = 255;
  var SHORT_DECIMAL = /^(0|[1-9][0-9]{0,14})$/;
  var CLOCK_REASONS = Object.freeze({ MissingClock: 'no-timecode', UnsupportedRate: 'unsupported-rate', NoHistory: 'no-live' });
  var OK = 'Ok';

  var isObject = hub.isObject;
  var finite = G.finite;
  var positiveDecimal = G.positiveDecimal;
  var core = T.app && typeof hooks.nativeCore === 'function' ? hooks.nativeCore() : null;
  var routes = hooks.roomRoutes || null;

  // ---- transport: one heal request at a time over the whole page -------------------------------

  var queue = Promise.resolve();
  var inFlight = 0;

  function parseJson(value) {
    if (isObject(value)) return value;
    if (typeof value !== 'string') return null;
    try {
      var v = JSON.parse(value);
      return isObject(v) ? v : null;
    } catch (err) {
      return null;
    }
  }

  function sendNow(params, timeoutMs) {
    if (T.app) return routes ? routes.heal(params, timeoutMs).then(parseJson) : Promise.resolve(null);
    return hooks.juceInvoke('rerovevHeal', params, { negative: true, timeoutMs: timeoutMs }).then(parseJson, function () { return null; });
  }

  /** Queues `params` behind any request in flight; resolves with the reply object or null. */
  function send(params, timeoutMs) {
    inFlight += 1;
    var run = queue.then(function () { return sendNow(params, timeoutMs); }).then(null, function () { return null; });
    queue = run.then(function () { inFlight -= 1; });
    return run;
  }

  // ---- helpers ---------------------------------------------------------------------------------

  function isMasterRoute(uid) {
    if (!audio.isRerovevPcmSource(uid) || G.roleOf(uid) !== 'm') return false;
    if (!audio.isLanPcmSource(uid)) return true;
    return !!routes && routes.allows(uid, 'canHeal');
  }

  /** The uid of the running native source when it is a Zadudiv master, else null. */
  function runningRerovevMaster() {
    if (!core || !core.S.on) return null;
    var uid = core.S.runningUid;
    return isMasterRoute(uid) ? uid : null;
  }

  function hops(v) {
    return typeof v === 'string' && SHORT_DECIMAL.test(v) ? Number(v) : null;
  }

  /** The clock fields of an info, or null when it cannot place a frame on the native clock. */
  function clockOf(info) {
    if (info.nativeClock !== true || !finite(info.originalSeconds) || !finite(info.coordinateOffset)) return null;
    if (!Number.isInteger(info.base) || info.base < 1 || info.base > MAX_NATIVE_BASE) return null;
    if (typeof info.pulldown !== 'boolean' || typeof info.drop !== 'boolean' || !finite(info.origin)) return null;
    return { base: info.base, pulldown: info.pulldown, drop: info.drop, origin: info.origin };
  }

  function windowTexts(w) {
    if (!isObject(w) || !positiveOrZero(w.firstFrame) || !positiveOrZero(w.endFrame)) return null;
    var inText = TC.formatNativeFrames(Number(w.firstFrame), w.base, w.pulldown);
    var outText = TC.formatNativeFrames(Number(w.endFrame), w.base, w.pulldown);
    return inText && outText ? Object.freeze({ inText: inText, outText: outText }) : null;
  }

  function positiveOrZero(text) {
    return typeof text === 'string' && SHORT_DECIMAL.test(text);
  }

  var lastOutcomes = Object.create(null); // uid -> {run, outcome}, shared by every handle of a route

  // ---- the handle ------------------------------------------------------------------------------

  function openRerovevHeal(uid, primary) {
    if (!isMasterRoute(uid)) return null;
    var session = primary ? (core && core.S.on && core.S.runningUid === uid ? core.S.sessionID : null) : undefined;
    if (primary && session === null) return null;
    var sourceId = G.sourceIdOf(uid);
    var lan = audio.isLanPcmSource(uid);
    var released = false;
    var info = null; // {reply, identity}
    var busy = false;
    var reading = null;
    var timer = 0;
    var listeners = [];

    function owned() {
      if (released) return false;
      if (!primary) return isMasterRoute(uid);
      return !!core && core.S.on && core.S.runningUid === uid && core.S.sessionID === session;
    }

    function notify() {
      listeners.slice().forEach(function (fn) {
        try { fn(); } catch (err) { /* one panel's fault never stops another's */ }
      });
    }

    function runOf(reply) {
      return [uid, reply.resetAuthorityEpoch, reply.generation].join('|');
    }

    function echoes(reply, identity) {
      return isObject(reply) && reply.sourceId === sourceId && reply.sessionSerial === identity.sessionSerial &&
        reply.resetAuthorityEpoch === identity.resetAuthorityEpoch && reply.generation === identity.generation;
    }

    /** One poll: the loudness, then the info it names. Resolves when both settled. */
    function poll() {
      if (reading || !owned()) return reading || Promise.resolve();
      reading = audio.readRerovevLoudness(uid).then(null, function () { return null; }).then(function (loud) {
        if (!owned() || !loud || !positiveDecimal(loud.resetAuthorityEpoch)) return null;
        var identity = { sessionSerial: loud.sessionSerial, resetAuthorityEpoch: loud.resetAuthorityEpoch, generation: loud.generation };
        return send([uid, 'info', loud.sessionSerial, loud.resetAuthorityEpoch, 'C'], REQUEST_TIMEOUT_MS).then(function (reply) {
          return echoes(reply, identity) ? { reply: reply, identity: identity } : null;
        });
      }).then(function (next) {
        reading = null;
        if (released) return;
        info = next;
        notify();
      });
      return reading;
    }

    function tick() {
      if (released) return;
      if (!busy && !inFlight) poll();
      timer = scope.setTimeout(tick, POLL_MS);
    }

    function unavailable(reason, extra) {
      return Object.freeze(Object.assign({ available: false, reason: reason, busy: busy }, extra || {}));
    }

    function lastOf(run) {
      var last = lastOutcomes[uid];
      return last && last.run === run ? last.outcome : null;
    }

    function healContext() {
      if (!owned()) return unavailable('stale');
      if (!info) return unavailable('loading');
      if (live.meteringClockMode === 'free-run') return unavailable('no-timecode');
      var r = info.reply;
      if (r.clockStatus !== OK) return unavailable(CLOCK_REASONS[r.clockStatus] || String(r.clockStatus));
      var clock = clockOf(r);
      if (!clock) return unavailable('no-timecode');
      var now = TC.meteringClockReadout({
        frameRateBase: clock.base, frameRatePulldown: clock.pulldown, editOriginSeconds: clock.origin,
        directClock: { seconds: r.originalSeconds }
      }, r.sampleRate);
      var active = windowTexts(r.activeWindow);
      var run = runOf(r);
      var last = lastOf(run);
      return Object.freeze({
        available: !busy, reason: busy ? 'busy' : null, busy: busy,
        base: clock.base, pulldown: clock.pulldown, drop: clock.drop, nativeClock: true,
        rate: Object.freeze({ base: clock.base, pulldown: clock.pulldown, drop: clock.drop }),
        rateLabel: TC.rateLabel(clock.base, clock.pulldown, clock.drop, true),
        run: run, identity: run, now: now, playhead: now ? now.text : null,
        active: active, window: active ? Object.freeze({ in: active.inText, out: active.outText }) : null,
        earlierRuns: Number.isSafeInteger(r.earlierRuns) && r.earlierRuns >= 0 ? r.earlierRuns : 0,
        last: last, lastOutcome: last
      });
    }

    /** What the request was sent for; a change before sending refuses with "StaleIdentity". */
    function identityKey() {
      if (!info) return null;
      var r = info.reply;
      return JSON.stringify([uid, r.resetAuthorityEpoch, r.sessionSerial, r.generation, r.selectionRevision, r.base, r.pulldown,
        r.drop, r.origin, r.nativeClock]);
    }

    function stamp(fields, run, action) {
      fields.run = run;
      fields.action = action;
      if (fields.reason === undefined) fields.reason = null;
      return Object.freeze(fields);
    }

    function finish(outcome) {
      busy = false;
      if (outcome.state !== 'invalid') lastOutcomes[uid] = { run: outcome.run, outcome: outcome };
      hub.emit('heal', { outcome: outcome, uid: uid });
      notify();
      if (!released) poll();
      return outcome;
    }

    /** Waits for a running read, then sends `params(reply)` unless the identity moved on. */
    function act(action, build, timeoutMs, judge) {
      var ctx = healContext();
      if (!ctx.available) return Promise.resolve(stamp({ state: 'refused', reason: ctx.reason }, ctx.run || null, action));
      var before = identityKey();
      var run = ctx.run;
      busy = true;
      notify();
      return Promise.resolve(reading).then(function () {
        if (!owned() || identityKey() !== before) return finish(stamp({ state: 'refused', reason: 'StaleIdentity' }, run, action));
        var r = info.reply;
        var identity = info.identity;
        var request = build(r);
        return send(request.params, timeoutMs).then(function (reply) {
          if (!echoes(reply, identity)) return finish(stamp({ state: 'unknown', reason: 'unknown' }, run, action));
          return finish(stamp(judge(reply, request, ctx), run, action));
        });
      }).then(null, function () {
        return finish(stamp({ state: 'unknown', reason: 'unknown' }, run, action));
      });
    }

    function heal(inText, outText) {
      var ctx = healContext();
      if (ctx.available) {
        var a = TC.parseNativeEntry(inText, ctx.base, ctx.pulldown);
        var b = TC.parseNativeEntry(outText, ctx.base, ctx.pulldown);
        var window = a && b ? {
          firstFrame: String(a.frameNumber), endFrame: String(b.frameNumber), base: ctx.base, pulldown: ctx.pulldown, drop: false, nativeClock: true
        } : null;
        if (!window || b.frameNumber < a.frameNumber || (B && !B.validHealWindow(window))) {
          return Promise.resolve(stamp({ state: 'invalid', reason: 'bad-window' }, ctx.run, 'HEAL'));
        }
      }
      return act('HEAL', function (r) {
        var timecode = r.base + ':' + (r.pulldown ? 1 : 0) + ':' + (r.drop ? 1 : 0) + ':' + r.origin + ':-';
        return {
          window: window,
          params: [uid, 'apply', r.sessionSerial, r.resetAuthorityEpoch, String(r.generation), r.ingesterRevision, window.firstFrame,
            window.endFrame, timecode, r.selectionRevision, 'C']
        };
      }, lan ? LAN_APPLY_TIMEOUT_MS : APPLY_TIMEOUT_MS, function (reply, request) {
        if (reply.nativeClock !== true) return { state: 'unknown', reason: 'unknown' };
        if (reply.planStatus !== OK) return { state: 'refused', reason: String(reply.planStatus) };
        if (reply.committed !== true || !positiveDecimal(reply.newSessionSerial) || !positiveDecimal(reply.newSelectionRevision)) {
          return { state: 'unknown', reason: 'unknown' };
        }
        var cw = reply.clockWindow;
        if (!B || !B.validNativeClockWindow(cw, request.window)) return { state: 'unknown', reason: 'invalid-clock-window', invalidClockWindow: true };
        var kept = hops(reply.keptHops);
        var erased = hops(reply.droppedHops);
        return {
          state: 'ok', inText: a.text, outText: b.text, in: a.text, out: b.text, nativeClock: true, clockWindow: cw,
          firstClamped: cw.firstClamped, lastClamped: cw.lastClamped, earlierRuns: healContext().earlierRuns,
          keptHops: kept, erasedHops: erased, keptSeconds: kept === null ? null : kept * HOP_SECONDS,
          erasedSeconds: erased === null ? null : erased * HOP_SECONDS
        };
      });
    }

    function clearHeal() {
      return act('CLEAR', function (r) {
        return { params: [uid, 'clear', r.sessionSerial, r.resetAuthorityEpoch, String(r.generation), r.selectionRevision] };
      }, REQUEST_TIMEOUT_MS, function (reply) {
        if (reply.planStatus !== OK) return { state: 'refused', reason: String(reply.planStatus) };
        return reply.cleared === true ? { state: 'cleared', clear: true } : { state: 'unknown', reason: 'unknown' };
      });
    }

    function onChange(fn) {
      if (typeof fn !== 'function') return function () {};
      listeners.push(fn);
      return function () { listeners = listeners.filter(function (f) { return f !== fn; }); };
    }

    function release() {
      if (released) return;
      released = true;
      scope.clearTimeout(timer);
      listeners = [];
    }

    tick();
    return Object.freeze({
      uid: uid, healContext: healContext, context: healContext, heal: heal, clearHeal: clearHeal, onChange: onChange, release: release
    });
  }

  Object.assign(audio, { openRerovevHeal: openRerovevHeal, runningRerovevMaster: runningRerovevMaster });
})(typeof window !== 'undefined' ? window : globalThis);
