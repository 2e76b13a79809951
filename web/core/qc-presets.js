/*
 * KirvoQcPresets: the QC preset records built from KirvoQcPresetTable and the rule engine that
 * classifies a set of measurements against one preset: "pass", "fail", "pending" (a required
 * measurement is missing or malformed), "verify" (the measurement path cannot prove compliance),
 * "reference" (an advisory or normalisation target, never a formal pass) or "measure" (a
 * measurement profile without pass/fail).
 *
 * Classic script without audio, timers or a document; needs core/qc-preset-table.js loaded first
 * and sets `KirvoQcPresets`. Deterministic: the same input always gives an equal result. Every
 * preset and every result is deep-frozen; lookups use own keys of a null-prototype map. Input
 * values must be finite numbers (booleans, counts and the Leq(M) record where stated); a string,
 * boolean or non-finite number is never coerced and leaves the result pending. An unknown preset
 * id gives the one frozen "unavailable" result, never another preset's verdict.
 *
 * Units: loudness LUFS, loudness range and tolerances LU, true peak dBTP, Leq(M) dB.
 */
(function kirvoQcPresetsModule(scope) {
  'use strict';

  var PREFIX = 'KirvoQcPresets: ';
  var hasOwn = Object.prototype.hasOwnProperty;
  var abs = Math.abs;

  var SLACK = { targetLU: 0.0001, truePeakDb: 0.05 };
  var STATUSES = ['pending', 'pass', 'fail', 'verify', 'reference', 'measure'];
  var GROUPS = ['Official', 'Platforms', 'Recommendations'];
  var TARGET_METRICS = ['programme', 'dialogue', 'auto', 'measurement', 'leqM'];
  var RULE_CODES = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15];
  var POLICY_CODES = [0, 2, 3, 4];
  var CATEGORIES = ['Broadcast', 'Film', 'Streaming'];

  // Field names of the evaluation input.
  var I = 'programmeIntegratedLufs';
  var TP = 'maxTruePeakDbtp';
  var MAXS = 'maxShortTermLufs';
  var ST_COUNT = 'shortTermSampleCount';
  var D = 'directDialogueIntegratedLufs';
  var LCR = 'lcrDialogueEstimateLufs';
  var P = 'directDialoguePercentage';
  var LAYOUT = 'layoutChannelCount';
  var LRA = 'stableLraLu';
  var LEQM = 'fullIntervalLeqM';

  // Unit and the phrase used in sources and reasons, per field.
  var FIELDS = nullMap();
  [
    [I, 'LUFS', 'programme integrated loudness'],
    [TP, 'dBTP', 'maximum true peak'],
    [MAXS, 'LUFS', 'maximum short-term loudness'],
    [ST_COUNT, 'samples', 'short-term sample count'],
    [D, 'LUFS', 'direct dialogue integrated loudness'],
    [LCR, 'LUFS', 'L/C/R dialogue estimate'],
    [P, 'percent', 'direct dialogue percentage'],
    [LAYOUT, 'channels', 'layout channel count'],
    [LRA, 'LU', 'stable loudness range'],
    [LEQM, 'dB Leq(M)', 'full-interval Leq(M)'],
    [LEQM + '.sampleCount', 'samples', 'full-interval Leq(M) sample count'],
    [LEQM + '.sampleRateHz', 'Hz', 'full-interval Leq(M) sample rate'],
    [LEQM + '.layoutChannelCount', 'channels', 'full-interval Leq(M) layout channel count'],
    [LEQM + '.readyForWholeInterval', 'boolean', 'full-interval Leq(M) readiness'],
    [LEQM + '.wholeProgrammeInterval', 'boolean', 'whole-programme Leq(M) interval'],
    [LEQM + '.supportedForLayoutAndRate', 'boolean', 'Leq(M) support for this layout and rate'],
    [LEQM + '.measurementMode', 'mode', 'Leq(M) measurement mode'],
    [LEQM + '.dbLeqM', 'dB Leq(M)', 'full-interval Leq(M)']
  ].forEach(function addField(row) { FIELDS[row[0]] = { unit: row[1], phrase: row[2] }; });

  var NOTE_NETFLIX = 'Rule 1 dialogue requirement; legacy full-mix fallback is withdrawn.';
  var NOTE_LEQM = 'Full-interval Leq(M) continuous comparison; not TASA/SAWA certification.';
  var NOTE_MEASUREMENT = 'Measurement operation without a pass/fail target.';
  var NOTE_ADVISORY = 'Normalization reference; not a delivery certification.';
  var RERENDER_NOTE = 'Rerender or verify with a legitimate direct-dialogue measurement.';
  var ESTIMATE_REASON = 'An L/C/R dialogue estimate is not a direct dialogue measurement and cannot prove compliance.';

  var SEMANTICS = {
    programme: 'Target and tolerance apply to the programme integrated loudness; the ceiling applies to the maximum true peak.',
    dialogue: 'Target and tolerance apply to a direct dialogue integrated loudness measurement; the ceiling applies to the maximum true peak.',
    auto: 'The rule selects dialogue or programme integrated loudness from the measurements; the ceiling applies to the maximum true peak.',
    measurement: 'Measurement profile: the programme integrated loudness is reported, and no target or ceiling is a gate.',
    leqM: 'The limit applies to the Leq(M) of the whole programme interval; no true-peak gate.'
  };

  function nullMap() {
    return Object.create(null);
  }

  function deepFreeze(value) {
    if (value && typeof value === 'object' && !Object.isFrozen(value)) {
      Object.freeze(value);
      var keys = Object.keys(value);
      for (var i = 0; i < keys.length; i++) deepFreeze(value[keys[i]]);
    }
    return value;
  }

  function isFiniteNumber(value) {
    return typeof value === 'number' && isFinite(value);
  }

  function isPositiveInteger(value) {
    return typeof value === 'number' && isFinite(value) && value > 0 && Math.floor(value) === value;
  }

  function capitalise(text) {
    return text.charAt(0).toUpperCase() + text.slice(1);
  }

  // ---- Preset records -------------------------------------------------------------------------

  function noteFor(id, metric, advisory) {
    if (id === 'netflix') return NOTE_NETFLIX;
    if (metric === 'leqM') return NOTE_LEQM;
    if (metric === 'measurement') return NOTE_MEASUREMENT;
    return advisory ? NOTE_ADVISORY : '';
  }

  function presetFromRow(row) {
    var index = row[0], id = row[1], displayName = row[2], shortName = row[3] || row[2];
    var group = row[4], factoryVisible = row[5], metric = row[6], target = row[7];
    var tolerance = row[8], ceiling = row[9], category = row[10];
    var noLoudnessTarget = metric === 'leqM' || metric === 'measurement';
    var advisory = group === 'Recommendations' || category === 2;
    return deepFreeze({
      id: id,
      label: displayName,
      displayName: displayName,
      sourceLabel: shortName,
      category: CATEGORIES[category],
      group: group,
      factoryVisible: factoryVisible,
      targetMetric: metric,
      targetLufs: noLoudnessTarget ? null : target,
      targetLeqMDb: metric === 'leqM' ? target : null,
      toleranceLu: noLoudnessTarget ? null : tolerance,
      truePeakCeilingDbtp: metric === 'measurement' ? null : ceiling,
      ruleCode: row[11],
      policyCode: row[12],
      advisory: advisory,
      note: noteFor(id, metric, advisory),
      sourceFacts: {
        index: index, label: shortName, target: target, tolerance: tolerance, tp: ceiling,
        category: category, ruleCode: row[11], policyCode: row[12], factoryVisible: factoryVisible,
        dialogueFlag: row[13], displayName: displayName
      },
      sourceIndexForProvenanceOnly: index,
      idDisposition: index <= 15 ? 'existing_id_preserved' : 'proposed_stable_id_not_established',
      targetSemantics: SEMANTICS[metric]
    });
  }

  var TABLE = scope.KirvoQcPresetTable;
  if (!TABLE || typeof TABLE.length !== 'number') {
    throw new Error(PREFIX + 'core/qc-preset-table.js must be loaded first');
  }
  var PRESETS = [];
  var BY_ID = nullMap();
  for (var r = 0; r < TABLE.length; r++) {
    var preset = presetFromRow(TABLE[r]);
    PRESETS.push(preset);
    BY_ID[preset.id] = preset;
  }
  var FACTORY_PRESETS = PRESETS.filter(function isFactory(p) { return p.factoryVisible; });
  var LEGACY_PRESETS = PRESETS.filter(function isLegacyRow(p) { return !p.factoryVisible; });
  Object.freeze(PRESETS);
  Object.freeze(FACTORY_PRESETS);
  Object.freeze(LEGACY_PRESETS);

  function get(id) {
    return typeof id === 'string' && hasOwn.call(BY_ID, id) ? BY_ID[id] : null;
  }

  function resolve(idOrPreset) {
    if (typeof idOrPreset === 'string') return get(idOrPreset);
    return idOrPreset && typeof idOrPreset === 'object' && idOrPreset.sourceFacts ? idOrPreset : null;
  }

  function isFactoryVisible(idOrPreset) {
    var p = resolve(idOrPreset);
    return !!p && p.factoryVisible === true;
  }

  function isLegacy(idOrPreset) {
    var p = resolve(idOrPreset);
    return !!p && p.factoryVisible === false;
  }

  /** Presets in table order that match every given criterion; a frozen array. */
  function filterPresets(criteria) {
    var c = criteria && typeof criteria === 'object' ? criteria : {};
    return Object.freeze(PRESETS.filter(function matches(p) {
      if (c.factoryOnly === true && !p.factoryVisible) return false;
      if (c.legacyOnly === true && p.factoryVisible) return false;
      if (c.group != null && p.group !== c.group) return false;
      if (c.targetMetric != null && p.targetMetric !== c.targetMetric) return false;
      return true;
    }));
  }

  // ---- Unavailable result ---------------------------------------------------------------------

  var RESULT_KEYS = ['status', 'rawStatus', 'actualMetric', 'source', 'unit', 'measured', 'target',
    'delta', 'margin', 'layoutRestriction', 'rerenderNote', 'deltaLu', 'withinTolerance',
    'belowTruePeakCeiling', 'truePeakMarginDb', 'advisory', 'note'];
  var UNAVAILABLE_REASONS = ['unknown stable ID is visible unavailable or rejected', 'no fabricated QC result'];

  var UNAVAILABLE = (function buildUnavailable() {
    var result = { selection: 'unavailable' };
    for (var i = 0; i < RESULT_KEYS.length; i++) result[RESULT_KEYS[i]] = null;
    result.mustNotFallbackTo = [0, 'first-row', 'ebu-r128'];
    result.reasons = UNAVAILABLE_REASONS.slice();
    result.reasonRequirements = UNAVAILABLE_REASONS.slice();
    result.missingRequirements = [];
    return deepFreeze(result);
  })();

  // ---- Reading the input ----------------------------------------------------------------------

  /**
   * One input value: {state: "ok" | "missing" | "invalid", value}. Only own fields count, null
   * is missing, and "ok" needs a finite number (or whatever `accept` says).
   */
  function read(record, field, accept) {
    var value = record && hasOwn.call(record, field) ? record[field] : undefined;
    if (value === undefined || value === null) return { state: 'missing', value: null };
    return (accept || isFiniteNumber)(value) ? { state: 'ok', value: value } : { state: 'invalid', value: null };
  }

  function normaliseInput(input, tp) {
    if (input === null || typeof input !== 'object') {
      var numeric = {};
      if (input !== undefined) numeric[I] = input;
      if (tp !== undefined) numeric[TP] = tp;
      return numeric;
    }
    var legacy = hasOwn.call(input, 'legacyNumericCall') ? input.legacyNumericCall : undefined;
    if (legacy && typeof legacy === 'object') {
      var out = {};
      if (hasOwn.call(legacy, I)) out[I] = legacy[I];
      if (hasOwn.call(legacy, TP)) out[TP] = legacy[TP];
      if (hasOwn.call(input, D)) out[D] = input[D];
      return out;
    }
    return input;
  }

  // ---- Draft results --------------------------------------------------------------------------

  function unitOf(field) {
    return FIELDS[field] ? FIELDS[field].unit : null;
  }

  function phraseOf(field) {
    return FIELDS[field] ? FIELDS[field].phrase : field;
  }

  function bandMargin(margin, measured, target, tolerance) {
    if (!isFiniteNumber(measured) || !isFiniteNumber(target) || !isFiniteNumber(tolerance)) return;
    margin.targetBandRemainingWithSlackLu = tolerance + SLACK.targetLU - abs(measured - target);
    margin.nominalTargetBandRemainingLu = tolerance - abs(measured - target);
  }

  function truePeakMargin(margin, ctx) {
    if (ctx.tp.state !== 'ok' || !isFiniteNumber(ctx.ceiling)) return;
    margin.nominalTruePeakHeadroomDbtp = ctx.ceiling - ctx.tp.value;
    margin.truePeakRemainingWithSlackDbtp = ctx.ceiling + SLACK.truePeakDb - ctx.tp.value;
  }

  function assign(target, fields) {
    var keys = Object.keys(fields || {});
    for (var i = 0; i < keys.length; i++) target[keys[i]] = fields[keys[i]];
    return target;
  }

  function draft(rawStatus, field, fields) {
    return assign({
      rawStatus: rawStatus, status: null, actualMetric: field, source: null, unit: unitOf(field),
      measured: null, target: null, delta: null, margin: {}, reasons: [], missingRequirements: [],
      layoutRestriction: null, rerenderNote: null
    }, fields);
  }

  /** Pending on one field that is missing or of the wrong kind; `fields` override the defaults. */
  function pendingOn(ctx, field, value, fields) {
    var missing = value.state === 'missing';
    var d = draft('pending', field, assign({
      source: (missing ? 'awaiting ' : 'invalid ') + phraseOf(field),
      missingRequirements: [field],
      reasons: [missing
        ? capitalise(phraseOf(field)) + ' is required for this preset.'
        : capitalise(phraseOf(field)) + ' has the wrong kind of value; it is never coerced.']
    }, fields));
    truePeakMargin(d.margin, ctx);
    return d;
  }

  /**
   * A decision on a measured value with its target and reported delta; the true-peak margins are
   * added to `margin` (the band margins, when the value had a band) whenever they can be computed.
   */
  function measuredResult(ctx, rawStatus, field, measured, target, delta, reason, margin) {
    var d = draft(rawStatus, field, {
      source: phraseOf(field) + ' input', measured: measured, target: target, delta: delta,
      reasons: [reason], margin: margin || {}
    });
    truePeakMargin(d.margin, ctx);
    return d;
  }

  function verifyOnLayout(ctx, target, reason, restriction) {
    return draft('verify', LAYOUT, {
      source: 'layout channel count input', measured: ctx.input[LAYOUT], target: target,
      reasons: [reason], layoutRestriction: restriction || reason
    });
  }

  /**
   * The common completion: the band on metric value m, then the true peak. `between` may add a
   * check after the band and before the true peak (returns a draft to stop there, else null).
   */
  function complete(ctx, field, m, target, tolerance, subject, between) {
    var offBy = m - target;
    var band = {};
    bandMargin(band, m, target, tolerance);
    if (abs(offBy) > tolerance + SLACK.targetLU) {
      return measuredResult(ctx, 'fail', field, m, target, offBy, subject + ' is outside the target band.', band);
    }
    var stop = between ? between() : null;
    if (stop) return stop;
    if (ctx.tp.state !== 'ok' && isFiniteNumber(ctx.ceiling)) {
      return pendingOn(ctx, TP, ctx.tp, {
        target: ctx.ceiling, margin: band,
        reasons: [subject + ' is within the target band; the maximum true peak is still required.']
      });
    }
    if (ctx.tp.state === 'ok' && isFiniteNumber(ctx.ceiling) && ctx.tp.value > ctx.ceiling + SLACK.truePeakDb) {
      return truePeakFail(ctx);
    }
    return measuredResult(ctx, 'pass', field, m, target, offBy,
      subject + ' is within the target band and the maximum true peak is within the ceiling.', band);
  }

  function truePeakFail(ctx) {
    return measuredResult(ctx, 'fail', TP, ctx.tp.value, ctx.ceiling, ctx.tp.value - ctx.ceiling,
      'Maximum true peak exceeds the ceiling.');
  }

  /** The band and true peak on a required loudness field; pending while it is not a number. */
  function completeOn(ctx, field, target, tolerance, subject, between) {
    var value = read(ctx.input, field);
    if (value.state !== 'ok') return pendingOn(ctx, field, value, { target: target });
    return complete(ctx, field, value.value, target, tolerance, subject || capitalise(phraseOf(field)), between);
  }

  /**
   * A dialogue decision: a measured dialogue loudness completes as usual; an L/C/R estimate alone
   * can only ask for verification; nothing else (programme loudness included) stands in for it.
   */
  function dialogue(ctx, target, tolerance, options) {
    var opts = options || {};
    var d = read(ctx.input, D);
    if (d.state === 'ok') return complete(ctx, D, d.value, target, tolerance, 'Direct dialogue integrated loudness', opts.between);
    var estimate = read(ctx.input, LCR);
    if (d.state === 'missing' && estimate.state === 'ok') {
      var verifyTarget = hasOwn.call(opts, 'verifyTarget') ? opts.verifyTarget : target;
      var delta = hasOwn.call(opts, 'verifyDelta') ? opts.verifyDelta
        : (verifyTarget === null ? null : estimate.value - verifyTarget);
      var v = draft('verify', LCR, {
        source: 'L/C/R dialogue estimate input', measured: estimate.value, target: verifyTarget,
        delta: delta, missingRequirements: [D], rerenderNote: RERENDER_NOTE,
        reasons: [opts.verifyReason || ESTIMATE_REASON]
      });
      truePeakMargin(v.margin, ctx);
      return v;
    }
    return pendingOn(ctx, D, d, { target: target });
  }

  // ---- Rules ----------------------------------------------------------------------------------

  function programmeRule(ctx) {
    var p = ctx.preset;
    var subject = p.ruleCode === 13 ? 'Music track integrated loudness' : 'Programme integrated loudness';
    var value = read(ctx.input, I);
    if (value.state === 'missing') {
      var why = p.policyCode === 2 ? 'Programme integrated loudness is required before comparing with this normalization reference.'
        : p.policyCode === 3 ? 'Programme integrated loudness is required before this preset can be verified.'
          : 'Programme integrated loudness is required for this delivery target.';
      if (p.ruleCode === 13) why = 'Music track integrated loudness is required before comparing with this track reference.';
      return pendingOn(ctx, I, value, { target: p.targetLufs, reasons: [why] });
    }
    return completeOn(ctx, I, p.targetLufs, p.toleranceLu, subject);
  }

  function shortTermCountPending(ctx) {
    var count = read(ctx.input, ST_COUNT, function nonNegativeInteger(v) {
      return typeof v === 'number' && isFinite(v) && v >= 0 && Math.floor(v) === v;
    });
    return count.state === 'invalid' ? pendingOn(ctx, ST_COUNT, count) : null;
  }

  var MAXS_LIMIT_S1 = -17.8;
  var LIMIT_DELTA = 0.0001;

  function rule2(ctx) {
    var p = ctx.preset;
    var malformed = shortTermCountPending(ctx);
    if (malformed) return malformed;
    var maxS = read(ctx.input, MAXS);
    if (maxS.state !== 'ok') return pendingOn(ctx, MAXS, maxS, { target: MAXS_LIMIT_S1 });
    if (maxS.value > MAXS_LIMIT_S1) {
      return measuredResult(ctx, 'fail', MAXS, maxS.value, MAXS_LIMIT_S1, LIMIT_DELTA,
        'Maximum short-term loudness exceeds \u221217.8 LUFS.');
    }
    return completeOn(ctx, I, p.targetLufs, p.toleranceLu);
  }

  var DIALOGUE_SHARE = 15;

  function rule3(ctx) {
    var share = read(ctx.input, P);
    if (share.state !== 'ok') return pendingOn(ctx, P, share);
    if (share.value >= DIALOGUE_SHARE) return dialogue(ctx, -27, 2);
    return completeOn(ctx, I, -24, 2);
  }

  /** Rules 4 to 7 need a positive integer channel count before anything else. */
  function layoutPending(ctx) {
    var layout = read(ctx.input, LAYOUT, isPositiveInteger);
    return layout.state === 'ok' ? null : pendingOn(ctx, LAYOUT, layout, { target: 'positive integer channel count' });
  }

  function rule4(ctx) {
    if (read(ctx.input, LAYOUT, isBoolean).state === 'ok') return verifyOnLayout(ctx, null, 'Layout cannot be mapped safely.');
    var pending = layoutPending(ctx);
    if (pending) return pending;
    var n = ctx.input[LAYOUT];
    if (n === 2 || n === 6) return dialogue(ctx, -27, 2);
    return verifyOnLayout(ctx, null,
      'Only inferred 2-channel and 6-channel routes are covered; other layouts require verification.');
  }

  var DISNEY_PROGRAMME_MAX = -19.95;

  function rule5(ctx) {
    var p = ctx.preset;
    var pending = layoutPending(ctx);
    if (pending) return pending;
    if (ctx.input[LAYOUT] !== 6) {
      if (read(ctx.input, LCR).state === 'ok') {
        return dialogue(ctx, -27, p.toleranceLu, {
          verifyDelta: 0, verifyReason: "Rule 5's primary route is 6-channel; other layout needs verification."
        });
      }
      return verifyOnLayout(ctx, '6', 'Non-6-channel layout requires explicit verification.');
    }
    var share = read(ctx.input, P);
    if (share.state !== 'ok') return pendingOn(ctx, P, share);
    if (share.value < DIALOGUE_SHARE) return completeOn(ctx, I, -24, p.toleranceLu);
    return dialogue(ctx, -27, p.toleranceLu, {
      between: function programmeCap() {
        var programme = read(ctx.input, I);
        if (programme.state !== 'ok') return pendingOn(ctx, I, programme, { target: DISNEY_PROGRAMME_MAX });
        if (programme.value <= DISNEY_PROGRAMME_MAX) return null;
        return measuredResult(ctx, 'fail', I, programme.value, DISNEY_PROGRAMME_MAX, programme.value - DISNEY_PROGRAMME_MAX,
          'Programme integrated loudness exceeds \u221219.95 LUFS.');
      }
    });
  }

  function rule6(ctx) {
    var pending = layoutPending(ctx);
    if (pending) return pending;
    if (ctx.input[LAYOUT] === 2) return completeOn(ctx, I, -24, ctx.preset.toleranceLu);
    return verifyOnLayout(ctx, '2', 'Only 2-channel layout is covered.');
  }

  function rule7(ctx) {
    var pending = layoutPending(ctx);
    if (pending) return pending;
    var n = ctx.input[LAYOUT];
    if (n === 2 || n === 6) return dialogue(ctx, -24, 2);
    if (read(ctx.input, LCR).state === 'ok') {
      var v = dialogue(ctx, -24, 2, { verifyDelta: 0 });
      v.layoutRestriction = 'Verify through the appropriate Atmos renderer.';
      return v;
    }
    return verifyOnLayout(ctx, null, 'Only 2-channel and 6-channel layouts are covered.',
      'Verify through the appropriate Atmos renderer.');
  }

  var WBD_LRA_MAX = 20.05;

  function withinBand(value, target, tolerance) {
    return abs(value - target) <= tolerance + SLACK.targetLU;
  }

  function rule8(ctx) {
    var tol = ctx.preset.toleranceLu;
    var lra = read(ctx.input, LRA);
    if (lra.state !== 'ok') return pendingOn(ctx, LRA, lra, { target: WBD_LRA_MAX });
    if (lra.value > WBD_LRA_MAX) {
      return measuredResult(ctx, 'fail', LRA, lra.value, WBD_LRA_MAX, LIMIT_DELTA, 'Stable loudness range exceeds 20.05 LU.');
    }
    var programme = read(ctx.input, I);
    var speech = read(ctx.input, D);
    if (programme.state === 'invalid') return pendingOn(ctx, I, programme, { target: -24 });
    if (speech.state === 'invalid') return pendingOn(ctx, D, speech, { target: -24 });
    if (programme.state !== 'ok' && speech.state !== 'ok') {
      return draft('pending', I + ' + ' + D, {
        source: 'awaiting programme or direct dialogue integrated loudness', unit: 'LUFS', target: -24,
        missingRequirements: [I, D],
        reasons: ['Programme or direct dialogue integrated loudness is required for this preset.']
      });
    }
    if (programme.state === 'ok' && withinBand(programme.value, -24, tol)) {
      return complete(ctx, I, programme.value, -24, tol, 'Programme integrated loudness');
    }
    if (speech.state === 'ok' && withinBand(speech.value, -24, tol)) {
      return complete(ctx, D, speech.value, -24, tol, 'Direct dialogue integrated loudness');
    }
    return programme.state === 'ok'
      ? complete(ctx, I, programme.value, -24, tol, 'Programme integrated loudness')
      : complete(ctx, D, speech.value, -24, tol, 'Direct dialogue integrated loudness');
  }

  var S4_DIALOGUE_GAP = 5.05;

  function rule9(ctx) {
    var tol = ctx.preset.toleranceLu;
    var speech = read(ctx.input, D);
    if (speech.state !== 'ok') return dialogue(ctx, -23, tol, { verifyTarget: null });
    return completeOn(ctx, I, -23, tol, 'Programme integrated loudness', function dialogueGap() {
      var programme = ctx.input[I];
      if (speech.value >= programme - S4_DIALOGUE_GAP) return null;
      return measuredResult(ctx, 'fail', D, speech.value, -28.05, -LIMIT_DELTA,
        'Direct dialogue integrated loudness is more than 5.05 LU below the programme loudness.');
    });
  }

  var DISCOVERY_LRA_MAX = 9.05;
  var DISCOVERY_MAXS_ABOVE_I = 4.05;

  function rule10(ctx) {
    var malformed = shortTermCountPending(ctx);
    if (malformed) return malformed;
    var lra = read(ctx.input, LRA);
    if (lra.state !== 'ok') return pendingOn(ctx, LRA, lra, { target: DISCOVERY_LRA_MAX });
    var maxS = read(ctx.input, MAXS);
    if (maxS.state !== 'ok') return pendingOn(ctx, MAXS, maxS, { target: -19.95 });
    var programme = read(ctx.input, I);
    if (programme.state !== 'ok') return pendingOn(ctx, I, programme, { target: -24 });
    if (lra.value > DISCOVERY_LRA_MAX) {
      return measuredResult(ctx, 'fail', LRA, lra.value, DISCOVERY_LRA_MAX, LIMIT_DELTA, 'Stable loudness range exceeds 9.05 LU.');
    }
    if (maxS.value > programme.value + DISCOVERY_MAXS_ABOVE_I) {
      return measuredResult(ctx, 'fail', MAXS, maxS.value, -19.95, LIMIT_DELTA,
        'Maximum short-term loudness is more than 4.05 LU above the programme loudness.');
    }
    return complete(ctx, I, programme.value, -24, ctx.preset.toleranceLu, 'Programme integrated loudness');
  }

  function rule11(ctx) {
    var programme = read(ctx.input, I);
    var d = draft('measure', I, {
      source: programme.state === 'ok' ? 'programme integrated loudness input'
        : (programme.state === 'missing' ? 'awaiting ' : 'invalid ') + 'programme integrated loudness',
      measured: programme.state === 'ok' ? programme.value : null,
      missingRequirements: programme.state === 'ok' ? [] : [I],
      reasons: ['Measurement profile; no pass/fail decision is made.']
    });
    truePeakMargin(d.margin, ctx);
    return d;
  }

  var TD1008_TARGET = -18;
  var TD1008_PROGRAMME_TOLERANCE = 2;

  /** Rule 12 checks the true peak before the band, and a dialogue level under the band is only a reference. */
  function truePeakFirst(ctx, field, value, tolerance, subject) {
    if (isFiniteNumber(ctx.ceiling)) {
      if (ctx.tp.state !== 'ok') return pendingOn(ctx, TP, ctx.tp, { target: ctx.ceiling });
      if (ctx.tp.value > ctx.ceiling + SLACK.truePeakDb) return truePeakFail(ctx);
    }
    var band = {};
    bandMargin(band, value, TD1008_TARGET, tolerance);
    var d = measuredResult(ctx, 'pass', field, value, TD1008_TARGET, value - TD1008_TARGET,
      subject + ' is within the target band and the maximum true peak is within the ceiling.', band);
    if (value > TD1008_TARGET + tolerance + SLACK.targetLU) {
      d.rawStatus = 'fail';
      d.reasons = [subject + ' is above the target band.'];
    } else if (value < TD1008_TARGET - tolerance - SLACK.targetLU) {
      d.rawStatus = field === D ? null : 'fail';
      d.status = field === D ? 'reference' : null;
      d.reasons = [field === D ? subject + ' is below the target band; it is reported as a reference only.'
        : subject + ' is below the target band.'];
    }
    return d;
  }

  function rule12(ctx) {
    var speech = read(ctx.input, D);
    var programme = read(ctx.input, I);
    if (speech.state === 'invalid') return pendingOn(ctx, D, speech, { target: TD1008_TARGET });
    if (speech.state === 'ok') {
      return truePeakFirst(ctx, D, speech.value, ctx.preset.toleranceLu, 'Direct dialogue integrated loudness');
    }
    if (programme.state !== 'ok') {
      var none = pendingOn(ctx, I, programme, { target: TD1008_TARGET });
      if (programme.state === 'missing') {
        none.actualMetric = D + ' + ' + I;
        none.source = 'awaiting direct dialogue or programme integrated loudness';
        none.missingRequirements = [D, I];
        none.reasons = ['Direct dialogue or programme integrated loudness is required for this preset.'];
      }
      return none;
    }
    return truePeakFirst(ctx, I, programme.value, TD1008_PROGRAMME_TOLERANCE, 'Programme integrated loudness');
  }

  /** The Leq(M) record, checked field by field in a fixed order; the first gap decides. */
  function leqMRule(ctx) {
    var limit = ctx.preset.targetLeqMDb;
    var rec = read(ctx.input, LEQM, function isRecord(v) { return typeof v === 'object' && !Array.isArray(v); });
    if (rec.state !== 'ok') return pendingOn(ctx, LEQM, rec, { target: limit });
    var leq = rec.value;
    var path = function path(name) { return LEQM + '.' + name; };
    var counts = ['sampleCount', 'sampleRateHz', 'layoutChannelCount'];
    for (var i = 0; i < counts.length; i++) {
      var count = read(leq, counts[i], isPositiveInteger);
      if (count.state !== 'ok') return pendingOn(ctx, path(counts[i]), count);
    }
    var flags = ['readyForWholeInterval', 'wholeProgrammeInterval'];
    for (var f = 0; f < flags.length; f++) {
      var flag = read(leq, flags[f], isBoolean);
      if (flag.state !== 'ok') return pendingOn(ctx, path(flags[f]), flag, { target: true });
      if (flag.value !== true) {
        var partial = flags[f] === 'wholeProgrammeInterval';
        return draft('pending', path(flags[f]), {
          source: partial ? 'partial-interval Leq(M) input' : 'Leq(M) interval not ready',
          measured: false, target: true, missingRequirements: [path(flags[f])],
          reasons: [partial ? 'partial-interval Leq(M) input' : 'The Leq(M) measurement is not ready for the whole interval.']
        });
      }
    }
    var supported = read(leq, 'supportedForLayoutAndRate', isBoolean);
    if (supported.state !== 'ok') return pendingOn(ctx, path('supportedForLayoutAndRate'), supported, { target: true });
    if (supported.value === false) {
      var highRate = leq.sampleRateHz > 48000;
      var reason = highRate ? 'Verify sample-rate support before classification.'
        : 'Verify support for this layout and measurement path.';
      var field = path(highRate ? 'sampleRateHz' : 'layoutChannelCount');
      return draft('verify', field, {
        source: phraseOf(field) + ' input', measured: leq[highRate ? 'sampleRateHz' : 'layoutChannelCount'],
        reasons: [reason], layoutRestriction: highRate ? null : reason
      });
    }
    var mode = read(leq, 'measurementMode', function isText(v) { return typeof v === 'string'; });
    if (mode.state !== 'ok') return pendingOn(ctx, path('measurementMode'), mode, { target: 'LeqM' });
    if (mode.value !== 'LeqM') {
      return draft('verify', path('measurementMode'), {
        source: 'Leq(M) measurement mode input', measured: mode.value, target: 'LeqM',
        reasons: ['K-weighted Leq is not the requested Leq(M) metric']
      });
    }
    var level = read(leq, 'dbLeqM');
    if (level.state !== 'ok') return pendingOn(ctx, path('dbLeqM'), level, { target: limit });
    // A limit, not a band: the margin is how far below the limit the level sits (tolerance 0).
    var margin = {
      targetBandRemainingWithSlackLu: SLACK.targetLU + limit - level.value,
      nominalTargetBandRemainingLu: limit - level.value
    };
    return draft(level.value > limit ? 'fail' : 'pass', path('dbLeqM'), {
      source: 'full-interval Leq(M) input', measured: level.value, target: limit,
      delta: level.value - limit, margin: margin,
      reasons: [level.value > limit ? 'Leq(M) exceeds ' + limit + ' dB' : 'Leq(M) is within ' + limit + ' dB']
    });
  }

  function isBoolean(value) {
    return typeof value === 'boolean';
  }

  var RULES = [programmeRule, function rule1(ctx) {
    return dialogue(ctx, ctx.preset.targetLufs, ctx.preset.toleranceLu);
  }, rule2, rule3, rule4, rule5, rule6, rule7, rule8, rule9, rule10, rule11, rule12, programmeRule, leqMRule, leqMRule];

  // ---- Evaluation -----------------------------------------------------------------------------

  function applyPolicy(policyCode, rawStatus) {
    if (rawStatus !== 'pass' && rawStatus !== 'fail') return rawStatus || 'pending';
    if (policyCode === 2) return 'reference';
    if (policyCode === 3) return rawStatus === 'pass' ? 'verify' : 'fail';
    if (policyCode === 4) return 'measure';
    return rawStatus;
  }

  function finish(preset, ctx, d) {
    var status = d.status || applyPolicy(preset.policyCode, d.rawStatus);
    var lu = d.unit === 'LUFS' || d.unit === 'LU';
    var ceiling = ctx.ceiling;
    var tpKnown = ctx.tp.state === 'ok' && isFiniteNumber(ceiling);
    var reasons = d.reasons.slice();
    return deepFreeze({
      status: status,
      rawStatus: d.rawStatus,
      actualMetric: d.actualMetric,
      source: d.source,
      unit: d.unit,
      measured: d.measured,
      target: d.target,
      delta: d.delta,
      margin: Object.keys(d.margin).length ? d.margin : null,
      reasonRequirements: reasons,
      reasons: reasons.slice(),
      missingRequirements: d.missingRequirements,
      layoutRestriction: d.layoutRestriction,
      rerenderNote: d.rerenderNote,
      deltaLu: lu && isFiniteNumber(d.delta) ? d.delta : null,
      withinTolerance: status === 'pass' ? true : status === 'fail' ? false : null,
      belowTruePeakCeiling: tpKnown ? ctx.tp.value <= ceiling + SLACK.truePeakDb : null,
      truePeakMarginDb: tpKnown ? ceiling - ctx.tp.value : null,
      advisory: preset.advisory === true,
      note: typeof preset.note === 'string' ? preset.note : ''
    });
  }

  /**
   * Classifies measurements against a preset (its id or its record). Also accepts the older
   * call forms evaluate(id, I, TP) and an input carrying `legacyNumericCall` {I, TP}.
   * @returns {object} frozen result; the frozen unavailable result for an unknown id
   * @throws Error "KirvoQcPresets: Invalid QC preset" for an object without `sourceFacts`
   */
  function evaluate(presetOrId, input, tp) {
    var preset;
    if (typeof presetOrId === 'string') {
      preset = get(presetOrId);
    } else if (presetOrId && typeof presetOrId === 'object') {
      if (!presetOrId.sourceFacts || typeof presetOrId.sourceFacts !== 'object') {
        throw new Error(PREFIX + 'Invalid QC preset');
      }
      preset = presetOrId;
    }
    if (!preset) return UNAVAILABLE;
    var rule = RULES[preset.ruleCode];
    if (typeof rule !== 'function' || !hasOwn.call(RULES, preset.ruleCode)) return UNAVAILABLE;
    var values = normaliseInput(input, tp);
    var ctx = {
      preset: preset, input: values, tp: read(values, TP),
      ceiling: isFiniteNumber(preset.truePeakCeilingDbtp) ? preset.truePeakCeilingDbtp : null
    };
    return finish(preset, ctx, rule(ctx));
  }

  scope.KirvoQcPresets = Object.freeze({
    PRESETS: PRESETS,
    FACTORY_PRESETS: FACTORY_PRESETS,
    LEGACY_PRESETS: LEGACY_PRESETS,
    UNAVAILABLE: UNAVAILABLE,
    SLACK: Object.freeze(SLACK),
    STATUSES: Object.freeze(STATUSES),
    GROUPS: Object.freeze(GROUPS),
    TARGET_METRICS: Object.freeze(TARGET_METRICS),
    RULE_CODES: Object.freeze(RULE_CODES),
    POLICY_CODES: Object.freeze(POLICY_CODES),
    get: get,
    evaluate: evaluate,
    isFactoryVisible: isFactoryVisible,
    isLegacy: isLegacy,
    filterPresets: filterPresets
  });
})(typeof globalThis !== 'undefined' ? globalThis : this);
