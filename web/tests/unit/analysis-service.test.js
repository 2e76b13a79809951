'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');

const sandbox = loadScripts(['core/frequency.js', 'core/analysis-service.js', 'core/analysis-worker.js']);
const { AnalysisService, settings } = sandbox.KirvoAnalysisService;
const entry = sandbox.KirvoAnalysisWorker;
const N = 2048;

function packet(o = {}) {
  const labels = o.labels ?? ['L', 'R'];
  const data = new Float32Array(labels.length * N);
  for (let i = 0; i < data.length; i++) data[i] = 0.5 * Math.sin((2 * Math.PI * 40 * (i % N)) / N);
  const end = o.end ?? 10 * N;
  return {
    ok: true, ready: true, sourceId: o.sourceId ?? 'native:1', generation: o.generation ?? 1, continuityEpoch: o.epoch ?? 0,
    channels: labels.length, labels, sampleRate: 48000, sampleStart: end - N, sampleEnd: end, actualFrames: N, requestedFrames: N,
    availability: new Uint8Array(o.availability ?? labels.map(() => 1)), data
  };
}

/** A service whose workers run the real worker entry in-process when `deliver` is called. */
function harness(options = {}) {
  const h = { t: 0, workers: [], timers: [], seen: [] };
  h.service = new AnalysisService({
    now: () => h.t,
    setTimer: (fn, ms) => { const timer = { fn, at: h.t + ms, live: true }; h.timers.push(timer); return timer; },
    clearTimer: (timer) => { timer.live = false; },
    createWorker: (route) => {
      const w = { route, posted: [], terminated: false, onmessage: null, onerror: null,
        postMessage(m) { this.posted.push(m); }, terminate() { this.terminated = true; } };
      h.workers.push(w);
      return w;
    },
    ...options
  });
  h.service.configure({ fftSize: N });
  h.unsubscribe = h.service.listen((latest, status) => h.seen.push({ latest, reason: status.reason, state: status.state }));
  h.worker = () => h.workers[h.workers.length - 1];
  h.deliver = (w = h.worker()) => {
    const m = w.posted.shift();
    const out = entry.handle(m);
    w.onmessage({ data: out.message });
  };
  h.fire = () => { for (const timer of h.timers) if (timer.live && timer.at <= h.t) { timer.live = false; timer.fn(); } };
  return h;
}

test('settings: a patch is validated whole, refusals name their rule and change nothing', () => {
  const base = settings({});
  assert.equal(base.fftSize, 8192);
  assert.equal(settings({ fraction: 6 }).lattice, 'half');
  assert.equal(settings({ fraction: 3 }, settings({ fraction: 6 })).lattice, 'natural');
  assert.equal(settings({ fraction: 12, lattice: 'natural' }).lattice, 'natural');
  const refusals = [
    [{ fraction: 3, lattice: 'half' }, 'invalid-settings'],
    [{ fftSize: 1024 }, 'invalid-settings'],
    [{ lo: 500, hi: 400 }, 'invalid-settings'],
    [{ hi: 192001 }, 'invalid-settings'],
    [{ tiltDbPerOct: 25 }, 'invalid-settings'],
    [{ weighting: 'B' }, 'invalid-settings'],
    [{ colour: 'red' }, 'unknown-setting'],
    [{ sources: [] }, 'invalid-sources'],
    [{ sources: ['mid', 'mid'] }, 'invalid-sources'],
    [{ sources: ['surround'] }, 'invalid-sources'],
    [{ downmix: [[1, 0]] }, 'invalid-downmix'],
    [{ downmix: [[1, 0], [0, 17]] }, 'invalid-downmix'],
    [{ downmix: [[1, 0], [0, Infinity]] }, 'invalid-downmix']
  ];
  for (const [patch, word] of refusals) {
    assert.throws(() => settings(patch), (err) => err.code === word, JSON.stringify(patch));
  }
});

test('a job runs through the real worker entry and publishes bands and history', () => {
  const h = harness();
  h.service.tick(packet(), 0);
  assert.equal(h.service.state, 'working');
  h.deliver();
  const latest = h.service.latest;
  assert.equal(latest.type, 'analysisResult');
  assert.equal(latest.bands.length, 30);
  assert.equal(latest.channelBands.length, 2);
  assert.equal(latest.sampleEnd, 10 * N);
  assert.equal(latest.history.channels[0].frames, 1);
  assert.ok(Math.abs(latest.history.channels[0].durationSec - N / 48000) < 1e-12);
  assert.ok(latest.history.sources.fullMix.maxDb.some((db) => db > -10));
  // The next window 512 frames later weighs 512 frames in the average.
  h.t = 40;
  h.service.tick(packet({ end: 10 * N + 512 }), h.t);
  h.deliver();
  assert.ok(Math.abs(h.service.latest.history.channels[0].durationSec - (N + 512) / 48000) < 1e-12);
});

