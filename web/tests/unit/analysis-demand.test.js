'use strict';
// The raw PCM demand broker: window choice, validation memo, FFT tails, raw fan-out with its
// re-entrancy rules, the regression gate and what it keeps alive.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');
const { realmOf } = require('../helpers/krav.js');

const sandbox = loadScripts(['core/analysis-demand.js']);
const R = realmOf(sandbox);
const D = sandbox.KirvoAnalysisDemand;

const sampleAt = (c, frame) => Math.fround(c + (frame % 1000) / 1000);

/** A provider packet built in the broker's realm; sample values encode channel and frame. */
function pkt(o = {}) {
  const frames = o.frames ?? 8192;
  const labels = o.labels ?? ['L', 'R'];
  const channels = labels.length;
  const end = o.end ?? 100000;
  const data = new R.Float32Array(channels * frames);
  for (let c = 0; c < channels; c++) for (let i = 0; i < frames; i++) data[c * frames + i] = sampleAt(c, end - frames + i);
  return {
    ok: true, ready: true, sourceId: o.sourceId ?? 'native:1', generation: o.generation ?? 1, continuityEpoch: o.epoch ?? 0,
    channels, labels, sampleRate: 48000, sampleStart: end - frames, sampleEnd: end, actualFrames: frames, requestedFrames: frames,
    availability: new R.Uint8Array(channels).fill(1), data, ...(o.fields || {})
  };
}

/** Checks that tail is an owned, correct tail of `frames` frames ending at `end`. */
function assertTail(tail, frames, end, source) {
  assert.equal(tail.actualFrames, frames);
  assert.equal(tail.requestedFrames, frames);
  assert.equal(tail.sampleStart, end - frames);
  assert.equal(tail.sampleEnd, end);
  assert.equal(tail.data.length, tail.channels * frames);
  assert.notEqual(tail.data.buffer, source.data.buffer, 'owned samples');
  assert.notEqual(tail.labels, source.labels);
  for (let c = 0; c < tail.channels; c++) {
    for (const i of [0, 1, frames - 1]) assert.equal(tail.data[c * frames + i], sampleAt(c, end - frames + i), `ch ${c} frame ${i}`);
  }
}

/** A listener that records what it is told. */
function recorder(broker, frames, onCall) {
  const calls = [];
  const off = broker.listenPcm((p, status) => { calls.push({ p, status }); if (onCall) onCall(p, status); }, { frames });
  return { calls, off };
}

test('window choice', () => {
  const table = [[0, 0], [-1, 0], [NaN, 0], ['4096', 0], [1, 2048], [2048, 2048], [2049, 4096], [10000, 16384], [32768, 32768], [50000, 32768]];
  for (const [demand, size] of table) assert.equal(D.chosenSizeFor(demand), size, String(demand));
  const b = D.create();
  recorder(b, 10000);
  assert.equal(b.chooseSize(8192), 16384);
  assert.equal(b.chooseSize(32768), 32768);
  assert.equal(b.chooseSize(0), 16384, 'listeners alone');
});

test('FFT 8192 with a 10,000-frame listener: one 16,384 window, two owned tails', () => {
  const b = D.create();
  const l = recorder(b, 10000);
  const chosen = b.chooseSize(8192);
  assert.equal(chosen, 16384);
  const p = pkt({ frames: 16384 });
  const fft = b.tickFft(p, 8192, chosen);
  assertTail(fft, 8192, 100000, p);
  b.tickRaw(p, chosen);
  assert.equal(l.calls.length, 1);
  assert.deepEqual({ ...l.calls[0].status }, { ok: true, reason: null });
  assertTail(l.calls[0].p, 10000, 100000, p);
  assert.equal(b.tickFft(p, 8192, chosen), fft, 'the FFT tail is cut once per master and size');
  const s = b.pcmStatus;
  assert.deepEqual([s.ok, s.subscribers, s.lastEnd, s.chosenWindow, s.fftSlices, s.rawSlices, s.retainedPackets],
    [true, 1, 100000, 16384, 1, 1, 2]);
  assert.equal(s.retainedBytes, s.masterBytes + s.fftTailBytes);
  assert.deepEqual([s.masterBytes, s.fftTailBytes], [2 * 16384 * 4, 2 * 8192 * 4]);
  // An FFT as large as the window is the packet itself.
  assert.equal(b.tickFft(p, 16384, chosen), p);
  assert.equal(b.pcmStatus.retainedPackets, 1);
});

