/*
 * KirvoSpatialField: the one value every spatial card starts from. It turns an analysis
 * publication (the analysis service's `latest`) and a resolved speaker layout into a frozen record
 * of per-channel band energies, speaker positions on the unit sphere, per-source band powers and,
 * for the full mix, an energy-weighted direction per band.
 *
 * Pure classic script without a document: no history, cache, worker or FFT; inputs are never
 * retained (every array in a field is an owned copy). `spatialField` never throws: bad input gives
 * a field of kind "invalid" whose `reason` names the failed check.
 *
 * Positions: azimuth degrees, positive to the left; x = −sin(az)·cos(el) (negative is left),
 * y = cos(az)·cos(el) (front), z = sin(el) (up).
 */
(function kirvoSpatialFieldModule(scope) {
  'use strict';

  var SCHEMA_VERSION = 2;
  var SOURCE_KEYS = Object.freeze(['fullMix', 'mid', 'left', 'right', 'center', 'side', 'downmix', 'maxLR']);
  var LFE_LABELS = ['LFE', 'LFE1', 'LFE2', 'LFE3', 'LF', 'SUB', 'SUBWOOFER'];
  var MAX_CHANNELS = 32;
  var MAX_BANDS = 512;
  var MAX_LABEL_CHARS = 64;
  var MAX_SOURCE_ID_CHARS = 256;
  var MAX_KEY_CHARS = 8192;
  var MAX_IDENTITY_CHARS = 1048576;
  var MAX_LAYOUT_KEY_CHARS = 256;
  var NOT_REQUESTED = 'not requested';
  var DEG = Math.PI / 180;
  var hasOwn = Object.prototype.hasOwnProperty;
  var toStringTag = Object.prototype.toString;

  var SOURCE_KIND = { fullMix: 'directional-mix', left: 'single-channel', right: 'single-channel', center: 'single-channel' };
  var SINGLE_LETTER = { left: 'L', right: 'R', center: 'C' };

  function Refusal(reason) {
    this.reason = reason;
  }

  function refuse(reason) {
    throw new Refusal(reason);
  }

  function isObject(v) {
    return v !== null && typeof v === 'object';
  }

  function isText(v, max) {
    return typeof v === 'string' && v.length >= 1 && v.length <= max;
  }

  function isCount(v) {
    return typeof v === 'number' && Number.isSafeInteger(v) && v >= 0;
  }

  function isF64(v, n) {
    // By tag, so arrays made in another realm (a test host, a frame) count too.
    return toStringTag.call(v) === '[object Float64Array]' && v.length === n;
  }

  function ownValue(map, key) {
    return hasOwn.call(map, key) ? map[key] : undefined;
  }

  function isLfeLabel(label) {
    return LFE_LABELS.indexOf(label.trim().toUpperCase()) >= 0;
  }

  /** Freezes records and plain arrays; typed arrays stay as they are (they cannot be frozen). */
  function deepFreeze(value) {
    if (value && typeof value === 'object' && !ArrayBuffer.isView(value) && !Object.isFrozen(value)) {
      Object.freeze(value);
      Object.keys(value).forEach(function (k) { deepFreeze(value[k]); });
    }
    return value;
  }

  function emptyField(kind, reason) {
    return Object.freeze({ schemaVersion: SCHEMA_VERSION, kind: kind, reason: reason });
  }

  // ---- Publication validation ---------------------------------------------------------------

  function checkEnvelope(pub) {
    if (!isObject(pub)) refuse('publication-not-object');
    if (!isObject(pub.result)) refuse('result-missing');
    if (!isText(pub.sourceKey, MAX_KEY_CHARS)) refuse('sourceKey-invalid');
    if (!isCount(pub.version)) refuse('version-invalid');
    if (!isText(pub.configKey, MAX_KEY_CHARS)) refuse('configKey-invalid');
    if (!isCount(pub.sampleStart) || !isCount(pub.sampleEnd) || pub.sampleEnd < pub.sampleStart) refuse('sample-range-invalid');
    if (!isCount(pub.continuityEpoch)) refuse('continuityEpoch-invalid');
  }

  function checkResult(r) {
    var labels = r.labels;
    if (!Array.isArray(labels) || labels.length < 1 || labels.length > MAX_CHANNELS) refuse('labels-invalid');
    var seen = Object.create(null);
    for (var i = 0; i < labels.length; i++) {
      if (!isText(labels[i], MAX_LABEL_CHARS)) refuse('label-invalid');
      var upper = labels[i].toUpperCase();
      if (seen[upper]) refuse('label-duplicate');
      seen[upper] = true;
    }
    if (!isText(r.sourceId, MAX_SOURCE_ID_CHARS)) refuse('sourceId-invalid');
    if (!isCount(r.generation)) refuse('generation-invalid');
    if (typeof r.sampleRate !== 'number' || !isFinite(r.sampleRate) || r.sampleRate < 8000 || r.sampleRate > 384000) refuse('sampleRate-invalid');
    if (typeof r.includeLfe !== 'boolean') refuse('includeLfe-invalid');
    if (!isText(r.identity, MAX_IDENTITY_CHARS)) refuse('identity-invalid');
    return labels.slice();
  }

  function checkPowers(v, n, shapeReason, valueReason) {
    if (!isF64(v, n)) refuse(shapeReason);
    for (var i = 0; i < n; i++) if (!(v[i] >= 0) || v[i] === Infinity) refuse(valueReason);
  }

  function checkBands(pub, labels) {
    var bands = pub.bands;
    if (!Array.isArray(bands) || bands.length < 1 || bands.length > MAX_BANDS) refuse('bands-invalid');
    var centres = new Float64Array(bands.length);
    for (var k = 0; k < bands.length; k++) {
      var c = isObject(bands[k]) ? bands[k].center : NaN;
      if (typeof c !== 'number' || !isFinite(c) || c <= 0 || (k > 0 && c <= centres[k - 1])) refuse('band-centres-invalid');
      centres[k] = c;
    }
    var cb = pub.channelBands;
    if (!Array.isArray(cb) || cb.length !== labels.length) refuse('channelBands-invalid');
    for (var i = 0; i < cb.length; i++) checkPowers(cb[i], bands.length, 'channelBands-shape-invalid', 'channelBands-values-invalid');
    return centres;
  }

  /** The descriptors keyed by source: the spectral core's list of records, or an object by key. */
  function descriptorsOf(sources) {
    if (!Array.isArray(sources)) return sources;
    var map = Object.create(null);
    for (var i = 0; i < sources.length; i++) {
      var d = sources[i];
      if (!isObject(d) || typeof d.source !== 'string' || hasOwn.call(map, d.source)) refuse('source-descriptor-invalid');
      map[d.source] = d;
    }
    return map;
  }

  function sameList(a, b) {
    if (a.length !== b.length) return false;
    for (var i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
    return true;
  }

  function checkChannels(key, list, labels, includeLfe) {
    if (!Array.isArray(list)) refuse('source-channels-invalid');
    var ok;
    if (SINGLE_LETTER[key]) ok = sameList(list, [SINGLE_LETTER[key]]);
    else if (key === 'mid' || key === 'side') ok = sameList(list, ['L', 'R']);
    else if (key === 'maxLR') ok = sameList(list, ['L', 'R']) || sameList(list, ['L']) || sameList(list, ['R']);
    else if (key === 'downmix') ok = sameList(list, labels);
    else {
      if (list.length === 0) refuse('fullMix-channels-empty');
      var seen = Object.create(null);
      for (var i = 0; i < list.length; i++) {
        if (typeof list[i] !== 'string') refuse('source-channels-shape-invalid');
        if (seen[list[i]]) refuse('fullMix-channels-duplicate');
        seen[list[i]] = true;
        if (labels.indexOf(list[i]) < 0) refuse('source-channels-unknown-label');
        if (!includeLfe && isLfeLabel(list[i])) refuse('fullMix-channels-lfe-without-includeLfe');
      }
      ok = true;
    }
    if (!ok) refuse('source-channels-shape-invalid');
    return list.slice();
  }

  function checkSources(pub, labels, bandCount, includeLfe) {
    var r = pub.result;
    if (!isObject(r.sources)) refuse('sources-missing');
    if (!isObject(pub.sourceBands) || Array.isArray(pub.sourceBands)) refuse('sourceBands-missing');
    var descriptors = descriptorsOf(r.sources);
    SOURCE_KEYS.forEach(function (key) { if (!hasOwn.call(descriptors, key)) refuse('source-key-missing'); });
    Object.keys(descriptors).forEach(function (key) { if (SOURCE_KEYS.indexOf(key) < 0) refuse('source-key-unknown'); });
    Object.keys(pub.sourceBands).forEach(function (key) { if (SOURCE_KEYS.indexOf(key) < 0) refuse('sourceBands-key-unknown'); });
    var out = Object.create(null);
    SOURCE_KEYS.forEach(function (key) {
      var d = descriptors[key];
      if (!isObject(d)) refuse('source-descriptor-invalid');
      if (typeof d.available !== 'boolean') refuse('source-available-invalid');
      var powers = ownValue(pub.sourceBands, key);
      if (d.available) {
        checkPowers(powers, bandCount, 'sourceBands-available-shape-invalid', 'sourceBands-available-values-invalid');
        out[key] = { available: true, reason: null, channels: checkChannels(key, d.channels, labels, includeLfe), powers: Float64Array.from(powers) };
        return;
      }
      var reason = typeof d.reason === 'string' ? d.reason : null;
      if (powers === undefined && reason !== NOT_REQUESTED) refuse('requested-unavailable-requires-explicit-null');
      if (powers !== undefined && powers !== null) refuse('sourceBands-unavailable-must-be-null');
      out[key] = { available: false, reason: reason, channels: [], powers: null };
    });
    return out;
  }

  // ---- Layout -------------------------------------------------------------------------------

  function isAngle(v, limit) {
    return typeof v === 'number' && isFinite(v) && v >= -limit && v <= limit;
  }

  function isRole(role, i) {
    return isObject(role) && role.index === i && Number.isInteger(role.index) &&
      (role.raw === null || typeof role.raw === 'string') && typeof role.canonical === 'string' && typeof role.role === 'string' &&
      typeof role.isLFE === 'boolean' && typeof role.isHeight === 'boolean' && typeof role.isBed === 'boolean' &&
      (role.azimuth === null || (typeof role.azimuth === 'number' && isFinite(role.azimuth))) &&
      (role.elevation === null || (typeof role.elevation === 'number' && isFinite(role.elevation)));
  }

  /** "none" for anything that is not a well-formed layout, "incompatible", or "ok". */
  function layoutFit(layout, labels) {
    if (!isObject(layout) || typeof layout.status !== 'string' || typeof layout.resolvedGeometry !== 'boolean' ||
        typeof layout.authority !== 'string' || !(layout.layoutKey === null || isText(layout.layoutKey, MAX_LAYOUT_KEY_CHARS)) ||
        !Array.isArray(layout.roles)) return 'none';
    var roles = layout.roles;
    for (var i = 0; i < roles.length; i++) {
      if (!isObject(roles[i]) || !Number.isInteger(roles[i].index)) return 'none';
      if (!isRole(roles[i], roles[i].index)) return 'none';
    }
    if (roles.length !== labels.length) return 'incompatible';
    for (var k = 0; k < roles.length; k++) {
      if (roles[k].index !== k) return 'incompatible';
      if (roles[k].raw !== labels[k] && roles[k].canonical !== labels[k]) return 'incompatible';
    }
    return 'ok';
  }

  function positionOf(role) {
    if (role.isLFE || !isAngle(role.azimuth, 180) || !isAngle(role.elevation, 90)) return null;
    var az = role.azimuth * DEG;
    var el = role.elevation * DEG;
    return { x: -Math.sin(az) * Math.cos(el), y: Math.cos(az) * Math.cos(el), z: Math.sin(el) };
  }

  function qualified(layout) {
    if (layout.status !== 'resolved' || layout.resolvedGeometry !== true) return false;
    return layout.roles.every(function (role) { return role.isLFE || positionOf(role) !== null; });
  }

  // ---- Field --------------------------------------------------------------------------------

  function channelRecords(labels, channelBands, layout, resolved) {
    return labels.map(function (label, i) {
      var role = layout ? layout.roles[i] : null;
      return {
        index: i,
        role: role ? role.role : 'unknown',
        isLFE: role ? role.isLFE : isLfeLabel(label),
        isHeight: role ? role.isHeight : false,
        isBed: role ? role.isBed : false,
        energyPerBand: Float64Array.from(channelBands[i]),
        position: resolved && role ? positionOf(role) : null
      };
    });
  }

  /** Energy-weighted direction per band over the positioned, non-LFE channels of the full mix. */
  function fullMixDirection(source, channels, labels, bandCount) {
    var cx = new Float64Array(bandCount);
    var cy = new Float64Array(bandCount);
    var cz = new Float64Array(bandCount);
    var valid = new Uint8Array(bandCount);
    var upper = labels.map(function (l) { return l.toUpperCase(); });
    var members = source.channels
      .map(function (label) { return channels[upper.indexOf(label.toUpperCase())]; })
      .filter(function (ch) { return ch && !ch.isLFE && ch.position !== null; });
    for (var k = 0; k < bandCount; k++) {
      var m = 0;
      members.forEach(function (ch) { if (ch.energyPerBand[k] > m) m = ch.energyPerBand[k]; });
      if (!(m > 0)) continue;
      var sw = 0;
      var sx = 0;
      var sy = 0;
      var sz = 0;
      members.forEach(function (ch) {
        var w = ch.energyPerBand[k] / m;
        sw += w;
        sx += w * ch.position.x;
        sy += w * ch.position.y;
        sz += w * ch.position.z;
      });
      cx[k] = sx / sw;
      cy[k] = sy / sw;
      cz[k] = sz / sw;
      valid[k] = 1;
    }
    return { x: cx, y: cy, z: cz, valid: valid };
  }

  function sourceRecord(key, src, channels, labels, bandCount, resolved) {
    var record = {
      available: src.available,
      reason: src.reason,
      kind: src.available ? (SOURCE_KIND[key] || 'mono-energy') : 'empty',
      count: !src.available ? 0 : key === 'downmix' ? 2 : src.channels.length,
      normalization: key === 'downmix' || key === 'fullMix' || key === 'mid' || key === 'side' ? 'mean' : 'none',
      displayPowerPerBand: src.powers,
      position: null,
      centroidX: null,
      centroidY: null,
      centroidZ: null,
      directionValid: null
    };
    if (src.available && SINGLE_LETTER[key] && resolved) {
      var at = labels.map(function (l) { return l.toUpperCase(); }).indexOf(SINGLE_LETTER[key]);
      record.position = at >= 0 && channels[at].position ? Object.assign({}, channels[at].position) : null;
    }
    if (key === 'fullMix') {
      var dir = src.available && resolved ? fullMixDirection(src, channels, labels, bandCount)
        : { x: new Float64Array(bandCount), y: new Float64Array(bandCount), z: new Float64Array(bandCount), valid: new Uint8Array(bandCount) };
      record.centroidX = dir.x;
      record.centroidY = dir.y;
      record.centroidZ = dir.z;
      record.directionValid = dir.valid;
    }
    return record;
  }

  function build(pub, layout) {
    checkEnvelope(pub);
    var r = pub.result;
    var labels = checkResult(r);
    var centres = checkBands(pub, labels);
    var bandCount = centres.length;
    var sources = checkSources(pub, labels, bandCount, r.includeLfe);
    var fit = layoutFit(layout, labels);
    if (fit === 'incompatible') return emptyField('incompatible', 'layout-mismatch');
    var usable = fit === 'ok' ? layout : null;
    var resolved = usable !== null && qualified(usable);
    var channels = channelRecords(labels, pub.channelBands, usable, resolved);
    var out = Object.create(null);
    SOURCE_KEYS.forEach(function (key) { out[key] = sourceRecord(key, sources[key], channels, labels, bandCount, resolved); });
    var coherent = pub.coherentBands;
    return deepFreeze({
      schemaVersion: SCHEMA_VERSION,
      kind: resolved ? 'field' : 'unresolved',
      reason: null,
      identity: {
        sourceId: r.sourceId, generation: r.generation, sourceKey: pub.sourceKey, version: pub.version, configKey: pub.configKey,
        sampleRate: r.sampleRate, sampleStart: pub.sampleStart, sampleEnd: pub.sampleEnd, continuityEpoch: pub.continuityEpoch
      },
      layout: usable
        ? { authority: usable.authority, resolvedGeometry: usable.resolvedGeometry, layoutKey: usable.layoutKey, status: usable.status }
        : { authority: 'unknown', resolvedGeometry: false, layoutKey: null, status: 'unknown' },
      bandCentresHz: centres,
      channels: channels,
      sources: out,
      coherentEnergyPerBand: isF64(coherent, bandCount) ? Float64Array.from(coherent) : null
    });
  }

  /**
   * @param {object|null|undefined} publication the analysis service's `latest`
   * @param {object|null} [resolvedLayout] a `KirvoLayouts.resolve` result for the result's labels
   * @returns {object} a frozen field of kind "no-input", "invalid", "incompatible", "unresolved" or "field"
   */
  function spatialField(publication, resolvedLayout) {
    if (publication === null || publication === undefined) return emptyField('no-input', null);
    try {
      return build(publication, resolvedLayout);
    } catch (err) {
      return emptyField('invalid', err instanceof Refusal ? err.reason : 'publication-unreadable');
    }
  }

  scope.KirvoSpatialField = Object.freeze({
    SCHEMA_VERSION: SCHEMA_VERSION,
    SOURCE_KEYS: SOURCE_KEYS,
    MAX_CHANNELS: MAX_CHANNELS,
    MAX_BANDS: MAX_BANDS,
    spatialField: spatialField
  });
})(typeof globalThis !== 'undefined' ? globalThis : this);
