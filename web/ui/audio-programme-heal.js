/*
 * HEAL and CLEAR of the plug-in's live run: HEAL keeps only the IN..OUT window of the current run
 * (hops that straddle IN or OUT are erased whole); CLEAR removes the restriction, while erased
 * history stays erased. Extends `KM.audio` with `healContext()`, `heal(inText, outText)` and
 * `clearHeal()`, the heal provider of the Timeline card's HEAL panel (ui/timeline-heal.js).
 *
 * `healContext()` → {available, reason (null or "host-only", "no-timecode", "loading", "no-live",
 * "unsupported-rate", "busy"), busy, and once the clock is known base, pulldown, drop, nativeClock,
 * rate {base, pulldown, drop}, rateLabel, identity and run (the run's identity key), now (the
 * position's readout) and playhead (its text), earlierRuns, active and window ({in, out} of the
 * window this page last committed in this run, or null), last and lastOutcome (this run's last
 * outcome)}.
 *
 * `heal` and `clearHeal` never reject. Outcomes: {state "ok" | "cleared" | "refused" | "unknown" |
 * "invalid", action "HEAL" | "CLEAR", run, reason, and for a heal inText/in, outText/out,
 * nativeClock, clockWindow, firstClamped, lastClamped, earlierRuns, keptSeconds, erasedSeconds,
 * keptHops, erasedHops}. An outcome from the worker is stored as `KM.live.programmeHeal`, forces a
 * summary re-read and closes the context until a summary read started after it arrives, so the
 * pins of an older read are never reused; an unknown outcome is resolved by the worker's own state
 * on that read, never by sending again. Raises "heal" with {outcome} (null while busy).
 *
 * Needs core/programme-timecode.js and ui/audio-programme.js first.
 */
