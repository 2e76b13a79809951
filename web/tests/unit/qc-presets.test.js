'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');

const { KirvoQcPresets: Q, KirvoQcPresentation: F } =
  loadScripts(['core/qc-preset-table.js', 'core/qc-presets.js', 'core/qc-presentation.js']);

// Sandbox arrays and objects come from another realm: compare their JSON shapes.
const plain = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));
const I = 'programmeIntegratedLufs';
const TP = 'maxTruePeakDbtp';
const D = 'directDialogueIntegratedLufs';
const LCR = 'lcrDialogueEstimateLufs';
const P = 'directDialoguePercentage';
const LAYOUT = 'layoutChannelCount';
const LRA = 'stableLraLu';
const MAXS = 'maxShortTermLufs';
const COUNT = 'shortTermSampleCount';
const LEQM = 'fullIntervalLeqM';

/** Checks the listed fields of a result; numbers to 1e-9, `missing` against missingRequirements. */
function expectResult(result, expected, name) {
  for (const [key, want] of Object.entries(expected)) {
    const got = key === 'missing' ? result.missingRequirements : key === 'reason' ? result.reasons : result[key];
    if (key === 'reason') assert.ok(got.some((r) => r.includes(want)), `${name}: reasons ${JSON.stringify(got)} lack "${want}"`);
    else if (typeof want === 'number' && typeof got === 'number') assert.ok(Math.abs(got - want) < 1e-9, `${name}: ${key} ${got} != ${want}`);
    else assert.deepEqual(plain(got), plain(want), `${name}: ${key}`);
  }
}

/** Rows of [name, preset id, input, expected fields]. */
function runRows(rows) {
  for (const [name, id, input, expected] of rows) expectResult(Q.evaluate(id, input), expected, name);
}

test('the table: 38 presets, the factory and legacy split by group, and the stored tolerances', () => {
  assert.equal(Q.PRESETS.length, 38);
  const count = (list, group) => list.filter((p) => p.group === group).length;
  assert.deepEqual([count(Q.FACTORY_PRESETS, 'Official'), count(Q.FACTORY_PRESETS, 'Platforms'),
    count(Q.FACTORY_PRESETS, 'Recommendations')], [12, 7, 10]);
  assert.equal(Q.LEGACY_PRESETS.length, 9);
  assert.deepEqual(plain(Q.PRESETS.map((p) => p.sourceFacts.index)), [...Array(38).keys()]);
  const tolerance = (tol) => Q.PRESETS.filter((p) => p.sourceFacts.tolerance === tol).map((p) => p.id);
  assert.deepEqual(plain(tolerance(0.20000000298023224)),
    ['ebu-r128-programme', 'r128-s1-short-promo', 'r128-s2-streaming', 'r128-s4-cinematic-guidance', 'aes-td1008-music-track']);
  assert.deepEqual(plain(tolerance(0.4000000059604645)), ['disney-original-5-1', 'disney-original-stereo']);
  assert.deepEqual(plain(Q.PRESETS.map((p) => p.ruleCode).filter((c, i, all) => all.indexOf(c) === i).sort((a, b) => a - b)),
    plain(Q.RULE_CODES));
  assert.ok(Q.PRESETS.every((p) => /^[a-z0-9-]+$/.test(p.id) && Q.get(p.id) === p));
  assert.ok(Object.isFrozen(Q.PRESETS) && Object.isFrozen(Q.PRESETS[0]) && Object.isFrozen(Q.PRESETS[0].sourceFacts));
});

test('preset records: names, derived fields, notes and provenance', () => {
  expectResult(Q.get('hbo-max-originals'), {
    label: 'HBO / MAX ORIGINALS', displayName: 'HBO / MAX ORIGINALS', sourceLabel: 'HBO/MAX ORIGINALS',
    category: 'Film', group: 'Platforms', targetMetric: 'dialogue', targetLufs: -24, toleranceLu: 2,
    truePeakCeilingDbtp: -2, ruleCode: 7, policyCode: 0, advisory: false, note: '',
    idDisposition: 'proposed_stable_id_not_established', sourceIndexForProvenanceOnly: 28
  }, 'hbo');
  expectResult(Q.get('spotify'), { sourceLabel: 'Spotify', category: 'Streaming', advisory: true,
    note: 'Normalization reference; not a delivery certification.', idDisposition: 'existing_id_preserved' }, 'spotify');
  assert.deepEqual(plain(['aes-streaming', 'atsc-a85-long-dialogue'].map((id) => Q.get(id).idDisposition)),
    ['existing_id_preserved', 'proposed_stable_id_not_established']);
  expectResult(Q.get('netflix'), { note: 'Rule 1 dialogue requirement; legacy full-mix fallback is withdrawn.' }, 'netflix');
  expectResult(Q.get('arib-tr-b32'), { sourceLabel: 'ARIB TR-B32', category: 'Broadcast', advisory: false }, 'arib');
  expectResult(Q.get('leqm-sawa-advertising'), { targetLufs: null, targetLeqMDb: 82, toleranceLu: null, truePeakCeilingDbtp: -2,
    note: 'Full-interval Leq(M) continuous comparison; not TASA/SAWA certification.' }, 'sawa');
  expectResult(Q.get('itu-bs1770-5-measurement'), { targetLufs: null, targetLeqMDb: null, toleranceLu: null,
    truePeakCeilingDbtp: null, note: 'Measurement operation without a pass/fail target.' }, 'measurement');
  assert.deepEqual(plain(Q.get('netflix-legacy-low-dialogue').sourceFacts), {
    index: 18, label: 'Netflix · LOW DLG', target: -24, tolerance: 2, tp: -2, category: 1, ruleCode: 0,
    policyCode: 3, factoryVisible: false, dialogueFlag: 1, displayName: 'NETFLIX · LEGACY LOW DIALOGUE'
  });
  for (const p of Q.PRESETS) assert.equal(typeof p.targetSemantics, 'string', p.id);
});

