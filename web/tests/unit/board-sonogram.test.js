'use strict';
// The spectrogram card over a fake analysis service: feeding (duplicates, recovery), the column
// caps of the 8 MiB history at each FFT size, the budget of 16 active cards, idempotent disposal,
// per-card channel modes and the page-wide snapshot memo.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');
const { fakeContext, canvasOf } = require('../helpers/fake-context.js');

const THEME = { glass: '#000000', ink: '#eeeeee', muted: '#999999', line: '#333333', 'line-strong': '#555555', recess: '#111111', accent: '#00aaff' };
const SCRIPTS = ['core/frequency.js', 'core/pairs.js', 'core/sonogram-history.js', 'ui/draw.js', 'ui/draw-vectorscope.js', 'ui/board-views.js',
  'ui/board-analysis.js', 'ui/rta-renderer.js', 'ui/sonogram-renderer.js', 'ui/board-sonogram.js'];

function fakeService() {
  const listeners = new Set();
  const svc = {
    settings: { sources: ['fullMix'], fftSize: 4096, window: 'blackman-harris', downmix: null },
    projectionModes: null,
    latest: null,
    configure(patch) { svc.settings = { ...svc.settings, ...patch }; return true; },
    requestProjections(modes) { svc.projectionModes = modes.slice(); return true; },
    listen(fn) {
      listeners.add(fn);
      fn(svc.latest);
      return () => listeners.delete(fn);
    },
    emit(latest) {
      svc.latest = latest;
      for (const fn of [...listeners]) fn(latest);
    },
    get listeners() { return listeners.size; }
  };
  return svc;
}

function result(fft, rate = 48000, level = 1e-4) {
  const n = fft / 2 + 1;
  const freq = new Float64Array(n).map((_, k) => (k * rate) / fft);
  const power = new Float64Array(n).fill(level);
  return { fftSize: fft, freq, identity: 'r' + fft, sampleRate: rate, window: 'hann', sourceId: 'src', generation: 1, labels: ['L', 'R'], sources: [{ source: 'fullMix', available: true, powerPerBin: power }] };
}

function stateAt(k, fft, projections = {}) {
  return { result: result(fft), sampleStart: k * fft, sampleEnd: (k + 1) * fft, continuityEpoch: 0, projections };
}

function page() {
  const sb = loadScripts(SCRIPTS);
  sb.document = { createElement: () => { const c = fakeContext(); return { width: 0, height: 0, getContext: () => c }; } };
  sb.KM.theme = { T: THEME };
  const svc = fakeService();
  sb.KM.analysis = svc;
  const shared = { fftSize: 4096, window: 'blackman-harris' };
  sb.KM.ws = { board: { _model: () => ({ shared: { analysis: shared } }) } };
  const def = sb.KM.boardViews.get('spectrogram');
  const states = {};
  const draw = (id, settings = {}, enabled = true) => {
    states[id] = states[id] || {};
    const r = def.draw(canvasOf(fakeContext(), 480, 300), { id, kind: 'spectrogram', enabled, sourceId: 'own', settings }, states[id]);
    return r.message || (r.ok ? 'ok' : r.reason);
  };
  return { sb, svc, def, states, draw, shared };
}

test('the history keeps 126, 254 and 256 columns at FFT 16384, 8192 and 4096', () => {
  for (const [fft, cap] of [[16384, 126], [8192, 254], [4096, 256], [2048, 256]]) {
    const { svc, states, draw, shared } = page();
    shared.fftSize = fft;
    draw('a');
    for (let k = 0; k < 300; k++) svc.emit(stateAt(k, fft));
    const h = states.a.history.state();
    assert.equal(h.count, cap, `FFT ${fft}`);
    assert.equal(h.lastEnd, 300 * fft); // the newest kept, the oldest evicted
    assert.equal(svc.settings.fftSize, fft);
    assert.equal(draw('a'), 'ok');
  }
});

test('feeding: one append per window, cleared when the source goes, the same first window again after it', () => {
  const { svc, states, draw } = page();
  draw('a');
  const first = stateAt(0, 4096);
  svc.emit(first);
  svc.emit(first);
  svc.emit(stateAt(1, 4096));
  assert.equal(states.a.history.state().count, 2);
  svc.emit(null);
  assert.equal(states.a.history.state().count, 0);
  assert.equal(draw('a'), 'Waiting for input');
  svc.emit(first);
  assert.equal(states.a.history.state().count, 1);
});

