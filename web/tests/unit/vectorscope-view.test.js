'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');
const { pcmPacket, stream } = require('../helpers/pcm-packet.js');

const sandbox = loadScripts(['core/pairs.js', 'core/goniometer.js', 'core/vectorscope-view.js']);
const V = sandbox.KirvoVectorscope;
const tone = (i) => 0.4 * Math.sin(0.013 * i) + 0.1;
const near = (a, b, eps = 1e-6) => Math.abs(a - b) < eps;

function core(settings = {}, options) {
  const v = V.create(options);
  v.configure(settings);
  return v;
}

test('projection at read time: L = R on x = 0 in M/S and on the diagonal in X/Y', () => {
  const v = core({ autoGain: false });
  v.append(pcmPacket({ fill: (c, i) => tone(i), frames: 480 }));
  const ms = v.snapshot();
  assert.equal(ms.state.displayedPointCount, 480);
  for (let i = 0; i < 480; i++) assert.ok(near(ms.points.x[i], 0) && near(ms.points.y[i], Math.fround(tone(i))));
  const preview = v.snapshot('xy');
  assert.equal(preview.state.axis, 'xy');
  for (let i = 0; i < 480; i++) assert.equal(preview.points.x[i], preview.points.y[i]);
  assert.equal(v.snapshot().state.axis, 'ms', 'a preview does not change the setting');
  v.configure({ axis: 'xy' });
  assert.deepEqual(Array.from(v.snapshot().points.x), Array.from(preview.points.x), 'reprojects the same trail');
  v.append(pcmPacket({ fill: (c, i) => tone(i), sampleStart: 480, frames: 48 }));
  assert.equal(v.snapshot().state.historyLen, 48, 'the next packet starts a new trail');
});

test('automatic gain is committed at append; L = -R is horizontal in M/S', () => {
  const v = core();
  const r = v.append(pcmPacket({ fill: (c, i) => (c ? -0.25 : 0.25), frames: 100 }));
  assert.equal(r.accepted, true);
  const s = v.snapshot();
  assert.equal(s.state.autoGainScale, 4);
  assert.ok(near(s.points.x[0], 1) && near(s.points.y[0], 0));
});

test('segments: silence inside a packet and gaps between packets break the trace', () => {
  const v = core({ persistence: 1 });
  const fill = (c, i) => (i >= 200 && i < 300 ? 0 : tone(i));
  let r = v.append(pcmPacket({ fill, frames: 480 }));
  assert.equal(r.segmentsInserted, 1);
  let s = v.snapshot();
  assert.deepEqual(Array.from(s.segments), [0, 200]);
  assert.equal(s.points.segments, s.segments);
  r = v.append(pcmPacket({ fill: (c, i) => tone(i), sampleStart: 480, frames: 100 }));
  assert.equal(r.segmentsInserted, 0, 'a contiguous packet continues the line');
  r = v.append(pcmPacket({ fill: (c, i) => tone(i), sampleStart: 1000, frames: 100 }));
  assert.equal(r.segmentsInserted, 1, 'a gap breaks the line');
  assert.deepEqual(Array.from(v.snapshot().segments), [0, 200, 480]);
  // Ageing out the old trail takes its breaks along.
  stream(v, {}, 1100, 100000, 32000);
  v.append(pcmPacket({ fill: (c, i) => tone(i), sampleStart: 100000, frames: 100 }));
  assert.deepEqual([v._historyLen, [...v._segments]], [100, []]);
  v.append(pcmPacket({ fill: (c, i) => tone(i), sampleStart: 101000, frames: 100 }));
  assert.deepEqual([...v._segments], [100]);
  // With persistence 0 only the last packet shows, its segments remapped from 0.
  v.configure({ persistence: 0 });
  s = v.snapshot();
  assert.deepEqual([s.state.displayedPointCount, Array.from(s.segments), s.points.sampleIdx[0]], [100, [0], 101000]);
});

test('a NaN packet gives a sticky refusal until a new valid window', () => {
  const v = core();
  v.append(pcmPacket({ fill: (c, i) => tone(i), frames: 480 }));
  const bad = pcmPacket({ fill: (c, i) => (i === 500 ? NaN : tone(i)), sampleStart: 480, frames: 480 });
  let r = v.append(bad);
  assert.deepEqual([r.accepted, r.reason, r.refused], [false, 'invalid contributing PCM', true]);
  let s = v.snapshot();
  assert.equal(s.state.refused.reason, 'invalid contributing PCM');
  assert.equal(s.state.refused.packetMeta.sampleStart, 480);
  assert.deepEqual([s.state.available, s.state.historyLen, s.state.sampleEnd], [false, 480, 480]);
  r = v.append(pcmPacket({ fill: (c, i) => tone(i), frames: 480 }));
  assert.deepEqual([r.accepted, r.reason, r.stale], [false, 'invalid contributing PCM', true], 'a duplicate never clears it');
  r = v.append(pcmPacket({ fill: (c, i) => tone(i), sampleStart: 480, frames: 480 }));
  assert.equal(r.accepted, true);
  s = v.snapshot();
  assert.deepEqual([s.state.refused, s.state.available], [null, true]);
});