test('lookups, visibility and filters', () => {
  for (const id of ['nope', '__proto__', 'toString', 'constructor', undefined, null, 3]) assert.equal(Q.get(id), null, String(id));
  assert.equal(Q.isFactoryVisible('ebu-r128-programme'), true);
  assert.equal(Q.isFactoryVisible(Q.get('ebu-r128')), false);
  assert.equal(Q.isLegacy('ebu-r128'), true);
  assert.equal(Q.isLegacy('nope'), false);
  assert.equal(Q.isFactoryVisible('nope'), false);
  const ids = (criteria) => plain(Q.filterPresets(criteria).map((p) => p.id));
  assert.deepEqual(ids({ legacyOnly: true, group: 'Official' }), ['ebu-r128', 'atsc-a85', 'r128-s1']);
  assert.deepEqual(ids({ factoryOnly: true, targetMetric: 'leqM' }), ['leqm-tasa-trailers', 'leqm-sawa-advertising']);
  assert.deepEqual(ids({ targetMetric: 'dialogue', group: 'Platforms' }), ['netflix', 'amazon-studios-original', 'hbo-max-originals']);
  assert.equal(Q.filterPresets().length, 38);
  assert.deepEqual(plain(Q.SLACK), { targetLU: 0.0001, truePeakDb: 0.05 });
  assert.deepEqual(plain(Q.POLICY_CODES), [0, 2, 3, 4]);
  assert.deepEqual(plain(Q.STATUSES), ['pending', 'pass', 'fail', 'verify', 'reference', 'measure']);
});

test('the reviewer example: EBU R128 programme at -23.2 LUFS and -0.96 dBTP passes and shows QC PASS', () => {
  const result = Q.evaluate('ebu-r128-programme', { programmeIntegratedLufs: -23.2, maxTruePeakDbtp: -0.96 });
  assert.equal(result.status, 'pass');
  assert.equal(F.format(result).label, 'QC PASS');
});

test('unknown ids give the one frozen unavailable result; a preset object needs its source facts', () => {
  const unknown = Q.evaluate('no-such-preset', { programmeIntegratedLufs: -23, maxTruePeakDbtp: -3 });
  assert.equal(unknown, Q.evaluate(undefined));
  assert.ok(Object.isFrozen(unknown) && Object.isFrozen(unknown.reasons));
  expectResult(unknown, {
    selection: 'unavailable', status: null, rawStatus: null, measured: null, withinTolerance: null,
    mustNotFallbackTo: [0, 'first-row', 'ebu-r128'], missing: [],
    reasons: ['unknown stable ID is visible unavailable or rejected', 'no fabricated QC result'],
    reasonRequirements: ['unknown stable ID is visible unavailable or rejected', 'no fabricated QC result']
  }, 'unknown');
  assert.throws(() => Q.evaluate({ id: 'ebu-r128', ruleCode: 0, policyCode: 0 }, {}), /Invalid QC preset/);
  const own = Q.evaluate(Q.get('op-59'), { programmeIntegratedLufs: -24, maxTruePeakDbtp: -3 });
  assert.equal(own.status, 'pass');
});

test('compatibility call forms', () => {
  expectResult(Q.evaluate('ebu-r128', -23.5, -2), { status: 'pass', measured: -23.5, truePeakMarginDb: 1 }, 'numeric');
  expectResult(Q.evaluate('ebu-r128', -25, -2), { status: 'fail' }, 'numeric fail');
  expectResult(Q.evaluate('ebu-r128', '-23', -2), { status: 'pending', missing: [I] }, 'numeric string');
  expectResult(Q.evaluate('netflix', { legacyNumericCall: { [I]: -27, [TP]: -3 }, [D]: -27.5 }),
    { status: 'pass', actualMetric: D, measured: -27.5 }, 'legacy object with D');
  expectResult(Q.evaluate('ebu-r128', { legacyNumericCall: { [I]: -23, [TP]: -3 } }), { status: 'pass' }, 'legacy object');
});

