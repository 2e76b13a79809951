'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');

const sandbox = loadScripts(['core/programme-timecode.js', 'core/programme-session-axis.js']);
const A = sandbox.KirvoProgrammeSessionAxis;
const RATE = 48000;
const HOP = 4800;

/** A per-second history whose point i reads `seconds[i]` (null: no clock). */
function history(seconds, dawTime = true) {
  const n = seconds.length;
  const f = (v) => Float32Array.from({ length: n }, (_, i) => v + i);
  return {
    n, sourceId: 's', archiveEpoch: '2', sMax: f(-30), mMax: f(-20), tp: new Float32Array(n).fill(-Infinity), rms: f(-40),
    gap: new Uint8Array(n), held: Uint8Array.from({ length: n }, (_, i) => (i === 1 ? 1 : 0)), deleted: new Uint8Array(n),
    timecodeAt: (i) => (seconds[i] === null ? null : { text: 'x', seconds: seconds[i], dawTime })
  };
}

test('project: the newer pass keeps a session second, and points without a clock are counted', () => {
  const axis = A.project(history([4.2, 5.9, 6.0, 5.1, null]));
  assert.deepEqual([axis.uniqueSeconds, axis.overwritten, axis.unknown, axis.latestSecond, axis.dawTime], [3, 1, 1, 6, true]);
  const five = axis.at(5);
  assert.deepEqual([five.captureIndex, five.mMax, five.held, five.tpMaxDb], [3, -17, false, -Infinity]);
  assert.equal(axis.at(4).captureIndex, 0);
  assert.equal(axis.at(7), null);
  assert.ok(Object.isFrozen(five));
  assert.equal(A.project(history([null, null])), null);
  assert.equal(A.project(history([1.5], false)).dawTime, false);
  assert.equal(A.project(history([-0.5])).latestSecond, -1);
});

test('projectRing reads the ring oldest first, in timecode or DAW TIME', () => {
  const clockTc = { rate: RATE, fps: 25, pulldown: false, drop: false, origin: 3600 };
  const clockDaw = { rate: RATE, fps: null, pulldown: false, drop: false, origin: null };
  // cap 4, wrapped: physical slot 1 is the oldest.
  const ring = {
    cap: 4, n: 4, head: 1, total: 10,
    sMax: new Float32Array([-1, -2, -3, -4]), mMax: new Float32Array(4), tp: new Float32Array(4), rms: new Float32Array(4),
    gap: new Uint8Array([0, 1, 0, 0]), marks: new Uint8Array([0, 0, 4, 0]),
    host: ['144000', '0', '48000', null],
    clock: [clockDaw, clockTc, clockTc, clockTc]
  };
  const axis = A.projectRing(ring, 'room', '7');
  assert.deepEqual([axis.sourceId, axis.archiveEpoch, axis.uniqueSeconds, axis.unknown, axis.dawTime], ['room', '7', 3, 1, false]);
  assert.deepEqual([axis.at(3600).captureIndex, axis.at(3600).gap, axis.at(3600).timecode.text], [6, true, '01:00:00:00']);
  assert.deepEqual([axis.at(3601).marks, axis.at(3601).sMax], [4, -3]);
  assert.deepEqual([axis.at(3).captureIndex, axis.at(3).timecode.text], [9, '00:00:03.000']);
});

function shortModel(count) {
  const rows = Array.from({ length: count }, (_, i) => ({
    ordinal: String(i + 1), epoch: '1', sequence: String(i + 1), captureBegin: String(i * HOP), captureEnd: String((i + 1) * HOP),
    m: -20, s: -21, tp: null, rms: -30, hasRun: true, hasHold: false, gap: false, deleted: false, inputIncomplete: false
  }));
  return { sampleRate: RATE, rows };
}

