/*
 * KM.boardLoudnessReading: what the Board's loudness cards read. The own reading is the Zadudiv
 * Master's record while the application meters a Master, else the live state (none while the
 * engine is idle). A copy on a Zadudiv source reads its room route through one loudness lease,
 * held in the card's draw state from its first draw on that source until the source changes, the
 * card is disabled, the Board hides or the card goes (`release`).
 *
 * Readings are live-state-shaped objects ({res, target, view, source, measurement?}) so the draw
 * helpers (`displayLoudness`, `loud`, `loudRange`, `verdict`) take them as they are. Also the
 * programme reset action the loudness and timeline cards offer, and the source identity the
 * cards' minimum-size summaries compare. Load order: ui/board-views.js, then this script.
 */
(function kmBoardLoudnessReadingModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  if (!KM.boardViews) throw new Error('KM.boardLoudnessReading: ui/board-views.js must load first');
  var Views = KM.boardViews;

  function audio() {
    return KM.audio || {};
  }

  function call(obj, name) {
    var args = Array.prototype.slice.call(arguments, 2);
    return obj && typeof obj[name] === 'function' ? obj[name].apply(obj, args) : undefined;
  }

  function value(v) {
    return typeof v === 'number' && isFinite(v) ? v : -Infinity;
  }

  /** m, s, maxima, PSR, true peak, integrated and LRA of a room record (clock statistics first). */
  function recordResults(r) {
    var clock = call(audio(), 'rerovevClockReadout', r) || {};
    var res = {
      m: value(r.m), s: value(r.s), mMax: value(r.mMax), sMax: value(r.sMax), psr: value(r.psr),
      tp: value(r.truePeakDb !== undefined ? r.truePeakDb : r.tp),
      i: typeof clock.i === 'number' && isFinite(clock.i) ? clock.i : value(r.i),
      lra: typeof clock.lra === 'number' && isFinite(clock.lra) ? clock.lra : value(r.lra),
      seconds: typeof r.seconds === 'number' && r.seconds >= 0 ? r.seconds : 0
    };
    ['lraLow', 'lraHigh', 'lraSettled'].forEach(function (k) { if (clock[k] !== undefined) res[k] = clock[k]; });
    if (res.lraSettled === undefined) res.lraSettled = false;
    res.plr = isFinite(res.tp) && isFinite(res.i) ? res.tp - res.i : -Infinity;
    return res;
  }

  function sourceIdOf(uid) {
    return uid.slice(uid.lastIndexOf('|') + 1);
  }

  /** The own card's reading: the Master's record, the live state, or null. */
  function ownReading() {
    var L = KM.live;
    if (!L) return null;
    var uid = Views.masterReceiverUid();
    if (uid) {
      var m = L.rerovevMaster;
      if (!m || m.available !== true) return null;
      return Object.assign({}, L, {
        programmeHoldDisplay: null,
        res: recordResults(m),
        measurement: Object.assign({}, m, { sourceId: sourceIdOf(uid) })
      });
    }
    return Views.isIdle() ? null : L;
  }

  /** A copy that is not the base card, in a page with Zadudiv source picking, on a Zadudiv PCM source. */
  function isRouted(card) {
    var a = audio();
    return !!card && card.base !== true && card.sourceId !== 'own' && a.rerovevSourcePicker === true &&
      call(a, 'isRerovevPcmSource', card.sourceId) === true;
  }

  /** Releases the card's loudness lease (a card back on "own", disabled, hidden or disposed). */
  function release(state) {
    if (!state) return;
    var lease = state.loudnessLease;
    state.loudnessLease = null;
    state.route = null;
    state.routedReading = null;
    if (lease && typeof lease.release === 'function') lease.release();
  }

  /** The routed copy's reading, opening (or moving) its lease as needed; null without a record. */
  function routedReading(card, state) {
    if (!isRouted(card)) {
      release(state);
      return null;
    }
    if (state.route !== card.sourceId) {
      release(state);
      state.route = card.sourceId;
      state.loudnessLease = call(audio(), 'openRerovevLoudness', card.sourceId) || null;
    }
    var r = state.loudnessLease ? state.loudnessLease.latest : null;
    if (!r) {
      state.routedReading = null;
      return null;
    }
    var L = KM.live || {};
    var reading = {
      res: recordResults(r), target: L.target, view: L.view, loudnessIntensity: L.loudnessIntensity,
      source: { kind: 'rerovev', name: r.sourceId }, measurement: r, engine: L.engine, labels: L.labels
    };
    state.routedReading = reading;
    return reading;
  }

  /** {reading, routed}: none for a disabled card, the routed reading for a copy on a Zadudiv source, else the own. */
  function readingFor(card, state) {
    if (!card || card.enabled === false) {
      release(state);
      return { reading: null, routed: false };
    }
    if (card.sourceId !== 'own') return { reading: routedReading(card, state), routed: true };
    release(state);
    return { reading: ownReading(), routed: false };
  }

  /** The plain RMS of the routed copy's lease while its route is current, else null. */
  function leasePlainRms(card, state) {
    return state && state.loudnessLease && state.route === card.sourceId ? state.loudnessLease.plainRms || null : null;
  }

  /** Card, source, source kind and name, archive source and epoch: what a drawn summary belongs to. */
  function sourceIdentity(card, reading) {
    var L = reading || KM.live || {};
    var src = L.source || {};
    var archive = L.programmeArchive || {};
    var m = L.measurement || {};
    return [card.id, card.sourceId, src.kind || '', src.name || '', archive.sourceId || '', archive.archiveEpoch || '', m.sessionSerial || ''].join('|');
  }

  // ---- programme reset ---------------------------------------------------------------------------

  function resetAvailable(card) {
    if (card.sourceId === 'own') return true;
    var a = audio();
    if (!isRouted(card)) return false;
    return call(a, 'isLanPcmSource', card.sourceId) !== true || call(a, 'canResetLanRoute', card.sourceId) === true;
  }

  var RESET_ACTION = Object.freeze({
    key: 'resetProgramme',
    label: 'RESET session measurement',
    labelFor: function (card) { return card.sourceId === 'own' ? 'RESET session measurement' : 'RESET selected room measurement'; },
    available: resetAvailable,
    replaySavedState: false
  });

  function resetProgramme(card, state) {
    var a = audio();
    if (card.sourceId === 'own') return call(a, 'reset', true);
    var current = state && state.route === card.sourceId && state.routedReading ? state.routedReading.measurement : undefined;
    return call(a, 'resetRerovevRoute', card.sourceId, current);
  }

  KM.boardLoudnessReading = Object.freeze({
    ownReading: ownReading,
    routedReading: routedReading,
    readingFor: readingFor,
    isRouted: isRouted,
    release: release,
    leasePlainRms: leasePlainRms,
    sourceIdentity: sourceIdentity,
    recordResults: recordResults,
    RESET_ACTION: RESET_ACTION,
    resetProgramme: resetProgramme
  });
})(typeof window !== 'undefined' ? window : globalThis);
