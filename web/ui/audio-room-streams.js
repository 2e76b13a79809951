/*
 * Polling streams of Zadudiv room data shared by the cards: loudness (with its plain RMS),
 * distribution, radar and timeline. Each stream is one per uid (and rate), counts its readers and stops with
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
   * `periodMs` after the previous settled, or after the number of ms it resolves with) and
   * optional `stop()`.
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
        Promise.resolve().then(s.step).catch(function () { return null; }).then(function (next) {
          if (!s.stopped) s.timer = scope.setTimeout(run, typeof next === 'number' ? next : periodMs);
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
        if (!at) return LOUDNESS_MS; // no session yet: look again after the next loudness read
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
        if (!at) return LOUDNESS_MS; // no session yet: look again after the next loudness read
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

  // ---- timeline --------------------------------------------------------------------------------

  var TIMELINE_LIMIT = 1024;
  var TIMELINE_MS = 250;
  var RING = { 1: 86400, 10: 6000 };
  var VALUES = ['sMax', 'sMin', 'mMax', 'tp', 'rms'];

  /** A ring of timeline rows by index: NaN for a null reading. */
  function makeRing(capacity, rate) {
    var ring = { capacity: capacity, first: 0, end: 0, gap: new Uint8Array(capacity), marks: new Uint8Array(capacity), host: new Array(capacity).fill(null), clock: new Array(capacity).fill(null) };
    VALUES.forEach(function (k) { ring[k] = new Float64Array(capacity).fill(NaN); });
    if (rate === 10) {
      ring.seconds = new Float64Array(capacity).fill(NaN);
      ring.sampleBegin = new Array(capacity).fill(null);
      ring.sampleEnd = new Array(capacity).fill(null);
    }
    return ring;
  }

  function writeRow(ring, w, rate, sampleRate) {
    var at = w.index % ring.capacity;
    VALUES.forEach(function (k) { ring[k][at] = w[k] === null ? NaN : w[k]; });
    ring.gap[at] = w.gap ? 1 : 0;
    ring.marks[at] = w.marks;
    ring.host[at] = w.hostClock ? w.hostClock.host : null;
    ring.clock[at] = w.hostClock;
    if (rate === 10) {
      ring.sampleBegin[at] = w.begin;
      ring.sampleEnd[at] = w.end;
      ring.seconds[at] = Number(w.end) / sampleRate;
    }
    if (ring.end === ring.first) ring.first = w.index;
    ring.end = Math.max(ring.end, w.index + 1);
    ring.first = Math.max(ring.first, ring.end - ring.capacity);
  }

  /** Timecode of the live cursor: from the host sample with frame rate and origin, else the workstation position. */
  function cursorReadout(cursor) {
    var T = scope.KirvoProgrammeTimecode;
    var c = cursor && cursor.host !== null && cursor.host !== undefined ? cursor : null;
    if (!T || !c) return null;
    if (c.fps && typeof c.origin === 'number') {
      var f = c.fps.split(':');
      return T.fromHostSample(c.host, c.rate, Number(f[0]), f[1] === '1', f[2] === '1', c.origin);
    }
    return T.fromDawPosition(c.host, c.rate);
  }

  /**
   * {latest ({ring, total, ready, playing, readout, generation, session} of the current session, or
   * null), release()}: rows at rate 1 (seconds) or 10 (tenths), read up to 1024 after the last
   * complete row, at once again while behind, else every 250 ms.
   */
  function openRerovevTimeline(uid, rate) {
    if (!audio.isRerovevPcmSource(uid) || !RING[rate]) return null;
    var h = shared('timeline#' + rate + '#' + uid, TIMELINE_MS, function () {
      var loud = loudnessStream(uid);
      var s = { ring: null, key: null, after: '-', page: null, ok: false, stop: loud.release };
      function fresh(key) {
        s.ring = makeRing(RING[rate], rate);
        s.key = key;
        s.after = '-';
      }
      function readOnce() {
        var at = currentSession(loud);
        var reading = loud.state.latest();
        if (!at || !reading) return LOUDNESS_MS;
        var key = at.session + '|' + at.epoch + (rate === 10 ? '|' + reading.generation : '');
        if (key !== s.key) fresh(key);
        return audio.readRerovevTimeline(uid, at.session, s.after, TIMELINE_LIMIT, rate, at.epoch).then(function (page) {
          if (s.stopped || key !== s.key) return false;
          if (!page) {
            s.ok = false;
            return false;
          }
          if (page.cursorEvicted) fresh(key);
          var lastComplete = null;
          page.rows.forEach(function (w) {
            writeRow(s.ring, w, rate, page.sampleRate);
            if (!w.partial) lastComplete = w.index;
          });
          if (lastComplete !== null) s.after = lastComplete;
          s.page = page;
          s.ok = true;
          return page.rows.length > 0 && s.ring.end < page.total; // behind: read again at once
        }, function () {
          s.ok = false;
          return false;
        });
      }
      s.step = function again() {
        return Promise.resolve(readOnce()).then(function (next) { return next === true && !s.stopped ? again() : next; });
      };
      s.latest = function () {
        var at = currentSession(loud);
        if (!s.ok || !s.page || !at || s.key.indexOf(at.session + '|' + at.epoch) !== 0) return null;
        var p = s.page;
        return Object.freeze({
          ring: s.ring, total: p.total, generation: p.generation, session: at.session, ready: s.ring.end >= p.total,
          playing: p.transport === 'P', readout: cursorReadout(p.cursor), incomplete: p.incomplete
        });
      };
      return s;
    });
    return Object.freeze({ get latest() { return h.state.latest(); }, release: h.release });
  }

  // Shared with the master programme events (ui/audio-room-master.js).
  hub.hooks.roomRing = Object.freeze({ make: makeRing, write: writeRow });

  Object.assign(audio, {
    openRerovevLoudness: openRerovevLoudness,
    openRerovevDistribution: openRerovevDistribution,
    openRerovevRadar: openRerovevRadar,
    openRerovevTimeline: openRerovevTimeline
  });
})(typeof window !== 'undefined' ? window : globalThis);