test('point cap: a smaller cap keeps the newest points at the next append', () => {
  const v = core({ persistence: 1 });
  stream(v, { fill: (c, i) => tone(i) }, 0, 8000, 4000);
  assert.equal(v.snapshot().state.historyLen, 8000);
  v.configure({ pointCap: 64 });
  assert.equal(v.snapshot().state.historyLen, 8000, 'the cap applies at the next append');
  v.append(pcmPacket({ sampleStart: 8000, frames: 10 }));
  const s = v.snapshot();
  assert.deepEqual([s.state.historyLen, s.state.historyCap, s.points.sampleIdx[0], s.state.allocatedBytes], [64, 64, 8000 - 64, 1024]);
  // Persistence 1 at 48 kHz keeps one second under the hard cap.
  const big = core({ persistence: 1, pointCap: 65536 });
  stream(big, { fill: (c, i) => tone(i) }, 0, 72000, 24000);
  assert.equal(big.snapshot().state.displayedPointCount, 48000);
});

test('sources: unavailable reasons are recorded as refusals; a source change resets', () => {
  const table = [
    ['rear', ['L', 'R'], null, 'rear requires available Ls and Rs'],
    ['centreLfe', ['L', 'R'], null, 'centreLfe requires available C'],
    ['centreLfe', ['C', 'R'], null, 'centreLfe requires available LFE (or LFE1) \u2014 absent canonical LFE'],
    ['downmix', ['L', 'R', 'C', 'Ls', 'Rs'], [1, 1, 1, 1, 0], "downmix: required contributor 'Rs' unavailable"]
  ];
  for (const [source, labels, availability, reason] of table) {
    const v = core({ source });
    const r = v.append(pcmPacket({ labels, availability: availability ?? undefined, fill: () => 0.5, frames: 48 }));
    assert.deepEqual([r.accepted, r.reason, r.available], [false, reason, false]);
    assert.deepEqual([v.snapshot().state.unavailableReason, v.snapshot().state.sampleEnd], [reason, 48]);
  }
  const v = core({ source: 'centreLfe' });
  assert.equal(v.append(pcmPacket({ labels: ['C', 'LFE1'], fill: () => 0.5, frames: 48 })).accepted, true);
  v.configure({ source: 'front' });
  const s = v.snapshot();
  assert.deepEqual([s.state.historyLen, s.state.refused.reason, s.state.refused.packetMeta], [0, 'source changed', null]);
});

test('allocation failure refuses the packet and keeps every earlier state', () => {
  let failing = false;
  const allocate = (kind, n) => {
    if (failing) throw new RangeError('Array buffer allocation failed');
    return kind === 'f64' ? new Float64Array(n) : new Float32Array(n);
  };
  const v = core({}, { allocate });
  v.append(pcmPacket({ fill: (c, i) => tone(i), frames: 480 }));
  const before = v.snapshot();
  failing = true;
  v.configure({ pointCap: 1024 });
  const r = v.append(pcmPacket({ fill: (c, i) => tone(i), sampleStart: 480, frames: 480 }));
  assert.deepEqual([r.accepted, r.allocationFailed, r.reason], [false, true, 'Float32Array allocation failed: Array buffer allocation failed']);
  const after = v.snapshot();
  assert.deepEqual([after.state.historyLen, after.state.historyCap, after.state.sampleEnd], [before.state.historyLen, before.state.historyCap, 480]);
});

test('bad input is refused and settings are checked strictly', () => {
  assert.throws(() => V.create({ pairs: {} }), { message: 'KirvoVectorscope: pairs.makeDownmixMatrix required' });
  const v = core();
  v.append(pcmPacket({ fill: (c, i) => tone(i), frames: 48 }));
  for (const [packet, reason] of [[undefined, 'envelope: missing'], [{ ...pcmPacket({ sampleStart: 48 }), channels: 0 }, 'envelope: channels'],
    [pcmPacket({ sampleStart: 48, fill: () => -1.5e6 }), 'invalid contributing PCM']]) {
    const r = v.append(packet);
    assert.deepEqual([r.accepted, r.reason], [false, reason]);
    assert.equal(v.snapshot().state.historyLen, 48);
  }
  for (const [patch, message] of [[{ axis: 'polar' }, 'axis unknown'], [{ source: 'side' }, 'source unknown'], [{ traceColour: 'pink' }, 'traceColour unknown'],
    [{ persistence: 1.5 }, 'persistence out of bounds'], [{ pointCap: 65537 }, 'pointCap out of bounds'], [{ autoGain: 1 }, 'autoGain type']]) {
    assert.throws(() => v.configure(patch), { name: 'RangeError', message: 'KirvoVectorscope: ' + message });
  }
  v.clear();
  assert.deepEqual([v.snapshot().state.refused.reason, v.snapshot().state.historyLen], ['cleared', 0]);
  v.dispose();
  v.dispose();
  assert.throws(() => v.snapshot(), { message: 'KirvoVectorscope: disposed' });
  assert.throws(() => v.append(pcmPacket()), { message: 'KirvoVectorscope: disposed' });
});

test('the four cores publish source texts that rebuild them elsewhere', () => {
  const { runSource } = require('../helpers/load-script.js');
  const fresh = loadScripts(['core/pairs.js']);
  for (const name of ['KirvoVuViewSource', 'KirvoCorrelationViewSource', 'KirvoGoniometerSource', 'KirvoVectorscopeSource']) {
    const full = loadScripts(['core/pairs.js', 'core/vu-view.js', 'core/correlation-view.js', 'core/goniometer.js', 'core/vectorscope-view.js']);
    runSource(fresh, full[name]);
  }
  const v = fresh.KirvoVectorscope.create();
  assert.equal(v.append(pcmPacket({ fill: () => 0.5, frames: 8 })).accepted, true);
  assert.equal(typeof fresh.KirvoVuView.create, 'function');
  assert.equal(typeof fresh.KirvoCorrelationView.create, 'function');
});
