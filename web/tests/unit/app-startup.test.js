'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');

const TARGETS = [
  { key: 'ebu', label: 'EBU', lufs: -23, ceiling: -1, tol: 1 },
  { key: 'apple', label: 'Apple', lufs: -16, ceiling: -1, tol: 1 },
  { key: 'custom', label: 'Custom' },
  { key: 'qc-known', label: 'Known QC', lufs: -24, ceiling: -2, qcId: 'qc-known' }
];

/** Runs the start-up reconciliation against a fake engine; answers the record and the engine calls. */
function startUp(stored, shared) {
  const calls = [];
  const sandbox = loadScripts(['ui/draw.js', 'ui/app-view.js', 'ui/app-reference.js']);
  const KM = sandbox.KM;
  KM.live = { target: { key: 'apple', lufs: -16, ceiling: -1 } };
  KM.audio = {
    TARGETS, DEFAULT_TARGET_KEY: 'apple',
    setTarget: (...a) => { calls.push(['setTarget', ...a]); return a[0] !== 'qc-unknown'; },
    setCustomTarget: (...a) => { calls.push(['setCustomTarget', ...a]); return true; }
  };
  const prefs = Object.assign({ target: 'apple', customTarget: -23, customCeiling: -1, units: 'abs', colourIntensity: 1.25, meteringClock: 'tc-lock' }, stored);
  let saved = 0;
  KM.appReference.create({ prefs, save: () => { saved += 1; }, apply() {}, preview() { return null; } }).startUp(shared);
  return { prefs, calls, saved };
}

const board = (lufs, limit, key, extra) => Object.assign({ loudnessTarget: lufs, loudnessTpLimit: limit, loudnessPresetKey: key }, extra);

test('start-up: target repair and reconciliation with the Board\'s shared reference', () => {
  // [stored record, Board shared settings, expected target, custom values, engine call]
  const cases = [
    [{ target: 'no-such' }, null, 'apple', [-23, -1], ['setTarget', 'apple']],
    [{ target: 'custom', customTarget: -50, customCeiling: 2 }, null, 'custom', [-23, -1], ['setCustomTarget', -23, -1]],
    [{ target: 'apple' }, board(-23, -1, 'ebu'), 'ebu', [-23, -1], ['setTarget', 'ebu', { loudnessTarget: -23, loudnessTpLimit: -1 }]],
    [{ target: 'apple' }, board(-20, -1, 'ebu'), 'custom', [-20, -1], ['setCustomTarget', -20, -1]],
    [{ target: 'ebu' }, board(-23, -1, 'custom'), 'custom', [-23, -1], ['setCustomTarget', -23, -1]],
    [{ target: 'ebu' }, board(-23, -1, 'retired-key'), 'ebu', [-23, -1], ['setTarget', 'ebu', { loudnessTarget: -23, loudnessTpLimit: -1 }]],
    [{ target: 'ebu' }, board(-18, -2, 'retired-key'), 'custom', [-18, -2], ['setCustomTarget', -18, -2]],
    [{ target: 'apple' }, board(-23, -1, 'qc-unknown'), 'qc-unknown', [-23, -1], ['setTarget', 'qc-unknown', { loudnessTarget: -23, loudnessTpLimit: -1 }]],
    [{ target: 'apple' }, board(-40, -1, 'custom'), 'apple', [-23, -1], ['setTarget', 'apple']],
    [{ target: 'qc-stored' }, null, 'qc-stored', [-23, -1], ['setTarget', 'qc-stored']]
  ];
  for (const [stored, shared, target, custom, call] of cases) {
    const got = startUp(stored, shared);
    const what = `${JSON.stringify(stored)} with ${JSON.stringify(shared)}`;
    assert.equal(got.prefs.target, target, what);
    assert.deepEqual([got.prefs.customTarget, got.prefs.customCeiling], custom, what);
    assert.deepEqual(JSON.parse(JSON.stringify(got.calls)), [call], what);
    assert.equal(got.saved, 0, 'start-up saves nothing');
  }
});

test('start-up: the Board\'s presentation is taken when valid; an unknown clock mode becomes TC LOCK', () => {
  const cases = [
    [{ loudnessUnits: 'rel', loudnessIntensity: 0.75 }, {}, ['rel', 0.75, 'tc-lock']],
    [{ loudnessUnits: 'dB', loudnessIntensity: 2.5 }, { meteringClock: 'free-run' }, ['abs', 1.25, 'free-run']],
    [null, { meteringClock: 'wall' }, ['abs', 1.25, 'tc-lock']]
  ];
  for (const [shared, stored, want] of cases) {
    const { prefs } = startUp(stored, shared);
    assert.deepEqual([prefs.units, prefs.colourIntensity, prefs.meteringClock], want, JSON.stringify(shared));
  }
});
