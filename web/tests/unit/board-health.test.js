'use strict';
// The measurement health card's model without a page: header, the four rows through idle,
// pending, settling and ready, the QC row and the provenance footer.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');

const SCRIPTS = ['core/live-targets.js', 'ui/draw.js', 'ui/draw-vectorscope.js', 'ui/board-views.js', 'ui/board-health.js'];

// The sandbox's arrays and objects come from another realm: compare them as plain data.
const plain = (v) => JSON.parse(JSON.stringify(v));

function health(live, extra = {}) {
  const sandbox = loadScripts(SCRIPTS);
  sandbox.KM.live = live;
  Object.assign(sandbox, extra.globals || {});
  if (extra.ui) sandbox.KM.ui = extra.ui;
  if (extra.audio) sandbox.KM.audio = extra.audio;
  return sandbox.KM.measurementHealth;
}

function running(res, more = {}) {
  return {
    engine: 'audioworklet', sr: 44100, labels: ['L', 'R'], measureChannels: 2,
    source: { kind: 'file', name: 'mix.wav' }, target: {},
    res: { i: -Infinity, tp: -Infinity, lra: -Infinity, seconds: 0, ...res }, ...more
  };
}

test('the header names the source, the rate, the channels and the engine', () => {
  const cases = [
    [running({}), 'mix.wav \u00b7 44.1 kHz \u00b7 2 ch \u00b7 audioworklet'],
    [running({}, { sr: 48000 }), 'mix.wav \u00b7 48 kHz \u00b7 2 ch \u00b7 audioworklet'],
    [running({}, { sr: 0, labels: [], source: { kind: 'demo' } }), 'demo \u00b7 \u2014 kHz \u00b7 \u2014 ch \u00b7 audioworklet'],
    [{ engine: 'none', source: {}, labels: [] }, 'No source \u00b7 \u2014 kHz \u00b7 \u2014 ch \u00b7 idle']
  ];
  for (const [live, header] of cases) assert.equal(health(live).model().header, header);
});

test('rows go from idle through pending and settling to ready', () => {
  const idle = health({ engine: 'none', source: { kind: 'none' }, labels: [] }).model();
  assert.deepEqual(plain(idle.rows).map((r) => [r.state, r.value]), Array(4).fill(['idle', 'Waiting for input']));
  assert.equal(idle.footer, 'Meter Web');

  const first = health(running({ seconds: 0.2 })).model();
  assert.deepEqual(plain(first.rows).slice(0, 3).map((r) => [r.label, r.state, r.value]), [
    ['Integrated', 'pending', 'Gating \u2014 needs 400 ms above \u221270 LUFS'],
    ['True peak', 'pending', 'No sample yet'],
    ['Loudness range', 'pending', 'Needs 3 s of short-term loudness']
  ]);

  const settling = health(running({ i: -23.04, tp: -1.26, lra: 6.5, seconds: 40 })).model();
  assert.deepEqual(plain(settling.rows).slice(0, 3).map((r) => [r.state, r.value]), [
    ['ready', '\u221223.0 LUFS'], ['ready', '\u22121.3 dBTP'], ['settling', '6.5 LU \u00b7 settling 20 s']
  ]);
  assert.ok(Math.abs(settling.rows[2].progress - 2 / 3) < 1e-9);
  assert.equal(settling.footer, 'Meter Web \u00b7 analysed 40.0');

  const settled = health(running({ lra: 6.5, seconds: 12, lraSettled: true })).model();
  assert.deepEqual([settled.rows[2].state, settled.rows[2].progress], ['ready', undefined]);
  const fromRecord = health(running({ lra: 6.5, seconds: 1 }, { measurement: { seconds: 75 } })).model();
  assert.equal(fromRecord.rows[2].state, 'ready', 'the measurement record\u2019s seconds come first');
});

test('the QC row follows the selected preset, the evaluation and its formatter', () => {
  assert.deepEqual(plain(health(running({})).model().rows[3]), { label: 'QC', state: 'idle', value: 'No QC preset selected' });
  const noEngine = health(running({}), { ui: { selectedQcId: 'qc-x' } }).model().rows[3];
  assert.deepEqual([noEngine.state, noEngine.value], ['pending', 'QC assessment is unavailable']);
  const globals = {
    KirvoQcPresentation: { format: (r) => ({ label: 'QC ' + r.status.toUpperCase(), state: r.status, title: 'Status: x\nwhy:   integrated above the band\nWhy: second' }) }
  };
  const fail = health(running({}), { ui: { selectedQcId: 'qc-x' }, audio: { evaluateQc: () => ({ status: 'fail' }) }, globals }).model().rows[3];
  assert.deepEqual([fail.state, fail.value], ['fail', 'integrated above the band']);
  const throwing = health(running({}, { target: { qcId: 'qc-y' } }), { audio: { evaluateQc: () => { throw new Error('x'); } }, globals }).model().rows[3];
  assert.equal(throwing.value, 'QC assessment is unavailable', 'the target\u2019s QC id applies without a controller');
});

test('the footer carries the application version and build', () => {
  const cases = [
    [{ version: 1, appVersion: '1.2', appBuild: '7' }, 'Meter 1.2 (7)'],
    [{ version: 1, appVersion: '1.2', appBuild: 'unknown' }, 'Meter 1.2'],
    [{ version: 1 }, 'Meter Web']
  ];
  for (const [identity, footer] of cases) {
    assert.equal(health({ engine: 'none', source: {} }, { globals: { __kirvoNative: identity } }).model().footer, footer);
  }
});

test('shortening keeps the longest prefix that fits with the ellipsis', () => {
  const H = health({ engine: 'none', source: {} });
  const c = { measureText: (t) => ({ width: 10 * t.length }) };
  assert.equal(H.shorten(c, 'abcdef', 60), 'abcdef');
  assert.equal(H.shorten(c, 'abcdefgh', 60), 'abcde\u2026');
  assert.equal(H.shorten(c, 'abcdefgh', 15), '');
});

test('the card refuses to load without the registry', () => {
  assert.throws(() => loadScripts(['ui/draw.js', 'ui/board-health.js']), /Measurement health dependencies unavailable/);
});