test('derived fields and margins of a completed result', () => {
  const r = Q.evaluate('ebu-r128-programme', { [I]: -23.1, [TP]: -1.5 });
  expectResult(r, { deltaLu: -0.1, withinTolerance: true, belowTruePeakCeiling: true, truePeakMarginDb: 0.5, advisory: false });
  expectResult(r.margin, {
    targetBandRemainingWithSlackLu: 0.20000000298023224 + 0.0001 - 0.1, nominalTargetBandRemainingLu: 0.20000000298023224 - 0.1,
    nominalTruePeakHeadroomDbtp: 0.5, truePeakRemainingWithSlackDbtp: 0.55
  }, 'margin');
  assert.ok(Object.isFrozen(r.margin) && Object.isFrozen(r.reasons));
  assert.deepEqual(plain(r.reasons), plain(r.reasonRequirements));
  const failed = Q.evaluate('ebu-r128-programme', { [I]: -21, [TP]: -0.5 });
  expectResult(failed, { status: 'fail', withinTolerance: false, belowTruePeakCeiling: false, truePeakMarginDb: -0.5, deltaLu: 2 }, 'fail');
  expectResult(Q.evaluate('ebu-r128-programme', { [I]: -23, [TP]: -0.96 }), { belowTruePeakCeiling: true, truePeakMarginDb: -0.04 }, 'TP in the slack');
  const peak = Q.evaluate('ebu-r128-programme', { [I]: -23, [TP]: -0.5 });
  expectResult(peak, { unit: 'dBTP', deltaLu: null, delta: 0.5 }, 'true-peak fail has no LU delta');
  expectResult(Q.evaluate('ebu-r128-programme', { [I]: -23 }), { belowTruePeakCeiling: null, truePeakMarginDb: null, withinTolerance: null }, 'no TP');
  expectResult(Q.evaluate('itu-bs1770-5-measurement', { [I]: -20, [TP]: 3 }), { belowTruePeakCeiling: null, truePeakMarginDb: null }, 'no ceiling');
  const estimate = Q.evaluate('spotify', { [I]: -14, [TP]: -2 });
  expectResult(estimate, { status: 'reference', withinTolerance: null, advisory: true }, 'reference is not within tolerance');
});

test('rules 0 and 13: programme loudness, never coerced, then the policy', () => {
  const pending = { status: 'pending', rawStatus: 'pending', missing: [I], actualMetric: I };
  runRows([
    ['pass at the band edge', 'ebu-r128-programme', { [I]: -23.2, [TP]: -3 }, { status: 'pass', rawStatus: 'pass', actualMetric: I, unit: 'LUFS', target: -23 }],
    ['upper band edge', 'ebu-r128-programme', { [I]: -22.8, [TP]: -3 }, { status: 'pass' }],
    // Passes only with the comparison slack added to the single-precision tolerance.
    ['inside the slack of the stored tolerance', 'ebu-r128-programme', { [I]: -23.200100001, [TP]: -3 }, { status: 'pass' }],
    ['just outside the band', 'ebu-r128-programme', { [I]: -23.21, [TP]: -3 }, { status: 'fail', actualMetric: I, delta: -0.21 }],
    ['true peak within the slack', 'ebu-r128-programme', { [I]: -23, [TP]: -0.96 }, { status: 'pass' }],
    ['true peak over the slack', 'ebu-r128-programme', { [I]: -23, [TP]: -0.94 }, { status: 'fail', actualMetric: TP, unit: 'dBTP', target: -1, delta: 0.06 }],
    ['band before true peak', 'ebu-r128-programme', { [I]: -30, [TP]: 2 }, { status: 'fail', actualMetric: I }],
    ['true peak missing', 'ebu-r128-programme', { [I]: -23 }, { status: 'pending', actualMetric: TP, unit: 'dBTP', target: -1, missing: [TP], source: 'awaiting maximum true peak' }],
    ['true peak as text', 'ebu-r128-programme', { [I]: -23, [TP]: '-3' }, { status: 'pending', missing: [TP] }],
    ['I missing', 'ebu-r128-programme', { [TP]: -3 }, { ...pending, source: 'awaiting programme integrated loudness' }],
    ['I "-23"', 'ebu-r128-programme', { [I]: '-23', [TP]: -3 }, { ...pending, source: 'invalid programme integrated loudness' }],
    ['I "NaN"', 'ebu-r128-programme', { [I]: 'NaN', [TP]: -3 }, pending],
    ['I "-Infinity"', 'ebu-r128-programme', { [I]: '-Infinity', [TP]: -3 }, pending],
    ['I a boolean', 'ebu-r128-programme', { [I]: true, [TP]: -3 }, pending],
    ['I numeric NaN', 'ebu-r128-programme', { [I]: NaN, [TP]: -3 }, pending],
    ['I -Infinity', 'ebu-r128-programme', { [I]: -Infinity, [TP]: -3 }, pending],
    ['policy 2 pass', 'spotify', { [I]: -14, [TP]: -2 }, { status: 'reference', rawStatus: 'pass' }],
    ['policy 2 fail', 'spotify', { [I]: -9, [TP]: -2 }, { status: 'reference', rawStatus: 'fail' }],
    ['policy 3 pass', 'arib-tr-b32', { [I]: -24, [TP]: -2 }, { status: 'verify', rawStatus: 'pass' }],
    ['policy 3 fail', 'arib-tr-b32', { [I]: -20, [TP]: -2 }, { status: 'fail', rawStatus: 'fail' }],
    ['policy 3 pending', 'arib-tr-b32', {}, { status: 'pending', rawStatus: 'pending' }],
    ['rule 13 pass', 'aes-td1008-music-track', { [I]: -16.2, [TP]: -2 }, { status: 'reference', rawStatus: 'pass', reason: 'Music track' }],
    ['rule 13 fail', 'aes-td1008-music-track', { [I]: -16.21, [TP]: -2 }, { status: 'reference', rawStatus: 'fail' }]
  ]);
  const why = (id) => Q.evaluate(id, {}).reasons[0];
  assert.notEqual(why('spotify'), why('ebu-r128'));
  assert.notEqual(why('arib-tr-b32'), why('ebu-r128'));
  assert.notEqual(why('aes-td1008-music-track'), why('spotify'));
});

