/*
 * KirvoOrbisView: the orbis projection of a spatial field: one level per speaker on a bed ring and
 * a height ring, an energy centroid, and four signed pair phases (front, side, rear, heights)
 * taken from raw PCM through the signed pairs module. Pair facts of another stream or epoch, or
 * of a window that does not overlap the field's, never reach the projection.
 *
 * Pure classic script without a document. Settings are strict: `settings` throws
 * "Invalid Orbis settings", "Unknown Orbis setting: <key>", "Invalid Orbis option" (shape,
 * fillColour, autoScale) or "Invalid Orbis <key>" (ranges).
 */
(function kirvoOrbisViewModule(scope) {
  'use strict';

  var PAIR_NAMES = Object.freeze(['front', 'side', 'rear', 'heights']);
  var LN10 = Math.LN10;
  var hasOwn = Object.prototype.hasOwnProperty;
  var toStringTag = Object.prototype.toString;

  var DEFAULTS = Object.freeze({
    shape: 'polar', thresholdDb: -60, fill: 0.65, fillColour: 'Theme', glow: 3, motionTrail: 0,
    layoutLines: 1, speakers: 1, phaseMeters: 1, autoScale: true
  });

  function range(lo, hi) {
    return function (v) { return typeof v === 'number' && isFinite(v) && v >= lo && v <= hi; };
  }

  function oneOf(list) {
    return function (v) { return list.indexOf(v) >= 0; };
  }

  // [check, true when a fault is an "option" fault rather than a range fault]
  var RULES = {
    shape: [oneOf(['gemSquare', 'gemCircle', 'polar']), true],
    thresholdDb: [range(-99, -30), false],
    fill: [range(0, 1), false],
    fillColour: [oneOf(['Cyan', 'Amber', 'Green', 'White', 'Theme']), true],
    glow: [range(0, 8), false],
    motionTrail: [range(0, 1), false],
    layoutLines: [range(0, 1), false],
    speakers: [range(0, 1), false],
    phaseMeters: [range(0, 1), false],
    autoScale: [function (v) { return typeof v === 'boolean'; }, true]
  };

  /** The defaults with `input` merged over them, validated; throws on the first fault. */
  function settings(input) {
    if (input === null || typeof input !== 'object' || Array.isArray(input)) throw new Error('Invalid Orbis settings');
    Object.keys(input).forEach(function (key) {
      if (!hasOwn.call(RULES, key)) throw new Error('Unknown Orbis setting: ' + key);
    });
    var out = {};
    Object.keys(RULES).forEach(function (key) {
      var v = hasOwn.call(input, key) ? input[key] : DEFAULTS[key];
      if (!RULES[key][0](v)) throw new Error(RULES[key][1] ? 'Invalid Orbis option' : 'Invalid Orbis ' + key);
      out[key] = v;
    });
    return Object.freeze(out);
  }

  function isSafe(v) {
    return typeof v === 'number' && Number.isSafeInteger(v);
  }

  function clampUnit(v) {
    if (typeof v !== 'number' || !isFinite(v)) return null;
    return v < -1 ? -1 : v > 1 ? 1 : v;
  }

  /**
   * Pair facts of one raw PCM window (the provider's planar packet), or null when the packet or
   * the pairs module cannot give them.
   * @param {object} packet provider packet: labels, actualFrames, sampleStart, sampleEnd, data, availability?
   * @param {object} pairsApi the signed pairs module (`analyse`, ideally `pairCorrelations`)
   */
  function pairFacts(packet, pairsApi) {
    try {
      if (packet === null || typeof packet !== 'object' || !Array.isArray(packet.labels) || packet.labels.length < 1) return null;
      var n = packet.actualFrames;
      if (!Number.isInteger(n) || n < 1 || !isSafe(packet.sampleStart) || !isSafe(packet.sampleEnd) || packet.sampleEnd - packet.sampleStart !== n) return null;
      var data = packet.data;
      if (toStringTag.call(data) !== '[object Float32Array]' || data.length !== packet.labels.length * n) return null;
      if (!pairsApi || typeof pairsApi.analyse !== 'function') return null;
      var avail = packet.availability;
      var request = {
        sampleRate: packet.sampleRate, sourceId: packet.sourceId, generation: packet.generation, sampleStart: packet.sampleStart,
        channels: packet.labels.map(function (label, c) {
          return {
            label: label, samples: data.subarray(c * n, (c + 1) * n), frameCount: n,
            available: avail === undefined || avail === null ? true : avail[c] === 1
          };
        })
      };
      var records = typeof pairsApi.pairCorrelations === 'function' ? pairsApi.pairCorrelations(request) : pairsApi.analyse(request).pairs;
      var pairs = {};
      PAIR_NAMES.forEach(function (name) {
        var r = records ? records[name] : null;
        pairs[name] = r && r.available === true ? clampUnit(r.correlation) : null;
      });
      return Object.freeze({
        sourceId: packet.sourceId, generation: packet.generation, continuityEpoch: packet.continuityEpoch,
        sampleStart: packet.sampleStart, sampleEnd: packet.sampleEnd, pairs: Object.freeze(pairs)
      });
    } catch (err) {
      return null;
    }
  }

  /** The phase of each pair when the facts belong to the field's stream, epoch and window. */
  function phaseFor(id, phase) {
    var out = {};
    var fits = phase !== null && typeof phase === 'object' && phase.sourceId === id.sourceId && phase.generation === id.generation &&
      phase.continuityEpoch === id.continuityEpoch && phase.sampleStart < id.sampleEnd && phase.sampleEnd > id.sampleStart &&
      phase.pairs !== null && typeof phase.pairs === 'object';
    PAIR_NAMES.forEach(function (name) { out[name] = fits ? clampUnit(phase.pairs[name]) : null; });
    return Object.freeze(out);
  }

  function speakerOf(ch, threshold) {
    var e = ch.energyPerBand;
    var peak = 0;
    var k;
    for (k = 0; k < e.length; k++) {
      if (typeof e[k] !== 'number' || !isFinite(e[k]) || e[k] < 0) return null;
      if (e[k] > peak) peak = e[k];
    }
    var sum = 0;
    if (peak > 0) for (k = 0; k < e.length; k++) sum += e[k] / peak;
    var logPower = peak > 0 ? Math.log(peak) + Math.log(sum) : -Infinity;
    var db = (logPower * 10) / LN10;
    var level = db >= threshold ? Math.min(1, Math.max(0, (db - threshold) / -threshold)) : 0;
    var p = ch.position;
    return { role: ch.role, angle: Math.atan2(p.x, p.y), level: level, db: db, x: p.x, y: p.y, z: p.z, isHeight: ch.isHeight === true, logPower: logPower };
  }

  /**
   * @param {object} field a spatial field
   * @param {object} [options] orbis settings (validated; throws)
   * @param {object|null} [phase] pair facts from `pairFacts`
   */
  function project(field, options, phase) {
    var s = settings(options === undefined || options === null ? {} : options);
    if (field === null || typeof field !== 'object' || field.kind !== 'field' || !field.layout || field.layout.resolvedGeometry !== true ||
        field.identity === null || typeof field.identity !== 'object' || !Array.isArray(field.channels)) {
      var why = field && typeof field === 'object' && typeof field.reason === 'string' && field.reason !== '' ? field.reason : 'layout-unresolved';
      return Object.freeze({ ok: false, reason: why, settings: s });
    }
    var speakers = [];
    for (var c = 0; c < field.channels.length; c++) {
      var ch = field.channels[c];
      if (!ch || ch.isLFE || !ch.position || !ch.energyPerBand) continue;
      var sp = speakerOf(ch, s.thresholdDb);
      if (sp === null) return Object.freeze({ ok: false, reason: 'invalid-energy', settings: s });
      speakers.push(sp);
    }
    var lit = speakers.filter(function (x) { return x.level > 0; });
    var centroid = null;
    if (lit.length > 0) {
      var maxLog = Math.max.apply(null, lit.map(function (x) { return x.logPower; }));
      var sw = 0;
      var sx = 0;
      var sy = 0;
      var sz = 0;
      lit.forEach(function (x) {
        var w = Math.exp(x.logPower - maxLog);
        sw += w;
        sx += w * x.x;
        sy += w * x.y;
        sz += w * x.z;
      });
      centroid = Object.freeze({ x: sx / sw, y: sy / sw, z: sz / sw });
    }
    function layer(height) {
      return Object.freeze(speakers
        .filter(function (x) { return x.isHeight === height; })
        .sort(function (a, b) { return a.angle - b.angle; })
        .map(function (x) { return Object.freeze({ role: x.role, angle: x.angle, level: x.level, db: x.db, x: x.x, y: x.y, z: x.z }); }));
    }
    var id = field.identity;
    return Object.freeze({
      ok: true,
      settings: s,
      identityKey: JSON.stringify([id.sourceId, id.generation, id.continuityEpoch, field.layout.layoutKey === undefined ? null : field.layout.layoutKey, id.version, id.configKey, s]),
      sampleEnd: id.sampleEnd,
      sampleRate: id.sampleRate,
      layers: Object.freeze({ bed: layer(false), height: layer(true) }),
      centroid: centroid,
      phasePairs: phaseFor(id, phase === undefined ? null : phase)
    });
  }

  scope.KirvoOrbisView = Object.freeze({ DEFAULTS: DEFAULTS, PAIR_NAMES: PAIR_NAMES, settings: settings, pairFacts: pairFacts, project: project });
})(typeof globalThis !== 'undefined' ? globalThis : this);
