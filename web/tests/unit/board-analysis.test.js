'use strict';
// The Board analysis coordinator over a fake analysis service: one configure per real change,
// outside changes put right, the Lo/Ro matrix from live labels and the projection union.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');

const plain = (v) => JSON.parse(JSON.stringify(v));

function fakeAnalysis() {
  const calls = { configure: [], projections: [] };
  let settings = { sources: ['fullMix'], fftSize: 8192, window: 'hann', downmix: null };
  let modes = null;
  return {
    calls,
    get settings() { return settings; },
    get projectionModes() { return modes; },
    configure(patch) {
      calls.configure.push(plain(patch));
      settings = { ...settings, ...patch };
      return true;
    },
    requestProjections(list) {
      calls.projections.push(list.slice());
      modes = list.slice();
      return true;
    },
    setOutside(patch) { settings = { ...settings, ...patch }; }
  };
}

function coordinator(shared = { fftSize: 4096, window: 'blackman-harris' }) {
  const sb = loadScripts(['core/frequency.js', 'core/pairs.js', 'ui/board-analysis.js']);
  const analysis = fakeAnalysis();
  const model = { shared: { analysis: shared } };
  sb.KM.analysis = analysis;
  sb.KM.ws = { board: { _model: () => model } };
  return { B: sb.KM.boardAnalysis, analysis, model };
}

test('two cards ensuring every frame configure once per actual change', () => {
  const { B, analysis, model } = coordinator();
  for (let frame = 0; frame < 5; frame++) {
    assert.equal(B.ensureSharedFftWindow(), true); // card one
    assert.equal(B.ensureSharedFftWindow(), true); // card two
  }
  assert.deepEqual(analysis.calls.configure, [{ fftSize: 4096, window: 'blackman-harris' }]);
  model.shared.analysis = { fftSize: 16384, window: 'hann' };
  B.ensureSharedFftWindow();
  B.ensureSharedFftWindow();
  assert.equal(analysis.calls.configure.length, 2);
  assert.deepEqual(analysis.calls.configure[1], { fftSize: 16384, window: 'hann' });
  model.shared.analysis = { fftSize: NaN, window: 'hann' };
  assert.equal(B.ensureSharedFftWindow(), false);
  assert.equal(analysis.calls.configure.length, 2);
});

test('a change made by someone else is put right on the next ensure', () => {
  const { B, analysis } = coordinator();
  assert.equal(B.ensureSourcesAll8(), true);
  assert.equal(B.ensureSourcesAll8(), true);
  assert.equal(analysis.calls.configure.length, 1);
  assert.deepEqual(analysis.calls.configure[0].sources, ['fullMix', 'mid', 'left', 'right', 'center', 'side', 'downmix', 'maxLR']);
  analysis.setOutside({ sources: ['fullMix'] });
  assert.equal(B.ensureSourcesAll8(), true);
  assert.equal(analysis.calls.configure.length, 2);
  assert.equal(analysis.settings.sources.length, 8);
  B.ensureSharedFftWindow();
  analysis.setOutside({ window: 'hann' });
  B.ensureSharedFftWindow();
  assert.equal(analysis.settings.window, 'blackman-harris');
});

test('the Lo/Ro matrix follows the live labels; unknown roles leave it unchanged', () => {
  const { B, analysis } = coordinator();
  const five = B.ensureDownmixForLabels(['L', 'R', 'C', 'LFE', 'Ls', 'Rs']);
  assert.equal(five.ok, true);
  assert.equal(five.matrix[0].length, 6);
  assert.equal(five.matrix[0][3], 0); // LFE left out
  assert.equal(B.ensureDownmixForLabels(['L', 'R', 'C', 'LFE', 'Ls', 'Rs']).ok, true);
  assert.equal(analysis.calls.configure.length, 1);
  const before = plain(analysis.settings.downmix);
  const generic = Array.from({ length: 32 }, (_, i) => 'Ch' + (i + 1));
  const refused = B.ensureDownmixForLabels(generic);
  assert.equal(refused.ok, false);
  assert.match(refused.reason, /unknown role Ch1/);
  assert.deepEqual(plain(analysis.settings.downmix), before);
  assert.equal(analysis.calls.configure.length, 1);
  for (const bad of [[], Array(33).fill('L'), 'L']) assert.deepEqual(plain(B.ensureDownmixForLabels(bad)), { ok: false, reason: 'invalid-labels' });
  assert.equal(B.clearDownmix(), true);
  assert.equal(analysis.settings.downmix, null);
  assert.equal(B.clearDownmix(), false); // nothing applied any more
});

test('the projection union always holds "all", in canonical order, and returns to ["all"]', () => {
  const { B, analysis } = coordinator();
  assert.equal(B.requestChannelMode('', 'lr'), false);
  assert.equal(B.requestChannelMode('a', 'stereo'), false);
  assert.equal(B.ensureProjectionModes(), true);
  assert.deepEqual(plain(analysis.calls.projections), [["all"]]);
  assert.equal(B.requestChannelMode('b', 'downmix'), true);
  assert.equal(B.requestChannelMode('a', 'lr'), true);
  B.ensureProjectionModes();
  B.ensureProjectionModes();
  assert.deepEqual(plain(analysis.calls.projections.at(-1)), ['all', 'lr', 'downmix']);
  assert.equal(analysis.calls.projections.length, 2);
  assert.equal(B.releaseChannelMode('a'), true);
  assert.equal(B.releaseChannelMode('b'), true);
  assert.equal(B.releaseChannelMode('b'), false);
  B.ensureProjectionModes();
  assert.deepEqual(plain(analysis.calls.projections.at(-1)), ['all']);
  const d = B.diagnostics();
  assert.equal(d.channelRegistrySize, 0);
  assert.equal(d.projectionUnionKey, '["all"]');
  B.requestChannelMode('c', 'centre');
  B.dispose();
  assert.equal(B.diagnostics().channelRegistrySize, 0);
  assert.deepEqual(plain(analysis.calls.projections.at(-1)), ['all']);
});

test('without a service every ensure answers false and nothing throws', () => {
  const sb = loadScripts(['core/frequency.js', 'core/pairs.js', 'ui/board-analysis.js']);
  const B = sb.KM.boardAnalysis;
  assert.equal(B.ensureSourcesAll8(), false);
  assert.equal(B.ensureSharedFftWindow(), false);
  assert.equal(B.ensureDownmixForLabels(['L', 'R']).reason, 'no-service');
  B.requestChannelMode('a', 'lr');
  assert.equal(B.ensureProjectionModes(), false);
  assert.equal(B.diagnostics().projectionUnionKey, '["all","lr"]');
});

test('a page without a Board follows its analysis port, whose settings are a function', () => {
  const sb = loadScripts(['core/frequency.js', 'core/pairs.js', 'ui/board-analysis.js']);
  let settings = { fftSize: 8192, window: 'hann' };
  sb.KM.analysis = { settings: () => ({ ...settings }), configure(patch) { settings = { ...settings, ...patch }; return true; } };
  assert.deepEqual(plain(sb.KM.boardAnalysis.desiredShared()), { fftSize: 8192, window: 'hann' });
  sb.KM.analysis = null;
  assert.deepEqual(plain(sb.KM.boardAnalysis.desiredShared()), {});
});