test('rule 1: a measured dialogue loudness decides; an estimate only asks for verification', () => {
  runRows([
    ['pass', 'netflix', { [D]: -25.1, [TP]: -3 }, { status: 'pass', actualMetric: D, target: -27, measured: -25.1 }],
    ['fail', 'netflix', { [D]: -29.2, [TP]: -3 }, { status: 'fail', actualMetric: D }],
    ['true peak', 'netflix', { [D]: -27, [TP]: -1.9 }, { status: 'fail', actualMetric: TP, target: -2 }],
    ['estimate only', 'netflix', { [LCR]: -26, [TP]: -3 }, {
      status: 'verify', rawStatus: 'verify', actualMetric: LCR, measured: -26, target: -27, delta: 1, missing: [D],
      rerenderNote: 'Rerender or verify with a legitimate direct-dialogue measurement.'
    }],
    ['programme loudness is no substitute', 'netflix', { [I]: -27, [TP]: -3 }, { status: 'pending', actualMetric: D, missing: [D] }],
    ['dialogue as text', 'netflix', { [D]: '-27', [LCR]: -27, [TP]: -3 }, { status: 'pending', missing: [D] }],
    ['other dialogue target', 'atsc-a85-long-dialogue', { [D]: -24, [TP]: -3 }, { status: 'pass', target: -24 }],
    ['advisory dialogue', 'cinema-theatrical', { [D]: -31, [TP]: -3 }, { status: 'reference', rawStatus: 'pass' }]
  ]);
});

test('rule 2: short-term count, maximum short-term loudness, then programme loudness', () => {
  const ok = { [MAXS]: -20, [I]: -23, [TP]: -2 };
  runRows([
    ['pass', 'r128-s1-short-promo', ok, { status: 'pass', actualMetric: I }],
    ['count zero is fine', 'r128-s1-short-promo', { ...ok, [COUNT]: 0 }, { status: 'pass' }],
    ['negative count', 'r128-s1-short-promo', { ...ok, [COUNT]: -1 }, { status: 'pending', missing: [COUNT] }],
    ['fractional count', 'r128-s1-short-promo', { ...ok, [COUNT]: 1.5 }, { status: 'pending', missing: [COUNT] }],
    ['count as text', 'r128-s1-short-promo', { ...ok, [COUNT]: '3' }, { status: 'pending', missing: [COUNT] }],
    ['MaxS missing', 'r128-s1-short-promo', { [I]: -23, [TP]: -2 }, { status: 'pending', missing: [MAXS], target: -17.8 }],
    ['MaxS at the limit', 'r128-s1-short-promo', { ...ok, [MAXS]: -17.8 }, { status: 'pass' }],
    ['MaxS over', 'r128-s1-short-promo', { ...ok, [MAXS]: -17.7 }, { status: 'fail', actualMetric: MAXS, target: -17.8, delta: 0.0001, measured: -17.7 }],
    ['I missing', 'r128-s1-short-promo', { [MAXS]: -20, [TP]: -2 }, { status: 'pending', missing: [I] }],
    ['I outside the band', 'r128-s1-short-promo', { ...ok, [I]: -23.3 }, { status: 'fail', actualMetric: I }],
    ['legacy wider band, policy 3', 'r128-s1', { ...ok, [I]: -23.4 }, { status: 'verify', rawStatus: 'pass' }]
  ]);
});

