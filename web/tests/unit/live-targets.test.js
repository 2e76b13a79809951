'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');

const box = loadScripts(['core/live-targets.js', 'core/qc-preset-table.js', 'core/qc-presets.js']);
const T = box.KirvoLiveTargets;
const Q = box.KirvoQcPresets;
const { TARGETS, byKey } = T.buildTargets(Q.PRESETS);

test('target list', async (t) => {
  await t.test('generic, then one QC target per preset in preset order, then custom', () => {
    assert.equal(TARGETS.length, 18 + Q.PRESETS.length + 1);
    assert.equal(TARGETS[0].key, 'ebu');
    assert.equal(TARGETS[17].key, 'aswg-portable');
    Q.PRESETS.forEach((p, k) => assert.equal(TARGETS[18 + k].key, 'qc-' + p.id));
    assert.deepEqual({ ...TARGETS[TARGETS.length - 1] }, { key: 'custom', group: 'Custom', label: 'Custom', lufs: -23, tol: 1, ceiling: -1, gate: 'g10' });
    assert.equal(byKey[T.DEFAULT_TARGET_KEY].lufs, -16);
    assert.equal(byKey['ebu-s1'].sMax, -18);
    assert.equal(byKey.agcom.gate, 'g8');
    assert.ok(Object.isFrozen(TARGETS) && Object.isFrozen(byKey.ebu));
  });

  await t.test('a QC target keeps loudness and ceiling only within their ranges', () => {
    const mk = (o) => T.buildTargets([{ id: 'x', label: 'X', group: 'Platforms', category: 'Film', targetLufs: -23, toleranceLu: 1, truePeakCeilingDbtp: -1, targetMetric: 'programme', factoryVisible: true, ...o }]).byKey['qc-x'];
    const rows = [
      [{}, -23, -1], [{ targetLufs: -36, truePeakCeilingDbtp: -3 }, -36, -3], [{ targetLufs: -9, truePeakCeilingDbtp: 0 }, -9, 0],
      [{ targetLufs: -36.1, truePeakCeilingDbtp: -3.1 }, null, null], [{ targetLufs: -8.9, truePeakCeilingDbtp: 0.1 }, null, null],
      [{ targetLufs: null, truePeakCeilingDbtp: NaN }, null, null]
    ];
    for (const [o, lufs, ceiling] of rows) {
      const t1 = mk(o);
      assert.equal(t1.lufs, lufs, JSON.stringify(o));
      assert.equal(t1.ceiling, ceiling, JSON.stringify(o));
      assert.equal(t1.gate, 'g10');
    }
    const leg = mk({ group: '', factoryVisible: false, toleranceLu: undefined, targetMetric: undefined });
    assert.equal(leg.group, 'QC · Film');
    assert.equal(leg.qcGroup, 'Official');
    assert.equal(leg.factoryVisible, false);
    assert.equal(leg.tol, null);
    assert.equal(leg.targetMetric, null);
  });
});

test('gate choice', () => {
  const rows = [
    ['agcom', 'auto', 'g8'], ['agcom', 'g10', 'g10'], ['ebu', 'auto', 'g10'], ['ebu', 'ungated', 'ungated'],
    ['bs1770-1', 'auto', 'ungated'], ['ebu', 'g8', 'g8'], ['qc-ebu-r128', 'g8', 'g10'], ['qc-ebu-r128', 'ungated', 'g10']
  ];
  for (const [key, gate, used] of rows) assert.equal(T.gateFor(byKey[key], gate), used, `${key} ${gate}`);
  assert.equal(T.integratedFor('g8', -23, -22, -25), -22);
  assert.equal(T.integratedFor('ungated', -23, -22, -25), -25);
  assert.equal(T.integratedFor('g10', -23, -22, -25), -23);
  for (const [tol, half] of [[0, 1], [null, 1], [undefined, 1], [0.5, 0.5], [2, 2]]) assert.equal(T.complianceTolerance(tol), half);
});

test('target groups', async (t) => {
  const labels = (groups) => Array.from(groups, (g) => g.label);
  const legacy = Q.PRESETS.filter((p) => p.factoryVisible === false);
  await t.test('generic groups, factory QC groups, custom; no legacy group unless one is selected', () => {
    const g = T.targetGroups(TARGETS, 'ebu');
    assert.deepEqual(labels(g), ['Broadcast', 'Streaming', 'Film and games', 'QC · Official', 'QC · Platforms', 'QC · Recommendations', 'Custom']);
    const qcShown = g.filter((x) => x.label.startsWith('QC')).flatMap((x) => x.targets.map((y) => y.qcId));
    assert.equal(qcShown.length, Q.PRESETS.length - legacy.length);
    assert.ok(legacy.every((p) => !qcShown.includes(p.id)));
  });
  await t.test('a selected legacy preset appears alone under "QC · Legacy"', () => {
    const g = T.targetGroups(TARGETS, 'qc-' + legacy[0].id);
    const leg = g.find((x) => x.label === 'QC · Legacy');
    assert.deepEqual(Array.from(leg.targets, (x) => x.qcId), [legacy[0].id]);
    assert.equal(labels(g).at(-1), 'Custom');
    assert.equal(labels(g).at(-2), 'QC · Legacy');
  });
});

test('plain-RMS readings', () => {
  const ok = { epoch: '1', captureEnd: '960', recorded: true, valid: true, db: -20 };
  const good = [ok, { ...ok, valid: false, db: null }, { epoch: '0', captureEnd: '0', recorded: false, valid: false, db: null },
    { ...ok, epoch: '18446744073709551615', captureEnd: '9223372036854775807' }, { ...ok, db: -142.9 }];
  for (const p of good) assert.equal(T.validPlainRms(p), true, JSON.stringify(p));
  const bad = [
    ['extra key', { ...ok, extra: 1 }], ['missing key', { epoch: '1', captureEnd: '960', recorded: true, valid: true }],
    ['recorded without capture end', { ...ok, captureEnd: '0' }], ['valid without recorded', { ...ok, recorded: false }],
    ['db -143', { ...ok, db: -143 }], ['db NaN', { ...ok, db: NaN }], ['db when invalid', { ...ok, valid: false }],
    ['null db when valid', { ...ok, db: null }], ['epoch above 2^64-1', { ...ok, epoch: '18446744073709551616' }],
    ['capture end above 2^63-1', { ...ok, captureEnd: '9223372036854775808' }], ['leading zero', { ...ok, epoch: '01' }],
    ['number epoch', { ...ok, epoch: 1 }], ['string boolean', { ...ok, recorded: 'true' }], ['array', []], ['null', null]
  ];
  for (const [name, p] of bad) assert.equal(T.validPlainRms(p), false, name);
});