test('configure: display keys keep the result, analysis keys clear it; fraction 6 gives the half lattice', () => {
  const h = harness();
  h.service.tick(packet(), 0);
  h.deliver();
  const before = h.service.latest;
  assert.equal(h.service.configure({ weighting: 'A' }), true);
  assert.equal(h.service.latest, before);
  assert.equal(h.service.configure({ fftSize: 4096 }), true);
  assert.equal(h.service.latest, null);
  assert.equal(h.service.reason, 'configuration-changed');

  h.service.configure({ fftSize: N, fraction: 6, hi: 24000 });
  h.t = 100;
  h.service.tick(packet({ end: 20 * N }), h.t);
  h.deliver();
  assert.equal(h.service.latest.bands.length, 62);
  assert.equal(h.service.latest.bands[0].lattice, 'half');

  const version = h.service.version;
  assert.equal(h.service.configure({ fraction: 3, lattice: 'half' }), false);
  assert.equal(h.service.configValid, false);
  assert.equal(h.service.reason, 'invalid-settings');
  assert.equal(h.service.settings.fraction, 6);
  assert.equal(h.service.version, version + 1);
  // An invalid configuration runs nothing until a valid one.
  h.service.tick(packet({ end: 30 * N }), 200);
  assert.equal(h.service.job, null);
});

test('invalid packets make the service unavailable with their reason', () => {
  const cases = [
    [packet({ labels: ['L', 'l'] }), 'invalid-labels'],
    [packet({ availability: [1, 0] }), 'channel-unavailable'],
    [{ ...packet(), ready: false }, 'pcm-unready'],
    [{ ...packet(), sampleStart: 0 }, 'invalid-pcm'],
    [(() => { const p = packet(); p.data[7] = NaN; return p; })(), 'nonfinite-pcm']
  ];
  for (const [p, word] of cases) {
    const h = harness();
    assert.equal(h.service.tick(p, 0), null);
    assert.equal(h.service.state, 'unavailable');
    assert.equal(h.service.reason, word);
    assert.equal(h.workers.length, 0);
  }
});

test('a silent worker fails "worker-timeout" after 2000 ms and the next job takes the blob route at once', () => {
  const h = harness();
  h.service.tick(packet(), 0);
  assert.equal(h.worker().route, 'file');
  h.t = 1999;
  h.fire();
  assert.equal(h.service.state, 'working');
  h.t = 2000;
  h.fire();
  assert.equal(h.service.reason, 'worker-timeout');
  assert.equal(h.workers[0].terminated, true);
  assert.equal(h.service.route, 'blob');
  h.service.tick(packet({ end: 11 * N }), 2000);
  assert.equal(h.workers.length, 2);
  assert.equal(h.worker().route, 'blob');
  // A failure on the blob route waits a second before the next worker.
  h.t = 4000;
  h.service.tick(packet({ end: 12 * N }), h.t);
  assert.equal(h.service.reason, 'worker-timeout');
  h.service.tick(packet({ end: 13 * N }), 4500);
  assert.equal(h.workers.length, 2);
  h.service.tick(packet({ end: 14 * N }), 5000);
  assert.equal(h.workers.length, 3);
});

test('a lower epoch of the same source is ignored; another source clears', () => {
  const h = harness();
  h.service.tick(packet({ epoch: 3 }), 0);
  h.deliver();
  const latest = h.service.latest;
  h.t = 50;
  assert.equal(h.service.tick(packet({ epoch: 2, end: 11 * N }), h.t), latest);
  assert.equal(h.service.job, null);
  assert.equal(h.service.pending, null);
  h.service.tick(packet({ sourceId: 'native:2', end: 11 * N }), h.t);
  assert.equal(h.seen.some((s) => s.reason === 'source-changed' && s.latest === null), true);
});

