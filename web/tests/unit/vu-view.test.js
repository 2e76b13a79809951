'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');
const { pcmPacket, stream } = require('../helpers/pcm-packet.js');

const sandbox = loadScripts(['core/pairs.js', 'core/vu-view.js']);
const V = sandbox.KirvoVuView;
const RATE = 48000;
const sine = (peak, hz = 1000) => (c, i) => peak * Math.sin((2 * Math.PI * hz * i) / RATE);

function core(settings = {}) {
  const vu = V.create();
  vu.configure(settings);
  return vu;
}

test('a steady sine settles at the rectified average, read against the reference', () => {
  const rmsMinus20 = Math.SQRT2 * 0.1;
  for (const [peak, db] of [[rmsMinus20, -20.9], [0.1, -23.9]]) {
    const vu = core();
    assert.equal(stream(vu, { fill: sine(peak) }, 0, RATE, 4800).accepted, true);
    const snap = vu.snapshot();
    assert.deepEqual(Array.from(snap.channels.labels), ['L', 'R']);
    for (const value of snap.channels.dbfs) assert.ok(Math.abs(value - db) < 0.05, `${value} vs ${db}`);
    assert.ok(Math.abs(snap.channels.relativeVu[0] - (db + 20)) < 0.05);
  }
  // 99 % of a step within 300 ms.
  const vu = core();
  stream(vu, { fill: () => 0.5 }, 0, 0.3 * RATE, 480);
  const amp = 10 ** (vu.snapshot().channels.dbfs[0] / 20);
  assert.ok(Math.abs(amp / 0.5 - 0.99) < 0.002, String(amp));
});

test('moving the reference shifts relative VU without parking or unparking', () => {
  const vu = core();
  stream(vu, { fill: sine(0.03) }, 0, RATE, 4800);
  const before = vu.snapshot();
  vu.configure({ referenceDb: -14 });
  const after = vu.snapshot();
  assert.ok(Math.abs(after.channels.relativeVu[0] - before.channels.relativeVu[0] + 6) < 1e-9);
  assert.deepEqual(Array.from(after.channels.parked), Array.from(before.channels.parked));
  assert.deepEqual(Array.from(after.channels.parked), [0, 0]);
  vu.configure({ restThresholdDb: -30 });
  assert.deepEqual(Array.from(vu.snapshot().channels.parked), [1, 1]);
});

test('unavailable projections, and the next stereo packet is ingested from its start', () => {
  const table = [
    [{ channels: 'lr' }, ['L', 'C'], null, 'lr: requires available L/FL and R/FR'],
    [{ channels: 'lr' }, ['L', 'R'], [1, 0], 'lr: required contributor unavailable'],
    [{ channels: 'lcr' }, ['L', 'R'], null, 'lcr: requires available L/FL, C, R/FR'],
    [{ channels: 'bed' }, ['Ltf', 'Rtf'], null, 'bed: no recognized bed roles in layout'],
    [{ channels: 'heights' }, ['L', 'R'], null, 'heights: no recognized height roles in layout'],
    [{ channels: 'heights' }, ['L', 'R', 'Ltf', 'Rtf'], [1, 1, 1, 0], "heights: required contributor 'Rtf' unavailable"],
    [{ channels: 'downmix' }, ['L', 'R', 'C', 'LFE', 'Ls', 'Rs'], [1, 1, 1, 1, 0, 1], "downmix: required contributor 'Ls' unavailable"],
    [{ channels: 'downmix' }, ['LFE'], null, 'downmix: no Lo/Ro contributors under includeLFE:false'],
    [{ channels: 'all' }, ['L', 'R'], [0, 0], 'all: no available channels']
  ];
  for (const [settings, labels, availability, reason] of table) {
    const vu = core(settings);
    const result = vu.append(pcmPacket({ labels, availability: availability ?? undefined, fill: () => 0.5, sampleStart: 0 }));
    assert.deepEqual({ ...result }, { accepted: false, reason, available: false }, reason);
    assert.equal(vu.snapshot().state.unavailableReason, reason);
    assert.equal(vu.snapshot().state.available, false);
  }
  const vu = core({ channels: 'lr' });
  vu.append(pcmPacket({ labels: ['L', 'C'], sampleStart: 0, frames: 480 }));
  const next = vu.append(pcmPacket({ labels: ['L', 'R'], sampleStart: 240, frames: 480, fill: () => 0.5 }));
  assert.deepEqual({ ...next }, { accepted: true, ingested: 480 });
});

