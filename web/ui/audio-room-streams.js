/*
 * Polling streams of Zadudiv room data shared by the cards: loudness (with its plain RMS),
 * distribution and radar. Each stream is one per uid (and rate), counts its readers and stops with
 * the last `release()`; a read starts only after the previous one settled. A failed read gives a
 * null `latest` and polling goes on.
 *
 * Loudness identity = source id | generation | session serial (| reset authority epoch for LAN).
 * A reply of a new identity is taken only by a read started under the current identity revision,
 * and it starts a new revision; `latest` is the reply only while its identity is current. The
 * distribution and radar follow the loudness stream's current session and keep a reply only while
 * that session is still current.
 *
 * Needs ui/audio-room-reads.js first.
 */
(function kmAudioRoomStreamsModule(scope) {
  'use strict';

  var KM = scope.KM;
  var audio = KM.audio;
  var hub = audio.hub;
  if (typeof audio.readRerovevLoudness !== 'function') return;

  var LOUDNESS_MS = 100;
  var PLAIN_RMS_MS = 33;
  var PLAIN_RMS_FRESH_MS = 500;
  var DISTRIBUTION_MS = 500;
  var RADAR = { 10: { ms: 100, keep: 600 }, 1: { ms: 500, keep: 3600 } };

  var streams = Object.create(null);

  /**
   * A reader-counted poller under `key`: `create()` gives its state with `step()` (a promise, run
   * `periodMs` after the previous settled) and optional `stop()`.
   */
  function shared(key, periodMs, create) {
    var s = streams[key];
    if (!s) {
      s = streams[key] = create();
      s.readers = 0;
      s.timer = null;
      s.stopped = false;
      var run = function () {
        s.timer = null;
        Promise.resolve().then(s.step).catch(function () { return null; }).then(function () {
          if (!s.stopped) s.timer = scope.setTimeout(run, periodMs);
        });
      };
      run();
    }
    s.readers += 1;
    var released = false;
    return {
      state: s,
      release: function () {
        if (released) return;
        released = true;
        s.readers -= 1;
        if (s.readers > 0) return;
        s.stopped = true;
        if (s.timer !== null) scope.clearTimeout(s.timer);
        if (typeof s.stop === 'function') s.stop();
        delete streams[key];
      }
    };
  }

  function identityOf(uid, r) {
    var id = r.sourceId + '|' + r.generation + '|' + r.sessionSerial;
    return audio.isLanPcmSource(uid) ? id + '|' + r.resetAuthorityEpoch : id;
  }

  function visible() {
    return !scope.document || scope.document.visibilityState !== 'hidden';
  }

  function loudnessStream(uid) {
    return shared('loudness#' + uid, LOUDNESS_MS, function () {
      var s = { uid: uid, identity: null, revision: 0, reply: null, replyIdentity: null, plain: null, plainBusy: false, plainAt: -Infinity };
      s.step = function () {
        var startedUnder = s.revision;
        return audio.readRerovevLoudness(uid).then(function (r) {
          if (s.stopped) return;
          if (!r) {
            s.reply = null;
            return;
          }
          var id = identityOf(uid, r);
          if (id !== s.identity) {
            if (startedUnder !== s.revision && s.identity !== null) return; // a late reply of an earlier identity
            s.identity = id;
            s.revision += 1;
            s.plain = null;
          }
          s.reply = r;
          s.replyIdentity = id;
        }, function () {
          s.reply = null;
        });
      };
      s.latest = function () {
        return s.reply && s.replyIdentity === s.identity ? s.reply : null;
      };
      s.plainRms = function () {
        var now = hub.clock();
        if (visible() && !s.plainBusy && now - s.plainAt >= PLAIN_RMS_MS) {
          s.plainBusy = true;
          s.plainAt = now;
          audio.readRerovevPlainRms(uid).then(function (r) {
            s.plainBusy = false;
            if (r && identityOf(uid, r) === s.identity) s.plain = { value: r.plainRms, at: hub.clock(), identity: s.identity };
            else if (!s.plain) s.plain = { value: null, at: hub.clock(), identity: s.identity };
          }, function () {
            s.plainBusy = false;
          });
        }
        var latest = s.latest();
        if (!s.plain) return latest ? latest.plainRms : null;
        return s.plain.identity === s.identity && hub.clock() - s.plain.at <= PLAIN_RMS_FRESH_MS ? s.plain.value : null;
      };
      return s;
    });
  }

  /** {latest, plainRms, identity, revision, release()} or null for a uid that is not a room source. */
  function openRerovevLoudness(uid) {
    if (!audio.isRerovevPcmSource(uid)) return null;
    var h = loudnessStream(uid);
    var s = h.state;
    return Object.freeze({
      get latest() { return s.latest(); },
      get plainRms() { return s.plainRms(); },
      get identity() { return s.identity; },
      get revision() { return s.revision; },
      release: h.release
    });
  }

  /** The loudness stream's current {session, epoch}, or null. */
  function currentSession(loud) {
    var r = loud.state.latest();
    return r ? { session: r.sessionSerial, epoch: r.resetAuthorityEpoch } : null;
  }

  function sameSession(a, b) {
    return !!a && !!b && a.session === b.session && a.epoch === b.epoch;
  }

  /** {latest (the distribution of the current session or null), release()}. */
  function openRerovevDistribution(uid) {
    if (!audio.isRerovevPcmSource(uid)) return null;
    var h = shared('distribution#' + uid, DISTRIBUTION_MS, function () {
      var loud = loudnessStream(uid);
      var s = { reply: null, session: null, stop: loud.release };
      s.step = function () {
        var at = currentSession(loud);
        if (!at) return null;
        return audio.readRerovevDistribution(uid, at.session, at.epoch).then(function (r) {
          s.reply = r;
          s.session = at;
        }, function () {
          s.reply = null;
        });
      };
      s.latest = function () {
        return s.reply && sameSession(s.session, currentSession(loud)) ? s.reply : null;
      };
      return s;
    });
    return Object.freeze({ get latest() { return h.state.latest(); }, release: h.release });
  }

  /**
   * {latest ({rows, total, evicted} of the current session, newest 600 rows at rate 10 or 3600 at
   * rate 1) or null, release()}, for stems and groups.
   */
  function openRerovevRadar(uid, rate) {
    var r = RADAR[rate];
    if (!audio.isRerovevPcmSource(uid) || hub.hooks.roomGrammar.roleOf(uid) === 'm' || !r) return null;
    var h = shared('radar#' + rate + '#' + uid, r.ms, function () {
      var loud = loudnessStream(uid);
      var s = { rows: [], total: null, session: null, ok: false, stop: loud.release };
      s.step = function () {
        var at = currentSession(loud);
        if (!at) return null;
        if (!sameSession(at, s.session)) {
          s.rows = [];
          s.total = null;
          s.session = at;
        }
        var after = s.total === null ? '-' : s.total;
        return audio.readRerovevRadar(uid, at.session, after, rate, at.epoch).then(function (page) {
          if (!sameSession(at, s.session)) return;
          if (!page) {
            s.ok = false;
            return;
          }
          s.rows = (page.evicted || s.total === null ? [] : s.rows).concat(page.rows).slice(-r.keep);
          s.total = page.total;
          s.ok = true;
        }, function () {
          s.ok = false;
        });
      };
      s.latest = function () {
        if (!s.ok || !sameSession(s.session, currentSession(loud))) return null;
        return { rows: s.rows.slice(), total: s.total };
      };
      return s;
    });
    return Object.freeze({ get latest() { return h.state.latest(); }, release: h.release });
  }

  Object.assign(audio, {
    openRerovevLoudness: openRerovevLoudness,
    openRerovevDistribution: openRerovevDistribution,
    openRerovevRadar: openRerovevRadar
  });
})(typeof window !== 'undefined' ? window : globalThis);
