'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { loadScripts, runSource, WEB_ROOT } = require('../helpers/load-script.js');

const CORE = ['core/pairs.js', 'core/frequency.js', 'core/analysis-demand.js', 'core/analysis-service.js', 'core/analysis-worker.js'];
const FACADE = fs.readFileSync(path.join(WEB_ROOT, 'ui/analysis.js'), 'utf8');

/** The facade loaded against a fake engine hub; window events are kept to be raised by hand. */
function page(audio, extra = {}) {
  const sandbox = loadScripts(CORE);
  Object.assign(sandbox, extra);
  const handlers = Object.create(null);
  sandbox.addEventListener = (name, fn) => { (handlers[name] = handlers[name] || []).push(fn); };
  sandbox.removeEventListener = (name, fn) => { handlers[name] = (handlers[name] || []).filter((f) => f !== fn); };
  sandbox.KM = { audio };
  runSource(sandbox, FACADE, 'ui/analysis.js');
  return { A: sandbox.KM.analysis, raise: (name) => (handlers[name] || []).forEach((fn) => fn({ type: name })), handlers, sandbox };
}

function packet(labels, frames) {
  return {
    ok: true, ready: true, sourceId: 'zadudiv:1', generation: 1, continuityEpoch: 0, channels: labels.length, labels,
    sampleRate: 48000, sampleStart: 0, sampleEnd: frames, actualFrames: frames, requestedFrames: frames,
    availability: new Uint8Array(labels.length).fill(1), data: new Float32Array(labels.length * frames)
  };
}

test('without an analysis surface, or on a source event with no packet, both consumers hear why', () => {
  const audio = {};
  const { A, raise, handlers } = page(audio);
  const seen = [];
  A.listen((latest, status) => seen.push(status.reason));
  A.listenPcm(() => {}, { frames: 1024 });
  A.frame(0);
  assert.equal(A.status.reason, 'pcm-unavailable');
  assert.equal(A.pcmStatus.reason, 'pcm-unavailable');
  let pauses = 0;
  audio.analysis = { latest: null, refresh: () => null, pause: () => { pauses += 1; } };
  raise('km:layout');
  assert.equal(A.status.reason, 'source-changed');
  assert.equal(A.pcmStatus.reason, 'source-changed');
  // A source event while the surface holds a packet changes nothing.
  audio.analysis.latest = packet(['L', 'R'], 8192);
  A.reset();
  raise('km:source');
  assert.equal(A.status.reason, 'reset');
  A.destroy();
  assert.equal(pauses, 1);
  assert.equal(handlers['km:status'].length, 0);
});

test('Zadudiv spectrum routes: one shared service per uid, one PCM stream per window, released by the last user', () => {
  const streams = [];
  const audio = {
    rerovevSourcePicker: true,
    isRerovevPcmSource: (uid) => uid === 'kirvo:connect:shared|s|1',
    listenRerovevPcm(uid, listener, frames) {
      const s = { uid, listener, frames, ended: false };
      streams.push(s);
      return () => { s.ended = true; };
    }
  };
  const { A } = page(audio);
  assert.equal(A.openRerovevSpectrum('other'), null);
  const a = A.openRerovevSpectrum('kirvo:connect:shared|s|1');
  const b = A.openRerovevSpectrum('kirvo:connect:shared|s|1');
  assert.equal(a.service, b.service);
  assert.deepEqual(Array.from(a.service.settings.sources), ['fullMix', 'mid', 'left', 'right', 'center', 'side', 'downmix', 'maxLR']);
  a.syncFft({ fftSize: 4096, window: 'blackman-harris' });
  b.syncFft({ fftSize: 4096, window: 'blackman-harris' });
  assert.equal(streams.length, 1);
  assert.equal(streams[0].frames, 4096);
  assert.equal(a.service.settings.window, 'blackman-harris');

  const reasons = [];
  a.service.listen((latest, status) => reasons.push(status.reason));
  streams[0].listener(packet(['L', 'R', 'C', 'LFE', 'Ls', 'Rs'], 4096), null);
  assert.equal(a.downmixAvailable, true);
  assert.equal(a.service.settings.downmix[0].length, 6);
  assert.equal(a.service.settings.downmix[0][3], 0); // the LFE stays out of the fold
  streams[0].listener(null, 'route-lost');
  assert.equal(a.service.reason, 'route-lost');
  // Without the projection module a channel mode is refused and nothing is recorded.
  assert.equal(a.setChannels('lr'), false);

  b.syncFft({ fftSize: 8192 });
  assert.equal(streams.length, 2);
  assert.equal(streams[0].ended, true);
  a.release();
  a.release();
  assert.equal(streams[1].ended, false);
  b.release();
  assert.equal(streams[1].ended, true);
  assert.equal(b.service.destroyed, true);
  assert.notEqual(A.openRerovevSpectrum('kirvo:connect:shared|s|1').service, b.service);
});

test('while the Worker is busy only raw listeners cause fetches; the newest window is analysed next', () => {
  const workers = [];
  let clock = 0;
  const extra = {
    performance: { now: () => clock },
    setTimeout: () => 0,
    clearTimeout: () => {},
    Worker: class {
      constructor() { this.posted = []; workers.push(this); }
      postMessage(m) { this.posted.push(m); }
      terminate() {}
    }
  };
  let current = null;
  const calls = { refresh: 0, hold: 0 };
  const audio = {
    analysis: {
      get latest() { return current; },
      refresh: () => { calls.refresh += 1; return current; },
      hold: () => { calls.hold += 1; },
      pause: () => {}
    }
  };
  const { A, sandbox } = page(audio, extra);
  const window = (end) => ({ ...packet(['L', 'R'], 2048), sampleStart: end - 2048, sampleEnd: end });
  A.configure({ fftSize: 2048 });
  A.listen(() => {});
  const w = workers[0];
  w.posted.shift();
  w.onmessage({ data: { type: 'warmed' } });
  const reply = () => w.onmessage({ data: sandbox.KirvoAnalysisWorker.handle(w.posted.shift()).message });

  current = window(4096);
  A.frame(clock = 100);
  assert.equal(w.posted.length, 1, 'the first window is dispatched');
  assert.deepEqual(calls, { refresh: 1, hold: 1 }, 'the fetch begun with it is dropped');
  for (const end of [4608, 5120, 5632]) {
    current = window(end);
    A.frame(clock += 17);
  }
  assert.deepEqual(calls, { refresh: 1, hold: 4 }, 'nothing is fetched while the Worker works');
  reply();
  A.frame(clock += 17);
  assert.equal(calls.refresh, 2);
  assert.equal(w.posted[0].packet.sampleEnd, 5632, 'the newest window wins');

  // A raw listener keeps the provider polling during a job and hears every new window.
  const heard = [];
  A.listenPcm((p) => { if (p) heard.push(p.sampleEnd); }, { frames: 1024 });
  for (const end of [6144, 6656]) {
    current = window(end);
    A.frame(clock += 17);
  }
  assert.equal(calls.refresh, 4);
  assert.deepEqual(heard, [6144, 6656]);
  reply();
  A.frame(clock += 17);
  assert.equal(w.posted[0].packet.sampleEnd, 6656);
});