test('a late reply for the old window after a size change is refused on both paths', () => {
  const b = D.create();
  const l = recorder(b, 2048);
  assert.equal(b.chooseSize(8192), 8192);
  const old = pkt({ frames: 8192 });
  b.tickRaw(old, 8192);
  assert.equal(l.calls.length, 1);
  assert.equal(b.chooseSize(16384), 16384);
  const late = pkt({ frames: 8192, end: 100480 });
  assert.equal(b.tickFft(late, 16384, 16384), null);
  b.tickRaw(late, 16384);
  assert.equal(l.calls.length, 2);
  assert.equal(l.calls[1].p, null);
  assert.equal(l.calls[1].status.reason, 'pcm-window-pending');
  assert.equal(b.pcmStatus.lastEnd, 100000, 'the anchor is not touched');
  const fresh = pkt({ frames: 16384, end: 101000 });
  assert.equal(b.tickFft(fresh, 16384, 16384), fresh);
  b.tickRaw(fresh, 16384);
  assertTail(l.calls[2].p, 2048, 101000, fresh);
  // An explicit chosen window wins; one outside 1..32768 accepts nothing.
  assert.equal(b.tickFft(fresh, 16384, 0), null);
  assert.equal(b.tickFft(fresh, 16384, 65536), null);
  assert.equal(b.tickFft(fresh, 16384), fresh, 'the stored window serves without an argument');
});

test('one packet object on ten frames is validated once and served once', () => {
  const b = D.create();
  const ls = [recorder(b, 4096), recorder(b, 8192)];
  const p = pkt();
  for (let frame = 0; frame < 10; frame++) {
    const chosen = b.chooseSize(8192);
    b.tickFft(p, 8192, chosen);
    b.tickRaw(p, chosen);
  }
  assert.equal(b.pcmStatus.validations, 1);
  assert.deepEqual(ls.map((l) => l.calls.length), [1, 1]);
  // A rejected object is memoised too, and never held.
  const bad = pkt({ labels: ['L', 'l'] });
  for (let frame = 0; frame < 5; frame++) b.tickRaw(bad, 8192);
  assert.equal(b.pcmStatus.validations, 2);
  assert.equal(b.pcmStatus.reason, 'invalid-pcm');
  assert.equal(b.retained().includes(bad), false);
  assert.deepEqual(ls.map((l) => l.calls.length), [2, 2], 'told null once');
  assert.equal(ls[0].calls[1].status.reason, 'invalid-pcm');
});

test('validation refuses every malformed field', () => {
  const shared = new R.Float32Array(new R.SharedArrayBuffer(2 * 2048 * 4));
  const cases = [
    ['not ok', { ok: false }, 'pcm-unready'], ['not ready', { ready: false }, 'pcm-unready'],
    ['labels L and l', { labels: ['L', 'l'] }, 'invalid-pcm'],
    ['reserved label', { labels: ['L', '__proto__'] }, 'invalid-pcm'],
    ['empty label', { labels: ['L', ''] }, 'invalid-pcm'],
    ['33-unit label', { labels: ['L', 'x'.repeat(33)] }, 'invalid-pcm'],
    ['65-byte label', { labels: ['L', '\u00e9'.repeat(32) + 'x'] }, 'invalid-pcm'],
    ['labels not one per channel', { labels: ['L'] }, 'invalid-pcm'],
    ['channels 0', { channels: 0 }, 'invalid-pcm'],
    ['frames above requested', { requestedFrames: 4096 }, 'invalid-pcm'],
    ['data a Float64Array', { data: new R.Float64Array(2 * 2048) }, 'invalid-pcm'],
    ['data too short', { data: new R.Float32Array(2 * 2048 - 1) }, 'invalid-pcm'],
    ['shared memory', { data: shared }, 'invalid-pcm'],
    ['availability 2', { availability: R.Uint8Array.from([1, 2]) }, 'invalid-pcm'],
    ['availability an array', { availability: [1, 1] }, 'invalid-pcm'],
    ['empty source id', { sourceId: '' }, 'invalid-pcm'],
    ['129-unit source id', { sourceId: 'x'.repeat(129) }, 'invalid-pcm'],
    ['rate 7999', { sampleRate: 7999 }, 'invalid-pcm'], ['rate 384001', { sampleRate: 384001 }, 'invalid-pcm'],
    ['negative generation', { generation: -1 }, 'invalid-pcm'], ['fractional epoch', { continuityEpoch: 0.5 }, 'invalid-pcm'],
    ['end off by one', { sampleEnd: 100001 }, 'invalid-pcm']
  ];
  for (const [what, fields, reason] of cases) {
    const b = D.create();
    const l = recorder(b, 2048);
    b.chooseSize(0);
    b.tickRaw(pkt({ frames: 2048, fields }), 2048);
    assert.equal(l.calls[0].p, null, what);
    assert.equal(l.calls[0].status.reason, reason, what);
    assert.equal(b.pcmStatus.retainedBytes, 0, what);
  }
  const nan = pkt({ frames: 2048 });
  nan.data[4000] = NaN;
  const b = D.create();
  const l = recorder(b, 2048);
  b.tickRaw(nan, 2048);
  assert.equal(l.calls[0].status.reason, 'invalid-pcm');
  b.tickRaw(null, 2048);
  assert.equal(b.pcmStatus.reason, 'pcm-unavailable');
  // Sizes and a label at exactly their limits pass.
  const edge = pkt({ frames: 2048, labels: ['L', '\u00e9'.repeat(32)], sourceId: 'x'.repeat(128) });
  b.tickRaw(edge, 2048);
  assert.equal(b.pcmStatus.ok, true);
});

