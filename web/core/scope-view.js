/*
 * KirvoScopeView: the scope projection of a spatial field (the scope, vertical scope and ceiling
 * cards): one particle per band at the band's energy-weighted position, plus one marker per
 * speaker. Positions come only from a resolved layout; an LFE channel may add energy to a band
 * but never gives it a direction.
 *
 * Pure classic script without a document; snapshots are frozen and own nothing of the field.
 * Settings are strict: `settings` throws "Invalid Scope settings", "Unknown Scope setting: <key>"
 * or "Invalid Scope <key>".
 */
(function kirvoScopeViewModule(scope) {
  'use strict';

  var MAX_BANDS = 512;
  var MAX_CHANNELS = 32;
  var POSITION_LIMIT = 1.000001;
  var hasOwn = Object.prototype.hasOwnProperty;
  var toStringTag = Object.prototype.toString;

  var DEFAULTS = Object.freeze({
    includeLfe: false, thresholdDb: -60, decaySeconds: 0.35, density: 1.28, speed: 1, blur: 0.8, white: 30, tint: 50,
    colour: 'frequency', mode: 'drops', trayLength: 5, arcWarp: 0, speakers: true, axesRings: true, gridCell: 12, gridDepth: 0.7
  });

  function range(lo, hi, integer) {
    return function (v) { return typeof v === 'number' && isFinite(v) && v >= lo && v <= hi && (!integer || Number.isInteger(v)); };
  }

  function oneOf(list) {
    return function (v) { return list.indexOf(v) >= 0; };
  }

  function isBoolean(v) {
    return typeof v === 'boolean';
  }

  var RULES = {
    includeLfe: isBoolean, thresholdDb: range(-99, -30), decaySeconds: range(0.05, 2), density: range(0.25, 4),
    speed: range(0.5, 2.5), blur: range(0, 8), white: range(0, 100), tint: range(0, 100),
    colour: oneOf(['frequency', 'layer', 'threeBand']), mode: oneOf(['drops', 'tray']), trayLength: range(1, 10, true),
    arcWarp: range(0, 1), speakers: isBoolean, axesRings: isBoolean, gridCell: range(4, 30, true), gridDepth: range(0, 1)
  };

  function isPlainObject(v) {
    return v !== null && typeof v === 'object' && !Array.isArray(v);
  }

  /** Merges `input` over `base` and validates every key; throws on the first fault. */
  function settings(input, base) {
    if (!isPlainObject(input)) throw new Error('Invalid Scope settings');
    var from = base === undefined ? DEFAULTS : base;
    if (!isPlainObject(from)) throw new Error('Invalid Scope settings');
    Object.keys(input).forEach(function (key) {
      if (!hasOwn.call(RULES, key)) throw new Error('Unknown Scope setting: ' + key);
    });
    var out = {};
    Object.keys(RULES).forEach(function (key) {
      var v = hasOwn.call(input, key) ? input[key] : hasOwn.call(from, key) ? from[key] : DEFAULTS[key];
      if (!RULES[key](v)) throw new Error('Invalid Scope ' + key);
      out[key] = v;
    });
    return Object.freeze(out);
  }

  function isF64(v) {
    return toStringTag.call(v) === '[object Float64Array]';
  }

  function isSafe(v) {
    return typeof v === 'number' && Number.isSafeInteger(v);
  }

  function clamp(v, lo, hi) {
    return v < lo ? lo : v > hi ? hi : v;
  }

  function isCoordinate(v) {
    return typeof v === 'number' && isFinite(v) && Math.abs(v) <= POSITION_LIMIT;
  }

  function channelValid(ch, bands) {
    if (ch === null || typeof ch !== 'object' || !isF64(ch.energyPerBand) || ch.energyPerBand.length !== bands) return false;
    if (typeof ch.isLFE !== 'boolean' || typeof ch.isHeight !== 'boolean' || typeof ch.isBed !== 'boolean') return false;
    for (var k = 0; k < bands; k++) if (!(ch.energyPerBand[k] >= 0) || ch.energyPerBand[k] === Infinity) return false;
    if (ch.isLFE) return true;
    var p = ch.position;
    return p !== null && typeof p === 'object' && isCoordinate(p.x) && isCoordinate(p.y) && isCoordinate(p.z);
  }

  /** @returns {string|null} why the field cannot be projected, or null */
  function fieldFault(field) {
    if (field === null || typeof field !== 'object' || field.kind !== 'field' || field.layout === null || typeof field.layout !== 'object' ||
        field.layout.resolvedGeometry !== true || !isF64(field.bandCentresHz) || !Array.isArray(field.channels)) return 'layout-unresolved';
    var id = field.identity;
    var B = field.bandCentresHz.length;
    var C = field.channels.length;
    if (B < 1 || B > MAX_BANDS || C < 1 || C > MAX_CHANNELS || id === null || typeof id !== 'object') return 'invalid-field';
    if (!isSafe(id.sampleStart) || !isSafe(id.sampleEnd) || id.sampleStart < 0 || id.sampleEnd <= id.sampleStart) return 'invalid-field';
    if (typeof id.sampleRate !== 'number' || !isFinite(id.sampleRate) || id.sampleRate <= 0) return 'invalid-field';
    if (typeof id.sourceId !== 'string' || !isSafe(id.generation) || !isSafe(id.continuityEpoch) || !isSafe(id.version) || typeof id.configKey !== 'string') return 'invalid-field';
    for (var k = 0; k < B; k++) if (!(field.bandCentresHz[k] > 0) || field.bandCentresHz[k] === Infinity) return 'invalid-field';
    for (var c = 0; c < C; c++) if (!channelValid(field.channels[c], B)) return 'invalid-field';
    return null;
  }

  function keyOf(field, s) {
    var id = field.identity;
    return JSON.stringify([
      [id.sourceId, id.generation, id.continuityEpoch, id.sampleRate, id.version, id.configKey, field.layout.layoutKey === undefined ? null : field.layout.layoutKey,
        field.channels.map(function (ch) {
          return [ch.role, ch.isLFE, ch.isHeight, ch.isBed, ch.position ? [ch.position.x, ch.position.y, ch.position.z] : null];
        }),
        Array.from(field.bandCentresHz)],
      s
    ]);
  }

  /** 10·log10 of the summed powers, scaled by the largest so that no sum overflows. */
  function summedDb(max, weightSum) {
    return 10 * (Math.log10(max) + Math.log10(weightSum));
  }

  function intensityOf(db, threshold) {
    var v = clamp((db - threshold) / Math.max(1, -threshold), 0, 1);
    return isFinite(v) ? v : 0;
  }

  function particlesOf(field, s) {
    var chans = field.channels.filter(function (ch) { return s.includeLfe || !ch.isLFE; });
    var out = [];
    for (var k = 0; k < field.bandCentresHz.length; k++) {
      var m = 0;
      chans.forEach(function (ch) { if (ch.energyPerBand[k] > m) m = ch.energyPerBand[k]; });
      if (!(m > 0)) continue;
      var total = 0;
      var lfe = 0;
      var directional = 0;
      var bed = 0;
      var height = 0;
      var sx = 0;
      var sy = 0;
      var sz = 0;
      chans.forEach(function (ch) {
        var w = ch.energyPerBand[k] / m;
        total += w;
        if (ch.isLFE) {
          lfe += w;
          return;
        }
        directional += w;
        sx += w * ch.position.x;
        sy += w * ch.position.y;
        sz += w * ch.position.z;
        if (ch.isHeight) height += w;
        else bed += w;
      });
      var db = summedDb(m, total);
      if (db < s.thresholdDb) continue;
      var has = directional > 0;
      var x = has ? sx / directional : 0;
      var y = has ? sy / directional : 0;
      out.push(Object.freeze({
        hz: field.bandCentresHz[k], db: db, intensity: intensityOf(db, s.thresholdDb),
        x: x, y: y, z: has ? sz / directional : 0,
        radius: has ? clamp(Math.hypot(x, y), 0, 1) : 0, angle: has ? Math.atan2(x, y) : null, directional: has,
        bedFraction: has ? bed / directional : 0, heightFraction: has ? height / directional : 0, lfeFraction: lfe / total
      }));
    }
    return Object.freeze(out);
  }

  function speakersOf(field, s) {
    if (!s.speakers) return Object.freeze([]);
    var out = [];
    field.channels.forEach(function (ch) {
      if (ch.isLFE || !ch.position) return;
      var m = 0;
      var k;
      for (k = 0; k < ch.energyPerBand.length; k++) if (ch.energyPerBand[k] > m) m = ch.energyPerBand[k];
      var sum = 0;
      if (m > 0) for (k = 0; k < ch.energyPerBand.length; k++) sum += ch.energyPerBand[k] / m;
      var db = m > 0 ? summedDb(m, sum) : -Infinity;
      out.push(Object.freeze({
        role: ch.role, x: ch.position.x, y: ch.position.y, z: ch.position.z, isHeight: ch.isHeight, db: db,
        intensity: intensityOf(db, s.thresholdDb)
      }));
    });
    return Object.freeze(out);
  }

  var NO_INPUT = Object.freeze({ ok: false, reason: 'no-input', particles: Object.freeze([]), speakers: Object.freeze([]) });
  var DISPOSED = Object.freeze({ ok: false, reason: 'disposed' });

  /** @returns {{configure, append, snapshot, reset, dispose}} */
  function create() {
    var current = DEFAULTS;
    var snap = NO_INPUT;
    var lastKey = null;
    var lastEnd = -1;
    var disposed = false;

    return Object.freeze({
      configure: function (patch) {
        if (disposed) return DISPOSED;
        current = settings(patch, current);
        return { ok: true, settings: current };
      },
      append: function (field) {
        if (disposed) return DISPOSED;
        var fault = fieldFault(field);
        if (fault !== null) return { ok: false, reason: fault };
        var s = current;
        var key = keyOf(field, s);
        var end = field.identity.sampleEnd;
        if (key === lastKey && end <= lastEnd) return { ok: false, reason: 'duplicate-or-backward' };
        var particles = particlesOf(field, s);
        var speakers = speakersOf(field, s);
        snap = Object.freeze({
          ok: true, reason: null, identityKey: key, sampleStart: field.identity.sampleStart, sampleEnd: end,
          sampleRate: field.identity.sampleRate, settings: s, particles: particles, speakers: speakers
        });
        lastKey = key;
        lastEnd = end;
        return { ok: true, particleCount: particles.length, speakerCount: speakers.length };
      },
      snapshot: function () {
        return disposed ? DISPOSED : snap;
      },
      reset: function () {
        if (disposed) return;
        snap = NO_INPUT;
        lastKey = null;
        lastEnd = -1;
      },
      dispose: function () {
        snap = NO_INPUT;
        lastKey = null;
        lastEnd = -1;
        disposed = true;
      }
    });
  }

  scope.KirvoScopeView = Object.freeze({ DEFAULTS: DEFAULTS, settings: settings, create: create });
})(typeof globalThis !== 'undefined' ? globalThis : this);
