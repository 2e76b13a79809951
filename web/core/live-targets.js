/*
 * KirvoLiveTargets: the page's loudness targets and the small DOM-free rules of the live state:
 * the 18 generic targets, one "qc-<id>" target per QC preset, the custom target, the target
 * groups of the picker, the gate choice, the compliance window and the plain-RMS check.
 *
 * Classic script without audio, timers or a document; sets `KirvoLiveTargets`. Units: loudness
 * LUFS, tolerances LU, ceilings dBTP. A target record is {key, group, label, lufs, tol, ceiling,
 * gate} plus `sMax` (ebu-s1) and, for QC targets, `qcId`, `targetMetric`, `factoryVisible` and
 * `qcGroup`. Every record but the custom one is frozen; `setCustom` rewrites the custom record.
 */
(function kirvoLiveTargetsModule(scope) {
  'use strict';

  var GATES = Object.freeze(['auto', 'g10', 'g8', 'ungated']);
  var DEFAULT_TARGET_KEY = 'apple';
  var LOUDNESS_MIN = -36;
  var LOUDNESS_MAX = -9;
  var CEILING_MIN = -3;
  var CEILING_MAX = 0;
  var UINT64_MAX = '18446744073709551615';
  var INT64_MAX = '9223372036854775807';
  var DECIMAL = /^(0|[1-9][0-9]*)$/;
  var PLAIN_RMS_KEYS = ['captureEnd', 'db', 'epoch', 'recorded', 'valid'];

  var GENERIC = [
    ['ebu', 'Broadcast', 'EBU R 128', -23, 0.5, -1, 'g10'],
    ['ebu-s1', 'Broadcast', 'EBU R 128 s1 (short-form)', -23, 0.5, -1, 'g10'],
    ['atsc', 'Broadcast', 'ATSC A/85', -24, 2, -2, 'g10'],
    ['arib', 'Broadcast', 'ARIB TR-B32', -24, 2, -1, 'g10'],
    ['op59', 'Broadcast', 'Free TV OP-59', -24, 1, -2, 'g10'],
    ['agcom', 'Broadcast', 'AGCOM 219/09/CSP', -24, 0.5, -2, 'g8'],
    ['portaria', 'Broadcast', 'Portaria 354', -23, 0.5, -2, 'g10'],
    ['bs1770-1', 'Broadcast', 'ITU-R BS.1770-1 (ungated)', -24, 2, -2, 'ungated'],
    ['spotify', 'Streaming', 'Spotify', -14, 1, -1, 'g10'],
    ['spotify-loud', 'Streaming', 'Spotify Loud', -11, 1, -2, 'g10'],
    ['apple', 'Streaming', 'Apple Music', -16, 2, -1, 'g10'],
    ['youtube', 'Streaming', 'YouTube', -14, 1, -1, 'g10'],
    ['amazon', 'Streaming', 'Amazon Music', -14, 1, -2, 'g10'],
    ['deezer', 'Streaming', 'Deezer', -15, 1, -1, 'g10'],
    ['aes-td1008', 'Streaming', 'AES TD1008', -16, 2, -1, 'g10'],
    ['netflix', 'Film and games', 'Netflix (full mix, no dialogue gate)', -27, 2, -2, 'g10'],
    ['aswg-home', 'Film and games', 'ASWG-R001 Home', -24, 2, -1, 'g10'],
    ['aswg-portable', 'Film and games', 'ASWG-R001 Portable', -18, 2, -1, 'g10']
  ];
  var QC_GROUP_ORDER = ['Official', 'Platforms', 'Recommendations'];

  function isFiniteNumber(v) {
    return typeof v === 'number' && isFinite(v);
  }

  function validLoudness(v) {
    return isFiniteNumber(v) && v >= LOUDNESS_MIN && v <= LOUDNESS_MAX;
  }

  function validCeiling(v) {
    return isFiniteNumber(v) && v >= CEILING_MIN && v <= CEILING_MAX;
  }

  function genericTarget(row) {
    var t = { key: row[0], group: row[1], label: row[2], lufs: row[3], tol: row[4], ceiling: row[5], gate: row[6] };
    if (row[0] === 'ebu-s1') t.sMax = -18;
    return Object.freeze(t);
  }

  /** The target entry of one QC preset (loudness and ceiling kept only within their ranges). */
  function qcTarget(preset) {
    var qcGroup = typeof preset.group === 'string' && preset.group !== '' ? preset.group : 'Official';
    var shown = typeof preset.group === 'string' && preset.group !== '' ? preset.group : preset.category;
    return Object.freeze({
      key: 'qc-' + preset.id,
      group: 'QC · ' + shown,
      label: preset.label,
      lufs: validLoudness(preset.targetLufs) ? preset.targetLufs : null,
      tol: isFiniteNumber(preset.toleranceLu) ? preset.toleranceLu : null,
      ceiling: validCeiling(preset.truePeakCeilingDbtp) ? preset.truePeakCeilingDbtp : null,
      gate: 'g10',
      qcId: preset.id,
      targetMetric: typeof preset.targetMetric === 'string' ? preset.targetMetric : null,
      factoryVisible: preset.factoryVisible !== false,
      qcGroup: qcGroup
    });
  }

  function customTarget() {
    return { key: 'custom', group: 'Custom', label: 'Custom', lufs: -23, tol: 1, ceiling: -1, gate: 'g10' };
  }

  /**
   * The fixed target list: generic, then one per preset of `presets` (KirvoQcPresets.PRESETS, or
   * none), then the custom record. Returns {TARGETS (frozen array), byKey (null-prototype map)}.
   */
  function buildTargets(presets) {
    var list = GENERIC.map(genericTarget);
    (Array.isArray(presets) ? presets : []).forEach(function (p) { list.push(qcTarget(p)); });
    list.push(customTarget());
    var byKey = Object.create(null);
    list.forEach(function (t) { byKey[t.key] = t; });
    return { TARGETS: Object.freeze(list), byKey: byKey };
  }

  /** The gate in use: a QC target always g10; "auto" takes the target's gate. */
  function gateFor(target, gate) {
    if (target && typeof target.qcId === 'string') return 'g10';
    if (gate === 'g10' || gate === 'g8' || gate === 'ungated') return gate;
    return target && typeof target.gate === 'string' ? target.gate : 'g10';
  }

  /** Integrated loudness for a gate from the three gated values. */
  function integratedFor(gateUsed, iG10, iG8, ungated) {
    if (gateUsed === 'g8') return iG8;
    if (gateUsed === 'ungated') return ungated;
    return iG10;
  }

  /** Half-width of the compliance window in LU: a zero or missing tolerance means 1. */
  function complianceTolerance(tol) {
    return isFiniteNumber(tol) && tol !== 0 ? Math.abs(tol) : 1;
  }

  function decimalAtMost(text, max) {
    if (typeof text !== 'string' || !DECIMAL.test(text)) return false;
    return text.length < max.length || (text.length === max.length && text <= max);
  }

  /** Whether `p` is a well-formed plain-RMS reading {epoch, captureEnd, recorded, valid, db}. */
  function validPlainRms(p) {
    if (p === null || typeof p !== 'object' || Array.isArray(p)) return false;
    var keys = Object.keys(p).sort();
    if (keys.length !== PLAIN_RMS_KEYS.length) return false;
    for (var k = 0; k < keys.length; k++) if (keys[k] !== PLAIN_RMS_KEYS[k]) return false;
    if (!decimalAtMost(p.epoch, UINT64_MAX) || !decimalAtMost(p.captureEnd, INT64_MAX)) return false;
    if (typeof p.recorded !== 'boolean' || typeof p.valid !== 'boolean') return false;
    if (p.recorded && p.captureEnd === '0') return false;
    if (p.valid && !p.recorded) return false;
    if (p.valid) return isFiniteNumber(p.db) && p.db > -143;
    return p.db === null;
  }

  /**
   * Picker groups [{label, targets}]: generic groups in order of appearance, the factory QC
   * groups, "QC · Legacy" with only the selected legacy preset, then "Custom".
   */
  function targetGroups(TARGETS, selectedKey) {
    var groups = [];
    var byLabel = Object.create(null);
    function add(label, t) {
      if (!byLabel[label]) {
        byLabel[label] = { label: label, targets: [] };
        groups.push(byLabel[label]);
      }
      byLabel[label].targets.push(t);
    }
    var qc = [];
    var custom = null;
    TARGETS.forEach(function (t) {
      if (t.key === 'custom') custom = t;
      else if (typeof t.qcId === 'string') qc.push(t);
      else add(t.group, t);
    });
    var qcGroups = QC_GROUP_ORDER.slice();
    qc.forEach(function (t) { if (t.factoryVisible && qcGroups.indexOf(t.qcGroup) < 0) qcGroups.push(t.qcGroup); });
    qcGroups.forEach(function (g) {
      qc.forEach(function (t) { if (t.factoryVisible && t.qcGroup === g) add('QC · ' + g, t); });
    });
    qc.forEach(function (t) { if (!t.factoryVisible && t.key === selectedKey) add('QC · Legacy', t); });
    if (custom) add('Custom', custom);
    return groups.map(function (g) { return Object.freeze({ label: g.label, targets: Object.freeze(g.targets) }); });
  }

  scope.KirvoLiveTargets = Object.freeze({
    GATES: GATES,
    DEFAULT_TARGET_KEY: DEFAULT_TARGET_KEY,
    GENERIC_COUNT: GENERIC.length,
    validLoudness: validLoudness,
    validCeiling: validCeiling,
    buildTargets: buildTargets,
    gateFor: gateFor,
    integratedFor: integratedFor,
    complianceTolerance: complianceTolerance,
    validPlainRms: validPlainRms,
    targetGroups: targetGroups
  });
})(typeof window !== 'undefined' ? window : globalThis);