test('the clip LED latches on three consecutive full-scale samples until clear', () => {
  const full = (pattern) => (c, i) => (i < pattern.length ? pattern[i] : 0);
  const two = core();
  two.append(pcmPacket({ frames: 8, fill: full([1, 1, 0.5, 1, 1, 0.5]) }));
  assert.deepEqual(Array.from(two.snapshot().channels.led), [0, 0]);
  const three = core();
  // The run carries over a packet boundary.
  three.append(pcmPacket({ frames: 2, fill: full([1, -1]) }));
  three.append(pcmPacket({ frames: 8, sampleStart: 2, fill: (c, i) => (i === 2 && c === 0 ? 0.9995 : 0) }));
  assert.deepEqual(Array.from(three.snapshot().channels.led), [1, 0]);
  three.append(pcmPacket({ frames: 8, sampleStart: 10 }));
  assert.deepEqual(Array.from(three.snapshot().channels.led), [1, 0], 'latched without a time-out');
  three.clear();
  three.append(pcmPacket({ frames: 8, sampleStart: 18 }));
  assert.deepEqual(Array.from(three.snapshot().channels.led), [0, 0]);
});

test('downmix folds Lo/Ro in one pass and lights the LED per packet', () => {
  const vu = core({ channels: 'downmix' });
  const labels = ['L', 'R', 'C', 'LFE', 'Ls', 'Rs'];
  const r = vu.append(pcmPacket({ labels, frames: 4800, fill: (c, i) => (c === 3 ? 1 : c === 0 ? 0.5 : 0) }));
  assert.equal(r.accepted, true);
  let snap = vu.snapshot();
  assert.deepEqual(Array.from(snap.channels.labels), ['Lo', 'Ro']);
  assert.ok(snap.channels.dbfs[0] > -20 && snap.channels.dbfs[1] === -144, 'LFE excluded, L only to Lo');
  assert.deepEqual(Array.from(snap.channels.led), [0, 0]);
  vu.append(pcmPacket({ labels, frames: 10, sampleStart: 4800, fill: (c, i) => (c === 1 && i === 4805 ? 1 : 0) }));
  assert.deepEqual(Array.from(vu.snapshot().channels.led), [0, 1]);
  vu.append(pcmPacket({ labels, frames: 10, sampleStart: 4810 }));
  assert.deepEqual(Array.from(vu.snapshot().channels.led), [0, 0], 'cleared at each packet');
  const huge = V.PCM_SAFE * 0.9;
  const over = vu.append(pcmPacket({ labels, frames: 10, sampleStart: 4820, fill: (c) => (c === 0 || c === 2 ? huge : 0) }));
  assert.deepEqual({ ...over }, { accepted: false, reason: 'downmix: fold overflow', available: true });
  assert.equal(vu.snapshot().state.sampleEnd, 4820);
});

test('sample clock: stale, overlap tail, gap and identity resets', () => {
  const vu = core();
  stream(vu, { fill: () => 0.5 }, 0, RATE, 4800);
  const level = vu.snapshot().channels.dbfs[0];
  assert.deepEqual({ ...vu.append(pcmPacket({ sampleStart: 1000, frames: 480 })) }, { accepted: true, ingested: 0, reason: 'stale' });
  assert.deepEqual({ ...vu.append(pcmPacket({ sampleStart: RATE - 100, frames: 480, fill: () => 0.5 })) }, { accepted: true, ingested: 380 });
  assert.equal(vu.snapshot().state.sampleEnd, RATE + 380);
  // A gap restarts the detector: one short packet then reads far below the settled level.
  vu.append(pcmPacket({ sampleStart: RATE + 1000, frames: 48, fill: () => 0.5 }));
  assert.ok(vu.snapshot().channels.dbfs[0] < level - 10);
  // A new generation restarts too, from the packet's own start.
  stream(vu, { fill: () => 0.5 }, RATE + 1048, 2 * RATE, 4800);
  const r = vu.append(pcmPacket({ generation: 2, sampleStart: 0, frames: 48, fill: () => 0.5 }));
  assert.deepEqual({ ...r }, { accepted: true, ingested: 48 });
  assert.ok(vu.snapshot().channels.dbfs[0] < level - 10);
});

