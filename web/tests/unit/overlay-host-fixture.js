'use strict';
// Packed documents of the overlay host, built in code: 33-byte seconds and 62-byte transport steps
// (little-endian), and the history, seconds, transport and archive documents around them.

const SOURCE = 'plug-7';
const EPOCH = '3';
const RATE = 48000;

/** Base64 of 33-byte seconds; each record {flags, m, s, tp, rms} (a missing reading is NaN). */
function packSeconds(records) {
  const b = Buffer.alloc(records.length * 33);
  records.forEach((r, i) => {
    const at = i * 33;
    b[at] = r.flags;
    ['m', 's', 'tp', 'rms'].forEach((k, j) => b.writeDoubleLE(r[k] === undefined ? NaN : r[k], at + 1 + j * 8));
  });
  return b.toString('base64');
}

/** Base64 of 62-byte steps; each step {begin, end, host, first, last, boundary, base, pulldown, drop, origin, playing, gap}. */
function packSteps(steps) {
  const b = Buffer.alloc(steps.length * 62);
  steps.forEach((s, i) => {
    const at = i * 62;
    b.writeBigInt64LE(BigInt(s.begin), at);
    b.writeBigInt64LE(BigInt(s.end), at + 8);
    b.writeBigInt64LE(BigInt(s.host === undefined ? 0 : s.host), at + 16);
    b.writeBigUInt64LE(BigInt(s.first === undefined ? i * 2 : s.first), at + 24);
    b.writeBigUInt64LE(BigInt(s.last === undefined ? i * 2 + 1 : s.last), at + 32);
    b.writeInt32LE(s.boundary || 0, at + 40);
    b.writeInt32LE(s.base || 0, at + 44);
    b[at + 48] = s.pulldown ? 1 : 0;
    b[at + 49] = s.drop ? 1 : 0;
    b.writeDoubleLE(s.origin === undefined ? 0 : s.origin, at + 50);
    b[at + 58] = s.origin === undefined ? 0 : 1;
    b[at + 59] = s.host === undefined ? 0 : 1;
    b[at + 60] = s.playing === false ? 0 : 1;
    b[at + 61] = s.gap ? 1 : 0;
  });
  return b.toString('base64');
}

/** Steps of `frames` samples each from capture `from`, host position = capture. */
function runSteps(from, count, frames = RATE) {
  return Array.from({ length: count }, (_, i) => ({
    begin: from + i * frames, end: from + (i + 1) * frames, host: from + i * frames, first: Math.floor(from / frames) + i * 2, last: Math.floor(from / frames) + i * 2 + 1
  }));
}

function transportDoc(steps, extra = {}) {
  return Object.assign({ epoch: EPOCH, generation: '5', sampleRate: RATE, packed: packSteps(steps), count: steps.length, retainedBegin: '0', incomplete: false }, extra);
}

function historyRows(fromHop, count, hop = 4800) {
  return Array.from({ length: count }, (_, i) => ({
    epoch: EPOCH, seq: String(fromHop + i), begin: String((fromHop + i) * hop), end: String((fromHop + i + 1) * hop),
    m: -20 - i / 10, s: -21, tp: -3, rms: -24, flags: 0
  }));
}

function historyDoc(rows, extra = {}) {
  return Object.assign({ epoch: EPOCH, generation: '5', selection: '1', sampleRate: RATE, rows }, extra);
}

/** `count` measured seconds from `start` with m = start + i (so a second's value names it). */
function secondsDoc(start, count, extra = {}) {
  const recs = Array.from({ length: count }, (_, i) => ({ flags: 1, m: -(start + i), s: -30, tp: -1, rms: -40 }));
  return Object.assign({ epoch: EPOCH, generation: '5', selection: '1', sampleRate: RATE, origin: '0', packed: packSeconds(recs), count, start: String(start) }, extra);
}

const CTX = { source: SOURCE, epoch: EPOCH };

module.exports = { SOURCE, EPOCH, RATE, CTX, packSeconds, packSteps, runSteps, transportDoc, historyRows, historyDoc, secondsDoc };