test('rule 3: the dialogue share picks the dialogue or the programme branch', () => {
  runRows([
    ['share missing', 'netflix-original-auto', { [D]: -27, [TP]: -3 }, { status: 'pending', missing: [P] }],
    ['share as text', 'netflix-original-auto', { [P]: '20', [D]: -27, [TP]: -3 }, { status: 'pending', missing: [P] }],
    ['dialogue pass', 'netflix-original-auto', { [P]: 15, [D]: -25, [TP]: -3 }, { status: 'pass', actualMetric: D, target: -27 }],
    ['dialogue fail', 'netflix-original-auto', { [P]: 60, [D]: -24.9, [TP]: -3 }, { status: 'fail', actualMetric: D }],
    ['dialogue estimate', 'netflix-original-auto', { [P]: 20, [LCR]: -27, [TP]: -3 }, { status: 'verify', actualMetric: LCR }],
    ['dialogue missing', 'netflix-original-auto', { [P]: 20, [I]: -27, [TP]: -3 }, { status: 'pending', missing: [D] }],
    ['programme pass', 'netflix-original-auto', { [P]: 14.9, [I]: -22, [TP]: -3 }, { status: 'pass', actualMetric: I, target: -24 }],
    ['programme fail', 'netflix-original-auto', { [P]: 10, [I]: -21.9, [TP]: -3 }, { status: 'fail', actualMetric: I }],
    ['programme missing', 'netflix-original-auto', { [P]: 10, [D]: -27, [TP]: -3 }, { status: 'pending', missing: [I] }]
  ]);
});

test('rules 4 to 7 need a positive integer layout channel count', () => {
  for (const id of ['amazon-studios-original', 'disney-original-5-1', 'disney-original-stereo', 'hbo-max-originals']) {
    for (const [layout, source] of [[undefined, 'awaiting layout channel count'], [null, 'awaiting layout channel count'],
      [2.5, 'invalid layout channel count'], ['6', 'invalid layout channel count'], [0, 'invalid layout channel count'],
      [-2, 'invalid layout channel count'], [NaN, 'invalid layout channel count']]) {
      expectResult(Q.evaluate(id, { [LAYOUT]: layout, [D]: -27, [I]: -24, [P]: 20, [TP]: -3 }), {
        status: 'pending', actualMetric: LAYOUT, source, target: 'positive integer channel count', missing: [LAYOUT]
      }, `${id} ${layout}`);
    }
  }
  expectResult(Q.evaluate('disney-original-5-1', { [LAYOUT]: true }), { status: 'pending', missing: [LAYOUT] }, 'boolean on rule 5');
});

test('rule 4: 2- and 6-channel dialogue routes, everything else verifies', () => {
  runRows([
    ['boolean layout', 'amazon-studios-original', { [LAYOUT]: true, [D]: -27, [TP]: -3 }, { status: 'verify', reason: 'Layout cannot be mapped safely.' }],
    ['6-channel pass', 'amazon-studios-original', { [LAYOUT]: 6, [D]: -27, [TP]: -3 }, { status: 'pass', actualMetric: D, target: -27 }],
    ['2-channel fail', 'amazon-studios-original', { [LAYOUT]: 2, [D]: -30, [TP]: -3 }, { status: 'fail', actualMetric: D }],
    ['dialogue missing', 'amazon-studios-original', { [LAYOUT]: 6, [I]: -27, [TP]: -3 }, { status: 'pending', missing: [D] }],
    ['estimate only', 'amazon-studios-original', { [LAYOUT]: 6, [LCR]: -27, [TP]: -3 }, { status: 'verify', actualMetric: LCR }],
    ['other layout', 'amazon-studios-original', { [LAYOUT]: 8, [D]: -27, [TP]: -3 }, {
      status: 'verify', actualMetric: LAYOUT, measured: 8,
      reason: 'Only inferred 2-channel and 6-channel routes are covered; other layouts require verification.'
    }]
  ]);
});

test('rule 5: the 6-channel route with its programme cap, other layouts verify', () => {
  const six = { [LAYOUT]: 6, [P]: 20, [D]: -27, [I]: -22, [TP]: -3 };
  runRows([
    ['dialogue pass at the band edge', 'disney-original-5-1', { ...six, [D]: -27.4 }, { status: 'pass', actualMetric: D, target: -27 }],
    ['dialogue outside the band', 'disney-original-5-1', { ...six, [D]: -27.5 }, { status: 'fail', actualMetric: D }],
    ['share missing', 'disney-original-5-1', { ...six, [P]: undefined }, { status: 'pending', missing: [P] }],
    ['programme missing', 'disney-original-5-1', { ...six, [I]: undefined }, { status: 'pending', missing: [I] }],
    ['programme over the cap', 'disney-original-5-1', { ...six, [I]: -19.9 }, { status: 'fail', actualMetric: I, target: -19.95 }],
    ['programme at the cap', 'disney-original-5-1', { ...six, [I]: -19.95 }, { status: 'pass', actualMetric: D }],
    ['true peak last', 'disney-original-5-1', { ...six, [TP]: -1.9 }, { status: 'fail', actualMetric: TP }],
    ['programme branch', 'disney-original-5-1', { ...six, [P]: 10, [D]: undefined, [I]: -24.4 }, { status: 'pass', actualMetric: I, target: -24 }],
    ['programme branch fail', 'disney-original-5-1', { ...six, [P]: 10, [I]: -24.5 }, { status: 'fail', actualMetric: I }],
    ['stereo with an estimate', 'disney-original-5-1', { [LAYOUT]: 2, [LCR]: -25, [TP]: -3 }, {
      status: 'verify', actualMetric: LCR, target: -27, delta: 0, reason: "Rule 5's primary route is 6-channel; other layout needs verification."
    }],
    ['stereo', 'disney-original-5-1', { [LAYOUT]: 2, [D]: -27, [I]: -24, [TP]: -3 }, {
      status: 'verify', actualMetric: LAYOUT, target: '6', reason: 'Non-6-channel layout requires explicit verification.'
    }]
  ]);
});

