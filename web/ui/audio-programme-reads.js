/*
 * Clock, history-statistics and plain-RMS reads of the plug-in's programme: which programme a read
 * addresses (the current run, a heal-selected run, or the newest archived run), the reads through
 * the processor's single read slot, the statistics and plain-RMS state machines with their
 * cadences and freshness, and the pushed "capturePlainRms" values. Extends `KM.audio`.
 *
 * Contexts (null when none applies): {kind "current" | "selected" | "archived", key, selectionPin,
 * ready, sourceId, archiveEpoch, generation, and measurementKey (live) or segment (archived)}. A read
 * resolves with the validated reply, or null when it was refused up front or its context, operation,
 * loading owner, descriptor or token moved on meanwhile; it rejects (with the client's error) only
 * while still current.
 *
 * Needs ui/audio-programme.js first.
 */
(function kmAudioProgrammeReadsModule(scope) {
  'use strict';

  var KM = scope.KM;
  var audio = KM.audio;
  var hub = audio.hub;
  var live = KM.live;
  var P = hub.hooks.programmeCore(); // the shared state of ui/audio-programme.js
  var B = scope.KirvoProgrammeBridge || null;

  var STATISTICS = Object.freeze({ cadenceMs: 1000, freshMs: 5000, read: 'statistics' });
  var PLAIN_RMS = Object.freeze({ cadenceMs: 100, freshMs: 500, read: 'plain-rms' });
  var PUSHED_FRESH_MS = 500;
  // Refusals after which the last reply still stands.
  var KEEP_REPLY = ['busy', 'allocation-failed'];

  function now() { return hub.clock(); }

  // ---- contexts --------------------------------------------------------------------------------

  function liveContext(selected) {
    var client = P.client;
    var index = P.index;
    if (!client || !P.ready || !P.archiveOk()) return null;
    var generation = P.liveGenerationOf(index);
    var session = P.validSession();
    if (!generation || !session || session.liveGeneration !== generation) return null;
    var pin = session.selectionRevision;
    if (!P.positiveDecimal(pin) || (pin === '1') === selected) return null;
    var held = P.held;
    var base = index.sourceId + ':' + index.archiveEpoch + ':' + generation;
    var ready = !!held && !P.prefixPending &&
      (!selected || (held.selectionRevision === pin && held.sourceId === index.sourceId && held.archiveEpoch === index.archiveEpoch &&
        held.liveGeneration === generation));
    return Object.freeze({
      kind: selected ? 'selected' : 'current',
      key: selected ? 'host-selected-clock:' + base + ':' + pin : 'host-clock:' + base,
      measurementKey: 'host-clock:' + index.sourceId + ':' + generation,
      selectionPin: pin, ready: ready, sourceId: index.sourceId, archiveEpoch: index.archiveEpoch, generation: generation
    });
  }

  function hostClockContext() { return liveContext(false); }
  function hostSelectedClockContext() { return liveContext(true); }

  /** The newest archived generation while nothing is live and the archive is whole. */
  function hostArchivedClockContext() {
    var index = P.index;
    if (!P.client || !P.ready || !P.archiveOk() || P.liveGenerationOf(index)) return null;
    var archive = live.programmeArchive;
    var segs = index.segments;
    if (!archive.complete || archive.truncated || segs.length === 0) return null;
    for (var i = 0; i < segs.length; i++) {
      if (segs[i].sourceId !== index.sourceId || !P.positiveDecimal(segs[i].generation)) return null;
    }
    var seg = segs[segs.length - 1];
    return Object.freeze({
      kind: 'archived',
      key: 'host-frozen-clock:' + index.sourceId + ':' + index.archiveEpoch + ':' + seg.generation + ':' + seg.revision + ':' + seg.selectionRevision,
      selectionPin: seg.selectionRevision, ready: true, sourceId: index.sourceId, archiveEpoch: index.archiveEpoch,
      generation: seg.generation, segment: seg
    });
  }

  function hostHistoryStatisticsContext() {
    return hostArchivedClockContext() || hostSelectedClockContext() || hostClockContext();
  }

  function contextNow(kind) {
    if (kind === 'archived') return hostArchivedClockContext();
    return liveContext(kind === 'selected');
  }

  function sameContext(a, b) {
    return !!a && !!b && a.kind === b.kind && a.key === b.key && a.selectionPin === b.selectionPin;
  }

  // ---- reads through the slot ------------------------------------------------------------------

  function send(client, ctx, read, settings, held) {
    var epoch = { clockEpoch: settings.clockEpoch };
    if (ctx.kind === 'archived') {
      var archived = { archiveEpoch: ctx.archiveEpoch, clockEpoch: settings.clockEpoch };
      if (read === 'plain-rms') return client.archivedPlainRms(ctx.segment, archived);
      if (read === 'statistics') return client.archivedHistoryStatistics(ctx.segment, archived);
      archived.cutActive = settings.afterCounter !== undefined && settings.afterCounter !== '0';
      archived.afterCounter = settings.afterCounter;
      archived.revolution = settings.revolution;
      archived.curve = settings.curve;
      return client.archivedClock(ctx.segment, archived);
    }
    epoch.selectionPin = ctx.selectionPin;
    if (read === 'plain-rms') return client.currentPlainRms(held, epoch);
    if (read === 'statistics') return client.currentHistoryStatistics(held, epoch);
    var clock = {
      selectionPin: ctx.selectionPin, clockEpoch: settings.clockEpoch, afterCounter: settings.afterCounter,
      revolution: settings.revolution, curve: settings.curve,
      cutActive: settings.afterCounter !== undefined && settings.afterCounter !== '0'
    };
    // The edited clock exists only after a heal; without one the worker says so and the source clock serves.
    return client.currentEditedClock(held, clock).then(null, function (err) {
      if (!err || err.code !== 'no-edited-clock') throw err;
      return client.currentSourceClock(held, clock);
    });
  }

  /**
   * One clock, statistics or plain-RMS read of `ctx`; `read` is "clock", "statistics" or
   * "plain-rms". Records the consumer's demand and obeys the slot's fair sharing.
   */
  function readHostClockRequest(ctx, settings, read) {
    var client = P.client;
    if (!client || !ctx || !P.visible() || !sameContext(ctx, contextNow(ctx.kind))) return Promise.resolve(null);
    P.noteDemand(read);
    if (P.slotPending || !P.slotTurn(read)) return Promise.resolve(null);
    var held = P.held;
    if (ctx.kind !== 'archived' && (P.prefixPending || !held)) return Promise.resolve(null);
    var token = P.takeSlot(read);
    var current = P.guard(function () {
      return P.slotOwned(token) && P.held === held && sameContext(ctx, contextNow(ctx.kind));
    });
    var request;
    try {
      request = send(client, ctx, read, settings || {}, held);
    } catch (err) {
      request = Promise.reject(err);
    }
    return request.then(function (reply) {
      var ok = current();
      P.releaseSlot(token);
      return ok ? reply : null;
    }, function (err) {
      var ok = current();
      P.releaseSlot(token);
      if (!ok) return null;
      throw err;
    });
  }

  function readHostClock(ctx, settings) {
    return readHostClockRequest(ctx && ctx.kind === 'current' ? ctx : null, settings, 'clock');
  }

  function readHostSelectedClock(ctx, settings) {
    return readHostClockRequest(ctx && ctx.kind === 'selected' ? ctx : null, settings, 'clock');
  }

  function readHostArchivedClock(ctx, settings) {
    return readHostClockRequest(ctx && ctx.kind === 'archived' ? ctx : null, settings, 'clock');
  }

  function readHostHistoryStatistics(ctx, clockEpoch) {
    return readHostClockRequest(ctx, { clockEpoch: clockEpoch }, 'statistics');
  }

  function readHostPlainRms(ctx, clockEpoch) {
    return readHostClockRequest(ctx, { clockEpoch: clockEpoch }, 'plain-rms');
  }

  // ---- statistics and plain-RMS state machines -------------------------------------------------

  var states = { statistics: new Map(), 'plain-rms': new Map() };

  function stateFor(policy, ctx) {
    var map = states[policy.read];
    var key = ctx.key + '|' + ctx.selectionPin;
    var st = map.get(key);
    if (!st) {
      st = { epoch: '0', pending: false, lastRequest: -Infinity, capturedAt: -Infinity, reply: null };
      map.set(key, st);
    }
    return st;
  }

  function start(policy, ctx, st, reader) {
    var before = st.lastRequest;
    st.pending = true;
    st.lastRequest = now();
    reader(ctx, st.epoch).then(function (reply) {
      st.pending = false;
      if (reply === null) {
        st.lastRequest = before;
        return;
      }
      st.reply = reply;
      st.capturedAt = now();
      hub.emit('stats', live.stats);
    }, function (err) {
      st.pending = false;
      var code = P.codeOf(err);
      if (KEEP_REPLY.indexOf(code) >= 0) return;
      st.reply = null;
      if (code === 'stale-clock-epoch' && err.clockEpochKnown === true && B && B.isUint64(err.clockEpochUsed)) {
        st.epoch = err.clockEpochUsed;
        st.lastRequest = -Infinity;
        var again = hostHistoryStatisticsContext();
        if (sameContext(again, ctx) && again.ready) start(policy, again, st, reader);
      }
    });
  }

  /** The state machine both readings share: read when due, answer the reply while fresh. */
  function poll(policy, reader) {
    var ctx = hostHistoryStatisticsContext();
    if (!ctx) return null;
    var st = stateFor(policy, ctx);
    var t = now();
    var archived = ctx.kind === 'archived';
    if (ctx.ready && !st.pending && t - st.lastRequest >= policy.cadenceMs && !(archived && st.reply)) start(policy, ctx, st, reader);
    if (!st.reply) return null;
    return archived || now() - st.capturedAt <= policy.freshMs ? st.reply : null;
  }

  /** History statistics for a visible consumer, or null. */
  function hostHistoryStatistics() {
    if (!P.client) return null;
    return poll(STATISTICS, readHostHistoryStatistics);
  }

  var pushed = null; // {value, at}

  function pushedIdentityCurrent() {
    var index = P.index;
    if (!pushed || !index) return false;
    var v = pushed.value;
    return v.sourceId === index.sourceId && v.archiveEpoch === index.archiveEpoch && v.liveGeneration === index.liveGeneration;
  }

  /** Plain RMS for the visible RMS footer: the pushed capture value while live, else read. */
  function hostPlainRms() {
    if (!P.client) return null;
    if (P.liveGenerationOf(P.index) && pushedIdentityCurrent()) {
      return now() - pushed.at <= PUSHED_FRESH_MS ? pushed.value : null;
    }
    return poll(PLAIN_RMS, readHostPlainRms);
  }

  function onCapturePlainRms(payload) {
    var index = P.index;
    if (!P.client || !B || !P.archiveOk()) return false;
    var value = B.capturePlainRms(payload, index);
    if (!value) return false;
    if (pushedIdentityCurrent()) {
      var last = pushed.value;
      if (BigInt(value.clockEpoch) < BigInt(last.clockEpoch) || BigInt(value.sourceCaptureEnd) < BigInt(last.sourceCaptureEnd)) return false;
    }
    pushed = { value: value, at: now() };
    hub.emit('stats', live.stats);
    return true;
  }

  hub.hooks['programmeReads:forget'] = function () {
    states.statistics.clear();
    states['plain-rms'].clear();
    pushed = null;
  };
  hub.hooks['plugin:capturePlainRms'] = onCapturePlainRms;

  Object.assign(audio, {
    hostClockContext: hostClockContext,
    hostSelectedClockContext: hostSelectedClockContext,
    hostArchivedClockContext: hostArchivedClockContext,
    hostHistoryStatisticsContext: hostHistoryStatisticsContext,
    readHostClock: readHostClock,
    readHostSelectedClock: readHostSelectedClock,
    readHostArchivedClock: readHostArchivedClock,
    readHostHistoryStatistics: readHostHistoryStatistics,
    readHostPlainRms: readHostPlainRms,
    hostHistoryStatistics: hostHistoryStatistics,
    hostPlainRms: hostPlainRms
  });
})(typeof window !== 'undefined' ? window : globalThis);
