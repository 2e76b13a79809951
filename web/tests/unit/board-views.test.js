'use strict';
// The Board view registry without a page: replacement, availability rules, provisional minimum
// sizes and the shared loudness presentation.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');

function registry(prefs) {
  const sandbox = loadScripts(['core/live-targets.js', 'ui/draw-vectorscope.js', 'ui/board-views.js']);
  if (prefs) sandbox.KM.prefs = { load: () => ({ ...prefs }) };
  return { V: sandbox.KM.boardViews, KM: sandbox.KM };
}

test('a later registration replaces the earlier one; definitions are frozen copies', () => {
  const { V } = registry();
  const first = { draw() {}, label: 'First' };
  V.register('meters', first);
  const second = V.register('meters', { draw() {} });
  assert.equal(V.get('meters'), second);
  assert.equal(V.get('meters').label, 'meters', 'the label defaults to the kind');
  assert.ok(Object.isFrozen(V.get('meters')));
  first.label = 'changed';
  assert.deepEqual([...V.kinds()].sort(), ['correlation', 'meters', 'vectorscope']);
  assert.throws(() => V.register('', { draw() {} }), { message: 'view kind required' });
  assert.throws(() => V.register('rta', { label: 'no draw' }), { message: 'view definition required' });
  assert.equal(V.get('toString'), null);
});

test('engine idle, stereo and unknown sources follow the live state', () => {
  const { V, KM } = registry();
  const cases = [
    [{ engine: 'none', source: { kind: 'file' }, labels: ['L', 'R'], measureChannels: 2 }, true, true],
    [{ engine: 'audioworklet', source: { kind: 'loading' }, labels: ['L', 'R'], measureChannels: 2 }, true, true],
    [{ engine: 'audioworklet', source: { kind: 'file' }, labels: ['L', 'R'], measureChannels: 0 }, true, false],
    [{ engine: 'audioworklet', source: { kind: 'file' }, labels: ['M'], measureChannels: 1 }, false, false],
    [{ engine: 'native', source: { kind: 'input' }, labels: ['L', 'R', 'C'], measureChannels: 3 }, false, true]
  ];
  for (const [live, idle, stereo] of cases) {
    KM.live = live;
    assert.deepEqual([V.isIdle(), V.stereoAvailable()], [idle, stereo], JSON.stringify(live));
  }
  assert.equal(V.unknownSource({ kind: 'vectorscope', sourceId: 'own' }), false);
  assert.equal(V.unknownSource({ kind: 'vectorscope', sourceId: 'kirvo:connect:x' }), true);
  V.register('rta', { draw() {}, rerovevRoute: true });
  assert.equal(V.unknownSource({ kind: 'rta', sourceId: 'kirvo:connect:x' }), false, 'a routed kind knows other sources');
  assert.deepEqual(JSON.parse(JSON.stringify(V.listSources())), [{ id: 'own', label: 'OWN', chip: 'OWN', stereoChip: 'L / R' }]);
});

test('kinds without their own measurement get the floors, grown with the label scale', () => {
  const { V } = registry();
  const cases = [
    ['rta', 1, 200, 176], ['rta', 1.5, 200, 176 + Math.ceil(0.5 * 15 * 2)], ['health', 1.5, 220, 226 + Math.ceil(0.5 * 15 * 10)],
    ['scope', 1.8, 200, 160 + Math.ceil(0.8 * 15 * 1)], ['correlation', 1.5, 200, 226 + Math.ceil(0.5 * 15 * 3)],
    ['vectorscope', 0.8, 202, 226], ['nonsense', 1.5, 96, 96 + 15]
  ];
  for (const [kind, s, w, h] of cases) {
    const m = V.minimumMetadata(kind, { kind }, { effectiveTypography: { labels: s } });
    assert.deepEqual({ ...m.baseMinPx }, { w, h }, `${kind} at ${s}`);
    assert.equal(m.status, 'provisional');
    assert.deepEqual([...m.missing], ['kind-provider-stage2']);
    assert.equal(m.body[0].id, 'legacy-provisional');
  }
  assert.equal(V.minimumMetadata('rta', {}, {}).body[0].minH, 176 - 66);
  assert.equal(V.minimumMetadata('downmix', {}, {}).body[0].orientation, 'vertical');
  V.register('rta', { draw() {}, minimumMetadata: () => ({ status: 'known', marker: 1 }) });
  assert.equal(V.minimumMetadata('rta', {}, {}).marker, 1, 'the view\'s own function wins');
});

test('shared loudness presentation: defaults from the preferences, strict validators, lenient readers', () => {
  const defaults = [
    [null, { loudnessTarget: -16, loudnessTpLimit: -1, loudnessUnits: 'abs', loudnessIntensity: 1.25, loudnessPresetKey: 'apple', workZone: 1, redOver: 3 }],
    [{ target: 'atsc', units: 'rel', colourIntensity: 2 }, { loudnessTarget: -24, loudnessTpLimit: -2, loudnessUnits: 'rel', loudnessIntensity: 2, loudnessPresetKey: 'atsc', workZone: 1, redOver: 3 }],
    [{ target: 'custom', customTarget: -20, customCeiling: -2.5 }, { loudnessTarget: -20, loudnessTpLimit: -2.5, loudnessPresetKey: 'custom' }],
    [{ target: 'custom', customTarget: -50 }, { loudnessTarget: -23, loudnessTpLimit: -1 }],
    [{ target: 'gone', units: 'x', colourIntensity: 9 }, { loudnessPresetKey: 'apple', loudnessUnits: 'abs', loudnessIntensity: 1.25 }]
  ];
  for (const [prefs, want] of defaults) {
    const got = registry(prefs).V.sharedLoudnessDefaults();
    for (const k of Object.keys(want)) assert.equal(got[k], want[k], `${JSON.stringify(prefs)}: ${k}`);
  }
  const { V } = registry({ target: 'ebu' });
  const refusals = [
    [{ loudnessTarget: -8 }, 'Invalid shared Loudness target'], [{ loudnessTpLimit: 0.5 }, 'Invalid shared True peak limit'],
    [{ loudnessUnits: 'lu' }, 'Invalid shared Loudness units'], [{ loudnessIntensity: 0.4 }, 'Invalid shared Loudness intensity'],
    [{ workZone: 6.5 }, 'Invalid shared Work zone'], [{ redOver: 0.4 }, 'Invalid shared Red over'],
    [{ loudnessPresetKey: 'nope' }, 'Invalid shared Loudness preset'], [{ loudnessTarget: NaN }, 'Invalid shared Loudness target']
  ];
  for (const [patch, message] of refusals) assert.throws(() => V.validateSharedLoudness(patch), { message });
  V.validateSharedLoudness({ loudnessPresetKey: 'qc-anything', workZone: 0, redOver: 9, other: 'kept' });
  const read = V.readSharedLoudness({ loudnessTarget: -40, workZone: 2.5, redOver: 'x', loudnessUnits: 'rel' });
  assert.deepEqual([read.loudnessTarget, read.workZone, read.redOver, read.loudnessUnits], [-23, 2.5, 3, 'rel'], 'out-of-range values read as the defaults');
  assert.deepEqual(V.sharedLoudnessControls('timeline').map((c) => c.key).includes('loudnessTpLimit'), false);
  assert.deepEqual(V.sharedLoudnessControls('loudness').map((c) => c.key).includes('loudnessTpLimit'), true);
  assert.deepEqual([V.formatCorrelation(1), V.formatCorrelation(-0.999), V.formatCorrelation(-0.001), V.formatCorrelation(0.42)], ['+1.00', '\u22121.00', '+0.00', '+0.42']);
});