test('rule 6: stereo programme loudness only', () => {
  runRows([
    ['pass', 'disney-original-stereo', { [LAYOUT]: 2, [I]: -24.4, [TP]: -3 }, { status: 'pass', actualMetric: I, target: -24 }],
    ['fail', 'disney-original-stereo', { [LAYOUT]: 2, [I]: -24.5, [TP]: -3 }, { status: 'fail' }],
    ['pending', 'disney-original-stereo', { [LAYOUT]: 2, [TP]: -3 }, { status: 'pending', missing: [I] }],
    ['6 channels', 'disney-original-stereo', { [LAYOUT]: 6, [I]: -24, [TP]: -3 }, { status: 'verify', reason: 'Only 2-channel layout is covered.' }]
  ]);
});

test('rule 7: dialogue on 2 or 6 channels, other layouts verify through the renderer', () => {
  const restriction = 'Verify through the appropriate Atmos renderer.';
  runRows([
    ['pass', 'hbo-max-originals', { [LAYOUT]: 2, [D]: -22, [TP]: -3 }, { status: 'pass', actualMetric: D, target: -24 }],
    ['fail', 'hbo-max-originals', { [LAYOUT]: 6, [D]: -21.9, [TP]: -3 }, { status: 'fail' }],
    ['pending', 'hbo-max-originals', { [LAYOUT]: 6, [I]: -24, [TP]: -3 }, { status: 'pending', missing: [D] }],
    ['estimate on 6 channels', 'hbo-max-originals', { [LAYOUT]: 6, [LCR]: -24, [TP]: -3 }, { status: 'verify', actualMetric: LCR }],
    ['immersive with an estimate', 'hbo-max-originals', { [LAYOUT]: 12, [LCR]: -20, [TP]: -3 }, {
      status: 'verify', actualMetric: LCR, target: -24, delta: 0, layoutRestriction: restriction
    }],
    ['immersive', 'hbo-max-originals', { [LAYOUT]: 12, [D]: -24, [TP]: -3 }, { status: 'verify', actualMetric: LAYOUT, layoutRestriction: restriction }]
  ]);
});

test('rule 8: loudness range first, then programme or dialogue loudness', () => {
  runRows([
    ['range missing', 'wbd-general-ingest', { [I]: -24, [TP]: -3 }, { status: 'pending', missing: [LRA] }],
    ['range over', 'wbd-general-ingest', { [LRA]: 20.06, [I]: -24, [TP]: -3 }, { status: 'fail', actualMetric: LRA, target: 20.05, delta: 0.0001 }],
    ['range at the limit, nothing else', 'wbd-general-ingest', { [LRA]: 20.05, [TP]: -3 }, { status: 'pending', missing: [I, D] }],
    ['programme first', 'wbd-general-ingest', { [LRA]: 8, [I]: -23, [D]: -30, [TP]: -3 }, { status: 'pass', actualMetric: I }],
    ['dialogue when programme is off', 'wbd-general-ingest', { [LRA]: 8, [I]: -30, [D]: -25, [TP]: -3 }, { status: 'pass', actualMetric: D }],
    ['both off: fail on programme', 'wbd-general-ingest', { [LRA]: 8, [I]: -30, [D]: -30, [TP]: -3 }, { status: 'fail', actualMetric: I }],
    ['dialogue alone off', 'wbd-general-ingest', { [LRA]: 8, [D]: -21, [TP]: -3 }, { status: 'fail', actualMetric: D }],
    ['then the true peak', 'wbd-general-ingest', { [LRA]: 8, [I]: -23 }, { status: 'pending', missing: [TP] }],
    ['programme as text', 'wbd-general-ingest', { [LRA]: 8, [I]: '-24', [D]: -24, [TP]: -3 }, { status: 'pending', missing: [I] }]
  ]);
});

test('rule 9: cinematic guidance needs dialogue within 5.05 LU of the programme', () => {
  const ok = { [D]: -28, [I]: -23, [TP]: -3 };
  runRows([
    ['pass reports the programme', 'r128-s4-cinematic-guidance', ok, { status: 'pass', actualMetric: I, measured: -23, target: -23 }],
    ['estimate only', 'r128-s4-cinematic-guidance', { [LCR]: -28, [I]: -23, [TP]: -3 }, { status: 'verify', target: null }],
    ['dialogue missing', 'r128-s4-cinematic-guidance', { [I]: -23, [TP]: -3 }, { status: 'pending', missing: [D] }],
    ['programme missing', 'r128-s4-cinematic-guidance', { [D]: -25, [TP]: -3 }, { status: 'pending', missing: [I] }],
    ['programme outside the band', 'r128-s4-cinematic-guidance', { ...ok, [I]: -23.3 }, { status: 'fail', actualMetric: I }],
    ['dialogue too far below', 'r128-s4-cinematic-guidance', { ...ok, [D]: -28.1 }, { status: 'fail', actualMetric: D, target: -28.05, delta: -0.0001 }],
    ['true peak last', 'r128-s4-cinematic-guidance', { ...ok, [TP]: -0.9 }, { status: 'fail', actualMetric: TP }]
  ]);
});

