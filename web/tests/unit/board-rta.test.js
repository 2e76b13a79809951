'use strict';
// The RTA card over a fake analysis service and the real per-card views: the own downmix from
// live labels, the view limit, the last card releasing the views hub, and the settings messages.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');
const { fakeContext, canvasOf } = require('../helpers/fake-context.js');

const THEME = { glass: '#000000', ink: '#eeeeee', muted: '#999999', line: '#333333', 'line-strong': '#555555', recess: '#111111', accent: '#00aaff', warn: '#ffaa00', 'meter-over': '#ff0000' };
const SCRIPTS = ['core/frequency.js', 'core/pairs.js', 'core/analysis-views.js', 'ui/draw.js', 'ui/draw-vectorscope.js', 'ui/board-views.js',
  'ui/board-analysis.js', 'ui/rta-renderer.js', 'ui/board-rta.js'];

function page(labels) {
  const sb = loadScripts(SCRIPTS);
  sb.KM.theme = { T: THEME };
  sb.KM.live = { labels };
  const listeners = new Set();
  const svc = {
    settings: { sources: ['fullMix'], fftSize: 8192, window: 'hann', downmix: null },
    latest: null,
    status: { state: 'idle', reason: null },
    configures: 0,
    configure(patch) { svc.configures += 1; svc.settings = { ...svc.settings, ...patch }; return true; },
    listen(fn) { listeners.add(fn); return () => listeners.delete(fn); },
    get listeners() { return listeners.size; }
  };
  sb.KM.analysis = svc;
  sb.KM.ws = { board: { _model: () => ({ shared: { analysis: { fftSize: 4096, window: 'blackman-harris' } } }) } };
  const def = sb.KM.boardViews.get('rta');
  const states = {};
  const draw = (id, settings = {}, enabled = true) => {
    states[id] = states[id] || {};
    const r = def.draw(canvasOf(fakeContext(), 480, 300), { id, kind: 'rta', enabled, sourceId: 'own', settings }, states[id], 1);
    return r.message || (r.ok ? 'ok' : r.reason);
  };
  return { sb, svc, def, states, draw };
}

test('32 generic channels with "downmix" read "Source unavailable" until the labels change', () => {
  const generic = Array.from({ length: 32 }, (_, i) => 'Ch' + (i + 1));
  const { sb, svc, draw } = page(generic);
  assert.equal(draw('a', { analysisSource: 'downmix' }), 'Source unavailable');
  assert.equal(svc.settings.downmix, null);
  const before = svc.configures;
  assert.equal(draw('a', { analysisSource: 'downmix' }), 'Source unavailable'); // remembered per format
  assert.equal(svc.configures, before);
  sb.KM.live.labels = ['L', 'R', 'C', 'LFE', 'Ls', 'Rs'];
  assert.equal(draw('a', { analysisSource: 'downmix' }), 'Waiting for input');
  assert.equal(svc.settings.downmix.length, 2);
  assert.equal(svc.settings.downmix[0].length, 6);
  assert.deepEqual([svc.settings.fftSize, svc.settings.window], [4096, 'blackman-harris']);
});

test('64 views at most; the last card gone releases the hub', () => {
  const { sb, svc, draw } = page(['L', 'R']);
  const answers = Array.from({ length: 65 }, (_, i) => draw('c' + i));
  assert.ok(answers.slice(0, 64).every((a) => a === 'Waiting for input'), answers.slice(0, 64).join());
  assert.equal(answers[64], 'RTA view limit reached');
  assert.equal(draw('c0', {}, false), 'RTA disabled');
  assert.equal(draw('c64'), 'Waiting for input');
  assert.equal(svc.listeners, 1);
  for (let i = 0; i < 65; i++) draw('c' + i, {}, false);
  assert.equal(sb.KM.boardRta.viewCount(), 0);
  assert.equal(svc.listeners, 0);
});

test('settings: choices and ranges with their messages; saved cards without the newer keys stay valid', () => {
  const { def, draw } = page(['L', 'R']);
  const cases = [
    [{ fraction: 24 }, 'Invalid RTA setting'],
    [{ weighting: 'B' }, 'Invalid RTA setting'],
    [{ peakHold: 'yes' }, 'Invalid RTA setting'],
    [{ holdSec: 0 }, 'Invalid RTA range'],
    [{ fallDbPerSec: 61 }, 'Invalid RTA range'],
    [{ referenceDb: 1 }, 'Invalid RTA range']
  ];
  for (const [patch, message] of cases) assert.throws(() => def.validateSettings({ settings: {} }, patch), { message }, JSON.stringify(patch));
  assert.doesNotThrow(() => def.validateSettings({ settings: { fraction: 12, weighting: 'A' } }, { holdSec: 10 }));
  assert.throws(() => def.validateShared({ fftSize: 32768 }), { message: 'Invalid shared analysis setting' });
  assert.equal(draw('a', { floorDb: -70 }), 'Invalid RTA settings');
});
