'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');

const { KirvoQcPresets: Q, KirvoQcPresentation: F } =
  loadScripts(['core/qc-preset-table.js', 'core/qc-presets.js', 'core/qc-presentation.js']);

const M = '\u2212';
const lines = (formatted) => formatted.title.split('\n');

test('a passing result, line by line', () => {
  const f = F.format(Q.evaluate('ebu-r128-programme', { programmeIntegratedLufs: -23.2, maxTruePeakDbtp: -0.96 }));
  assert.equal(f.label, 'QC PASS');
  assert.equal(f.state, 'pass');
  assert.equal(f.status, 'pass');
  assert.deepEqual(lines(f), [
    'Status: Pass',
    `Measurement: Programme integrated loudness: ${M}23.2 LUFS; target ${M}23 LUFS; difference ${M}0.2 LUFS`,
    'Margins: Target band margin (including comparison slack) 0.0001 LU; Target band margin 0 LU; ' +
      `True peak headroom ${M}0.04 dB; True peak margin (including comparison slack) 0.01 dB`,
    'Source: programme integrated loudness input',
    'Why: Programme integrated loudness is within the target band and the maximum true peak is within the ceiling'
  ]);
  assert.equal(f.ariaLabel, 'QC PASS. ' + f.title);
  assert.ok(Object.isFrozen(f));
});

test('an unknown preset, line by line', () => {
  const f = F.format(Q.evaluate('no-such-preset', { programmeIntegratedLufs: -23 }));
  assert.equal(f.label, 'QC UNAVAILABLE');
  assert.equal(f.state, 'unavailable');
  assert.equal(f.status, null);
  assert.deepEqual(lines(f), [
    'Status: Unavailable',
    'Why: No QC assessment is available.',
    'Why: unknown stable ID is visible unavailable or rejected; no fabricated QC result'
  ]);
});

test('a dialogue estimate on an immersive layout, line by line', () => {
  const f = F.format(Q.evaluate('hbo-max-originals', { layoutChannelCount: 12, lcrDialogueEstimateLufs: -23.25, maxTruePeakDbtp: -3 }));
  assert.equal(f.label, 'QC VERIFY');
  assert.deepEqual(lines(f), [
    'Status: Verify',
    `Measurement: Lcr dialogue estimate lufs: ${M}23.25 LUFS; target ${M}24 LUFS; difference 0 LUFS`,
    'Margins: True peak headroom 1 dB; True peak margin (including comparison slack) 1.05 dB',
    'Source: L/C/R dialogue estimate input',
    'Why: An L/C/R dialogue estimate is not a direct dialogue measurement and cannot prove compliance; ' +
      'Missing: Direct dialogue integrated lufs',
    'Layout restriction: Verify through the appropriate Atmos renderer.',
    'Rerender note: Rerender or verify with a legitimate direct-dialogue measurement.'
  ]);
});

test('labels and states of each kind of result', () => {
  const pass = { programmeIntegratedLufs: -14, maxTruePeakDbtp: -2 };
  const cases = [
    ['spotify passing is a reference', Q.evaluate('spotify', pass), undefined, 'REFERENCE', 'reference'],
    ['policy 3 passing is verify', Q.evaluate('arib-tr-b32', { programmeIntegratedLufs: -24, maxTruePeakDbtp: -2 }), undefined, 'QC VERIFY', 'verify'],
    ['measurement without a reading', Q.evaluate('itu-bs1770-5-measurement', {}), undefined, 'QC MEASURE', 'measure'],
    ['pending', Q.evaluate('ebu-r128', {}), undefined, 'QC PENDING', 'pending'],
    ['fail', Q.evaluate('ebu-r128', { programmeIntegratedLufs: -30, maxTruePeakDbtp: -2 }), undefined, 'QC FAIL', 'fail'],
    ['advisory pass', { status: 'pass', advisory: true }, undefined, 'REFERENCE', 'reference'],
    ['status in capitals', { status: 'FAIL' }, undefined, 'QC FAIL', 'fail'],
    ['unknown status word', { status: 'ok' }, undefined, 'QC UNAVAILABLE', 'unavailable'],
    ['status not a string', { status: 1 }, undefined, 'QC UNAVAILABLE', 'unavailable'],
    ['no result', null, undefined, 'QC UNAVAILABLE', 'unavailable'],
    ['gated', Q.evaluate('ebu-r128', { programmeIntegratedLufs: -23, maxTruePeakDbtp: -2 }), { gateReason: 'the gate is closed' }, 'QC UNAVAILABLE', 'unavailable'],
    ['gated reference', Q.evaluate('spotify', pass), { gateReason: 'the source changed' }, 'REFERENCE UNAVAILABLE', 'unavailable']
  ];
  for (const [name, result, options, label, state] of cases) {
    const f = F.format(result, options);
    assert.equal(f.label, label, name);
    assert.equal(f.state, state, name);
    assert.equal(lines(f)[0], 'Status: ' + state.charAt(0).toUpperCase() + state.slice(1), name);
  }
  assert.ok(lines(F.format(Q.evaluate('spotify', pass))).includes('Classification: Advisory reference; this is not a formal QC pass.'));
  assert.ok(!lines(F.format(Q.evaluate('ebu-r128', pass))).some((l) => l.startsWith('Classification')));
});

