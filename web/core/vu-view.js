/*
 * KirvoVuView: per-card state of the VU needle card. A rectified exponential detector per shown
 * channel in 32-bit float steps, a latching clip LED per channel, and a channel projection (all,
 * L/R, L/C/R, bed, heights or a Lo/Ro downmix) fed by raw PCM provider packets.
 *
 * Every packet is validated whole before anything changes; an identity change or a gap resets the
 * detector, an overlap ingests only the new tail, the packet is never retained and snapshot arrays
 * are owned copies. Needles are read from the detector at the packet end (audio time only).
 *
 * Classic script; needs core/pairs.js first (throws "KirvoPairs required"). Sets `KirvoVuView`.
 * Settings errors are RangeErrors prefixed "KirvoVuView: "; packet refusals are returned as
 * `{ accepted: false, reason }` and leave the state untouched.
 */
(function kirvoVuViewModule(scope) {
  'use strict';

  var PREFIX = 'KirvoVuView: ';
  var Pairs = scope.KirvoPairs;
  if (!Pairs || typeof Pairs.makeDownmixMatrix !== 'function') throw new Error(PREFIX + 'KirvoPairs required');

  var MAX_CHANNELS = 32;
  var MAX_FRAMES = 32768;
  var RATE_MIN = 8000;
  var RATE_MAX = 384000;
  var MAX_SOURCE_ID = 160;
  var MAX_LABEL = 32;
  // Largest magnitude whose square still fits a 32-bit float, halved for the fold sums.
  var PCM_SAFE = Math.sqrt(3.4028234663852886e38) * 0.5;
  var CLIP_LEVEL = Math.fround(0.999);
  var CLIP_RUN = 3;
  var LED_HOLD_MS = 500;
  var FLOOR = 1e-9;
  var READ_FLOOR = 1e-6;
  var SILENT_DB = -144;
  var TAU_CHANNELS = 0.3 / Math.log(100);
  var TAU_DOWNMIX = 0.3;
  var f32 = Math.fround;
  var abs = Math.abs;

  var CHANNEL_MODES = Object.freeze(['all', 'lr', 'lcr', 'bed', 'heights', 'downmix']);
  var FACE_MODES = Object.freeze(['dark', 'cream']);
  var NEEDLE_PALETTE = Object.freeze(['cream', 'amber', 'red', 'magenta', 'violet', 'blue', 'cyan', 'spring',
    'green', 'lime', 'yellow', 'orange', 'rose', 'wine', 'teal', 'graphite']);
  var BED_ROLES = ['L', 'FL', 'C', 'R', 'FR', 'Lw', 'Rw', 'Ls', 'Lss', 'Lrs', 'Rs', 'Rss', 'Rrs', 'Cs'];
  var HEIGHT_ROLES = ['Ltf', 'Rtf', 'Ltm', 'Rtm', 'Ltr', 'Rtr'];
  var LABEL_CHAR = /[A-Za-z0-9_\-+/.]/;
  var DEFAULTS = Object.freeze({ referenceDb: -20, restThresholdDb: -60, channels: 'all', face: 'dark', needleColour: 'cream' });
  var hasOwn = Object.prototype.hasOwnProperty;

  function fail(message) {
    throw new RangeError(PREFIX + message);
  }
  function isObject(v) {
    return v !== null && typeof v === 'object' && !Array.isArray(v);
  }
  function isCount(v, min) {
    return typeof v === 'number' && Number.isSafeInteger(v) && v >= min;
  }

  function checkSettings(current, patch) {
    if (!isObject(patch)) fail('settings must be an object');
    var next = Object.assign(Object.create(null), current);
    Object.keys(patch).forEach(function (k) {
      if (!hasOwn.call(DEFAULTS, k)) fail('unknown setting key ' + k);
      var v = patch[k];
      if (k === 'referenceDb' || k === 'restThresholdDb') {
        var lo = k === 'referenceDb' ? -24 : -80, hi = k === 'referenceDb' ? -9 : -30;
        if (typeof v !== 'number' || !(v >= lo && v <= hi)) fail(k + ' out of bounds');
      } else {
        var list = k === 'channels' ? CHANNEL_MODES : k === 'face' ? FACE_MODES : NEEDLE_PALETTE;
        if (list.indexOf(v) < 0) fail(k + ' unknown');
      }
      next[k] = v;
    });
    return next;
  }

  /** The envelope reason of a packet, or null when it is well formed. */
  function envelopeReason(p) {
    if (!isObject(p)) return 'missing';
    if (p.ok !== true || p.ready !== true) return 'not ready';
    if (!isCount(p.channels, 1) || p.channels > MAX_CHANNELS) return 'channels';
    if (!isCount(p.actualFrames, 1) || p.actualFrames > MAX_FRAMES) return 'actualFrames';
    if (typeof p.sampleRate !== 'number' || !(p.sampleRate >= RATE_MIN && p.sampleRate <= RATE_MAX)) return 'sampleRate';
    if (typeof p.sourceId !== 'string' || p.sourceId.length === 0) return 'sourceId missing';
    if (p.sourceId.length > MAX_SOURCE_ID) return 'sourceId too long';
    if (!isCount(p.generation, 0)) return 'generation';
    if (!isCount(p.continuityEpoch, 0)) return 'continuityEpoch';
    if (!isCount(p.sampleStart, 0)) return 'sampleStart';
    if (!isCount(p.sampleEnd, 0)) return 'sampleEnd';
    if (p.sampleEnd - p.sampleStart !== p.actualFrames) return 'sample range mismatch';
    if (!Array.isArray(p.labels) || p.labels.length !== p.channels) return 'labels';
    var seen = Object.create(null);
    for (var i = 0; i < p.labels.length; i++) {
      var l = p.labels[i];
      if (typeof l !== 'string' || l.length === 0 || !LABEL_CHAR.test(l)) return 'label[' + i + '] malformed';
      if (l.length > MAX_LABEL) return 'label[' + i + '] too long';
      if (seen[l]) return "duplicate label '" + l + "'";
      seen[l] = true;
    }
    var a = p.availability;
    if ((!Array.isArray(a) && !ArrayBuffer.isView(a)) || a.length !== p.channels) return 'availability length';
    for (var c = 0; c < a.length; c++) {
      if (a[c] !== 0 && a[c] !== 1) return 'availability[' + c + '] must be 0 or 1';
    }
    if (!(p.data instanceof Float32Array || Object.prototype.toString.call(p.data) === '[object Float32Array]') ||
        p.data.length !== p.channels * p.actualFrames) return 'data shape';
    var n = p.actualFrames;
    for (c = 0; c < p.channels; c++) {
      if (a[c] !== 1) continue;
      for (var k = 0, at = c * n; k < n; k++) {
        if (!isFinite(p.data[at + k])) return 'non-finite PCM at ch=' + c + ' i=' + k;
      }
    }
    return null;
  }

  function identityOf(p, mode) {
    var bits = '';
    for (var c = 0; c < p.channels; c++) bits += p.availability[c] === 1 ? '1' : '0';
    return JSON.stringify([p.sourceId, p.generation, p.continuityEpoch, p.sampleRate, mode, p.labels.length]
      .concat(Array.prototype.slice.call(p.labels), [bits]));
  }

  function unavailable(reason) {
    return { available: false, reason: reason, labels: [], index: [], slotAvailable: [], matrix: null };
  }
  function firstOf(labels, names) {
    for (var i = 0; i < names.length; i++) {
      var at = labels.indexOf(names[i]);
      if (at >= 0) return at;
    }
    return -1;
  }

  /** Which channels (or which Lo/Ro fold) a mode shows for this packet. */
  function project(mode, p) {
    var labels = Array.prototype.slice.call(p.labels), avail = p.availability;
    var i, index = [];
    if (mode === 'all') {
      var any = false;
      for (i = 0; i < labels.length; i++) if (avail[i] === 1) any = true;
      if (!any) return unavailable('all: no available channels');
      return { available: true, reason: null, labels: labels, index: labels.map(function (_, k) { return k; }),
        slotAvailable: labels.map(function (_, k) { return avail[k] === 1 ? 1 : 0; }), matrix: null };
    }
    if (mode === 'lr' || mode === 'lcr') {
      var roles = mode === 'lr' ? [['L', 'FL'], ['R', 'FR']] : [['L', 'FL'], ['C'], ['R', 'FR']];
      for (i = 0; i < roles.length; i++) {
        var at = firstOf(labels, roles[i]);
        if (at < 0) return unavailable(mode === 'lr' ? 'lr: requires available L/FL and R/FR' : 'lcr: requires available L/FL, C, R/FR');
        index.push(at);
      }
      for (i = 0; i < index.length; i++) if (avail[index[i]] !== 1) return unavailable(mode + ': required contributor unavailable');
      return shown(labels, index);
    }
    if (mode === 'bed' || mode === 'heights') {
      var wanted = mode === 'bed' ? BED_ROLES : HEIGHT_ROLES;
      wanted.forEach(function (role) { var k = labels.indexOf(role); if (k >= 0) index.push(k); });
      if (index.length === 0) return unavailable(mode === 'bed' ? 'bed: no recognized bed roles in layout' : 'heights: no recognized height roles in layout');
      for (i = 0; i < index.length; i++) {
        if (avail[index[i]] !== 1) return unavailable(mode + ": required contributor '" + labels[index[i]] + "' unavailable");
      }
      return shown(labels, index);
    }
    var matrix;
    try {
      matrix = Pairs.makeDownmixMatrix(labels, { includeLFE: false });
    } catch (err) {
      return unavailable('downmix: ' + String(err && err.message).replace(/^KirvoPairs: /, ''));
    }
    var used = false;
    for (i = 0; i < labels.length; i++) {
      if (matrix[0][i] === 0 && matrix[1][i] === 0) continue;
      if (avail[i] !== 1) return unavailable("downmix: required contributor '" + labels[i] + "' unavailable");
      used = true;
    }
    if (!used) return unavailable('downmix: no Lo/Ro contributors under includeLFE:false');
    return { available: true, reason: null, labels: ['Lo', 'Ro'], index: [], slotAvailable: [1, 1], matrix: matrix };
  }
  function shown(labels, index) {
    return { available: true, reason: null, labels: index.map(function (k) { return labels[k]; }), index: index,
      slotAvailable: index.map(function () { return 1; }), matrix: null };
  }

  /**
   * A VU core. `configure(patch)` → the frozen settings; `append(packet)` → {accepted, ingested?,
   * reason?, available?}; `snapshot()` → {ok, settings, state, channels: {labels, dbfs, relativeVu,
   * led, parked, available}, memory}; `clear()`; `dispose()`; `identityOf(packet)` → text or null.
   * @returns {object} frozen core
   */
  function create() {
    var settings = null;
    var disposed = false;
    var identity = null;     // of the last committed packet
    var cursor = null;       // sample end already ingested for that identity
    var rate = 0;
    var projection = null;
    var bank = null;         // { amp: Float32Array, run: Uint8Array, led: Uint8Array, alpha, downmix }
    var scratch = null;      // Lo/Ro fold rows, kept for the life of the core

    function alive() {
      if (disposed) fail('disposed');
    }
    function reset() {
      bank = null;
      cursor = null;
      identity = null;
      projection = null;
    }

    function configure(patch) {
      alive();
      var next = checkSettings(settings || DEFAULTS, patch);
      if (settings !== null && next.channels !== settings.channels) reset();
      settings = Object.freeze(next);
      return settings;
    }

    /** Folds the tail into the scratch rows; false when a sum cannot be represented. */
    function fold(p, matrix, skip, n) {
      if (scratch === null) scratch = [new Float32Array(MAX_FRAMES), new Float32Array(MAX_FRAMES)];
      var frames = p.actualFrames, lo = scratch[0], ro = scratch[1];
      for (var k = 0; k < n; k++) {
        var a = 0, b = 0;
        for (var c = 0; c < p.channels; c++) {
          var ca = matrix[0][c], cb = matrix[1][c];
          if (ca === 0 && cb === 0) continue;
          var x = p.data[c * frames + skip + k];
          a = f32(a + f32(ca * x));
          b = f32(b + f32(cb * x));
        }
        if (!isFinite(a) || !isFinite(b) || abs(a) > PCM_SAFE || abs(b) > PCM_SAFE) return false;
        lo[k] = a;
        ro[k] = b;
      }
      return true;
    }

    function ensureBank(count, fs, downmix) {
      if (bank !== null && bank.amp.length === count && bank.rate === fs && bank.downmix === downmix) return;
      var tau = downmix ? TAU_DOWNMIX : TAU_CHANNELS;
      bank = { amp: new Float32Array(count), run: new Uint8Array(count), led: new Uint8Array(count),
        alpha: f32(1 - Math.exp(-1 / (tau * fs))), rate: fs, downmix: downmix };
    }

    function run(slot, samples, at, n, channelMode) {
      var amp = bank.amp[slot], alpha = bank.alpha, count = bank.run[slot], led = bank.led[slot];
      for (var k = 0; k < n; k++) {
        var m = abs(samples[at + k]);
        amp = f32(amp + f32(alpha * f32(m - amp)));
        if (amp < FLOOR) amp = 0;
        if (channelMode) {
          count = m >= CLIP_LEVEL ? Math.min(CLIP_RUN, count + 1) : 0;
          if (count >= CLIP_RUN) led = 1;
        } else if (m >= CLIP_LEVEL) {
          led = 1;
        }
      }
      bank.amp[slot] = amp;
      bank.run[slot] = count;
      bank.led[slot] = led;
    }

    function append(packet) {
      alive();
      if (settings === null) fail('not configured');
      var bad = envelopeReason(packet);
      if (bad !== null) return { accepted: false, reason: 'packet: ' + bad };
      var mode = settings.channels;
      var id = identityOf(packet, mode);
      var same = id === identity;
      if (same && packet.sampleEnd <= cursor) return { accepted: true, ingested: 0, reason: 'stale' };
      var restart = !same || packet.sampleStart > cursor;
      var proj = project(mode, packet);
      var skip = same && packet.sampleStart < cursor ? cursor - packet.sampleStart : 0;
      var n = packet.actualFrames - skip, frames = packet.actualFrames;
      for (var c = 0; c < packet.channels; c++) {
        if (packet.availability[c] !== 1) continue;
        for (var k = 0; k < n; k++) {
          if (abs(packet.data[c * frames + skip + k]) > PCM_SAFE) {
            return { accepted: false, reason: 'packet: unrepresentable PCM at ch=' + c + ' i=' + (skip + k) };
          }
        }
      }
      if (proj.available && proj.matrix !== null && n > 0 && !fold(packet, proj.matrix, skip, n)) {
        return { accepted: false, reason: 'downmix: fold overflow', available: true };
      }
      // Commit.
      if (restart) bank = null;
      identity = id;
      rate = packet.sampleRate;
      projection = proj;
      cursor = same ? Math.max(cursor, packet.sampleEnd) : packet.sampleEnd;
      if (!proj.available) return { accepted: false, reason: proj.reason, available: false };
      if (n === 0) return { accepted: true, ingested: 0, reason: 'duplicate-tail' };
      var downmix = proj.matrix !== null;
      ensureBank(proj.labels.length, rate, downmix);
      if (downmix) {
        bank.led[0] = 0;
        bank.led[1] = 0;
        run(0, scratch[0], 0, n, false);
        run(1, scratch[1], 0, n, false);
      } else {
        for (var s = 0; s < proj.index.length; s++) {
          var ch = proj.index[s];
          if (proj.slotAvailable[s] === 1) {
            run(s, packet.data, ch * frames + skip, n, true);
          } else {
            runSilence(s, n);
          }
        }
      }
      return { accepted: true, ingested: n };
    }

    function runSilence(slot, n) {
      var amp = bank.amp[slot], alpha = bank.alpha;
      for (var k = 0; k < n && amp !== 0; k++) {
        amp = f32(amp - f32(alpha * amp));
        if (amp < FLOOR) amp = 0;
      }
      bank.amp[slot] = amp;
      bank.run[slot] = 0;
      bank.led[slot] = 0;
    }

    function snapshot() {
      alive();
      var s = settings || Object.freeze(Object.assign(Object.create(null), DEFAULTS));
      var labels = projection && projection.available ? projection.labels.slice() : [];
      var count = labels.length;
      var dbfs = new Float64Array(count), rel = new Float64Array(count);
      var led = new Uint8Array(count), parked = new Uint8Array(count), avail = new Uint8Array(count);
      for (var i = 0; i < count; i++) {
        var ok = projection.slotAvailable[i] === 1;
        var db = -Infinity;
        if (ok && bank !== null) {
          var a = bank.amp[i];
          db = a > READ_FLOOR ? f32(20 * Math.log10(a)) : SILENT_DB;
        }
        dbfs[i] = db;
        rel[i] = db - s.referenceDb;
        avail[i] = ok ? 1 : 0;
        parked[i] = !ok || !isFinite(db) || db < s.restThresholdDb ? 1 : 0;
        led[i] = ok && bank !== null && bank.led[i] === 1 ? 1 : 0;
      }
      var bankBytes = bank ? bank.amp.byteLength + bank.run.byteLength + bank.led.byteLength : 0;
      return Object.freeze({
        ok: true,
        settings: s,
        state: Object.freeze({
          sampleRate: rate,
          sampleEnd: cursor,
          continuityEpoch: identity === null ? null : JSON.parse(identity)[2],
          identityKey: identity,
          available: !!(projection && projection.available && count > 0),
          channelMode: s.channels,
          unavailableReason: projection && !projection.available ? projection.reason : null,
          detector: Object.freeze({ kind: 'vu', ballisticsSource: projection && projection.matrix ? 'downmix-tau-0.3s' : 'vu-99pct-300ms' })
        }),
        channels: Object.freeze({ labels: Object.freeze(labels), dbfs: dbfs, relativeVu: rel, led: led, parked: parked, available: avail }),
        memory: Object.freeze({
          bankBytes: bankBytes,
          bankChannelCount: bank ? bank.amp.length : 0,
          scratchSlots: scratch ? scratch.length : 0,
          clipRunBytes: bank ? bank.run.byteLength : 0
        })
      });
    }

    function clear() {
      alive();
      reset();
    }
    function dispose() {
      alive();
      reset();
      scratch = null;
      disposed = true;
    }

    var core = {
      configure: configure,
      append: append,
      snapshot: snapshot,
      clear: clear,
      dispose: dispose,
      identityOf: function (packet) {
        alive();
        return envelopeReason(packet) === null ? identityOf(packet, (settings || DEFAULTS).channels) : null;
      }
    };
    Object.defineProperty(core, '_state', {
      get: function () {
        return Object.freeze({ identity: identity, cursor: cursor, sampleRate: rate, disposed: disposed,
          configured: settings !== null, hasDetector: bank !== null });
      }
    });
    Object.defineProperty(core, '_constants', {
      get: function () {
        return Object.freeze({ CLIP_LEVEL: CLIP_LEVEL, CLIP_RUN: CLIP_RUN, TAU_CHANNELS: TAU_CHANNELS, TAU_DOWNMIX: TAU_DOWNMIX,
          PCM_SAFE: PCM_SAFE, MAX_SOURCE_ID: MAX_SOURCE_ID, MAX_LABEL: MAX_LABEL });
      }
    });
    return Object.freeze(core);
  }

  scope.KirvoVuView = Object.freeze({
    create: create,
    CHANNEL_MODES: CHANNEL_MODES,
    FACE_MODES: FACE_MODES,
    NEEDLE_PALETTE: NEEDLE_PALETTE,
    LED_HOLD_MS: LED_HOLD_MS,
    MAX_CHANNELS: MAX_CHANNELS,
    MAX_FRAMES: MAX_FRAMES,
    RATE_MIN: RATE_MIN,
    RATE_MAX: RATE_MAX,
    PCM_SAFE: PCM_SAFE
  });
  scope.KirvoVuViewSource = '(' + kirvoVuViewModule.toString() + ')(globalThis);';
})(typeof globalThis !== 'undefined' ? globalThis : this);