test('rule 10: range, maximum short-term and programme loudness in order', () => {
  const ok = { [LRA]: 5, [MAXS]: -22, [I]: -24, [TP]: -3 };
  runRows([
    ['pass is verify under policy 3', 'discovery-global-v6-1', ok, { status: 'verify', rawStatus: 'pass', actualMetric: I }],
    ['malformed count', 'discovery-global-v6-1', { ...ok, [COUNT]: 2.5 }, { status: 'pending', missing: [COUNT] }],
    ['range first', 'discovery-global-v6-1', { [TP]: -3 }, { status: 'pending', missing: [LRA] }],
    ['then MaxS', 'discovery-global-v6-1', { [LRA]: 5, [TP]: -3 }, { status: 'pending', missing: [MAXS] }],
    ['then I', 'discovery-global-v6-1', { [LRA]: 5, [MAXS]: -22, [TP]: -3 }, { status: 'pending', missing: [I] }],
    ['range over', 'discovery-global-v6-1', { ...ok, [LRA]: 9.06 }, { status: 'fail', actualMetric: LRA, target: 9.05, delta: 0.0001 }],
    ['MaxS too far above I', 'discovery-global-v6-1', { ...ok, [MAXS]: -19.9 }, { status: 'fail', actualMetric: MAXS, target: -19.95, delta: 0.0001 }],
    ['MaxS at the limit', 'discovery-global-v6-1', { ...ok, [MAXS]: -19.95 }, { status: 'verify' }],
    ['programme outside the band', 'discovery-global-v6-1', { ...ok, [I]: -25.2, [MAXS]: -23 }, { status: 'fail', actualMetric: I }]
  ]);
});

test('rule 11: the measurement preset always measures', () => {
  runRows([
    ['no reading', 'itu-bs1770-5-measurement', {}, { status: 'measure', rawStatus: 'measure', measured: null, missing: [I] }],
    ['a reading far from -23', 'itu-bs1770-5-measurement', { [I]: -9, [TP]: 3 }, { status: 'measure', measured: -9, target: null, missing: [] }],
    ['a string reading', 'itu-bs1770-5-measurement', { [I]: '-23' }, { status: 'measure', measured: null, missing: [I] }]
  ]);
});

test('rule 12: true peak first; a dialogue level under the band is a reference only', () => {
  runRows([
    ['nothing', 'aes-td1008-assorted', { [TP]: -3 }, { status: 'pending', missing: [D, I] }],
    ['dialogue pass', 'aes-td1008-assorted', { [D]: -18.5, [TP]: -3 }, { status: 'reference', rawStatus: 'pass', actualMetric: D }],
    ['true peak missing before the band', 'aes-td1008-assorted', { [D]: -30 }, { status: 'pending', missing: [TP] }],
    ['true peak over before the band', 'aes-td1008-assorted', { [D]: -30, [TP]: -0.9 }, { rawStatus: 'fail', actualMetric: TP }],
    ['dialogue above', 'aes-td1008-assorted', { [D]: -16.9, [TP]: -3 }, { status: 'reference', rawStatus: 'fail', actualMetric: D }],
    ['dialogue below', 'aes-td1008-assorted', { [D]: -19.5, [TP]: -1 }, { status: 'reference', rawStatus: null, measured: -19.5, target: -18 }],
    ['programme with the wider band', 'aes-td1008-assorted', { [I]: -20, [TP]: -3 }, { rawStatus: 'pass', actualMetric: I }],
    ['programme below', 'aes-td1008-assorted', { [I]: -20.1, [TP]: -3 }, { rawStatus: 'fail', actualMetric: I }],
    ['programme above', 'aes-td1008-assorted', { [I]: -15.9, [TP]: -3 }, { rawStatus: 'fail' }],
    ['programme, true peak missing', 'aes-td1008-assorted', { [I]: -30 }, { status: 'pending', missing: [TP] }]
  ]);
  assert.equal(F.format(Q.evaluate('aes-td1008-assorted', { [D]: -19.5, [TP]: -2 })).label, 'REFERENCE');
});