test('the 17th active card waits for the budget; disposal twice releases once', () => {
  const { sb, svc, draw } = page();
  svc.emit(stateAt(0, 4096));
  const answers = Array.from({ length: 17 }, (_, i) => draw('c' + i));
  assert.ok(answers.slice(0, 16).every((a) => a === 'ok'), answers.join());
  assert.equal(answers[16], 'Resource budget unavailable');
  assert.equal(draw('c2', {}, false), 'Spectrogram disabled');
  assert.equal(draw('c2', {}, false), 'Spectrogram disabled');
  assert.equal(sb.KM.spectrogramDiagnostics().active, 15);
  assert.equal(draw('c16'), 'ok');
  assert.equal(draw('c2'), 'Resource budget unavailable');
  for (let i = 0; i < 17; i++) draw('c' + i, {}, false);
  const d = sb.KM.spectrogramDiagnostics();
  assert.deepEqual([d.active, d.reservedBytes, d.viewIds], [0, 0, 0]);
  assert.equal(svc.listeners, 0);
});

test('channel modes: a switch clears only that card, the union follows, a failed projection is unavailable', () => {
  const { svc, states, draw } = page();
  draw('a');
  draw('b');
  svc.emit(stateAt(0, 4096));
  svc.emit(stateAt(1, 4096));
  assert.equal(draw('b', { channels: 'centre' }), 'Waiting for centre');
  assert.deepEqual([states.a.history.state().count, states.b.history.state().count, states.b.history.state().lastReason], [2, 0, 'mode-changed']);
  assert.deepEqual([...svc.projectionModes], ['all', 'centre']);
  svc.emit(stateAt(2, 4096, { centre: { ok: false, mode: 'centre', reason: 'channels-role-missing:C' } }));
  assert.equal(draw('b', { channels: 'centre' }), 'Source unavailable');
  assert.equal(states.b.history.state().lastReason, 'channels-role-missing:C');
  const lr = { ok: true, mode: 'lr', result: result(4096), sourceBands: null };
  draw('b', { channels: 'lr' });
  svc.emit(stateAt(3, 4096, { lr }));
  assert.equal(draw('b', { channels: 'lr' }), 'ok');
  assert.equal(states.b.history.state().count, 1);
  assert.equal(states.a.history.state().count, 4);
  draw('b', { channels: 'lr' }, false);
  draw('a', {}, false);
  assert.deepEqual([...svc.projectionModes], ['all']);
});

test('one snapshot copy serves repeated draws of an unchanged history; settings fail with their messages', () => {
  const { sb, svc, def, draw } = page();
  draw('a');
  svc.emit(stateAt(0, 4096));
  draw('a');
  const copies = sb.KM.spectrogramDiagnostics().memo.copies;
  draw('a');
  draw('a');
  assert.equal(sb.KM.spectrogramDiagnostics().memo.copies, copies);
  svc.emit(stateAt(1, 4096));
  draw('a');
  assert.equal(sb.KM.spectrogramDiagnostics().memo.copies, copies + 1);
  const cases = [
    [{ low: 0.6, high: 0.55 }, 'Invalid spectrogram threshold range'],
    [{ low: 0.45, high: 0.4 }, 'Invalid spectrogram threshold range'],
    [{ low: -0.1 }, 'Invalid spectrogram low'],
    [{ high: 0.45, low: 0.1 }, 'Invalid spectrogram high'],
    [{ gain: 5 }, 'Invalid spectrogram gain'],
    [{ palette: 'amber' }, 'Invalid spectrogram palette'],
    [{ channels: 'stereo' }, 'Invalid spectrogram channels']
  ];
  for (const [patch, message] of cases) assert.throws(() => def.validateSettings({ settings: {} }, patch), { message });
  assert.throws(() => def.validateShared({ fftSize: 1000 }), { message: 'Invalid shared fftSize' });
  assert.throws(() => def.validateShared({ window: 'kaiser' }), { message: 'Invalid shared window' });
  assert.equal(draw('a', { gain: 9 }), 'Invalid spectrogram settings');
});
