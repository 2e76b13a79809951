'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');

const sandbox = loadScripts(['core/frequency.js', 'core/analysis-views.js']);
const S = sandbox.KirvoSpectrum;
const V = sandbox.KirvoAnalysisViews;
const N = 2048;
const RATE = 48000;
const ALL = ['fullMix', 'mid', 'left', 'right', 'center', 'side', 'downmix', 'maxLR'];

/** An analysis state like the service's `latest`: a 1 kHz tone of `amp` on L and R. */
function state(end, o = {}) {
  const amp = o.amp ?? 0.5;
  const channels = ['L', 'R'].map(() => Float32Array.from({ length: N }, (_, i) => amp * Math.sin((2 * Math.PI * 1000 * i) / RATE)));
  const result = S.analyse({ channels, labels: ['L', 'R'], sampleRate: RATE, sourceId: 'native:1', generation: 1 }, { fftSize: N });
  return { result, sampleStart: end - N, sampleEnd: end, continuityEpoch: o.epoch ?? 0 };
}

/** A stand-in analysis with the members the hub reads. */
function fakeAnalysis(latest = null) {
  const a = {
    latest, status: { reason: null }, settings: { sources: ['fullMix'] }, listeners: [], configured: [],
    configure(patch) { this.configured.push(patch); if (patch.sources) this.settings = { sources: patch.sources }; return true; },
    listen(fn) { this.listeners.push(fn); fn(this.latest, this.status); return () => { this.listeners = this.listeners.filter((f) => f !== fn); }; },
    publish(next, reason = null) { this.latest = next; this.status = { reason }; this.listeners.slice().forEach((fn) => fn(next, this.status)); }
  };
  return a;
}

function watch(hub, id, settings) {
  const seen = [];
  const handle = hub.subscribeView(id, settings, (snap, info) => seen.push({ snap, ...info }));
  return { handle, seen };
}

test('two views keep their own bands, and only a band definition change restarts MAX/AVG', () => {
  const a = fakeAnalysis();
  const hub = V.create({ analysis: a });
  const third = watch(hub, 'third', { fraction: 3 });
  const twelfth = watch(hub, 'twelfth', { fraction: 12 });
  assert.deepEqual(Array.from(a.configured[0].sources), ALL); // the first view asks for every source
  assert.equal(a.configured.length, 1);
  a.publish(state(N));
  a.publish(state(2 * N));
  assert.equal(third.handle.latest.bands.length, 30);
  assert.equal(twelfth.handle.latest.bands.length, 120);
  assert.equal(third.handle.latest.frameCount, 2);

  third.handle.update({ weighting: 'A' });
  assert.equal(third.handle.latest.frameCount, 2);
  assert.notEqual(third.handle.latest.maxDb, null);
  assert.ok(third.handle.latest.bands[16].weightDb !== 0);
  third.handle.update({ fraction: 6 });
  assert.equal(third.handle.settings.lattice, 'half');
  assert.equal(third.handle.latest.frameCount, 0);
  assert.equal(third.handle.latest.maxDb, null);
  a.publish(state(2 * N)); // the adopted result is not counted again
  assert.equal(third.handle.latest.frameCount, 0);
  a.publish(state(3 * N));
  assert.equal(third.handle.latest.frameCount, 1);
  assert.equal(twelfth.handle.latest.frameCount, 3);
  twelfth.handle.update({ source: 'left' }); // same band count, another definition
  assert.equal(twelfth.handle.latest.frameCount, 0);

  assert.throws(() => third.handle.update({ lattice: 'natural' }), (e) => e.code === 'invalid-lattice');
  assert.equal(third.handle.settings.fraction, 6); // a refused update changes nothing
  third.handle.resetMax();
  assert.equal(third.handle.latest.maxDb, null);
  assert.equal(third.handle.latest.frameCount, 1);
  third.handle.resetHistory();
  assert.equal(third.handle.latest.frameCount, 0);
  assert.equal(third.handle.latest.avgPower, null);
});

test('a view subscribed over a present result shows it uncounted; time is audio time', () => {
  const a = fakeAnalysis(state(10 * N));
  const hub = V.create({ analysis: a });
  const v = watch(hub, 'rta', {});
  assert.equal(v.seen.length, 1);
  assert.equal(v.seen[0].snap.frameCount, 0);
  assert.equal(v.seen[0].snap.sampleEnd, 10 * N);
  a.publish(a.latest);
  assert.equal(v.handle.latest.frameCount, 0);

  a.publish(state(11 * N));
  assert.equal(v.handle.latest.durationSec, N / RATE);
  a.publish(state(13 * N)); // two windows on: counts one window of time
  assert.equal(v.handle.latest.frameCount, 2);
  assert.equal(v.handle.latest.durationSec, (2 * N) / RATE);
  a.publish(state(12 * N)); // older: not counted
  assert.equal(v.handle.latest.frameCount, 2);
  assert.equal(v.handle.latest.sampleEnd, 13 * N);

  // MAX/AVG weighted by time: a louder frame of the same length moves AVG halfway in power.
  const quiet = v.handle.latest.avgPower[16];
  a.publish(state(14 * N, { amp: 1 }));
  const loud = v.handle.latest.maxDb[16];
  assert.ok(Math.abs(v.handle.latest.avgPower[16] - (2 * quiet + 4 * quiet) / 3) < 1e-9 * quiet);
  assert.ok(Math.abs(loud - 10 * Math.log10(4 * quiet)) < 1e-6);
});

