/*
 * The application's master programme events of a running Zadudiv master: "rerovevProgramme"
 * (the measured programme with its distribution and radar) and "rerovevTimelinePage" (pages of
 * seconds written into an 86400-entry ring). Only events of the running master uid and capture
 * session count; an event that fails any check is dropped and the previous state stays.
 *
 * Sets `KM.live.rerovevMaster`, `rerovevMasterDistribution`, `rerovevMasterRadar` and
 * `rerovevMasterTimeline`, and raises "rerovevProgramme" and "rerovevTimeline".
 *
 * Needs ui/audio-native.js, ui/audio-room-reads.js and ui/audio-room-streams.js first.
 */
(function kmAudioRoomMasterModule(scope) {
  'use strict';

  var KM = scope.KM;
  var audio = KM.audio;
  var hub = audio.hub;
  var hooks = hub.hooks;
  var live = KM.live;
  var G = hooks.roomGrammar;
  var C = hooks.roomChecks;
  var ring = hooks.roomRing;
  if (audio.path !== 'native' || typeof hooks.nativeCore !== 'function' || !G || !C || !ring) return;

  var core = hooks.nativeCore();
  var S = core.S;
  var isObject = hub.isObject;
  var finite = G.finite;
  var positiveDecimal = G.positiveDecimal;
  var RING_SIZE = 86400;
  var PAGE_ROWS = 1024;
  var MAX_RADAR = 600;
  var BINS = 160;
  var VALUES = ['sMax', 'sMin', 'mMax', 'tp', 'rms'];

  function nullOrFinite(v) {
    return v === null || finite(v);
  }

  function safeInt(v, min, max) {
    return Number.isSafeInteger(v) && v >= min && v <= max;
  }

  /** Whether the event belongs to the running master of the running capture session. */
  function mine(p) {
    if (!isObject(p) || !S.on || p.session !== S.sessionID || !core.isMasterUid(p.uid)) return false;
    return p.uid === S.runningUid || p.uid === S.physicalUID;
  }

  function distributionOf(d) {
    var bins = function (b) { return Array.isArray(b) && b.length === BINS && b.every(function (n) { return safeInt(n, 0, Number.MAX_SAFE_INTEGER); }); };
    if (!isObject(d) || d.lo !== -70 || d.step !== 0.5 || !bins(d.m) || !bins(d.s)) return null;
    return [d.i, d.lraLow, d.lraHigh].every(nullOrFinite) ? Object.freeze(d) : null;
  }

  function radarOf(r) {
    if (!isObject(r) || !Array.isArray(r.m) || !Array.isArray(r.s) || r.m.length !== r.s.length || r.m.length > MAX_RADAR) return null;
    if (!safeInt(r.total, r.m.length, Number.MAX_SAFE_INTEGER)) return null;
    return r.m.every(nullOrFinite) && r.s.every(nullOrFinite) ? Object.freeze(r) : null;
  }

  var timeline = null; // {ring, sessionSerial, epoch, last, ready, incomplete, revision}

  function onProgramme(p) {
    if (!mine(p)) return false;
    if (p.available === false) {
      timeline = null;
      core.setMasterProgramme({ available: false, measured: false });
      return true;
    }
    var lan = audio.isLanPcmSource(p.uid);
    if (p.available !== true || !safeInt(p.generation, 1, Number.MAX_SAFE_INTEGER) || !positiveDecimal(p.sessionSerial)) return false;
    if (!(finite(p.seconds) && p.seconds >= 0) || ![p.m, p.s, p.i, p.lra, p.truePeakDb].every(nullOrFinite)) return false;
    if ((p.mMax !== undefined && !nullOrFinite(p.mMax)) || (p.sMax !== undefined && !nullOrFinite(p.sMax))) return false;
    var flags = [p.incomplete, p.measured, p.historyAvailable, p.historyIncomplete];
    if (!flags.every(function (f) { return typeof f === 'boolean'; })) return false;
    if (!safeInt(p.retainedHops, 0, Number.MAX_SAFE_INTEGER) || !G.isDecimal(p.evictedHops)) return false;
    if (lan && !positiveDecimal(p.authorityEpoch)) return false;
    var epoch = lan ? p.authorityEpoch : undefined;
    if (timeline && (timeline.sessionSerial !== p.sessionSerial || timeline.epoch !== epoch)) timeline = null;
    var stats = 'clockStatistics' in p ? C.clockStatistics(p.clockStatistics, p, epoch) : null;
    var short = C.currentShortValues(p);
    var value = {
      available: true, measured: p.measured, generation: p.generation, sessionSerial: p.sessionSerial, seconds: p.seconds,
      m: short.m, s: short.s, psr: short.psr, currentShortReadout: short.readout, i: p.i, lra: p.lra, truePeakDb: p.truePeakDb,
      mMax: p.mMax === undefined ? null : p.mMax, sMax: p.sMax === undefined ? null : p.sMax,
      plainRms: G.validRoomPlainRms(p.plainRms) ? Object.freeze(Object.assign({}, p.plainRms)) : null, clockStatistics: stats,
      incomplete: p.incomplete, historyAvailable: p.historyAvailable, paused: p.paused === true, historyIncomplete: p.historyIncomplete,
      retainedHops: p.retainedHops, evictedHops: p.evictedHops
    };
    if (lan) value.authorityEpoch = p.authorityEpoch;
    // Everything in place before the event is raised.
    live.rerovevMaster = Object.freeze(value);
    live.rerovevMasterDistribution = distributionOf(p.distribution);
    live.rerovevMasterRadar = radarOf(p.radar);
    if (!timeline) live.rerovevMasterTimeline = null;
    hub.emit('rerovevProgramme', live.rerovevMaster);
    return true;
  }

  function clockOk(c) {
    if (!isObject(c)) return false;
    if (c.host === null) return c.rate === null && c.fps === null && c.origin === null;
    if (typeof c.host !== 'string' || !/^(0|-?[1-9][0-9]{0,18})$/.test(c.host) || !safeInt(c.rate, 8000, 192000)) return false;
    if (c.fps === null) return c.origin === null;
    return safeInt(c.fps, 1, 255) && nullOrFinite(c.origin);
  }

  function pageRowsOk(p) {
    var from = p.total - p.retained;
    var rows = p.rows;
    for (var i = 0; i < rows.length; i++) {
      var w = rows[i];
      if (!isObject(w) || !safeInt(w.index, from, p.total) || (i > 0 && w.index !== rows[i - 1].index + 1)) return false;
      if (typeof w.gap !== 'boolean' || typeof w.partial !== 'boolean' || !safeInt(w.marks, 0, 31)) return false;
      var last = i === rows.length - 1;
      if (w.index === p.total ? !(last && p.hasPartial && w.partial) : w.partial) return false;
      var values = VALUES.map(function (k) { return w[k]; });
      if (!values.every(nullOrFinite) || (w.gap && !values.every(function (v) { return v === null; }))) return false;
      if (w.clock !== undefined && w.clock !== null && !clockOk(w.clock)) return false;
    }
    return true;
  }

  function onTimelinePage(p) {
    var master = live.rerovevMaster;
    if (!mine(p) || !master || master.available !== true) return false;
    var epoch = audio.isLanPcmSource(p.uid) ? p.authorityEpoch : undefined;
    if (p.sessionSerial !== master.sessionSerial || epoch !== master.authorityEpoch) return false;
    if (!safeInt(p.generation, 1, Number.MAX_SAFE_INTEGER) || !positiveDecimal(p.revision)) return false;
    if (!safeInt(p.total, 0, Number.MAX_SAFE_INTEGER) || !safeInt(p.retained, 0, Math.min(RING_SIZE, p.total))) return false;
    if (typeof p.hasPartial !== 'boolean' || typeof p.incomplete !== 'boolean' || typeof p.cursorEvicted !== 'boolean') return false;
    if (!Array.isArray(p.rows) || p.rows.length > PAGE_ROWS || !pageRowsOk(p)) return false;
    if (!timeline || p.cursorEvicted) {
      timeline = { ring: ring.make(RING_SIZE, 1), sessionSerial: p.sessionSerial, epoch: epoch, last: -1, ready: false, incomplete: p.cursorEvicted, revision: 0 };
    }
    var t = timeline;
    p.rows.forEach(function (w) {
      if (w.index < t.last) return; // already written
      if (t.last >= 0 && w.index > t.last + 1) {
        t.ring = ring.make(RING_SIZE, 1);
        t.incomplete = true;
      }
      ring.write(t.ring, { index: w.index, gap: w.gap, marks: w.marks, sMax: w.sMax, sMin: w.sMin, mMax: w.mMax, tp: w.tp, rms: w.rms, hostClock: null }, 1);
      t.last = w.index;
    });
    var lastRow = p.rows[p.rows.length - 1];
    t.ready = p.rows.length < PAGE_ROWS || (!!lastRow && lastRow.partial);
    t.incomplete = t.incomplete || p.incomplete;
    t.revision += 1;
    live.rerovevMasterTimeline = Object.freeze({ ring: t.ring, ready: t.ready, incomplete: t.incomplete, revision: t.revision, total: p.total, generation: p.generation });
    hub.emit('rerovevTimeline', live.rerovevMasterTimeline);
    return true;
  }

  hooks['native:rerovevProgramme'] = onProgramme;
  hooks['native:rerovevTimelinePage'] = onTimelinePage;
})(typeof window !== 'undefined' ? window : globalThis);