(function kmAudioProgrammeHealModule(scope) {
  'use strict';

  var KM = scope.KM;
  var audio = KM.audio;
  var hub = audio.hub;
  var live = KM.live;
  var P = hub.hooks.programmeCore(); // the shared state of ui/audio-programme.js
  var TC = scope.KirvoProgrammeTimecode || null;
  var B = scope.KirvoProgrammeBridge || null;

  var MAX_NATIVE_BASE = 255;
  var HOP_SECONDS = 0.1;
  var SHORT_DECIMAL = /^(0|[1-9][0-9]{0,14})$/;

  var busy = false;

  function finite(v) { return typeof v === 'number' && isFinite(v); }

  function runKey() {
    var signal = P.signal;
    return signal ? signal.key : null;
  }

  /** This run's heal record, or null when it belongs to another run. */
  function ownRecord(run) {
    var h = live.programmeHeal;
    return h && h.key === run ? h : null;
  }

  function unavailable(reason, extra) {
    var out = { available: false, reason: reason, busy: busy };
    for (var k in extra) if (Object.prototype.hasOwnProperty.call(extra, k)) out[k] = extra[k];
    return Object.freeze(out);
  }

  function healContext() {
    if (!P.client || !TC) return unavailable('host-only');
    if (live.meteringClockMode === 'free-run') return unavailable('no-timecode');
    if (!P.archiveOk()) return unavailable('loading');
    var index = P.index;
    if (!P.liveGenerationOf(index)) return unavailable('no-live');
    var t = live.programmeTransport;
    var clock = t ? t.directClock || null : null;
    if (!t || (!t.hasSessionTimecode && !clock)) return unavailable('no-timecode');
    var base = t.frameRateBase;
    if (!Number.isInteger(base) || base <= 0 || !finite(t.editOriginSeconds)) return unavailable('no-timecode');
    if (clock && !finite(clock.seconds)) return unavailable('no-timecode');
    var pulldown = t.frameRatePulldown === true;
    var drop = t.frameRateDrop === true;
    var nativeClock = !!clock;
    var rateOk = nativeClock ? base <= MAX_NATIVE_BASE : TC.validSmpteRate(base, pulldown, drop);
    if (!rateOk) return unavailable('unsupported-rate', { base: base, pulldown: pulldown, drop: drop });
    var run = runKey();
    var own = ownRecord(run);
    var rate = hub.ext.sampleRate;
    var position = nativeClock ? TC.meteringClockReadout(t, rate) : TC.fromLiveBlock(t, rate);
    var active = own && own.activeWindow ? own.activeWindow : null;
    var common = {
      base: base, pulldown: pulldown, drop: drop, nativeClock: nativeClock,
      rate: Object.freeze({ base: base, pulldown: pulldown, drop: drop }),
      rateLabel: TC.rateLabel(base, pulldown, drop, nativeClock), identity: run, run: run,
      now: position, playhead: position ? position.text : null,
      earlierRuns: earlierRuns(index), active: active, window: active ? Object.freeze({ in: active.in, out: active.out }) : null,
      last: own ? own.last : null, lastOutcome: own ? own.last : null
    };
    var session = P.validSession();
    if (!P.healGateOpen() || !session || !P.positiveDecimal(session.ingesterRevision) || !P.positiveDecimal(session.selectionRevision)) {
      return unavailable('loading', common);
    }
    if (busy) return unavailable('busy', common);
    common.available = true;
    common.reason = null;
    common.busy = false;
    return Object.freeze(common);
  }

  function earlierRuns(index) {
    var n = 0;
    for (var i = 0; i < index.segments.length; i++) if (index.segments[i].generation !== index.liveGeneration) n += 1;
    return n;
  }

  function pinsOf() {
    var index = P.index;
    var session = P.validSession();
    return {
      sourceId: index.sourceId, archiveEpoch: index.archiveEpoch, liveGeneration: index.liveGeneration,
      ingesterFloor: session.ingesterRevision, selectionExact: session.selectionRevision
    };
  }

  /** A request the client refused before sending (its argument checks throw without a code). */
  function argumentError(err) {
    return !err || typeof err.code !== 'string';
  }

  function hops(v) {
    return typeof v === 'string' && SHORT_DECIMAL.test(v) ? Number(v) : null;
  }

  function parse(raw, ctx) {
    if (typeof raw !== 'string') return null;
    return ctx.nativeClock ? TC.parseNativeEntry(raw, ctx.base, ctx.pulldown) : TC.parseEntry(raw, ctx.base, ctx.pulldown, ctx.drop);
  }

  /** Stores a worker outcome of `run`, re-reads the summary and tells the panels. */
  function finish(run, outcome, activeWindow) {
    var previous = ownRecord(run);
    var window = activeWindow === undefined ? (previous ? previous.activeWindow : null) : activeWindow;
    live.programmeHeal = Object.freeze({ key: run, last: outcome, activeWindow: window, at: hub.clock() });
    busy = false;
    P.closeHealGate();
    P.refreshSummary(true, true);
    hub.emit('heal', { outcome: outcome });
    return outcome;
  }

  function stamp(fields, run, action) {
    fields.run = run;
    fields.action = action;
    if (fields.reason === undefined) fields.reason = null;
    return Object.freeze(fields);
  }

  function begin() {
    busy = true;
    hub.emit('heal', { outcome: null });
  }

  function heal(inText, outText) {
    var ctx = healContext();
    var run = runKey();
    if (!ctx.available) return Promise.resolve(stamp({ state: 'refused', reason: ctx.reason }, run, 'HEAL'));
    var a = parse(inText, ctx);
    if (!a) return Promise.resolve(stamp({ state: 'refused', reason: 'in-invalid' }, run, 'HEAL'));
    var b = parse(outText, ctx);
    if (!b) return Promise.resolve(stamp({ state: 'refused', reason: 'out-invalid' }, run, 'HEAL'));
    if (ctx.nativeClock ? b.frameNumber < a.frameNumber : b.frameNumber <= a.frameNumber) {
      return Promise.resolve(stamp({ state: 'refused', reason: ctx.nativeClock ? 'out-before-in' : 'out-not-after-in' }, run, 'HEAL'));
    }
    var window = {
      firstFrame: String(a.frameNumber), endFrame: String(b.frameNumber), base: ctx.base, pulldown: ctx.pulldown,
      drop: ctx.nativeClock ? false : ctx.drop, nativeClock: ctx.nativeClock
    };
    if (!B || !B.validHealWindow(window)) return Promise.resolve(stamp({ state: 'invalid', reason: 'bad-window' }, run, 'HEAL'));
    var pins = pinsOf();
    var earlier = ctx.earlierRuns;
    begin();
    return settle(P.client.healLive(pins, window).then(function (reply) {
      var clockWindow = ctx.nativeClock ? reply.clockWindow : null;
      var kept = hops(reply.newKeptHops);
      var erased = hops(reply.newDroppedHops);
      var outcome = stamp({
        state: 'ok', inText: a.text, outText: b.text, in: a.text, out: b.text, nativeClock: ctx.nativeClock, clockWindow: clockWindow,
        firstClamped: !!(clockWindow && clockWindow.firstClamped), lastClamped: !!(clockWindow && clockWindow.lastClamped),
        earlierRuns: earlier, keptSeconds: kept === null ? null : kept * HOP_SECONDS, erasedSeconds: erased === null ? null : erased * HOP_SECONDS,
        keptHops: kept, erasedHops: erased
      }, run, 'HEAL');
      return finish(run, outcome, Object.freeze({ in: a.text, out: b.text, window: Object.freeze(window) }));
    }, function (err) {
      if (argumentError(err)) return notSent(stamp({ state: 'invalid', reason: 'bad-window' }, run, 'HEAL'));
      if (err.committed === false) {
        var reason = err.planStatus || P.codeOf(err);
        return finish(run, stamp({ state: 'refused', reason: reason === 'error' ? 'refused' : reason }, run, 'HEAL'));
      }
      var code = typeof err.code === 'string' ? err.code : 'unknown';
      return finish(run, stamp({ state: 'unknown', reason: code, invalidClockWindow: code === 'invalid-clock-window' }, run, 'HEAL'), null);
    }), run, 'HEAL');
  }

  /** An action the client refused before sending: nothing reached the worker. */
  function notSent(outcome) {
    busy = false;
    hub.emit('heal', { outcome: outcome });
    return outcome;
  }

  /** Never rejects: a fault in the handling itself counts as an unknown outcome. */
  function settle(promise, run, action) {
    return promise.then(null, function () {
      busy = false;
      return stamp({ state: 'unknown', reason: 'unknown' }, run, action);
    });
  }

  function clearHeal() {
    var ctx = healContext();
    var run = runKey();
    if (!ctx.available) return Promise.resolve(stamp({ state: 'refused', reason: ctx.reason }, run, 'CLEAR'));
    var pins = pinsOf();
    begin();
    return settle(P.client.clearHealLive(pins).then(function () {
      return finish(run, stamp({ state: 'cleared', clear: true }, run, 'CLEAR'), null);
    }, function (err) {
      if (argumentError(err)) return notSent(stamp({ state: 'refused', reason: 'bad-argument' }, run, 'CLEAR'));
      if (err.committed === false) return finish(run, stamp({ state: 'refused', reason: P.codeOf(err) }, run, 'CLEAR'));
      return finish(run, stamp({ state: 'unknown', reason: typeof err.code === 'string' ? err.code : 'unknown' }, run, 'CLEAR'), null);
    }), run, 'CLEAR');
  }

  Object.assign(audio, { healContext: healContext, heal: heal, clearHeal: clearHeal });
})(typeof window !== 'undefined' ? window : globalThis);