test('a new continuity epoch drops every view\'s MAX/AVG and smoothing; a null state resets with its reason', () => {
  const a = fakeAnalysis();
  const hub = V.create({ analysis: a });
  const one = watch(hub, 'one', { riseMs: 0, decayDbPerSec: 1 });
  const two = watch(hub, 'two', { source: 'left', riseMs: 0, decayDbPerSec: 1 });
  a.publish(state(N, { amp: 1 }));
  a.publish(state(2 * N, { amp: 0.01 }));
  const held = one.handle.latest.displayDb[16];
  assert.ok(held > one.handle.latest.bands[16].displayDb + 30); // decays 1 dB/s: still high
  two.handle.update({ weighting: 'C' }); // any update clears the smoothing, not MAX/AVG
  assert.equal(two.handle.latest.displayDb[16], two.handle.latest.bands[16].displayDb);
  assert.equal(two.handle.latest.frameCount, 2);
  a.publish(state(3 * N, { amp: 0.01, epoch: 1 }));
  for (const v of [one, two]) {
    assert.equal(v.handle.latest.frameCount, 1);
    assert.equal(v.handle.latest.displayDb[16], v.handle.latest.bands[16].displayDb);
    assert.equal(v.handle.latest.continuityEpoch, 1);
  }
  a.publish(null, 'source-changed');
  assert.equal(one.handle.latest, null);
  assert.deepEqual({ ...one.handle.status }, { disposed: false, reason: 'source-changed', frameCount: 0 });
  const centre = watch(hub, 'centre', { source: 'center' });
  a.publish(state(4 * N));
  assert.equal(centre.handle.latest, null);
  assert.equal(centre.handle.status.reason, "center requires actually-present channel labelled 'C'");
});

test('refusals: ids, caps, settings and shared settings answer their words and change nothing', () => {
  assert.throws(() => V.create({ analysis: { listen() {} } }), (e) => e.code === 'analysis-required');
  const a = fakeAnalysis(state(N));
  const hub = V.create({ analysis: a });
  const ids = [['', 'invalid-view-id'], ['x'.repeat(65), 'invalid-view-id'], ['__proto__', 'invalid-view-id'], ['toString', 'invalid-view-id'], [7, 'invalid-view-id']];
  for (const [id, word] of ids) assert.throws(() => hub.subscribeView(id, {}), (e) => e.code === word, String(id));
  const settings = [
    [{ fraction: 6, lattice: 'natural' }, 'invalid-lattice'], [{ fraction: 24 }, 'invalid-fraction'], [{ source: 'lfe' }, 'invalid-source'],
    [{ lo: 10 }, 'invalid-lo'], [{ hi: 30000 }, 'invalid-hi'], [{ lo: 900, hi: 800 }, 'invalid-range'], [{ weighting: 'B' }, 'invalid-weighting'],
    [{ tiltDbPerOct: 7 }, 'invalid-tilt'], [{ normalize: 1 }, 'invalid-normalize'], [{ floorDb: -10 }, 'invalid-floor'],
    [{ riseMs: -1 }, 'invalid-rise'], [{ decayDbPerSec: 121 }, 'invalid-decay'], [{ colour: 1 }, 'unknown-view-setting'],
    [JSON.parse('{"__proto__": 1}'), 'unknown-view-setting'], [[1], 'invalid-view-patch']
  ];
  for (const [patch, word] of settings) assert.throws(() => hub.subscribeView('v', patch), (e) => e.code === word, word);
  assert.equal(hub.status.views, 0);
  assert.equal(hub.status.subscribed, false);

  const first = hub.subscribeView('v0', {});
  assert.throws(() => hub.subscribeView('v0', {}), (e) => e.code === 'duplicate-view-id');
  for (let i = 1; i < 64; i++) hub.subscribeView('v' + i, {});
  assert.throws(() => hub.subscribeView('v64', {}), (e) => e.code === 'view-cap');
  assert.equal(hub.status.views, 64);

  const shared = [
    [{ downmix: [[1, 0, 1, 0, 1, 0], [0, 1, 0, 1, 0, 1]] }, 'invalid-downmix-channels'], [{ fftSize: 1000 }, 'invalid-fft-size'],
    [{ window: 'kaiser' }, 'invalid-window'], [{ includeLfe: 'yes' }, 'invalid-include-lfe'], [{ downmix: [[17, 0], [0, 1]] }, 'invalid-downmix'],
    [{ fraction: 3 }, 'unknown-shared-setting'], [null, 'invalid-shared-patch']
  ];
  const before = a.configured.length;
  for (const [patch, word] of shared) assert.throws(() => hub.configureShared(patch), (e) => e.code === word, word);
  assert.equal(a.configured.length, before);
  const rows = [[1, 0], [0, 1]];
  assert.equal(hub.configureShared({ downmix: rows, fftSize: 4096 }), true);
  assert.notEqual(a.configured[before].downmix[0], rows[0]); // rows are copied

  assert.equal(first.dispose(), true);
  assert.equal(first.dispose(), false);
  assert.equal(first.update({ weighting: 'A' }), false);
  hub.destroy();
  assert.equal(a.listeners.length, 0);
  assert.throws(() => hub.subscribeView('late', {}), (e) => e.code === 'hub-destroyed');
});

test('the hub listens only while it has views, and a change from a callback gets one more pass', () => {
  const a = fakeAnalysis();
  const hub = V.create({ analysis: a });
  let calls = 0;
  let h;
  h = hub.subscribeView('a', {}, (snap) => { calls += 1; if (snap && calls < 10) a.publish(state(snap.sampleEnd + N)); });
  assert.equal(a.listeners.length, 1);
  calls = 0;
  a.publish(state(N));
  assert.equal(calls, 2); // the nested publish is taken in one further pass, not recursively
  assert.equal(h.latest.sampleEnd, 2 * N);
  h.dispose();
  assert.equal(a.listeners.length, 0);
  assert.equal(hub.status.subscribed, false);
});