test('bad packets are refused whole and leave the state as it was', () => {
  const vu = core();
  stream(vu, { fill: () => 0.25 }, 0, 4800, 480);
  const before = JSON.stringify(vu.snapshot(), (k, v) => (ArrayBuffer.isView(v) ? Array.from(v) : v));
  const nan = pcmPacket({ sampleStart: 4800, fill: (c, i) => (c === 1 && i === 4803 ? NaN : 0.25) });
  const big = pcmPacket({ sampleStart: 4800, fill: (c, i) => (c === 0 && i === 4801 ? 1e30 : 0.25) });
  const cases = [
    [null, 'packet: missing'],
    [{ ...pcmPacket({ sampleStart: 4800 }), ready: false }, 'packet: not ready'],
    [{ ...pcmPacket({ sampleStart: 4800 }), sampleRate: 7999 }, 'packet: sampleRate'],
    [{ ...pcmPacket({ sampleStart: 4800 }), sourceId: 'x'.repeat(161) }, 'packet: sourceId too long'],
    [{ ...pcmPacket({ sampleStart: 4800 }), sampleEnd: 9999 }, 'packet: sample range mismatch'],
    [pcmPacket({ sampleStart: 4800, labels: ['L', '**'] }), 'packet: label[1] malformed'],
    [pcmPacket({ sampleStart: 4800, labels: ['L', 'L'] }), "packet: duplicate label 'L'"],
    [pcmPacket({ sampleStart: 4800, availability: [1, 2] }), 'packet: availability[1] must be 0 or 1'],
    [{ ...pcmPacket({ sampleStart: 4800 }), data: new Float64Array(960) }, 'packet: data shape'],
    [nan, 'packet: non-finite PCM at ch=1 i=3'],
    [big, 'packet: unrepresentable PCM at ch=0 i=1']
  ];
  for (const [packet, reason] of cases) {
    assert.deepEqual({ ...vu.append(packet) }, { accepted: false, reason }, reason);
    assert.equal(JSON.stringify(vu.snapshot(), (k, v) => (ArrayBuffer.isView(v) ? Array.from(v) : v)), before, reason);
  }
  // A NaN in an unavailable channel is not read.
  assert.equal(vu.append(pcmPacket({ sampleStart: 4800, availability: [1, 0], fill: (c) => (c ? NaN : 0.25) })).accepted, true);
});

test('settings are checked strictly, and the core refuses use before configure and after dispose', () => {
  const vu = V.create();
  assert.throws(() => vu.append(pcmPacket()), { message: 'KirvoVuView: not configured' });
  for (const [patch, message] of [
    [{ gain: 1 }, 'unknown setting key gain'], [{ referenceDb: -8 }, 'referenceDb out of bounds'],
    [{ restThresholdDb: NaN }, 'restThresholdDb out of bounds'], [{ channels: 'rear' }, 'channels unknown'],
    [{ face: 'white' }, 'face unknown'], [{ needleColour: 'pink' }, 'needleColour unknown']
  ]) {
    assert.throws(() => vu.configure(patch), (err) => err.name === 'RangeError' && err.message === 'KirvoVuView: ' + message);
  }
  assert.equal(vu.configure({ referenceDb: -18 }).referenceDb, -18);
  const snap = vu.snapshot();
  assert.ok(Object.isFrozen(snap) && Object.isFrozen(snap.state));
  vu.dispose();
  for (const call of [() => vu.snapshot(), () => vu.append(pcmPacket()), () => vu.clear(), () => vu.configure({}), () => vu.dispose()]) {
    assert.throws(call, { message: 'KirvoVuView: disposed' });
  }
});

test('snapshot arrays are owned copies and the packet is not kept', () => {
  const vu = core();
  const packet = pcmPacket({ fill: () => 0.5 });
  vu.append(packet);
  const a = vu.snapshot();
  packet.data.fill(0);
  a.channels.dbfs[0] = 0;
  assert.notEqual(vu.snapshot().channels.dbfs[0], 0);
  assert.equal(vu.snapshot().memory.bankChannelCount, 2);
});
