'use strict';
// Lays out "KRAV" analysis packets byte by byte from the documented offsets, in a given realm, so
// tests can build good packets and mutate single fields of them.
const { runSource } = require('./load-script.js');

const HEADER = 67;
const BUILTINS = ['Uint8Array', 'Uint8ClampedArray', 'Float32Array', 'Float64Array', 'DataView', 'ArrayBuffer', 'SharedArrayBuffer', 'Object', 'Array'];

/** The typed-array constructors of a sandbox's own realm (a vm context keeps them off its object). */
function realmOf(sandbox) {
  const out = { sandbox };
  for (const name of BUILTINS) out[name] = runSource(sandbox, name);
  return out;
}

/**
 * @param {object} realm from realmOf (its Uint8Array and DataView are used)
 * @param {object} [o] fields: version, channels, requestedFrames, actualFrames, sampleRate,
 *   generation, sampleStart, sampleEnd, continuityEpoch, totalDroppedFrames, ready, labels
 *   (strings or byte arrays), availability, samples (planar numbers), labelsLength, totalLength,
 *   extra (bytes appended), headerLength, magic
 * @returns {Uint8Array} of the realm
 */
function krav(realm, o = {}) {
  const channels = o.channels ?? (o.labels ? o.labels.length : 2);
  const actual = o.actualFrames ?? 4;
  const requested = o.requestedFrames ?? actual;
  const version = o.version ?? 1;
  const labels = (o.labels ?? ['L', 'R', 'C', 'LFE', 'Ls', 'Rs'].slice(0, channels).concat(
    Array.from({ length: Math.max(0, channels - 6) }, (_, i) => 'X' + i)))
    .map((l) => (typeof l === 'string' ? Array.from(Buffer.from(l, 'utf8')) : l));
  const labelBytes = labels.reduce((n, l) => n + 1 + l.length, 0);
  const availability = o.availability ?? new Array(channels).fill(1);
  const samples = o.samples ?? Array.from({ length: channels * actual }, (_, i) => ((i * 37) % 101) / 128 - 0.4);
  const width = version === 2 ? 3 : 4;
  const extra = o.extra ?? [];
  const size = HEADER + labelBytes + availability.length + samples.length * width + extra.length;
  const bytes = new realm.Uint8Array(size);
  const v = new realm.DataView(bytes.buffer);
  const magic = o.magic ?? 'KRAV';
  for (let i = 0; i < 4; i++) bytes[i] = magic.charCodeAt(i);
  v.setUint16(4, version, true);
  v.setUint16(6, o.headerLength ?? HEADER, true);
  v.setUint32(8, o.totalLength ?? size, true);
  v.setUint16(12, channels, true);
  v.setInt32(14, requested, true);
  v.setInt32(18, actual, true);
  v.setFloat64(22, o.sampleRate ?? 48000, true);
  v.setUint32(30, o.generation ?? 1, true);
  const start = o.sampleStart ?? 1000;
  v.setBigInt64(34, BigInt(start), true);
  v.setBigInt64(42, BigInt(o.sampleEnd ?? Number(start) + actual), true);
  v.setUint32(50, o.continuityEpoch ?? 0, true);
  v.setBigInt64(54, BigInt(o.totalDroppedFrames ?? 0), true);
  bytes[62] = o.ready ?? (actual >= requested ? 1 : 0);
  v.setUint32(63, o.labelsLength ?? labelBytes, true);
  let at = HEADER;
  for (const l of labels) { bytes[at++] = l.length; bytes.set(l, at); at += l.length; }
  for (const a of availability) bytes[at++] = a;
  for (const x of samples) {
    if (version === 2) {
      const w = Math.trunc(x * 8388608) & 0xFFFFFF;
      bytes[at++] = w & 0xFF; bytes[at++] = (w >> 8) & 0xFF; bytes[at++] = (w >> 16) & 0xFF;
    } else {
      v.setFloat32(at, x, true); at += 4;
    }
  }
  bytes.set(extra, at);
  return bytes;
}

module.exports = { krav, realmOf, HEADER };