test('rules 14 and 15: the Leq(M) record is checked in order, then compared with the limit', () => {
  const rec = {
    sampleCount: 480000, sampleRateHz: 48000, layoutChannelCount: 6, readyForWholeInterval: true,
    wholeProgrammeInterval: true, supportedForLayoutAndRate: true, measurementMode: 'LeqM', dbLeqM: 85
  };
  const withRec = (patch) => ({ [LEQM]: { ...rec, ...patch } });
  const pendingOn = (field) => ({ status: 'pending', missing: [`${LEQM}.${field}`] });
  runRows([
    ['at the limit', 'leqm-tasa-trailers', withRec({}), { status: 'pass', actualMetric: `${LEQM}.dbLeqM`, unit: 'dB Leq(M)', target: 85 }],
    ['over the limit', 'leqm-tasa-trailers', withRec({ dbLeqM: 85.01 }), { status: 'fail', reason: 'Leq(M) exceeds 85 dB' }],
    ['other limit', 'leqm-sawa-advertising', withRec({ dbLeqM: 82.5 }), { status: 'fail', reason: 'Leq(M) exceeds 82 dB' }],
    ['no true-peak gate', 'leqm-sawa-advertising', { ...withRec({ dbLeqM: 80 }), [TP]: 3 }, { status: 'pass' }],
    ['no record', 'leqm-tasa-trailers', { [I]: -23 }, { status: 'pending', missing: [LEQM] }],
    ['record not an object', 'leqm-tasa-trailers', { [LEQM]: 85 }, { status: 'pending', missing: [LEQM] }],
    ['first check wins', 'leqm-tasa-trailers', { [LEQM]: { sampleCount: 0 } }, pendingOn('sampleCount')],
    ['sample rate', 'leqm-tasa-trailers', withRec({ sampleRateHz: 44100.5 }), pendingOn('sampleRateHz')],
    ['layout as text', 'leqm-tasa-trailers', withRec({ layoutChannelCount: '6' }), pendingOn('layoutChannelCount')],
    ['ready missing', 'leqm-tasa-trailers', withRec({ readyForWholeInterval: undefined }), pendingOn('readyForWholeInterval')],
    ['ready as text', 'leqm-tasa-trailers', withRec({ readyForWholeInterval: 'true' }), pendingOn('readyForWholeInterval')],
    ['not ready', 'leqm-tasa-trailers', withRec({ readyForWholeInterval: false }), pendingOn('readyForWholeInterval')],
    ['partial interval', 'leqm-tasa-trailers', withRec({ wholeProgrammeInterval: false }), { ...pendingOn('wholeProgrammeInterval'), source: 'partial-interval Leq(M) input' }],
    ['interval as number', 'leqm-tasa-trailers', withRec({ wholeProgrammeInterval: 1 }), pendingOn('wholeProgrammeInterval')],
    ['support unknown', 'leqm-tasa-trailers', withRec({ supportedForLayoutAndRate: null }), pendingOn('supportedForLayoutAndRate')],
    ['unsupported high rate', 'leqm-tasa-trailers', withRec({ supportedForLayoutAndRate: false, sampleRateHz: 96000 }), {
      status: 'verify', actualMetric: `${LEQM}.sampleRateHz`, measured: 96000, reason: 'Verify sample-rate support before classification.'
    }],
    ['unsupported layout', 'leqm-tasa-trailers', withRec({ supportedForLayoutAndRate: false, layoutChannelCount: 12 }), {
      status: 'verify', actualMetric: `${LEQM}.layoutChannelCount`, measured: 12, reason: 'Verify support for this layout and measurement path.'
    }],
    ['mode missing', 'leqm-tasa-trailers', withRec({ measurementMode: undefined }), pendingOn('measurementMode')],
    ['K-weighted mode', 'leqm-tasa-trailers', withRec({ measurementMode: 'LeqK' }), {
      status: 'verify', actualMetric: `${LEQM}.measurementMode`, reason: 'K-weighted Leq is not the requested Leq(M) metric'
    }],
    ['level missing', 'leqm-tasa-trailers', withRec({ dbLeqM: undefined }), pendingOn('dbLeqM')],
    ['level as text', 'leqm-tasa-trailers', withRec({ dbLeqM: '80' }), pendingOn('dbLeqM')]
  ]);
  const below = Q.evaluate('leqm-tasa-trailers', withRec({ dbLeqM: 80 }));
  expectResult(below.margin, { targetBandRemainingWithSlackLu: 5.0001, nominalTargetBandRemainingLu: 5 }, 'margin under the limit');
  assert.equal(below.margin.nominalTruePeakHeadroomDbtp, undefined);
});

test('an L/C/R estimate alone never passes a dialogue rule', () => {
  const cases = [
    ['netflix', {}], ['atsc-a85-long-dialogue', {}], ['netflix-original-auto', { [P]: 40 }],
    ['amazon-studios-original', { [LAYOUT]: 2 }], ['disney-original-5-1', { [LAYOUT]: 6, [P]: 40 }],
    ['disney-original-5-1', { [LAYOUT]: 2 }], ['hbo-max-originals', { [LAYOUT]: 6 }],
    ['hbo-max-originals', { [LAYOUT]: 16 }], ['r128-s4-cinematic-guidance', { [I]: -23 }]
  ];
  for (const [id, extra] of cases) {
    const r = Q.evaluate(id, { ...extra, [LCR]: Q.get(id).targetLufs, [TP]: -3 });
    assert.equal(r.status, 'verify', `${id} ${JSON.stringify(extra)}`);
    assert.equal(r.actualMetric, LCR);
  }
});