test('a newer packet replaces the pending one and waits for the result and the spacing', () => {
  const h = harness();
  h.service.tick(packet({ end: 10 * N }), 0);
  h.service.tick(packet({ end: 10 * N + 100 }), 10);
  const newest = packet({ end: 10 * N + 200 });
  h.service.tick(newest, 20);
  assert.equal(h.service.pending.packet.sampleEnd, 10 * N + 200);
  h.t = 20;
  h.deliver();
  assert.equal(h.worker().posted.length, 0); // 20 ms since the dispatch
  h.service.tick(packet({ end: 10 * N + 200 }), 34);
  assert.equal(h.worker().posted.length, 1);
  const sent = h.worker().posted[0].packet;
  assert.equal(sent.sampleEnd, 10 * N + 200);
  // Only the dispatched window is copied, so the caller's packet keeps its samples when the copy's buffers move.
  assert.notEqual(sent.data, newest.data);
  assert.deepEqual(Array.from(sent.data.subarray(0, 8)), Array.from(newest.data.subarray(0, 8)));
});

test('with "warm" the Worker is made as the service starts and warmed once before the first window', () => {
  const h = harness({ warm: true });
  assert.equal(h.workers.length, 1);
  assert.deepEqual(h.worker().posted.map((m) => m.type), ['warm']);
  assert.equal(h.worker().posted[0].settings.fftSize, N);
  assert.equal(entry.warm(h.worker().posted[0].settings), true);
  assert.equal(entry.warm(settings({ fftSize: 4096, sources: ['mid', 'downmix'], downmix: [[1, 0, 0.7], [0, 1, 0.7]] })), true);
  assert.equal(entry.warm({ fftSize: 1000 }), false);
  h.service.listen(() => {});
  assert.equal(h.workers.length, 1, 'a second listener makes no second Worker');
  // The first window waits for the warm-up's answer, so its time-out counts the job alone.
  h.service.tick(packet(), 0);
  assert.deepEqual(h.worker().posted.map((m) => m.type), ['warm']);
  h.t = 500;
  h.worker().onmessage({ data: { type: 'warmed' } });
  assert.deepEqual(h.worker().posted.map((m) => m.type), ['warm', 'analyse']);
  assert.equal(h.service.job.startedAt, 500);
  h.worker().posted.shift();
  h.deliver();
  assert.equal(h.service.state, 'ready');
  // A warm-up that never answers holds the first job back for the time-out at most, and fails nothing.
  const mute = harness({ warm: true });
  mute.service.tick(packet(), 0);
  mute.t = 2000;
  mute.fire();
  assert.deepEqual(mute.worker().posted.map((m) => m.type), ['warm', 'analyse']);
  assert.equal(mute.service.state, 'working');
  // The Worker that replaces one whose job timed out is warmed before its first job as well.
  mute.t = 4000;
  mute.fire();
  assert.equal(mute.service.reason, 'worker-timeout');
  mute.service.tick(packet({ end: 11 * N }), 4000);
  assert.equal(mute.workers.length, 2);
  assert.deepEqual(mute.worker().posted.map((m) => m.type), ['warm']);
  // A Worker that cannot be made ahead is left for the first dispatch to report.
  const broken = harness({ warm: true, createWorker: () => { throw new Error('no workers here'); } });
  assert.equal(broken.service.reason, 'configuration-changed');
  broken.service.tick(packet(), 0);
  assert.equal(broken.service.reason, 'worker-unavailable');
});

test('the last unsubscribe during a job drops the late result', () => {
  const h = harness();
  h.service.tick(packet(), 0);
  const w = h.worker();
  const job = w.posted[0];
  h.unsubscribe();
  assert.equal(w.terminated, true);
  assert.equal(h.service.state, 'idle');
  assert.equal(h.service.reason, 'stopped');
  h.service.receive(entry.handle(job).message, 10);
  assert.equal(h.service.latest, null);
  assert.equal(h.service.state, 'idle');
});

test('worker replies: stale ids are ignored, mismatched jobs and bad results fail', () => {
  const h = harness();
  h.service.tick(packet(), 0);
  const job = h.worker().posted[0];
  h.service.receive({ ...entry.handle(job).message, jobId: 99 }, 5);
  assert.equal(h.service.state, 'working');
  // The worker refuses a job whose keys do not match its contents.
  const mismatch = entry.handle({ ...job, sourceKey: '[]' }).message;
  assert.equal(mismatch.reason, 'job-identity-mismatch');
  const bad = entry.handle(job).message;
  bad.result = { ...bad.result, labels: ['L', 'X'] };
  h.service.receive(bad, 5);
  assert.equal(h.service.reason, 'invalid-worker-result');
  h.service.tick(packet({ end: 11 * N }), 100);
  const second = h.worker().posted[0];
  h.service.receive({ ...entry.handle(second).message, type: 'analysisError' }, 110);
  assert.equal(h.service.reason, 'worker-analysis-error');
  assert.throws(() => new AnalysisService({ timeoutMs: 50 }), (err) => err.code === 'invalid-timeout');
});