test('gate and fallback reasons replace the explanation', () => {
  const result = Q.evaluate('ebu-r128-programme', { programmeIntegratedLufs: -23 });
  const gated = lines(F.format(result, { gateReason: 'the programme is shorter than 3 s' }));
  assert.deepEqual(gated, ['Status: Unavailable', 'Why: Current decision withheld because the programme is shorter than 3 s.',
    'Source: awaiting maximum true peak']);
  const fallback = lines(F.format(result, { fallbackReason: 'Showing the last completed programme' }));
  assert.equal(fallback[0], 'Status: Pending');
  assert.equal(fallback[1], 'Why: Showing the last completed programme.');
  assert.ok(fallback.some((l) => l.startsWith('Measurement: Maximum true peak: not yet available dBTP; target ' + M + '1 dBTP')));
  assert.equal(fallback.filter((l) => l.startsWith('Why:')).length, 1);
  const plainLines = lines(F.format(result));
  assert.equal(plainLines[plainLines.length - 1],
    'Why: Programme integrated loudness is within the target band; the maximum true peak is still required; Missing: Maximum true peak');
});

test('reasons are shown once each, then what is missing', () => {
  const f = F.format({ status: 'pending', reasons: ['Needs a reading.', 'Needs a reading', 'Other'],
    missingRequirements: ['maxTruePeakDbtp', 'shortTermSampleCount'] });
  assert.equal(lines(f).pop(), 'Why: Needs a reading; Other; Missing: Maximum true peak, Short term sample count');
});

test('numbers and metric names', () => {
  const cases = [[-23, `${M}23`], [0.20000000298023224, '0.2'], [1.23456, '1.2346'], [-0.00001, '0'], [2.5, '2.5'],
    [100, '100'], [-0.1999999999999993, `${M}0.2`], ['6', '6']];
  for (const [value, text] of cases) assert.equal(F.formatValue(value), text, String(value));
  const names = [
    ['programmeIntegratedLufs', 'Programme integrated loudness'], ['maxTruePeakDbtp', 'Maximum true peak'],
    ['fullIntervalLeqM', 'Full-interval Leq(M)'], ['fullIntervalLeqM.dbLeqM', 'Full-interval Leq(M)'],
    ['dialogueIntegratedLufs', 'Dialogue integrated loudness'], ['dialogueTruePeakDbtp', 'Dialogue true peak'],
    ['layoutChannelCount', 'Layout channel count'], ['fullIntervalLeqM.sampleRateHz', 'Full interval leq m sample rate hz'],
    ['stable_lra-lu', 'Stable lra lu'],
    ['programmeIntegratedLufs + directDialogueIntegratedLufs', 'Programme integrated loudness + Direct dialogue integrated lufs'],
    ['maxTruePeakDbtp,dialogueTruePeakDbtp', 'Maximum true peak + Dialogue true peak'],
    ['programmeIntegratedLufs and maxTruePeakDbtp', 'Programme integrated loudness + Maximum true peak']
  ];
  for (const [metric, name] of names) assert.equal(F.metricName(metric), name, metric);
});
