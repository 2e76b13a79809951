'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');
const { pcmPacket, stream } = require('../helpers/pcm-packet.js');

const sandbox = loadScripts(['core/pairs.js', 'core/goniometer.js']);
const G = sandbox.KirvoGoniometer;
const tone = (i) => 0.5 * Math.sin(0.013 * i) + 0.2;

function core(settings = {}) {
  const g = G.create();
  g.configure(settings);
  return g;
}
const near = (a, b, eps = 1e-6) => Math.abs(a - b) < eps;

test('point geometry: L only on x = -y, L = R vertical, L = -R horizontal, downmix sums', () => {
  const table = [
    ['L only', (c, i) => (c ? 0 : tone(i)), (x, y) => near(x, -y)],
    ['L = R', (c, i) => tone(i), (x) => near(x, 0)],
    ['L = -R', (c, i) => (c ? -tone(i) : tone(i)), (x, y) => near(y, 0)]
  ];
  for (const [name, fill, onLine] of table) {
    const g = core({ density: 100 });
    assert.equal(g.append(pcmPacket({ fill, frames: 480 })).newPoints, 480, name);
    const { points, state } = g.snapshot();
    assert.equal(points.x.length, 480);
    for (let i = 0; i < points.x.length; i++) assert.ok(onLine(points.x[i], points.y[i]), `${name} ${i}`);
    assert.ok(near(state.autoGainScale, 1 / state.autoGainPeak) && near(state.autoGainPeak, 0.7, 1e-3), name);
  }
  // 5.1 downmix: only C feeds both sides equally (L = R after the fold).
  const g = core({ input: 'downmix', density: 100, autoGain: false });
  g.append(pcmPacket({ labels: ['L', 'R', 'C', 'LFE', 'Ls', 'Rs'], fill: (c) => (c === 2 ? 0.5 : c === 3 ? 0.9 : 0), frames: 16 }));
  const p = g.snapshot().points;
  assert.ok(near(p.x[0], 0) && near(p.y[0], 2 * 0.5 * Math.SQRT1_2 * Math.SQRT1_2, 1e-6));
});

test('density keeps the same samples whatever the packet size; gain applies at read', () => {
  const snaps = [512, 4096].map((frames) => {
    const g = core({ density: 50, persistenceSec: 1.5 });
    stream(g, { fill: (c, i) => tone(i + c) }, 7, 7 + 16384, frames);
    return g.snapshot();
  });
  assert.deepEqual(Array.from(snaps[0].points.sampleIdx), Array.from(snaps[1].points.sampleIdx));
  for (const idx of snaps[0].points.sampleIdx) assert.ok((idx * 31) % 100 < 50, String(idx));
  const n = snaps[0].points.sampleIdx.length;
  assert.ok(n > 0.45 * 8192 && n < 0.55 * 8192, String(n));
  const g = core({ density: 100, autoGain: false });
  g.append(pcmPacket({ fill: (c, i) => (c ? 0.1 : 0.3), frames: 8 }));
  const before = g.snapshot().points.y[0];
  g.configure({ inputGainDb: 6 });
  assert.ok(near(g.snapshot().points.y[0] / before, 10 ** (6 / 20), 1e-5));
  assert.equal(g.snapshot().state.historyLen, 8);
});

test('history cap keeps the newest lit frames; silence adds nothing; retention is 1.5 s', () => {
  const g = core({ density: 100, persistenceSec: 1.5 });
  let r = g.append(pcmPacket({ fill: (c, i) => tone(i), frames: 20000 }));
  assert.equal(r.newPoints, 8192);
  let s = g.snapshot();
  assert.equal(s.state.historyLen, 8192);
  assert.equal(s.points.sampleIdx[0], 20000 - 8192);
  assert.equal(s.state.allocatedBytes, 8192 * 16);
  // Retained points give way to newer ones first.
  r = g.append(pcmPacket({ fill: (c, i) => tone(i), sampleStart: 20000, frames: 100 }));
  assert.equal(g.snapshot().points.sampleIdx[0], 20100 - 8192);
  r = g.append(pcmPacket({ sampleStart: 20100, frames: 1000 }));
  assert.deepEqual([r.accepted, r.newPoints, g.snapshot().state.sampleEnd], [true, 0, 21100]);
  // One lit frame 2 s later ages out everything before it.
  stream(g, {}, 21100, 117100, 32000);
  assert.equal(g.snapshot().state.historyLen, 8192, 'silence keeps the history');
  r = g.append(pcmPacket({ sampleStart: 117100, frames: 4, fill: () => 0.5 }));
  assert.equal(r.historyLen, 4);
  g.configure({ pointCap: 64 });
  s = g.snapshot();
  assert.equal(s.state.historyCap, 64);
});

test('persistence filters the display only: hidden points return without a packet', () => {
  const g = core({ density: 100, persistenceSec: 1.5 });
  stream(g, { fill: (c, i) => tone(i) }, 0, 48000, 4096);
  assert.equal(g.snapshot().state.displayedPointCount, 8192);
  g.configure({ persistenceSec: 0.05 });
  assert.equal(g.snapshot().state.displayedPointCount, 2400);
  assert.equal(g.snapshot().state.visibleFrames, 2400);
  g.configure({ persistenceSec: 1.5 });
  assert.equal(g.snapshot().state.displayedPointCount, 8192);
});

