'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');

const { KirvoAnalysisBuffer: AB } = loadScripts(['core/analysis-buffer.js']);

function configured(extra = {}) {
  const buf = new AB.AnalysisBuffer();
  const ok = buf.configure({ sourceId: 'browser-1', channelCount: 2, sampleRate: 48000, labels: ['L', 'R'], ...extra });
  assert.equal(ok, true);
  return buf;
}

test('a non-finite sample is stored as 0 and counted', () => {
  const buf = configured();
  const left = new Float32Array([0.5, NaN, 0.25, Infinity]);
  const right = new Float32Array([1, 2, -Infinity, 4]);
  assert.equal(buf.append([left, right], 4), true);
  const frame = buf.snapshot(4);
  assert.deepEqual(Array.from(frame.data), [0.5, 0, 0.25, 0, 1, 2, 0, 4]);
  assert.equal(frame.invalidSamples, 3);
  assert.equal(frame.ready, true);
});

test('configure refuses a generation that is not above the current one', () => {
  const buf = configured({ generation: 5 });
  assert.equal(buf.generation, 5);
  for (const generation of [5, 4, 1.5, '6']) {
    assert.equal(buf.configure({ sourceId: 'browser-1', channelCount: 2, sampleRate: 48000, labels: ['L', 'R'], generation }), false);
    assert.equal(buf.valid, false, 'old PCM stays hidden after a refusal');
    assert.equal(buf.generation, 5);
  }
  assert.equal(buf.configure({ sourceId: 'browser-1', channelCount: 2, sampleRate: 48000, labels: ['L', 'R'] }), true);
  assert.equal(buf.generation, 6, 'without a generation the next one is taken');
  assert.equal(buf.configure({ sourceId: 'x', channelCount: 2, sampleRate: 48000, labels: ['L', 'R'], generation: 9 }), true);
  assert.equal(buf.generation, 9);
});

test('configure validates source, rate, width and labels', () => {
  const good = { sourceId: 'browser-1', channelCount: 1, sampleRate: 48000, labels: ['M'] };
  const bad = [
    { sourceId: '' }, { sourceId: 'x'.repeat(257) }, { sourceId: '\uD800' }, { channelCount: 0 },
    { channelCount: 33, labels: new Array(33).fill('C') }, { sampleRate: 7999 }, { sampleRate: 384001 },
    { labels: [] }, { labels: [''] }, { labels: ['é'.repeat(33)] }
  ];
  for (const patch of bad) {
    assert.equal(new AB.AnalysisBuffer().configure({ ...good, ...patch }), false, JSON.stringify(patch));
  }
  assert.equal(new AB.AnalysisBuffer().configure({ ...good, sourceId: 'x'.repeat(256), labels: ['é'.repeat(32)] }), true);
});

test('a change of channel presence empties the window and advances the continuity epoch', () => {
  const buf = configured();
  const block = () => new Float32Array(128).fill(0.1);
  buf.append([block(), block()], 128);
  const epoch = buf.continuityEpoch;
  buf.append([block(), block()], 128);
  assert.equal(buf.continuityEpoch, epoch, 'same presence: continuous');
  assert.equal(buf.retained, 256);
  buf.append([block(), null], 128);
  assert.equal(buf.continuityEpoch, epoch + 1);
  const frame = buf.snapshot(256);
  assert.equal(frame.actualFrames, 128);
  assert.deepEqual(Array.from(frame.availability), [1, 0]);
  assert.equal(frame.ready, false);
  assert.ok(frame.data.subarray(128).every((v) => v === 0), 'an unavailable channel reads as zeros');
});

test('malformed blocks count as gaps; an oversize block keeps exactly its newest tail', () => {
  const buf = configured();
  const epoch = buf.continuityEpoch;
  assert.equal(buf.append([new Float32Array(10), new Float32Array(9)], 10), false);
  assert.equal(buf.append([new Float32Array(10), new Float32Array(10), new Float32Array(10)], 10), false);
  assert.equal(buf.append([[0, 0], [0, 0]], 2), false);
  assert.equal(buf.totalDroppedFrames, 22);
  assert.equal(buf.sampleEnd, 22);
  assert.equal(buf.continuityEpoch, epoch + 3);

  const n = AB.CAPACITY + 1000;
  const ramp = new Float32Array(n).map((_, i) => i);
  assert.equal(buf.append([ramp, ramp], n), true);
  const frame = buf.snapshot(AB.CAPACITY);
  assert.equal(frame.data[0], 1000);
  assert.equal(frame.data[AB.CAPACITY - 1], n - 1);
  assert.equal(frame.sampleEnd, 22 + n);
  assert.equal(frame.sampleStart, 22 + n - AB.CAPACITY);
  assert.equal(frame.ready, true);

  buf.gap(Number.MAX_SAFE_INTEGER);
  assert.equal(buf.valid, false, 'an overflowing gap clears the buffer');
  assert.equal(buf.snapshot(1), null);
  assert.equal(AB.validFrames(0) || AB.validFrames(32769) || AB.validFrames(1.5), false);
});