test('the raw regression gate', () => {
  const b = D.create();
  const l = recorder(b, 2048);
  const steps = [
    [pkt({ generation: 5, epoch: 2, end: 50000 }), true],
    [pkt({ generation: 4, epoch: 9, end: 90000 }), false],   // a lower generation
    [pkt({ generation: 5, epoch: 1, end: 90000 }), false],   // a lower epoch
    [pkt({ generation: 5, epoch: 2, end: 49000 }), false],   // a backward window
    [pkt({ generation: 5, epoch: 2, end: 50000 }), false],   // the same state: nothing new to tell
    [pkt({ generation: 5, epoch: 2, end: 51000 }), true],
    [pkt({ generation: 5, epoch: 3, end: 9000 }), true],     // a higher epoch restarts the clock
    [pkt({ sourceId: 'native:2', generation: 0, epoch: 0, end: 9000 }), true]
  ];
  for (const [p, delivered] of steps) {
    const before = l.calls.length;
    b.tickRaw(p, 8192);
    assert.equal(l.calls.length - before, delivered ? 1 : 0, `gen ${p.generation} epoch ${p.continuityEpoch} end ${p.sampleEnd}`);
    if (delivered) assert.equal(l.calls[l.calls.length - 1].p.sampleEnd, p.sampleEnd);
  }
  // A resize at the same end is a new state.
  const b2 = D.create();
  const l2 = recorder(b2, 2048);
  b2.tickRaw(pkt({ frames: 4096 }), 4096);
  b2.tickRaw(pkt({ frames: 8192 }), 8192);
  assert.equal(l2.calls.length, 2);
});

test('listener cap, bad subscriptions and idempotent unsubscribe', () => {
  const b = D.create();
  const offs = [];
  for (let i = 0; i < 64; i++) offs.push(b.listenPcm(() => {}, { frames: 1 + i }));
  assert.throws(() => b.listenPcm(() => {}, { frames: 1 }), (e) => e.code === 'raw-listener-cap' && e.message === 'KirvoAnalysisDemand: raw-listener-cap');
  for (const [fn, opts, code] of [[null, { frames: 1 }, 'invalid-listener'], [() => {}, { frames: 0 }, 'invalid-frames'],
    [() => {}, { frames: 32769 }, 'invalid-frames'], [() => {}, { frames: 1.5 }, 'invalid-frames'], [() => {}, null, 'invalid-frames']]) {
    assert.throws(() => b.listenPcm(fn, opts), (e) => e.code === code, code);
  }
  offs[0]();
  offs[0]();
  assert.equal(b.rawCount, 63);
  b.listenPcm(() => {}, { frames: 1 });
  assert.equal(b.rawCount, 64);
  b.destroy();
  assert.equal(b.rawCount, 0);
  assert.throws(() => b.listenPcm(() => {}, { frames: 1 }), (e) => e.code === 'destroyed');
});

