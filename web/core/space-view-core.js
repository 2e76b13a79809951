/*
 * KirvoSpaceViewCore: the per-card state of the SPACE card. From each spatial field it computes,
 * per band, where the selected source sits on the left–right (x) and down–up (z) plane, how far
 * its energy spreads around that point (scaled by the band's coherence), and how loud the band is
 * after the card's floor gate and display gain; it keeps a short trail of past frames.
 *
 * Pure classic script without a document. Transactional: a refused frame keeps the previous
 * snapshot, identity, clock and trail, and only sets the live refusal `{ code, detail }` that
 * `viewSnapshot()` carries. Snapshots and trail records are frozen owned copies.
 */
(function kirvoSpaceViewCoreModule(scope) {
  'use strict';

  var SPACE_VIEW_REF = 'space-view-core';
  var MAX_BANDS = 512;
  var MAX_CHANNELS = 32;
  var MAX_TRAIL_RECORDS = 60;
  var TRAIL_WINDOW_MAX_SEC = 2;
  var COLOUR_THEME_COUNT = 10;
  var CENTROID_TOLERANCE = 1e-9;
  var TRAIL_BYTES_PER_BAND = 25;   // x, z, power (8 bytes each) and the validity byte
  var TRAIL_BYTES_PER_RECORD = 16; // sampleStart and sampleEnd
  var OUTPUT_BYTES_PER_BAND = 49;  // centres, x, z, spreadX, spreadZ, power and the validity byte
  var SOURCE_KEYS = Object.freeze(['fullMix', 'mid', 'left', 'right', 'center', 'side', 'downmix', 'maxLR']);
  var MONO_KEYS = ['mid', 'side', 'downmix', 'maxLR'];
  var FIELD_KINDS_PASSED = ['no-input', 'invalid', 'incompatible'];
  var hasOwn = Object.prototype.hasOwnProperty;
  var toStringTag = Object.prototype.toString;

  var DEFAULT_SETTINGS = Object.freeze({ sourceKey: 'fullMix', colourTheme: 'ambrel', floorGate: -60, energy: 1, halo: 4, trail: 0 });

  function finiteIn(lo, hi) {
    return function (v) { return typeof v === 'number' && isFinite(v) && v >= lo && v <= hi; };
  }

  var RULES = {
    sourceKey: [function (v) { return SOURCE_KEYS.indexOf(v) >= 0; }, 'sourceKey-invalid'],
    colourTheme: [function (v) { return typeof v === 'string' && v.length >= 1 && v.length <= 64; }, 'colourTheme-invalid'],
    floorGate: [finiteIn(-99, -30), 'floorGate-out-of-range'],
    energy: [finiteIn(0.25, 4), 'energy-out-of-range'],
    halo: [finiteIn(0, 8), 'halo-out-of-range'],
    trail: [finiteIn(0, 1), 'trail-out-of-range']
  };

  /** @returns {{ok: true, value: object}|{ok: false, reason: string}} */
  function validateSettings(patch, base) {
    if (patch === null || typeof patch !== 'object' || Array.isArray(patch)) return { ok: false, reason: 'settings-not-object' };
    var from = base === undefined ? DEFAULT_SETTINGS : base;
    var value = {};
    var keys = Object.keys(RULES);
    var patchKeys = Object.keys(patch);
    for (var u = 0; u < patchKeys.length; u++) if (!hasOwn.call(RULES, patchKeys[u])) return { ok: false, reason: 'setting-unknown' };
    for (var i = 0; i < keys.length; i++) {
      var k = keys[i];
      var v = hasOwn.call(patch, k) ? patch[k] : from[k];
      if (!RULES[k][0](v)) return { ok: false, reason: RULES[k][1] };
      value[k] = v;
    }
    return { ok: true, value: Object.freeze(value) };
  }

  function isF64(v) {
    return toStringTag.call(v) === '[object Float64Array]';
  }

  function positionSignature(p) {
    return p ? [p.x, p.y, p.z] : null;
  }

  /** The JSON identity of a field for one selected source; the frame clock is not part of it. */
  function identityKeyFor(field, sourceKey) {
    var id = field.identity;
    var layout = field.layout;
    var channels = field.channels.map(function (ch) {
      return [ch.index, ch.role, ch.isLFE, ch.isHeight, ch.isBed, positionSignature(ch.position)];
    });
    return JSON.stringify([
      field.schemaVersion, field.kind, id.sourceId, id.generation, id.sourceKey, id.version, id.configKey, id.sampleRate,
      id.continuityEpoch, sourceKey,
      [layout.authority, layout.status, layout.resolvedGeometry, layout.layoutKey, channels],
      [field.bandCentresHz.length, Array.from(field.bandCentresHz)]
    ]);
  }

  /** Enough shape to read a full field without throwing. */
  function readable(field) {
    return field.identity !== null && typeof field.identity === 'object' && field.layout !== null && typeof field.layout === 'object' &&
      isF64(field.bandCentresHz) && Array.isArray(field.channels) && field.sources !== null && typeof field.sources === 'object';
  }

  function channelsReadable(field, bands) {
    return field.channels.every(function (ch) {
      return ch !== null && typeof ch === 'object' && isF64(ch.energyPerBand) && ch.energyPerBand.length === bands;
    });
  }

  function emptySnapshot(kind, reason, sourceKey, settingsVersion) {
    return Object.freeze({
      ok: false, kind: kind, reason: reason, sourceKey: sourceKey, settingsVersion: settingsVersion, B: 0, C: 0, frame: null,
      identityKey: null, bandCentresHz: new Float64Array(0), x: new Float64Array(0), z: new Float64Array(0),
      spreadX: new Float64Array(0), spreadZ: new Float64Array(0), directionValid: new Uint8Array(0),
      displayEffPower: new Float64Array(0), position: null, directionalChannels: 0,
      centroidCrossCheck: Object.freeze({ checked: 0, mismatched: 0 }), refusal: null
    });
  }

  function Refusal(code, detail) {
    this.code = code;
    this.detail = detail;
  }

  /**
   * Spread factor √(1 − γ) from the band's coherent power: γ = 1 draws a point, γ = 0 the plain
   * energy spread, γ < 0 a wider one; 1 when the coherent value cannot tell.
   */
  function coherenceFactor(coherent, sumP, sumRoot) {
    var denom = sumRoot * sumRoot - sumP;
    if (typeof coherent !== 'number' || !isFinite(coherent) || coherent < 0 || !(denom > 1e-9 * sumP)) return 1;
    var gamma = (coherent - sumP) / denom;
    // Rounding of the square roots must not turn one in-phase source into a blur.
    if (gamma > 1 - 1e-12) gamma = 1;
    if (gamma < -1) gamma = -1;
    return Math.sqrt(1 - gamma);
  }

  /**
   * @param {{schemaVersion?: number, maxTrailRecords?: number}} [options]
   * @returns {object} the frozen core
   */
  function makeSpaceViewCore(options) {
    var o = options || {};
    var F = scope.KirvoSpatialField;
    var schemaVersion = o.schemaVersion !== undefined ? o.schemaVersion : F ? F.SCHEMA_VERSION : undefined;
    if (typeof schemaVersion !== 'number' || !Number.isInteger(schemaVersion)) throw new RangeError('KirvoSpaceViewCore: schemaVersion unavailable');
    var trailCap = o.maxTrailRecords === undefined ? MAX_TRAIL_RECORDS : o.maxTrailRecords;
    if (!Number.isInteger(trailCap) || trailCap < 1 || trailCap > MAX_TRAIL_RECORDS) throw new RangeError('KirvoSpaceViewCore: maxTrailRecords out of range');

    var settings = DEFAULT_SETTINGS;
    var settingsVersion = 0;
    var snapshot = emptySnapshot('no-input', null, settings.sourceKey, 0);
    var refusal = null;
    var clock = null;          // { sampleStart, sampleEnd, sampleRate } of the last accepted frame
    var identityKey = null;
    var lastClear = null;
    var disposed = false;
    var ring = null;           // { bands, x, z, p, valid, range }
    var head = 0;
    var count = 0;
    var scratch = new Float64Array(0);
    var peakOutputBytes = 0;

    function clearTrail(reason) {
      head = 0;
      count = 0;
      lastClear = reason;
    }

    function forget() {
      clock = null;
      identityKey = null;
      refusal = null;
    }

    function publishEmpty(kind, reason, clearReason) {
      clearTrail(clearReason);
      forget();
      if (!(snapshot.ok === false && snapshot.kind === kind && snapshot.reason === reason && snapshot.sourceKey === settings.sourceKey &&
            snapshot.settingsVersion === settingsVersion)) {
        snapshot = emptySnapshot(kind, reason, settings.sourceKey, settingsVersion);
      }
      return snapshot;
    }

    function ensureRing(bands) {
      if (ring !== null && ring.bands === bands) return;
      var n = trailCap * bands;
      ring = { bands: bands, x: new Float64Array(n), z: new Float64Array(n), p: new Float64Array(n), valid: new Uint8Array(n), range: new Float64Array(trailCap * 2) };
      head = 0;
      count = 0;
    }

    function appendTrail(snap) {
      var B = snap.B;
      ensureRing(B);
      var slot = (head + count) % trailCap;
      if (count === trailCap) head = (head + 1) % trailCap;
      else count += 1;
      ring.x.set(snap.x, slot * B);
      ring.z.set(snap.z, slot * B);
      ring.p.set(snap.displayEffPower, slot * B);
      ring.valid.set(snap.directionValid, slot * B);
      ring.range[slot * 2] = snap.frame.sampleStart;
      ring.range[slot * 2 + 1] = snap.frame.sampleEnd;
      var oldest = snap.frame.sampleEnd - settings.trail * TRAIL_WINDOW_MAX_SEC * snap.frame.sampleRate;
      while (count > 1 && ring.range[head * 2 + 1] < oldest) {
        head = (head + 1) % trailCap;
        count -= 1;
      }
    }

    function directionalOf(field) {
      return field.channels.filter(function (ch) {
        return !ch.isLFE && ch.position !== null && typeof ch.position === 'object';
      });
    }

    function geometryFullMix(field, out, B) {
      var chans = directionalOf(field);
      out.directionalChannels = chans.length;
      if (scratch.length < chans.length) scratch = new Float64Array(MAX_CHANNELS);
      var mix = field.sources.fullMix;
      var coherent = field.coherentEnergyPerBand;
      var checked = 0;
      var mismatched = 0;
      for (var k = 0; k < B; k++) {
        var m = 0;
        for (var c = 0; c < chans.length; c++) {
          scratch[c] = chans[c].energyPerBand[k];
          if (scratch[c] > m) m = scratch[c];
        }
        if (!(m > 0)) continue;
        var sw = 0;
        var sx = 0;
        var sy = 0;
        var sz = 0;
        var sumP = 0;
        var sumRoot = 0;
        for (c = 0; c < chans.length; c++) {
          var w = scratch[c] / m;
          sw += w;
          sx += w * chans[c].position.x;
          sy += w * chans[c].position.y;
          sz += w * chans[c].position.z;
          if (scratch[c] > 0) {
            sumP += scratch[c];
            sumRoot += Math.sqrt(scratch[c]);
          }
        }
        var cx = sx / sw;
        var cy = sy / sw;
        var cz = sz / sw;
        checked += 1;
        var fx = mix.centroidX ? mix.centroidX[k] : NaN;
        var fy = mix.centroidY ? mix.centroidY[k] : NaN;
        var fz = mix.centroidZ ? mix.centroidZ[k] : NaN;
        var agrees = mix.directionValid && mix.directionValid[k] === 1 && Math.abs(cx - fx) <= CENTROID_TOLERANCE &&
          Math.abs(cy - fy) <= CENTROID_TOLERANCE && Math.abs(cz - fz) <= CENTROID_TOLERANCE;
        if (!agrees) {
          mismatched += 1;
          continue;
        }
        var vx = 0;
        var vz = 0;
        for (c = 0; c < chans.length; c++) {
          var wc = scratch[c] / m;
          vx += wc * (chans[c].position.x - cx) * (chans[c].position.x - cx);
          vz += wc * (chans[c].position.z - cz) * (chans[c].position.z - cz);
        }
        var factor = coherenceFactor(coherent ? coherent[k] : null, sumP, sumRoot);
        out.spreadX[k] = Math.sqrt(vx / sw) * factor;
        out.spreadZ[k] = Math.sqrt(vz / sw) * factor;
        out.x[k] = fx;
        out.z[k] = fz;
        out.directionValid[k] = 1;
      }
      out.centroidCrossCheck = Object.freeze({ checked: checked, mismatched: mismatched });
    }

    function geometrySingle(source, out, B) {
      var p = source.position;
      if (!p) return;
      out.position = Object.freeze({ x: p.x, y: p.y, z: p.z });
      out.directionalChannels = 1;
      for (var k = 0; k < B; k++) {
        if (!(source.displayPowerPerBand[k] > 0)) continue;
        out.x[k] = p.x;
        out.z[k] = p.z;
        out.directionValid[k] = 1;
      }
    }

    function compute(field, source, key, B, C) {
      var out = {
        ok: true, kind: null, reason: null, sourceKey: settings.sourceKey, settingsVersion: settingsVersion, B: B, C: C,
        frame: Object.freeze({ sampleStart: field.identity.sampleStart, sampleEnd: field.identity.sampleEnd, sampleRate: field.identity.sampleRate }),
        identityKey: key, bandCentresHz: Float64Array.from(field.bandCentresHz),
        x: new Float64Array(B), z: new Float64Array(B), spreadX: new Float64Array(B), spreadZ: new Float64Array(B),
        directionValid: new Uint8Array(B), displayEffPower: new Float64Array(B), position: null, directionalChannels: 0,
        centroidCrossCheck: Object.freeze({ checked: 0, mismatched: 0 }), refusal: null
      };
      var powers = source.displayPowerPerBand;
      for (var k = 0; k < B; k++) {
        var p = powers[k];
        if (!(p > 0) || 10 * Math.log10(p) < settings.floorGate) continue;
        var e = settings.energy * p;
        if (!isFinite(e)) throw new Refusal('energy-overflow', k);
        out.displayEffPower[k] = e;
      }
      if (field.kind === 'unresolved') out.kind = 'unresolved-geometry';
      else if (settings.sourceKey === 'fullMix') {
        out.kind = 'directional-mix';
        geometryFullMix(field, out, B);
      } else if (MONO_KEYS.indexOf(settings.sourceKey) >= 0) out.kind = 'mono-energy';
      else {
        out.kind = 'single-channel';
        geometrySingle(source, out, B);
      }
      for (k = 0; k < B; k++) {
        if (!isFinite(out.x[k]) || !isFinite(out.z[k]) || !isFinite(out.spreadX[k]) || !isFinite(out.spreadZ[k])) {
          throw new Refusal('geometry-not-finite', k);
        }
      }
      return Object.freeze(out);
    }

    function availability(field) {
      if (field === null || field === undefined) return ['no-input', null];
      if (typeof field !== 'object' || field.schemaVersion === undefined) return ['invalid', 'field-not-object'];
      if (field.schemaVersion !== schemaVersion) return ['invalid', 'schema-version-unsupported'];
      if (FIELD_KINDS_PASSED.indexOf(field.kind) >= 0) return [field.kind, field.reason === undefined ? null : field.reason];
      if (field.kind !== 'field' && field.kind !== 'unresolved') return ['invalid', 'unknown-field-kind'];
      if (!readable(field)) return ['invalid', 'field-malformed'];
      var source = hasOwn.call(field.sources, settings.sourceKey) ? field.sources[settings.sourceKey] : null;
      if (source === null || typeof source !== 'object') return ['source-unknown', 'source key not published'];
      if (source.available !== true) return ['source-unavailable', source.reason === undefined ? null : source.reason];
      return null;
    }

    function refuse(code, detail) {
      refusal = Object.freeze({ code: code, detail: detail });
      return snapshot;
    }

    function tick(field, status) {
      if (disposed) return snapshot;
      if (status !== null && typeof status === 'object' && (status.state === 'idle' || status.state === 'stopped')) {
        return publishEmpty('stopped', typeof status.reason === 'string' && status.reason !== '' ? status.reason : 'transport stopped', 'stopped');
      }
      var unavailable = availability(field);
      if (unavailable !== null) return publishEmpty(unavailable[0], unavailable[1], unavailable[0]);
      var B = field.bandCentresHz.length;
      var C = field.channels.length;
      if (B > MAX_BANDS) return refuse('bands-over-cap', B);
      if (C > MAX_CHANNELS) return refuse('channels-over-cap', C);
      var source = field.sources[settings.sourceKey];
      if (!channelsReadable(field, B) || !isF64(source.displayPowerPerBand) || source.displayPowerPerBand.length !== B) {
        return publishEmpty('invalid', 'field-malformed', 'invalid');
      }
      var key = identityKeyFor(field, settings.sourceKey);
      var start = field.identity.sampleStart;
      var end = field.identity.sampleEnd;
      var staged = [];
      if (identityKey !== null && key !== identityKey) staged.push('identity-changed');
      if (clock !== null) {
        if (key === identityKey && end === clock.sampleEnd) return snapshot;
        if (end < clock.sampleEnd) staged.push('clock-backward');
        else if (start > clock.sampleEnd) staged.push('sample-gap');
      }
      var next;
      try {
        next = compute(field, source, key, B, C);
      } catch (err) {
        if (err instanceof Refusal) return refuse(err.code, err.detail);
        throw err;
      }
      if (staged.length > 0) clearTrail(staged.join('+'));
      snapshot = next;
      clock = next.frame;
      identityKey = key;
      refusal = null;
      var bytes = B * OUTPUT_BYTES_PER_BAND;
      if (bytes > peakOutputBytes) peakOutputBytes = bytes;
      if (settings.trail > 0) appendTrail(next);
      else {
        head = 0;
        count = 0;
      }
      return snapshot;
    }

    function setSettings(patch) {
      if (disposed) return { ok: false, reason: 'disposed', settings: settings };
      var checked = validateSettings(patch, settings);
      if (!checked.ok) return { ok: false, reason: checked.reason, settings: settings };
      var before = settings;
      settings = checked.value;
      settingsVersion += 1;
      var sourceChanged = before.sourceKey !== settings.sourceKey;
      if (sourceChanged || before.floorGate !== settings.floorGate || before.energy !== settings.energy || settings.trail === 0) {
        clearTrail('settings-changed');
      }
      if (sourceChanged) {
        forget();
        snapshot = emptySnapshot('no-input', null, settings.sourceKey, settingsVersion);
      }
      return { ok: true, settings: settings };
    }

    function readTrail() {
      var out = [];
      if (ring === null) return Object.freeze(out);
      var B = ring.bands;
      for (var i = 0; i < count; i++) {
        var slot = (head + i) % trailCap;
        out.push(Object.freeze({
          sampleStart: ring.range[slot * 2], sampleEnd: ring.range[slot * 2 + 1],
          x: ring.x.slice(slot * B, (slot + 1) * B), z: ring.z.slice(slot * B, (slot + 1) * B),
          displayEffPower: ring.p.slice(slot * B, (slot + 1) * B), directionValid: ring.valid.slice(slot * B, (slot + 1) * B)
        }));
      }
      return Object.freeze(out);
    }

    function viewSnapshot() {
      var copy = {};
      Object.keys(snapshot).forEach(function (k) { copy[k] = snapshot[k]; });
      copy.refusal = refusal;
      return Object.freeze(copy);
    }

    function byteAccount() {
      return Object.freeze({
        retainedTrailBytes: ring === null ? 0 : trailCap * (ring.bands * TRAIL_BYTES_PER_BAND + TRAIL_BYTES_PER_RECORD),
        scratchBytes: scratch.byteLength,
        currentOutputBytes: snapshot.B * OUTPUT_BYTES_PER_BAND,
        peakOutputBytes: peakOutputBytes,
        trailRecordCap: trailCap,
        bandCap: MAX_BANDS,
        channelCap: MAX_CHANNELS,
        worstCaseRetainedBytes: MAX_TRAIL_RECORDS * MAX_BANDS * TRAIL_BYTES_PER_BAND + MAX_TRAIL_RECORDS * TRAIL_BYTES_PER_RECORD
      });
    }

    function reset() {
      if (disposed) return;
      forget();
      clearTrail('reset');
      snapshot = emptySnapshot('no-input', null, settings.sourceKey, settingsVersion);
    }

    function dispose() {
      if (disposed) return;
      disposed = true;
      forget();
      ring = null;
      head = 0;
      count = 0;
      scratch = new Float64Array(0);
      snapshot = emptySnapshot('disposed', 'core disposed', settings.sourceKey, settingsVersion);
    }

    return Object.freeze({
      tick: tick,
      setSettings: setSettings,
      readTrail: readTrail,
      viewSnapshot: viewSnapshot,
      byteAccount: byteAccount,
      reset: reset,
      dispose: dispose,
      get settings() { return settings; },
      get snapshot() { return snapshot; },
      get state() {
        return Object.freeze({
          trailCount: count, trailCap: trailCap, settingsVersion: settingsVersion, identityKey: identityKey, refusal: refusal,
          lastClear: lastClear, frame: clock, disposed: disposed
        });
      }
    });
  }

  scope.KirvoSpaceViewCore = Object.freeze({
    makeSpaceViewCore: makeSpaceViewCore,
    validateSettings: validateSettings,
    identityKeyFor: identityKeyFor,
    SOURCE_KEYS: SOURCE_KEYS,
    DEFAULT_SETTINGS: DEFAULT_SETTINGS,
    MAX_BANDS: MAX_BANDS,
    MAX_CHANNELS: MAX_CHANNELS,
    MAX_TRAIL_RECORDS: MAX_TRAIL_RECORDS,
    TRAIL_WINDOW_MAX_SEC: TRAIL_WINDOW_MAX_SEC,
    COLOUR_THEME_COUNT: COLOUR_THEME_COUNT,
    CENTROID_TOLERANCE: CENTROID_TOLERANCE,
    SPACE_VIEW_REF: SPACE_VIEW_REF
  });
})(typeof globalThis !== 'undefined' ? globalThis : this);
