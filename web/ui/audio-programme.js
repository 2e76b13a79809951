/*
 * The plug-in's programme state of the engine hub: the programme identity, the archive index, the
 * session summary, the selected live prefix and its composition with the archived history, the
 * selected 100 ms short history with its public readout, the current 100 ms endpoint read and the
 * transport observation. The processor owns the whole programme; the page shows programme values
 * only from it and never from its own raw accumulators.
 *
 * Active only on the plug-in path with `KirvoProgrammeBridge`; the client is published as
 * `KM.programme` (null elsewhere) with `KM.programme.refresh()` reloading the archive. Ownership:
 * every asynchronous result carries the source operation, the loading owner, a read token and the
 * identities it was asked for, and is dropped silently when any of them moved on. A failure never
 * publishes older or raw values in place of programme values.
 *
 * The clock, statistics and plain-RMS reads (ui/audio-programme-reads.js) and HEAL
 * (ui/audio-programme-heal.js) reach the shared state through the hook "programmeCore".
 *
 * Load order: core/programme-timecode.js, core/programme-bridge.js, core/programme-session-axis.js,
 * core/programme-history.js, ui/audio.js, ui/audio-feed.js, ui/audio-plugin.js, ui/audio-live.js,
 * then this script and the two above.
 */
(function kmAudioProgrammeModule(scope) {
  'use strict';

  var KM = scope.KM;
  if (!KM || !KM.audio || !KM.audio.hub) throw new Error('KM.audio programme: ui/audio.js must load first');
  var audio = KM.audio;
  var hub = audio.hub;
  var hooks = hub.hooks;
  var live = KM.live;
  var B = scope.KirvoProgrammeBridge || null;
  var H = scope.KirvoProgrammeHistory || null;
  var rules = scope.KirvoLiveTargets || null;

  var SUMMARY_CADENCE_MS = 1000;
  var SUMMARY_FRESH_MS = 5000;
  var RETRY_MS = 250;
  var BUSY_RETRIES = 24;
  var HEAL_REREAD_RETRIES = 4;
  var CURRENT_CADENCE_MS = 100;
  var CURRENT_LIMIT_HOPS = 256;
  var DEMAND_WINDOW_MS = 250;
  var MAX_SECONDS = 86400;
  var SHORT_MAX_HOPS = 6000;
  var DEMAND_KINDS = ['clock', 'statistics', 'plain-rms'];
  // Answers to the current read that change nothing: no new hops, a busy or short-of-memory worker.
  var CURRENT_KEEPS = ['offset-out-of-range', 'busy', 'allocation-failed'];
  var PROGRAMME_VALUES = ['i', 'iG10', 'iG8', 'ungated', 'leq', 'lra', 'lraLow', 'lraHigh', 'mMax', 'sMax', 'tp', 'plr'];
  var DECIMAL = /^(0|[1-9][0-9]*)$/;

  function isObject(v) { return v !== null && typeof v === 'object' && !Array.isArray(v); }
  function finite(v) { return typeof v === 'number' && isFinite(v); }
  function orMinus(v) { return finite(v) ? v : -Infinity; }
  function positiveDecimal(v) { return typeof v === 'string' && DECIMAL.test(v) && v !== '0' && (!B || B.isUint64(v)); }
  function codeOf(err) { return err && typeof err.code === 'string' && err.code !== '' ? err.code : 'error'; }
  function now() { return hub.clock(); }
  function emit(name, detail) { hub.emit(name, detail); }
  function visible() { return !scope.document || scope.document.visibilityState !== 'hidden'; }

  function log(err, what) {
    audio.log('error', 'KM.audio programme: ' + what + ': ' + (err && err.message ? err.message : String(err)));
  }

  ['programmeArchive', 'programmeArchiveLong', 'programmeArchiveHistory', 'programmeSelectedPrefix', 'programmeSelectedStatus',
    'programmeSelectedShort', 'programmeSelectedShortStatus', 'programmeCurrentReadout', 'programmeHoldDisplay',
    'programmeSession', 'programmeDistribution', 'programmeTransport', 'programmeHeal'
  ].forEach(function (k) { if (live[k] === undefined) live[k] = null; });
  live.programmePrefixPending = false;
  live.programmeLoadingOwner = 0;

  // ---- the client -----------------------------------------------------------------------------

  var client = null;
  if (audio.path === 'plugin' && B && H) {
    try {
      client = B.create(scope.__JUCE__.backend);
    } catch (err) {
      log(err, 'client');
      client = null;
    }
  }
  KM.programme = client;

  // ---- state ----------------------------------------------------------------------------------

  var ready = false;
  var signal = null; // {sourceId, archiveEpoch, liveGeneration, key}
  var index = null; // the archive index of `live.programmeArchive` while it is "ok"
  var loadingOwner = 0;
  var held = null; // descriptor of the held live-prefix copy
  var prefix = { token: 0, pending: false, deferred: false };
  var slot = { token: 0, pending: false, kind: null, lastCurrentAt: -Infinity };
  var demand = { clock: -Infinity, statistics: -Infinity, 'plain-rms': -Infinity };
  var summary = { archive: null, inFlight: false, reread: false, lastStart: -Infinity, timer: null };
  var summaryReads = 0; // number of the newest summary read started
  var healGate = 0; // a summary read must be numbered above this to serve after a heal outcome
  var reloadQueued = false;

  function identityKey(sourceId, archiveEpoch, liveGeneration) {
    return sourceId + '\u0000' + archiveEpoch + '\u0000' + liveGeneration;
  }

  function archiveOk() {
    var a = live.programmeArchive;
    return !!(index && a && a.status === 'ok');
  }

  function liveGenerationOf(idx) {
    return idx && positiveDecimal(idx.liveGeneration) ? idx.liveGeneration : null;
  }

  function newOwner() {
    loadingOwner += 1;
    live.programmeLoadingOwner = loadingOwner;
    return loadingOwner;
  }

  /** A guard for one asynchronous step: same operation and loading owner (and optional extras). */
  function guard(extra) {
    var op = audio.operation;
    var owner = loadingOwner;
    return function stillCurrent() {
      return op === audio.operation && owner === loadingOwner && (!extra || extra());
    };
  }

  function setPrefixPending(on) {
    prefix.pending = on;
    live.programmePrefixPending = on;
  }

  function invalidateSlot() {
    slot.token += 1;
    slot.pending = false;
  }

  function clearShort(status) {
    live.programmeSelectedShort = null;
    live.programmeSelectedShortStatus = status ? { status: status, capturedAt: now() } : null;
    applyPublicReadout();
  }

  function forgetHistories() {
    prefix.token += 1;
    setPrefixPending(false);
    prefix.deferred = false;
    invalidateSlot();
    held = null;
    live.programmeArchiveHistory = null;
    live.programmeSelectedPrefix = null;
    live.programmeArchiveLong = null;
    live.programmeSelectedStatus = null;
    clearShort(null);
  }

  function forgetArchive(status) {
    index = null;
    clearSummaryTimer();
    summary = { archive: null, inFlight: false, reread: false, lastStart: -Infinity, timer: null };
    live.programmeArchive = status ? { status: status, segments: [] } : null;
    live.programmeSession = null;
    live.programmeDistribution = null;
    // Without a session the programme values are pending at once, never the older ones.
    applySessionSummary();
    callReads('forget');
  }

  function clearSummaryTimer() {
    if (summary.timer !== null) scope.clearTimeout(summary.timer);
    summary.timer = null;
  }

  function callReads(name, arg) {
    var fn = hooks['programmeReads:' + name];
    if (typeof fn === 'function') {
      try { fn(arg); } catch (err) { log(err, name); }
    }
  }

  // ---- identity --------------------------------------------------------------------------------

  function onProgrammeSource(p) {
    if (!client || !isObject(p)) return false;
    if (typeof p.sourceId !== 'string' || typeof p.archiveEpoch !== 'string' || typeof p.liveGeneration !== 'string') return false;
    var key = identityKey(p.sourceId, p.archiveEpoch, p.liveGeneration);
    if (signal && signal.key === key) return false;
    // A new archive epoch alone keeps the page's readings: the same run goes on.
    var restart = !signal || signal.sourceId !== p.sourceId || signal.liveGeneration !== p.liveGeneration;
    signal = Object.freeze({ sourceId: p.sourceId, archiveEpoch: p.archiveEpoch, liveGeneration: p.liveGeneration, key: key });
    hub.nextOperation();
    client.invalidate();
    live.programmeTransport = null;
    if (restart) hub.resetLocal();
    refreshProgrammeArchive();
    return true;
  }

  // ---- archive ---------------------------------------------------------------------------------

  function refreshProgrammeArchive() {
    if (!client || !ready) return false;
    reloadQueued = false;
    var owner = newOwner();
    forgetHistories();
    forgetArchive('loading');
    emit('programme', live.programmeArchive);
    var current = guard();
    client.allIndex().then(function (idx) {
      if (!current()) return;
      index = idx;
      if (!signal) signal = Object.freeze({ sourceId: idx.sourceId, archiveEpoch: idx.archiveEpoch, liveGeneration: idx.liveGeneration, key: identityKey(idx.sourceId, idx.archiveEpoch, idx.liveGeneration) });
      live.programmeArchive = {
        status: 'ok', total: idx.total, sourceId: idx.sourceId, archiveEpoch: idx.archiveEpoch, liveGeneration: idx.liveGeneration,
        complete: idx.complete === true, truncated: idx.truncated === true, segments: idx.segments,
        summaryStatus: null, summaryRetryCount: 0, healRereadRetries: 0, historyStatus: null
      };
      emit('programme', live.programmeArchive);
      refreshProgrammeSessionSummary(true, false);
      if (!liveGenerationOf(idx)) loadArchivedShort(idx, owner);
      var archive = live.programmeArchive;
      H.load(client, idx, { maxSeconds: MAX_SECONDS }).then(function (history) {
        if (!current() || live.programmeArchive !== archive) return;
        live.programmeArchiveHistory = history;
        compose();
      }, function (err) {
        if (!current() || live.programmeArchive !== archive) return;
        archive.historyStatus = codeOf(err);
        emit('programme', archive);
      });
    }, function (err) {
      if (!current()) return;
      live.programmeArchive = { status: codeOf(err), segments: [] };
      emit('programme', live.programmeArchive);
    });
    return true;
  }

  /** The newest archived generation's endpoints as the short model while nothing is live. */
  function loadArchivedShort(idx, owner) {
    var segs = idx.segments;
    var newest = null;
    for (var i = segs.length - 1; i >= 0 && !newest; i--) if (segs[i].generation !== idx.liveGeneration) newest = segs[i];
    if (!newest) return;
    var archive = live.programmeArchive;
    var current = guard(function () {
      return loadingOwner === owner && live.programmeArchive === archive && index === idx && !liveGenerationOf(idx);
    });
    live.programmeSelectedShortStatus = { status: 'loading', capturedAt: now() };
    H.loadArchivedShort(client, newest, { archiveEpoch: idx.archiveEpoch, maxHops: SHORT_MAX_HOPS, isCurrent: current }).then(function (model) {
      if (!current()) return;
      live.programmeSelectedShort = model;
      live.programmeSelectedShortStatus = { status: 'ok', capturedAt: now(), archived: true, generation: newest.generation };
      applyPublicReadout();
      emit('programme', archive);
    }, function (err) {
      if (!current()) return;
      live.programmeSelectedShort = null;
      live.programmeSelectedShortStatus = { status: codeOf(err), capturedAt: now() };
      emit('programme', archive);
    });
  }

  // ---- session summary -------------------------------------------------------------------------

  /**
   * One summary read per archive object at a time, at most one per second unless forced; a second
   * request while one runs only marks a re-read when `rereadIfBusy`.
   */
  function refreshProgrammeSessionSummary(force, rereadIfBusy) {
    var archive = live.programmeArchive;
    if (!client || !archiveOk()) return false;
    if (summary.archive !== archive) {
      clearSummaryTimer();
      summary = { archive: archive, inFlight: false, reread: false, lastStart: -Infinity, timer: null };
    }
    var s = summary;
    if (s.inFlight) {
      if (rereadIfBusy) s.reread = true;
      return false;
    }
    var t = now();
    if (!force && t - s.lastStart < SUMMARY_CADENCE_MS) return false;
    var idx = index;
    var generation = liveGenerationOf(idx);
    if (!generation && idx.total === 0) return false;
    clearSummaryTimer();
    s.inFlight = true;
    s.lastStart = t;
    summaryReads += 1;
    var number = summaryReads;
    var current = guard(function () { return live.programmeArchive === archive && summary === s; });
    var read = generation ? client.sessionSummaryLive(idx) : client.sessionSummary(idx);
    read.then(function (reply) {
      if (!current()) return;
      s.inFlight = false;
      live.programmeSession = Object.freeze({
        sourceId: idx.sourceId, archiveEpoch: idx.archiveEpoch, liveGeneration: idx.liveGeneration, capturedAt: now(),
        summary: reply.summary, ingesterRevision: reply.ingesterRevision === undefined ? null : reply.ingesterRevision,
        selectionRevision: reply.selectionRevision === undefined ? null : reply.selectionRevision, serial: number
      });
      applySessionSummary();
      archive.summaryStatus = 'ok';
      archive.summaryRetryCount = 0;
      archive.healRereadRetries = 0;
      emit('programme', archive);
      emit('stats', live.stats);
      loadSelectedLivePrefix();
      settleSummary(s);
    }, function (err) {
      if (!current()) return;
      s.inFlight = false;
      var code = codeOf(err);
      archive.summaryStatus = code;
      if (code === 'busy' && archive.summaryRetryCount < BUSY_RETRIES) {
        archive.summaryRetryCount += 1;
        retrySummary(s);
      } else if (code !== 'busy' && code !== 'timeout' && healWaiting() && archive.healRereadRetries < HEAL_REREAD_RETRIES) {
        archive.healRereadRetries += 1;
        retrySummary(s);
      }
      emit('programme', archive);
      settleSummary(s);
    });
    return true;
  }

  function retrySummary(s) {
    s.timer = scope.setTimeout(function () {
      s.timer = null;
      if (summary === s) refreshProgrammeSessionSummary(true, false);
    }, RETRY_MS);
  }

  function settleSummary(s) {
    if (!s.reread || summary !== s) return;
    s.reread = false;
    refreshProgrammeSessionSummary(true, false);
  }

  /** Whether a heal outcome still waits for a summary read that started after it. */
  function healWaiting() {
    var session = live.programmeSession;
    return healGate > 0 && !(session && session.serial > healGate);
  }

  /** The session when it matches the archive and, for a live generation, is fresh; else null. */
  function validSession() {
    var session = live.programmeSession;
    if (!session || !archiveOk()) return null;
    if (session.sourceId !== index.sourceId || session.archiveEpoch !== index.archiveEpoch || session.liveGeneration !== index.liveGeneration) return null;
    if (liveGenerationOf(index) && now() - session.capturedAt > SUMMARY_FRESH_MS) return null;
    return session;
  }

  /** Whether programme history the page never saw may exist: loading, failed, or archived runs. */
  function earlierHistoryPossible() {
    if (!archiveOk()) return true;
    var segs = index.segments;
    for (var i = 0; i < segs.length; i++) if (segs[i].generation !== index.liveGeneration) return true;
    return false;
  }

  function integrated(res) {
    return rules ? rules.integratedFor(live.gateUsed, res.iG10, res.iG8, res.ungated) : res.iG10;
  }

  /** Overwrites the programme values from the session summary, or makes them pending. */
  function applySessionSummary() {
    if (!client) return;
    var res = live.res;
    var session = validSession();
    if (!session) {
      live.programmeDistribution = null;
      if (earlierHistoryPossible()) {
        for (var i = 0; i < PROGRAMME_VALUES.length; i++) res[PROGRAMME_VALUES[i]] = -Infinity;
        res.seconds = 0;
      }
      return;
    }
    var sm = session.summary;
    live.programmeDistribution = sm.distribution;
    res.iG10 = orMinus(sm.g10);
    res.iG8 = orMinus(sm.g8);
    res.ungated = orMinus(sm.leq);
    res.i = integrated(res);
    res.leq = orMinus(sm.leq);
    res.lra = orMinus(sm.lra);
    res.lraLow = orMinus(sm.lraLow);
    res.lraHigh = orMinus(sm.lraHigh);
    res.mMax = orMinus(sm.mMax);
    res.sMax = orMinus(sm.sMax);
    res.tp = orMinus(sm.tpMaxDb);
    if (finite(sm.seconds)) res.seconds = sm.seconds;
    res.plr = finite(res.tp) && finite(res.i) ? res.tp - res.i : -Infinity;
  }

  // ---- public readout and hold display ---------------------------------------------------------

  /** M, S, short true peak and PSR only from the session's short model; never a raw value. */
  function applyPublicReadout() {
    if (!client) return;
    var res = live.res;
    var model = live.programmeSelectedShort;
    var session = live.programmeSession;
    var readout = null;
    if (model && session && model.archived !== true && model.sourceId === session.sourceId && model.archiveEpoch === session.archiveEpoch &&
        model.liveGeneration === session.liveGeneration && model.selectionRevision === session.selectionRevision) {
      var r = H.currentShortReadout(model);
      if (r && r.available) readout = r;
    }
    live.programmeCurrentReadout = readout;
    res.m = readout && readout.hasM ? readout.m : -Infinity;
    res.s = readout && readout.hasS ? readout.s : -Infinity;
    res.tpShort = readout && readout.hasTpShort ? readout.tpShort : -Infinity;
    res.psr = readout && readout.hasPsr ? readout.psr : -Infinity;
  }

  /** The live meters show the instantaneous windows on hold although the programme adds no hop. */
  function hostHold(s) {
    if (!client || !isObject(s)) return;
    var transport = live.programmeTransport;
    var on = live.measuring === false && s.running === false && !!transport && transport.playing === true &&
      !!liveGenerationOf(index) && Number.isSafeInteger(s.samples) && s.samples > 0;
    live.programmeHoldDisplay = on ? Object.freeze({ owner: live.programmeArchive, m: orMinus(s.m), s: orMinus(s.s) }) : null;
  }

  // ---- selected live prefix --------------------------------------------------------------------

  function descriptorOf(snap) {
    return Object.freeze({
      sourceId: snap.sourceId, snapshotId: snap.snapshotId, archiveEpoch: snap.archiveEpoch, liveGeneration: snap.liveGeneration,
      revision: snap.revision, selectionRevision: snap.selectionRevision, retainedHops: snap.retainedHops,
      captureFirst: snap.captureFirst, captureLast: snap.captureLast, sampleRate: snap.sampleRate
    });
  }

  function baseRowsOf(model) {
    return model.currentBase ? model.baseRows : model.rows.length;
  }

  /** The same held copy: snapshot, revisions, base row count and last base row. */
  function sameCopy(a, b) {
    if (!a || !b || a.archived === true || a.snapshotId !== b.snapshotId || a.revision !== b.revision || a.selectionRevision !== b.selectionRevision) return false;
    var n = baseRowsOf(a);
    if (n !== b.rows.length) return false;
    if (n === 0) return true;
    var x = a.rows[n - 1];
    var y = b.rows[n - 1];
    return x.ordinal === y.ordinal && x.captureEnd === y.captureEnd;
  }

  /** Drops a prefix, short model and held copy of another selection: an old heal mask never reappears. */
  function dropInvalidPrefix() {
    var session = live.programmeSession;
    var want = session ? session.selectionRevision : null;
    var p = live.programmeSelectedPrefix;
    var m = live.programmeSelectedShort;
    var stale = (p && p.selectionRevision !== want) || (held && held.selectionRevision !== want) ||
      (m && m.archived !== true && m.selectionRevision !== want);
    if (!stale) return false;
    live.programmeSelectedPrefix = null;
    held = null;
    if (m && m.archived !== true) clearShort('selection-changed');
    live.programmeSelectedStatus = 'selection-changed';
    compose();
    return true;
  }

  function loadSelectedLivePrefix() {
    if (!client || !archiveOk()) return;
    dropInvalidPrefix();
    var idx = index;
    if (!liveGenerationOf(idx)) {
      live.programmeSelectedPrefix = null;
      compose();
      return;
    }
    if (slot.pending) {
      prefix.deferred = true;
      return;
    }
    if (prefix.pending) return;
    var session = validSession();
    if (!session || !positiveDecimal(session.ingesterRevision) || !positiveDecimal(session.selectionRevision)) return;
    var pins = { ingesterFloor: session.ingesterRevision, selectionExact: session.selectionRevision };
    prefix.deferred = false;
    prefix.token += 1;
    var token = prefix.token;
    setPrefixPending(true);
    var current = guard(function () { return prefix.token === token && index === idx; });
    function selectionMoved() {
      var s = live.programmeSession;
      return !s || s.selectionRevision !== pins.selectionExact;
    }
    client.openLiveSnapshot(idx, pins).then(function (snap) {
      if (!current()) return null;
      held = null; // the worker replaced its copy; the old descriptor is gone
      return Promise.all([
        H.loadLiveSnapshot(client, snap, { maxSeconds: MAX_SECONDS }),
        H.loadShortSnapshot(client, snap, { maxHops: SHORT_MAX_HOPS })
      ]).then(function (both) {
        if (!current()) return;
        live.programmeSelectedPrefix = both[0];
        held = descriptorOf(snap);
        var model = both[1];
        if (!sameCopy(live.programmeSelectedShort, model)) {
          live.programmeSelectedShort = model;
          live.programmeSelectedShortStatus = {
            status: 'ok', capturedAt: now(), snapshotId: model.snapshotId, selectionRevision: model.selectionRevision
          };
        }
        live.programmeSelectedStatus = 'ok';
        applyPublicReadout();
      });
    }).then(null, function (err) {
      if (!current()) return;
      var code = codeOf(err);
      if (selectionMoved()) {
        live.programmeSelectedPrefix = null;
        held = null;
        live.programmeSelectedStatus = 'selection-changed';
      } else if (code === 'busy') {
        live.programmeSelectedStatus = 'busy';
      } else {
        live.programmeSelectedPrefix = null;
        held = null;
        clearShort(code);
        live.programmeSelectedStatus = code;
      }
    }).then(function () {
      if (prefix.token !== token) return;
      setPrefixPending(false);
      dropInvalidPrefix();
      compose();
      emit('programme', live.programmeArchive);
      // A selection that moved while the copy was read is followed at once.
      if (selectionMoved() && validSession()) loadSelectedLivePrefix();
    });
  }

  /** Publishes archive and prefix as one selected programme; a failure leaves the published one. */
  function compose() {
    var a = live.programmeArchiveHistory;
    var p = live.programmeSelectedPrefix;
    if (!a && !p) {
      if (live.programmeArchiveLong !== null) {
        live.programmeArchiveLong = null;
        emit('programme', live.programmeArchive);
      }
      return;
    }
    if (prefix.pending && !a) return;
    try {
      live.programmeArchiveLong = H.composeSelectedProgramme(a, p, { maxSeconds: MAX_SECONDS });
    } catch (err) {
      return;
    }
    emit('programme', live.programmeArchive);
  }

  // ---- the single read slot --------------------------------------------------------------------

  function demanded(kind, t) {
    return demand[kind] > t;
  }

  /** Whether a read of `kind` may take the slot now; the prefix refresh goes first. */
  function slotTurn(kind) {
    var t = now();
    var last = slot.kind;
    if (kind === 'endpoints') {
      for (var i = 0; i < DEMAND_KINDS.length; i++) if (demanded(DEMAND_KINDS[i], t) && last !== DEMAND_KINDS[i]) return false;
      return true;
    }
    if (kind === 'clock') return !(last === 'clock' && (demanded('statistics', t) || demanded('plain-rms', t)));
    if (kind === 'statistics') return !(last === 'statistics' && demanded('plain-rms', t));
    return !(last === 'plain-rms' && (demanded('clock', t) || demanded('statistics', t)));
  }

  function noteDemand(kind) {
    demand[kind] = now() + DEMAND_WINDOW_MS;
  }

  /** Takes the slot for a read of `kind`; answers its token. */
  function takeSlot(kind) {
    slot.token += 1;
    slot.pending = true;
    slot.kind = kind;
    return slot.token;
  }

  /** Frees the slot (its owner only) and runs a deferred prefix refresh. */
  function releaseSlot(token) {
    if (slot.token !== token) return;
    slot.pending = false;
    if (prefix.deferred) {
      prefix.deferred = false;
      loadSelectedLivePrefix();
    }
  }

  // ---- current 100 ms read ---------------------------------------------------------------------

  function currentRequest(desc, pin, offset) {
    return {
      sourceId: desc.sourceId, archiveEpoch: desc.archiveEpoch, liveGeneration: desc.liveGeneration, snapshotId: desc.snapshotId,
      prefixRevision: desc.revision, prefixSelectionRevision: desc.selectionRevision, selectionPin: pin,
      offsetHops: offset, limitHops: String(CURRENT_LIMIT_HOPS)
    };
  }

  /** One current endpoint read per frame at most every 100 ms, when everything it needs is in place. */
  function readCurrentShort(frameNow) {
    if (!client || !ready || live.engine !== 'host' || slot.pending || prefix.pending || !held) return false;
    var model = live.programmeSelectedShort;
    var session = live.programmeSession;
    if (!model || model.archived === true || !visible() || !session || !liveGenerationOf(index)) return false;
    var pin = session.selectionRevision;
    if (!positiveDecimal(pin) || pin !== model.selectionRevision || !Number.isSafeInteger(model.physicalCursor)) return false;
    var t = now();
    if (t - slot.lastCurrentAt < CURRENT_CADENCE_MS || !slotTurn('endpoints')) return false;
    slot.lastCurrentAt = t;
    var desc = held;
    var request = currentRequest(desc, pin, String(model.physicalCursor));
    var token = takeSlot('endpoints');
    var current = guard(function () {
      return slot.token === token && held === desc && live.programmeSelectedShort === model && live.programmeSession !== null &&
        live.programmeSession.selectionRevision === pin;
    });
    client.endpointsPage(desc, { selectionPin: pin, offsetHops: request.offsetHops, limitHops: CURRENT_LIMIT_HOPS }).then(function (reply) {
      if (!current()) return;
      var merged = H.mergeShortCurrent(model, reply, request);
      if (merged === model) return;
      if (merged === null) {
        clearShort('current-invalid');
        return;
      }
      live.programmeSelectedShort = merged;
      live.programmeSelectedShortStatus = {
        status: 'ok', snapshotId: merged.snapshotId, selectionRevision: merged.selectionRevision,
        currentRevision: merged.currentRevision, capturedAt: now(), capturedFrame: frameNow
      };
      applyPublicReadout();
    }, function (err) {
      if (!current()) return;
      var code = codeOf(err);
      if (CURRENT_KEEPS.indexOf(code) < 0) clearShort(code);
    }).then(function () { releaseSlot(token); });
    return true;
  }

  // ---- transport and pushed plain RMS ----------------------------------------------------------

  function digitsOnly(v) {
    return typeof v === 'string' && DECIMAL.test(v) && B.isInt64(v);
  }

  function onTransport(p) {
    if (!client || !isObject(p)) return false;
    if (!digitsOnly(p.captureBegin) || !Number.isSafeInteger(p.frames) || p.frames <= 0) return false;
    var hostSample = p.hostSample === undefined ? null : p.hostSample;
    if (hostSample !== null && !B.isInt64(hostSample)) return false;
    var t = {
      captureBegin: p.captureBegin, frames: p.frames, hostSample: hostSample, playing: p.playing === true,
      frameRateBase: p.frameRateBase, frameRatePulldown: p.frameRatePulldown === true, frameRateDrop: p.frameRateDrop === true,
      editOriginSeconds: finite(p.editOriginSeconds) ? p.editOriginSeconds : null, hasSessionTimecode: p.hasSessionTimecode === true,
      boundary: p.boundary
    };
    if (p.hasClockObservation === true) {
      var same = signal && p.sourceId === signal.sourceId && p.archiveEpoch === signal.archiveEpoch && p.liveGeneration === signal.liveGeneration;
      var ok = same && positiveDecimal(p.clockEpoch) && p.clockSecondsAvailable === true && finite(p.clockSeconds);
      t.directClock = ok ? Object.freeze({ seconds: p.clockSeconds, playing: p.playing === true, epoch: p.clockEpoch }) : null;
    }
    live.programmeTransport = Object.freeze(t);
    emit('transport', live.programmeTransport);
    return true;
  }

  // ---- archived timeline detail ----------------------------------------------------------------

  function archivedTimelineDetail(idx, history, viewport, isCurrent) {
    if (!client || !archiveOk() || (idx !== index && idx !== live.programmeArchive) || !history || history !== live.programmeArchiveLong) {
      return Promise.resolve(null);
    }
    var transport = live.programmeTransport;
    if (transport && transport.playing) return Promise.resolve(null);
    if (liveGenerationOf(index) && !(transport && transport.playing === false)) return Promise.resolve(null);
    var archive = live.programmeArchive;
    var current = guard(function () {
      return live.programmeArchive === archive && (typeof isCurrent !== 'function' || isCurrent() === true);
    });
    return H.loadArchivedTimelineDetail(client, index, history, viewport, current);
  }

  // ---- local reset and hooks -------------------------------------------------------------------

  /** The page's local reset: tokens and owner advance, histories go, the archive reloads. */
  function resetProgrammeLocal() {
    if (!client) return;
    newOwner();
    forgetHistories();
    forgetArchive('loading');
    live.programmeTransport = null;
    if (!ready || reloadQueued) return;
    // A reload asked for in the same turn (attach, identity, reset) replaces this one.
    reloadQueued = true;
    Promise.resolve().then(function () { if (reloadQueued) refreshProgrammeArchive(); });
  }

  function markReady() {
    if (!client || ready) return;
    ready = true;
    refreshProgrammeArchive();
  }

  var core = Object.freeze({
    get client() { return client; },
    get ready() { return ready; },
    get signal() { return signal; },
    get index() { return index; },
    get held() { return held; },
    get prefixPending() { return prefix.pending; },
    get slotPending() { return slot.pending; },
    get summaryReads() { return summaryReads; },
    archiveOk: archiveOk,
    liveGenerationOf: liveGenerationOf,
    validSession: validSession,
    positiveDecimal: positiveDecimal,
    guard: guard,
    codeOf: codeOf,
    visible: visible,
    slotTurn: slotTurn,
    noteDemand: noteDemand,
    takeSlot: takeSlot,
    releaseSlot: releaseSlot,
    slotOwned: function (token) { return slot.token === token; },
    refreshSummary: refreshProgrammeSessionSummary,
    /** After a heal outcome only a summary read started later may serve. */
    closeHealGate: function () { healGate = summaryReads; },
    healGateOpen: function () {
      var session = live.programmeSession;
      return !!session && session.serial > healGate;
    }
  });

  if (client) client.refresh = refreshProgrammeArchive;

  function chain(name, fn) {
    var previous = hooks[name];
    hooks[name] = typeof previous === 'function' ? function (a, b) { previous(a, b); return fn(a, b); } : fn;
  }

  hooks.programmeCore = function () { return core; };
  hooks.programmeInvalidate = function () { if (client) client.invalidate(); };
  hooks.programmeForget = function () {
    if (!client) return;
    forgetArchive(null);
    live.programmeTransport = null;
  };
  hooks.programmeReady = markReady;
  hooks.programmeReload = refreshProgrammeArchive;
  hooks.resetProgrammeLocal = resetProgrammeLocal;
  hooks.applySessionSummary = applySessionSummary;
  hooks.publicReadout = applyPublicReadout;
  hooks.hostHold = hostHold;
  hooks.programmeClientActive = function () { return client !== null; };
  hooks.freshSessionSummary = function () {
    var session = validSession();
    return session ? session.summary : null;
  };
  hooks.requestSessionSummary = function () {
    if (!client) return;
    if (liveGenerationOf(index)) refreshProgrammeSessionSummary(false, false);
    applyPublicReadout();
  };
  hooks.pluginShortHistory = readCurrentShort;
  hooks['plugin:programmeSource'] = onProgrammeSource;
  hooks['plugin:programmeTransport'] = onTransport;
  chain('reset', function () {
    // A plug-in reset starts a new run: the identity is learnt again and the archive reloads.
    if (!client) return;
    signal = null;
    client.invalidate();
  });

  audio.archivedTimelineDetail = archivedTimelineDetail;

  // The plug-in path may have attached before this script loaded; the client is ready now.
  if (client && audio.path === 'plugin') markReady();
})(typeof window !== 'undefined' ? window : globalThis);