test('inputs: unavailable reasons, and a later available input is accepted', () => {
  const table = [
    [{ input: 'rear' }, ['L', 'R'], null, 'rear requires available Ls and Rs'],
    [{ input: 'front' }, ['L', 'R'], [1, 0], 'front requires available L (or FL) and R (or FR)'],
    [{ input: 'ltRt' }, ['Lt', 'R'], null, 'ltRt requires available Lt and Rt'],
    [{ input: 'centreLfe' }, ['C', 'LFE2'], null, 'centreLfe requires available C and LFE (or LFE1)'],
    [{ input: 'downmix' }, ['L', 'R', 'C', 'Ls'], [1, 1, 1, 0], "downmix: required contributor 'Ls' unavailable"],
    [{ input: 'downmix' }, ['LFE'], null, 'downmix: no Lo/Ro contributors under includeLFE:false'],
    [{ input: 'downmix' }, ['L', 'Zed'], null, 'downmix: unknown role Zed']
  ];
  for (const [settings, labels, availability, reason] of table) {
    const g = core(settings);
    const r = g.append(pcmPacket({ labels, availability: availability ?? undefined, fill: () => 0.5, frames: 48 }));
    assert.deepEqual([r.accepted, r.reason, r.available], [false, reason, false], reason);
    assert.equal(g.snapshot().state.unavailableReason, reason);
    assert.equal(g.snapshot().state.sampleEnd, 48);
  }
  const g = core({ input: 'rear' });
  g.append(pcmPacket({ fill: () => 0.5, frames: 48 }));
  g.configure({ input: 'front' });
  assert.equal(g.snapshot().state.unavailableReason, 'input changed');
  const r = g.append(pcmPacket({ fill: () => 0.5, frames: 48, sampleStart: 48 }));
  assert.deepEqual([r.accepted, r.newPoints, r.available], [true, 48, true]);
});

test('sample clock: stale, overlap tail and identity change', () => {
  const g = core({ density: 100 });
  g.append(pcmPacket({ fill: () => 0.5, frames: 480 }));
  assert.deepEqual([g.append(pcmPacket({ fill: () => 0.5, sampleStart: 0, frames: 480 })).stale], [true]);
  assert.equal(g.append(pcmPacket({ fill: () => 0.5, sampleStart: 400, frames: 480 })).newPoints, 400);
  assert.equal(g.snapshot().state.historyLen, 880);
  g.append(pcmPacket({ fill: () => 0.5, continuityEpoch: 1, sampleStart: 0, frames: 10 }));
  assert.equal(g.snapshot().state.historyLen, 10);
});

test('bad packets and settings are refused and change nothing', () => {
  const g = core();
  assert.throws(() => G.create({ pairs: null }), { message: 'KirvoGoniometer: pairs.makeDownmixMatrix required' });
  assert.throws(() => G.create().append(pcmPacket()), { message: 'KirvoGoniometer: not configured' });
  g.append(pcmPacket({ fill: () => 0.5, frames: 48 }));
  const before = JSON.stringify(g.snapshot(), (k, v) => (ArrayBuffer.isView(v) ? Array.from(v) : v));
  for (const [packet, reason] of [
    [null, 'envelope: missing'],
    [{ ...pcmPacket({ sampleStart: 48 }), sampleRate: 44100.5 }, 'envelope: sampleRate'],
    [{ ...pcmPacket({ sampleStart: 48 }), sampleEnd: 1 }, 'envelope: sample range mismatch'],
    [pcmPacket({ sampleStart: 48, availability: [1, 3] }), 'envelope: availability[1] must be 0 or 1'],
    [pcmPacket({ sampleStart: 48, fill: (c, i) => (i === 50 ? NaN : 0.5) }), 'invalid contributing PCM'],
    [pcmPacket({ sampleStart: 48, fill: (c, i) => (i === 50 ? 2e6 : 0.5) }), 'invalid contributing PCM']
  ]) {
    const r = g.append(packet);
    assert.deepEqual([r.accepted, r.reason], [false, reason]);
    assert.equal(JSON.stringify(g.snapshot(), (k, v) => (ArrayBuffer.isView(v) ? Array.from(v) : v)), before);
  }
  assert.throws(() => g.append({ ...pcmPacket({ sampleStart: 48 }), sourceId: '' }), { message: 'KirvoGoniometer: envelope: sourceId' });
  for (const [patch, message] of [[{ input: 'side' }, 'input unknown'], [{ density: 4 }, 'density out of bounds'], [{ pointCap: 100.5 }, 'pointCap out of bounds'],
    [{ autoGain: 'yes' }, 'autoGain type'], [{ grid: 0 }, 'grid type'], [{ colour: 'red' }, 'colour unknown'], [{ size: 1 }, 'unknown setting key size']]) {
    assert.throws(() => g.configure(patch), { name: 'RangeError', message: 'KirvoGoniometer: ' + message });
  }
  g.clear();
  assert.equal(g.snapshot().state.unavailableReason, 'cleared');
  assert.equal(g.snapshot().state.historyLen, 0);
  g.dispose();
  for (const call of [() => g.snapshot(), () => g.append(pcmPacket()), () => g.configure({}), () => g.dispose()]) {
    assert.throws(call, { message: 'KirvoGoniometer: disposed' });
  }
});
