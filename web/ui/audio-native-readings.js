/*
 * What the application's native input session takes from the application's readings: snapshot
 * envelopes (engine on, source online, running session, the page's last reset token and the
 * Zadudiv reset epoch, adopting a higher one after a local reset), the capture's history statistics
 * with their exact key set, canonical decimals, frontier and order, and the accepted readings
 * `KM.audio.nativeHistoryStatistics()` and `KM.audio.nativePlainRms()` (null when none holds).
 * Everything else is dropped without a trace.
 *
 * Needs ui/audio-native.js first (its `nativeCore` hook); adds acceptEpoch and statusOnline to it.
 */
(function kmAudioNativeReadingsModule(scope) {
  'use strict';

  var KM = scope.KM;
  var audio = KM.audio;
  var hub = audio.hub;
  var hooks = hub.hooks;
  var live = KM.live;
  var isObject = hub.isObject;

  audio.nativeHistoryStatistics = function () { return null; };
  audio.nativePlainRms = function () { return null; };
  if (audio.path !== 'native' || typeof hooks.nativeCore !== 'function') return;

  var core = hooks.nativeCore();
  var S = core.S;
  var decimal = core.decimal;
  var finite = core.finite;
  var isMasterUid = core.isMasterUid;
  var U64_MAX = core.U64_MAX;
  var I64_MAX = core.I64_MAX;
  var STAT_KEYS = ['captureEnd', 'epoch', 'generation', 'integrated', 'lra', 'lraHigh', 'lraLow', 'lraValid',
    'meterResetToken', 'rerovevResetEpoch', 'resetSerial', 'sequence', 'session', 'uid'];

  // ---- snapshot envelopes ---------------------------------------------------------------------

  /** Adopts a higher Zadudiv reset epoch: local reset and a fresh master programme. */
  function adoptEpoch(epoch) {
    S.rerovevResetEpoch = epoch;
    hub.resetLocal();
    var uid = S.runningUid;
    var fresh = isMasterUid(uid) && (uid.indexOf('kirvo:connect:lan|') !== 0 || live.rerovevMaster !== null);
    core.setMasterProgramme(fresh ? core.unmeasuredMaster() : live.rerovevMaster);
  }

  /** Checks a payload epoch against the page's; adopts a higher one. False drops the payload. */
  function acceptEpoch(given) {
    var epoch = given === undefined ? '0' : given;
    if (!core.isConnectUid(S.runningUid)) return epoch === '0';
    var b = decimal(epoch, U64_MAX);
    if (b === null) return false;
    var mine = BigInt(S.rerovevResetEpoch);
    if (b < mine) return false;
    if (b > mine) adoptEpoch(epoch);
    return true;
  }

  function statusOnline() {
    return S.rerovevStatus === '' || S.rerovevStatus === 'online';
  }

  function onSnapshotEnvelope(p) {
    if (!S.on || !statusOnline()) return false;
    if (!isObject(p) || typeof p.session !== 'string' || p.session !== S.sessionID || !isObject(p.s)) return false;
    if ((p.meterResetToken === undefined ? '0' : p.meterResetToken) !== S.meterResetToken) return false;
    if (!acceptEpoch(p.rerovevResetEpoch)) return false;
    var plain = p.s.plainRms;
    if (scope.KirvoLiveTargets && scope.KirvoLiveTargets.validPlainRms(plain)) {
      S.frontier = { operation: audio.operation, epoch: plain.epoch, captureEnd: plain.captureEnd };
    }
    return hub.extSnapshot(p.s, S.sessionID);
  }

  // ---- history statistics ---------------------------------------------------------------------

  function sameKeys(p, keys) {
    var k = Object.keys(p).sort();
    if (k.length !== keys.length) return false;
    for (var i = 0; i < k.length; i++) if (k[i] !== keys[i]) return false;
    return true;
  }

  /** The reading's counters as BigInts, or null when one breaks its rule. */
  function statCounters(p) {
    var c = {
      generation: decimal(p.generation, U64_MAX), epoch: decimal(p.epoch, U64_MAX), sequence: decimal(p.sequence, U64_MAX),
      resetSerial: decimal(p.resetSerial, U64_MAX), captureEnd: decimal(p.captureEnd, U64_MAX)
    };
    if (c.generation === null || c.epoch === null || c.sequence === null || c.resetSerial === null || c.captureEnd === null) return null;
    if (c.generation < 1n || c.epoch < 1n || c.sequence < 4n || c.captureEnd < 1n || c.captureEnd > I64_MAX) return null;
    return c;
  }

  function validLoudnessRange(p) {
    if (!finite(p.integrated) || typeof p.lraValid !== 'boolean') return false;
    if (!p.lraValid) return p.lra === null && p.lraLow === null && p.lraHigh === null;
    return finite(p.lra) && finite(p.lraLow) && finite(p.lraHigh) && p.lra >= 0 && p.lraLow <= p.lraHigh;
  }

  /** Whether `c` goes back against the kept reading `k` (generation, then epoch, then the rest). */
  function goesBack(c, k) {
    if (c.generation !== k.generation) return c.generation < k.generation;
    if (c.epoch !== k.epoch) return c.epoch < k.epoch;
    return c.sequence < k.sequence || c.captureEnd < k.captureEnd || c.resetSerial < k.resetSerial;
  }

  function onHistoryStatistics(p) {
    if (!S.on || live.engine !== 'native' || isMasterUid(S.runningUid)) return false;
    if (!isObject(p) || !sameKeys(p, STAT_KEYS)) return false;
    if (p.uid !== S.runningUid || p.session !== S.sessionID) return false;
    if (p.meterResetToken !== S.meterResetToken || p.rerovevResetEpoch !== S.rerovevResetEpoch) return false;
    var c = statCounters(p);
    if (c === null || !validLoudnessRange(p)) return false;
    var f = S.frontier;
    if (!f || f.operation !== audio.operation || f.epoch !== p.epoch || c.captureEnd > BigInt(f.captureEnd)) return false;
    var kept = S.historyStatistics;
    if (kept && kept.operation === audio.operation && kept.session === p.session && goesBack(c, kept.counters)) return false;
    S.historyStatistics = {
      operation: audio.operation, session: p.session, uid: p.uid, counters: c,
      reading: Object.freeze({
        uid: p.uid, session: p.session, meterResetToken: p.meterResetToken, rerovevResetEpoch: p.rerovevResetEpoch,
        generation: p.generation, epoch: p.epoch, sequence: p.sequence, resetSerial: p.resetSerial, captureEnd: p.captureEnd,
        integrated: p.integrated, lraValid: p.lraValid, lra: p.lra, lraLow: p.lraLow, lraHigh: p.lraHigh
      })
    };
    hub.emit('stats', live.stats);
    return true;
  }

  function nativeHistoryStatistics() {
    var stopped = S.stoppedStatistics;
    if (stopped && live.source.kind === 'stopped' && stopped.operation === audio.operation) return stopped.reading;
    var k = S.historyStatistics;
    var f = S.frontier;
    if (!k || !S.on || !f || k.operation !== audio.operation || f.operation !== audio.operation) return null;
    var r = k.reading;
    if (r.session !== S.sessionID || r.uid !== S.runningUid || r.meterResetToken !== S.meterResetToken || r.rerovevResetEpoch !== S.rerovevResetEpoch) return null;
    return k.counters.captureEnd <= BigInt(f.captureEnd) ? r : null;
  }

  function nativePlainRms() {
    if (!S.on || live.engine !== 'native' || isMasterUid(S.runningUid)) return null;
    var s = live.snap;
    var T = scope.KirvoLiveTargets;
    if (s && T && T.validPlainRms(s.plainRms)) return Object.freeze(Object.assign({}, s.plainRms));
    var kept = live.plainRms;
    if (!kept || kept.operation !== audio.operation || kept.engine !== 'native' || kept.owner !== S.sessionID) return null;
    return Object.freeze({ epoch: kept.epoch, captureEnd: kept.captureEnd, recorded: kept.recorded, valid: kept.valid, db: kept.db });
  }

  // ---- installation ---------------------------------------------------------------------------

  // The page's local reset forgets the statistics and their frontier with the rest.
  var previousResetLocal = hooks.resetLocal;
  hooks.resetLocal = function () {
    S.historyStatistics = null;
    S.frontier = null;
    if (typeof previousResetLocal === 'function') previousResetLocal();
  };

  // Called by the hub's stop before it moves on; the session's stop stamps the new operation.
  hooks.nativeKeepStoppedStatistics = function () {
    var kept = nativeHistoryStatistics();
    S.stoppedStatistics = kept ? { reading: kept, operation: null } : null;
  };
  core.acceptEpoch = acceptEpoch;
  core.statusOnline = statusOnline;
  hooks['native:snapshot'] = onSnapshotEnvelope;
  hooks['native:nativeHistoryStatistics'] = onHistoryStatistics;
  audio.nativeHistoryStatistics = nativeHistoryStatistics;
  audio.nativePlainRms = nativePlainRms;
})(typeof window !== 'undefined' ? window : globalThis);