test('a listener that resets in its callback: nobody later sees the old packet, all told null once', () => {
  const b = D.create();
  const seen = [];
  let resets = 0;
  const names = ['a', 'b', 'c'];
  const ls = names.map((name) => recorder(b, 2048, (p) => {
    seen.push(name + ':' + (p ? p.sampleEnd : 'null'));
    if (name === 'b') { resets += 1; b.reset(); }
  }));
  b.tickRaw(pkt({ frames: 2048 }), 2048);
  assert.deepEqual(seen, ['a:100000', 'b:100000', 'a:null', 'b:null', 'c:null']);
  assert.equal(resets, 2, 'told null once, so the resetting listener cannot loop');
  assert.deepEqual(ls.map((l) => l.calls.filter((c) => c.p === null).length), [1, 1, 1]);
  assert.equal(ls[2].calls[0].status.reason, 'reset');
  assert.equal(b.pcmStatus.retainedBytes, 0);
});

test('fan-out re-entrancy: removal, late joiners and the bounded drain', () => {
  const b = D.create();
  const order = [];
  let offB = null;
  let joined = null;
  recorder(b, 2048, () => { order.push('a'); offB(); joined = joined || recorder(b, 1024); });
  offB = recorder(b, 2048, () => order.push('b')).off;
  b.tickRaw(pkt({ frames: 2048 }), 2048);
  assert.deepEqual(order, ['a'], 'a listener removed during the pass is skipped');
  assert.equal(joined.calls.length, 1, 'a listener that joined during the pass gets the same state');

  // Listeners that change the state on every call cannot make the drain run for ever.
  const c = D.create();
  let calls = 0;
  let end = 200000;
  for (let i = 0; i < 3; i++) recorder(c, 2048, () => { calls += 1; end += 1; c.tickRaw(pkt({ frames: 2048, end }), 2048); });
  c.tickRaw(pkt({ frames: 2048, end }), 2048);
  assert.ok(calls <= 72, calls + ' deliveries');
  assert.ok(calls >= 72 - 1, calls + ' deliveries');
  // A throwing listener does not stop the others.
  const d = D.create();
  recorder(d, 2048, () => { throw new Error('boom'); });
  const after = recorder(d, 2048);
  d.tickRaw(pkt({ frames: 2048 }), 2048);
  assert.equal(after.calls.length, 1);
});

test('a listener wanting more than the window waits for a larger one', () => {
  const b = D.create();
  const small = recorder(b, 2048);
  const big = recorder(b, 10000);
  b.tickRaw(pkt({ frames: 8192 }), 8192);
  assert.deepEqual([small.calls.length, big.calls.length], [1, 0]);
  b.tickRaw(pkt({ frames: 16384, end: 100010 }), 16384);
  assert.deepEqual([small.calls.length, big.calls.length], [2, 1]);
});

test('retention: the last release, idle choice, stop, source changes', () => {
  const b = D.create();
  const l = recorder(b, 2048);
  b.chooseSize(0);
  const p = pkt({ frames: 2048 });
  b.tickRaw(p, 2048);
  assert.deepEqual([...b.retained()], [p]);
  assert.equal(b.pcmStatus.retainedBytes, 2 * 2048 * 4);
  l.off();
  assert.equal(b.pcmStatus.retainedBytes, 0, 'last release without FFT demand');
  assert.equal(b.pcmStatus.reason, 'pcm-idle');
  assert.equal(b.pcmStatus.lastEnd, -1);

  // With FFT demand the last release keeps the master.
  const l2 = recorder(b, 2048);
  b.chooseSize(8192);
  const q = pkt();
  b.tickFft(q, 4096, 8192);
  b.tickRaw(q, 8192);
  l2.off();
  assert.equal(b.pcmStatus.retainedPackets, 2);
  assert.equal(b.chooseSize(0), 0);
  assert.deepEqual([b.pcmStatus.retainedBytes, b.retained().length, b.pcmStatus.reason], [0, 0, 'pcm-idle']);

  const l3 = recorder(b, 2048);
  b.tickRaw(q, 8192);
  b.sourceChanged();
  assert.deepEqual([b.pcmStatus.reason, l3.calls[l3.calls.length - 1].status.reason, b.pcmStatus.retainedBytes], ['source-changed', 'source-changed', 0]);
  b.tickRaw(q, 8192);
  b.sourceChanged('pcm-unavailable');
  assert.equal(b.pcmStatus.reason, 'pcm-unavailable');
  b.release();
  assert.deepEqual([b.pcmStatus.reason, b.pcmStatus.chosenWindow], ['pcm-idle', 0]);
  const told = l3.calls.length;
  b.stop();
  assert.deepEqual([b.rawCount, b.pcmStatus.reason, l3.calls.length], [0, 'stopped', told]);
  assert.equal(Object.isFrozen(b.pcmStatus), true);
});
