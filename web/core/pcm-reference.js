/*
 * KirvoPCMReference: whole-file readouts bound to an exact PCM identity, so that two tools'
 * readouts of the same audio can be compared row by row. A reference is plain JSON:
 * {schema, source {tool, version, evidence}, pcm (the identity), metrics {key: {decimals, value}}}.
 *
 * Classic script without audio, timers or a document; sets `KirvoPCMReference`. `validate` never
 * throws; `create` throws "Reference could not be created from this analysis" when the analysis
 * cannot make a valid reference; `compare` answers the first failing reason or the rows.
 * Units: loudness LUFS, range LU, true peak dBTP, Leq(M) dB.
 */
(function kirvoPcmReferenceModule(scope) {
  'use strict';

  var SCHEMA = 'kirvo-pcm-reference/v1';
  var ALGORITHM = 'f32le-interleaved-10hz-sha256-v1';
  var INTERVAL = 'full';
  var DIGEST_PATTERN = /^[0-9a-f]{64}$/;
  var CONTROL_PATTERN = /[\u0000-\u001f\u007f-\u009f]/;
  var SOURCE_LIMITS = { tool: 96, version: 64, evidence: 160 };
  var MAX_CHANNELS = 32;
  var MAX_LABEL_CHARS = 32;
  var MAX_DECIMALS = 3;
  var MAX_ABS_VALUE = 500;
  var CREATE_DECIMALS = 1;
  var hasOwn = Object.prototype.hasOwnProperty;

  // Metrics a reference may carry, in row order; `field` is the analysis result's, or null.
  var METRICS = [
    { key: 'integratedLufs', label: 'I · G10 (LUFS)', field: 'i' },
    { key: 'loudnessRangeLu', label: 'LRA (LU)', field: 'lra' },
    { key: 'truePeakMaxDbtp', label: 'TP max (dBTP)', field: 'tpMax' },
    { key: 'leqMDb', label: 'Leq(M) (dB)', field: null },
    { key: 'dialogueIntegratedLufs', label: 'Dialogue I (LUFS)', field: null },
    { key: 'directDialogueLufs', label: 'Direct D (LUFS)', field: null }
  ];

  var REASONS = {
    invalid: 'Invalid PCM reference',
    noIdentity: 'The selected file has no full PCM identity',
    rate: 'Sample rates differ',
    frames: 'Measured frame counts differ',
    labels: 'Channel labels or order differ',
    digest: 'PCM fingerprints differ',
    notMeasured: 'Meter does not measure this metric',
    unavailable: 'Measurement unavailable',
    createFailed: 'Reference could not be created from this analysis'
  };

  function isObject(v) {
    return v !== null && typeof v === 'object' && !Array.isArray(v);
  }

  function own(obj, key) {
    return hasOwn.call(obj, key) ? obj[key] : undefined;
  }

  function metricByKey(key) {
    for (var i = 0; i < METRICS.length; i++) if (METRICS[i].key === key) return METRICS[i];
    return null;
  }

  function chars(text) {
    return Array.from(text).length;
  }

  function isFiniteNumber(v) {
    return typeof v === 'number' && isFinite(v);
  }

  /** Rounded to `decimals` places the way the value is written (toFixed), -0 as 0. */
  function roundTo(value, decimals) {
    var r = Number(value.toFixed(decimals));
    return r === 0 ? 0 : r;
  }

  function validText(v, max) {
    return typeof v === 'string' && v.trim() !== '' && chars(v) <= max && !CONTROL_PATTERN.test(v);
  }

  function validSource(source) {
    if (!isObject(source)) return false;
    for (var key in SOURCE_LIMITS) {
      if (hasOwn.call(SOURCE_LIMITS, key) && !validText(own(source, key), SOURCE_LIMITS[key])) return false;
    }
    return true;
  }

  function validLabels(labels) {
    if (!Array.isArray(labels) || labels.length < 1 || labels.length > MAX_CHANNELS) return false;
    for (var i = 0; i < labels.length; i++) {
      var l = labels[i];
      if (typeof l !== 'string' || l.length === 0 || chars(l) > MAX_LABEL_CHARS) return false;
    }
    return true;
  }

  /** A full PCM identity (the shape a reference stores and an analysis with comparePCM gives). */
  function validIdentity(pcm) {
    return isObject(pcm) &&
      own(pcm, 'algorithm') === ALGORITHM &&
      typeof own(pcm, 'digest') === 'string' && DIGEST_PATTERN.test(pcm.digest) &&
      Number.isSafeInteger(own(pcm, 'sampleRate')) && pcm.sampleRate > 0 &&
      Number.isSafeInteger(own(pcm, 'frames')) && pcm.frames > 0 &&
      validLabels(own(pcm, 'labels')) &&
      own(pcm, 'interval') === INTERVAL;
  }

  function validMetric(m) {
    if (!isObject(m)) return false;
    var decimals = own(m, 'decimals');
    if (!Number.isInteger(decimals) || decimals < 0 || decimals > MAX_DECIMALS) return false;
    var value = own(m, 'value');
    if (value === null) return true;
    return isFiniteNumber(value) && Math.abs(value) <= MAX_ABS_VALUE && roundTo(value, decimals) === value;
  }

  /** @returns {boolean} whether `reference` is a complete, well-formed PCM reference */
  function validate(reference) {
    if (!isObject(reference) || own(reference, 'schema') !== SCHEMA) return false;
    if (!validSource(own(reference, 'source')) || !validIdentity(own(reference, 'pcm'))) return false;
    var metrics = own(reference, 'metrics');
    if (!isObject(metrics)) return false;
    var keys = Object.keys(metrics);
    if (keys.length === 0) return false;
    for (var i = 0; i < keys.length; i++) {
      if (!metricByKey(keys[i]) || !validMetric(metrics[keys[i]])) return false;
    }
    return true;
  }

  function copyIdentity(pcm) {
    return {
      algorithm: pcm.algorithm, digest: pcm.digest, sampleRate: pcm.sampleRate, frames: pcm.frames,
      labels: Array.prototype.slice.call(pcm.labels || []), interval: pcm.interval
    };
  }

  /**
   * @param {object} result an analysis result with its `pcm` identity
   * @param {{tool:string, version:string, evidence:string}} source
   * @returns {object} the reference: the metrics the meter measures, one decimal each
   */
  function create(result, source) {
    if (!isObject(result) || !isObject(result.pcm) || !isObject(source)) throw new Error(REASONS.createFailed);
    var metrics = {};
    for (var i = 0; i < METRICS.length; i++) {
      var m = METRICS[i];
      if (!m.field) continue;
      var v = result[m.field];
      metrics[m.key] = { decimals: CREATE_DECIMALS, value: isFiniteNumber(v) ? roundTo(v, CREATE_DECIMALS) : null };
    }
    var reference = {
      schema: SCHEMA,
      source: { tool: source.tool, version: source.version, evidence: source.evidence },
      pcm: copyIdentity(result.pcm),
      metrics: metrics
    };
    if (!validate(reference)) throw new Error(REASONS.createFailed);
    return reference;
  }

  function sameLabels(a, b) {
    if (a.length !== b.length) return false;
    for (var i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
    return true;
  }

  function row(metric, result, stored) {
    var decimals = stored.decimals;
    var reference = stored.value;
    var raw = metric.field ? result[metric.field] : null;
    var meter = isFiniteNumber(raw) ? roundTo(raw, decimals) : null;
    var reason = null;
    if (!metric.field) reason = REASONS.notMeasured;
    else if (meter === null || reference === null) reason = REASONS.unavailable;
    return {
      key: metric.key, label: metric.label, meter: meter, reference: reference, decimals: decimals,
      delta: reason === null ? roundTo(meter - reference, decimals) : null, reason: reason
    };
  }

  /**
   * @param {object} result an analysis result (with `pcm` when analysed for comparison)
   * @param {object} reference
   * @returns {{reason:string}|{source:object, pcm:object, rows:object[]}}
   */
  function compare(result, reference) {
    if (!validate(reference)) return { reason: REASONS.invalid };
    var pcm = isObject(result) ? result.pcm : null;
    if (!validIdentity(pcm)) return { reason: REASONS.noIdentity };
    var ref = reference.pcm;
    if (pcm.sampleRate !== ref.sampleRate) return { reason: REASONS.rate };
    if (pcm.frames !== ref.frames) return { reason: REASONS.frames };
    if (!sameLabels(pcm.labels, ref.labels)) return { reason: REASONS.labels };
    if (pcm.digest !== ref.digest) return { reason: REASONS.digest };
    var rows = [];
    for (var i = 0; i < METRICS.length; i++) {
      var stored = own(reference.metrics, METRICS[i].key);
      if (stored) rows.push(row(METRICS[i], result, stored));
    }
    var s = reference.source;
    return { source: { tool: s.tool, version: s.version, evidence: s.evidence }, pcm: copyIdentity(ref), rows: rows };
  }

  scope.KirvoPCMReference = Object.freeze({
    SCHEMA: SCHEMA,
    ALGORITHM: ALGORITHM,
    METRICS: Object.freeze(METRICS.map(function (m) { return Object.freeze(m); })),
    REASONS: Object.freeze(REASONS),
    validate: validate,
    create: create,
    compare: compare
  });
})(typeof globalThis !== 'undefined' ? globalThis : this);
