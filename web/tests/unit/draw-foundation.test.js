'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');

const { KM } = loadScripts(['ui/storage.js', 'ui/theme.js', 'ui/draw.js']);
const D = KM.draw;
const M = '\u2212';

test('num: minus sign (none on a value that rounds to zero), one decimal, exact .25 rounds down, missing values are a dash', () => {
  const cases = [
    [-23.04, undefined, M + '23.0'], [2.25, undefined, '2.2'], [-2.25, undefined, M + '2.2'], [2.75, undefined, '2.8'],
    [2.35, undefined, '2.4'], [12.25, 2, '12.25'], [0, undefined, '0.0'], [-0.04, undefined, '0.0'], [-0.05, undefined, M + '0.1'],
    [-150, undefined, '\u2014'], [-Infinity, undefined, '\u2014'], [NaN, undefined, '\u2014'], [null, undefined, '\u2014'], [7, 0, '7']
  ];
  for (const [v, d, want] of cases) assert.equal(D.num(v, d), want, `${v} ${d}`);
});

test('loud: absolute or relative to the target, signed, -0 counts as negative', () => {
  const L = { view: { units: 'rel' }, target: { lufs: -23 } };
  assert.equal(D.loud(-23, L), '+0.0', 'on target reads +0.0');
  assert.equal(D.loud(-20.9, L), '+2.1');
  assert.equal(D.loud(-25.25, L), M + '2.2');
  assert.equal(D.loud(-23.001, L, 0), '0');
  assert.equal(D.loud(-21.6, L, 0), '+1');
  assert.equal(D.loud(-20.9, { view: { units: 'abs' }, target: { lufs: -23 } }), M + '20.9');
  assert.equal(D.loud(-Infinity, L), '\u2014');
});

test('scales and verdicts', () => {
  assert.deepEqual(JSON.parse(JSON.stringify(D.loudRange({ view: { scale: '9' }, target: { lufs: -23 } }))), { lo: -41, hi: -14, minor: 3, major: 6, target: -23 });
  assert.deepEqual(JSON.parse(JSON.stringify(D.loudRange({ view: { scale: '18' }, target: { lufs: -16 } }))), { lo: -52, hi: 2, minor: 6, major: 12, target: -16 });
  const pos = [[0, 1], [-20, 0.5], [-30, 0.375], [-40, 0.25], [-50, 0.125], [-60, 0], [-90, 0], [6, 1], [NaN, 0], [-Infinity, 0]];
  for (const [db, want] of pos) assert.equal(D.meterPos(db), want, String(db));
  const L = { target: { lufs: -23, tol: 1 } };
  assert.deepEqual([-23.04, -24, -21.5, -20.9, -20, -27, NaN].map((v) => D.verdictState(L, v)), ['pass', 'pass', 'warn', 'warn', 'warn', 'fail', 'fail']);
  assert.equal(D.verdictState({ target: { lufs: -23, tol: 0 } }, -24), 'pass', 'no tolerance counts as 1 LU');
  const T = { 'meter-ok': 'ok', 'meter-hot': 'hot', 'meter-over': 'over' };
  assert.deepEqual([-7, -6, -1, 0].map((v) => D.zone(T, v, -6, -1)), ['ok', 'hot', 'over', 'over']);
  assert.deepEqual([undefined, 1.25, 2.5, 0.1].map((v) => D.intensityFactor({ loudnessIntensity: v })), [1, 1, 1.6, 0.4]);
});

test('lraSettlingSeconds counts down the first minute of a valid range', () => {
  assert.equal(D.lraSettlingSeconds(5, 20, false), 40);
  assert.equal(D.lraSettlingSeconds(5, 59.2, false), 1);
  assert.equal(D.lraSettlingSeconds(5, 60, false), null);
  assert.equal(D.lraSettlingSeconds(5, 20, true), null);
  assert.equal(D.lraSettlingSeconds(-Infinity, 20, false), null);
});

test('fonts scale with the typography scope and the scope is restored', () => {
  assert.match(D.font(10), /^500 10px /);
  const inner = D.withTypography({ labels: 1.5 }, () => [D.mono(10), D.withTypography({ labels: 2 }, () => D.display(11)), D.typeScale()]);
  assert.match(inner[0], /^500 15px /);
  assert.match(inner[1], /^400 22px /);
  assert.equal(inner[2], 1.5);
  assert.equal(D.typographyActive(), null);
  assert.throws(() => D.withTypography({ labels: 3 }, () => { throw new Error('renderer'); }), /renderer/);
  assert.equal(D.typeScale(), 1);
});