function transportRow(captureBegin, captureEnd, hostSampleBegin, boundary, extra) {
  return {
    captureBegin: String(captureBegin), captureEnd: String(captureEnd), firstOrdinal: '1', lastOrdinal: '1',
    hostSampleBegin: hostSampleBegin === null ? null : String(hostSampleBegin), playing: true, gap: false,
    frameRateBase: 0, frameRatePulldown: false, frameRateDrop: false, editOriginSeconds: null, boundary, ...extra
  };
}

test('projectShort: runs join across a seek, a hidden row breaks the chain', () => {
  // Ten hops at 0..1 s, a seek (boundary 9) to 10 s, ten more hops.
  const seek = [transportRow(0, 48000, 0, 0), transportRow(48000, 96000, 480000, 9)];
  const model = shortModel(20);
  const axis = A.projectShort(model, seek);
  assert.deepEqual([axis.n, axis.placed, axis.newest, axis.dawTime], [20, 20, 19, true]);
  assert.ok(Math.abs(axis.latestSeconds - 11) < 1e-9);
  assert.deepEqual(Array.from(axis.owned), new Array(20).fill(1));
  assert.deepEqual(Array.from(axis.sessionBreak).map((x, i) => (x ? i : -1)).filter((i) => i >= 0), [0, 10]);
  assert.equal(axis.runs.length, 2);
  assert.equal(axis.runs[1].joined, true);
  assert.equal(axis.covers(0.2, 0.9), true);
  assert.equal(axis.covers(0.5, 10.5), false);
  assert.equal(axis.covers(0.5, 10.5, true), true);
  assert.equal(axis.format(10.5), '00:00:10.500');
  assert.equal(A.projectShort(model, seek), axis, 'cached per model and transport');

  // Without boundary code 9 the two runs stay apart.
  assert.equal(A.projectShort(shortModel(20), [seek[0], { ...seek[1], boundary: 0 }]).covers(0.5, 10.5, true), false);

  // A later pass over 10.0..10.1 s hides row 10: it is placed but not owned, so the chain breaks.
  const loop = seek.concat([transportRow(96000, 100800, 480000, 9)]);
  const looped = A.projectShort(shortModel(21), loop);
  assert.equal(looped.owned[10], 0);
  assert.equal(looped.owned[20], 1);
  assert.equal(looped.sessionBreak[11], 1);
  assert.equal(looped.covers(0.5, 10.5, true), false);
  assert.equal(looped.covers(10.1, 10.9), true);
});

test('projectShort keeps the newest convention and places only playing, gap-free rows', () => {
  const tc = { frameRateBase: 25, editOriginSeconds: 0 };
  const mixed = [transportRow(0, 48000, 0, 0), transportRow(48000, 96000, 48000, 9, tc)];
  const axis = A.projectShort(shortModel(20), mixed);
  assert.deepEqual([axis.placed, axis.dawTime, Number.isNaN(axis.seconds[0])], [10, false, true]);
  assert.equal(axis.format(1.5), '00:00:01:12');
  const paused = A.projectShort(shortModel(10), [transportRow(0, 48000, 0, 0, { playing: false })]);
  assert.deepEqual([paused.placed, paused.newest, paused.latestSeconds], [0, -1, null]);
  assert.equal(A.projectShort(shortModel(10), [transportRow(0, 48000, null, 0)]).placed, 0);
  assert.equal(A.projectShort({ sampleRate: 0, rows: [] }, []), null);
});

test('ownShortSpans: newer intervals hide the older pass of the same time', () => {
  const own = A.ownShortSpans([1, 2, 3, 2.5, NaN, 3.5], 1, 1e-6);
  assert.deepEqual(Array.from(own.owned), [1, 0, 0, 1, 0, 1]);
  assert.equal(JSON.stringify(own.runs.map((r) => [r.start, r.end])), "[[0,1],[1.5,3.5]]");
  assert.deepEqual(Array.from(A.ownShortSpans([1, 3], [1, 0.5], 0).owned), [1, 1]);
  assert.equal(A.ownShortSpans([1, 3], [1, 0.5], 0).runs.length, 2);
  assert.equal(A.MAX_SECONDS, 86400);
});
