/*
 * KirvoOverlayHostDecoders: the packed arrays of the overlay host's documents. Every array is
 * base64 of little-endian values; a text that is not base64 or whose byte length is not exactly
 * what its count asks decodes to null. 64-bit integers come out as decimal texts.
 *
 * - `secondRecords(text, count)`: 33-byte seconds (a flags byte, then m, s, tp, rms as 64-bit
 *   floats) → {count, flags Uint8Array, m, s, tp, rms Float64Array} (a missing reading is NaN).
 * - `transportSteps(text, count)`: 62-byte steps (count 1..65,536) → an array of step records
 *   in the shape the timecode module reads.
 * - `float64s`, `float32s`, `uint32s`, `uint16s`: a typed array of the text's values, or null.
 *
 * Classic script without a document; node tests load it with require.
 */
(function kirvoOverlayHostDecodersModule(scope) {
  'use strict';

  var SECOND_BYTES = 33;
  var STEP_BYTES = 62;
  var MAX_STEPS = 65536;
  var B64 = /^[A-Za-z0-9+/]*={0,2}$/;

  var ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
  var VALUE = new Int8Array(128).fill(-1);
  for (var a = 0; a < ALPHABET.length; a++) VALUE[ALPHABET.charCodeAt(a)] = a;

  /** The bytes of a base64 text, or null when the text is not padded base64. */
  function bytes(text) {
    if (typeof text !== 'string' || text.length % 4 !== 0 || !B64.test(text)) return null;
    var pad = text.charCodeAt(text.length - 1) === 61 ? (text.charCodeAt(text.length - 2) === 61 ? 2 : 1) : 0;
    var out = new Uint8Array(text.length / 4 * 3 - pad);
    var o = 0;
    for (var i = 0; i < text.length; i += 4) {
      var n = (VALUE[text.charCodeAt(i)] << 18) | (VALUE[text.charCodeAt(i + 1)] << 12) |
        ((VALUE[text.charCodeAt(i + 2)] & 63) << 6) | (VALUE[text.charCodeAt(i + 3)] & 63);
      out[o++] = n >>> 16;
      if (o < out.length) out[o++] = (n >>> 8) & 255;
      if (o < out.length) out[o++] = n & 255;
    }
    return out;
  }

  function validCount(count, max) {
    return Number.isSafeInteger(count) && count >= 1 && count <= max;
  }

  function secondRecords(text, count) {
    if (!validCount(count, Number.MAX_SAFE_INTEGER)) return null;
    var b = bytes(text);
    if (!b || b.length !== count * SECOND_BYTES) return null;
    var v = new DataView(b.buffer);
    var out = {
      count: count, flags: new Uint8Array(count),
      m: new Float64Array(count), s: new Float64Array(count), tp: new Float64Array(count), rms: new Float64Array(count)
    };
    for (var i = 0; i < count; i++) {
      var at = i * SECOND_BYTES;
      out.flags[i] = b[at];
      out.m[i] = v.getFloat64(at + 1, true);
      out.s[i] = v.getFloat64(at + 9, true);
      out.tp[i] = v.getFloat64(at + 17, true);
      out.rms[i] = v.getFloat64(at + 25, true);
    }
    return out;
  }

  function transportSteps(text, count) {
    if (!validCount(count, MAX_STEPS)) return null;
    var b = bytes(text);
    if (!b || b.length !== count * STEP_BYTES) return null;
    var v = new DataView(b.buffer);
    var steps = new Array(count);
    for (var i = 0; i < count; i++) {
      var at = i * STEP_BYTES;
      var hasEdit = b[at + 58] === 1;
      var hasHost = b[at + 59] === 1;
      steps[i] = Object.freeze({
        captureBegin: v.getBigInt64(at, true).toString(),
        captureEnd: v.getBigInt64(at + 8, true).toString(),
        hostSampleBegin: hasHost ? v.getBigInt64(at + 16, true).toString() : null,
        firstOrdinal: v.getBigUint64(at + 24, true).toString(),
        lastOrdinal: v.getBigUint64(at + 32, true).toString(),
        boundary: v.getInt32(at + 40, true),
        frameRateBase: v.getInt32(at + 44, true),
        frameRatePulldown: b[at + 48] === 1,
        frameRateDrop: b[at + 49] === 1,
        editOriginSeconds: hasEdit ? v.getFloat64(at + 50, true) : null,
        hasEditOrigin: hasEdit,
        hasHostSample: hasHost,
        playing: b[at + 60] === 1,
        gap: b[at + 61] === 1
      });
    }
    return steps;
  }

  function typed(Type, size) {
    return function (text) {
      var b = bytes(text);
      if (!b || b.length % size !== 0) return null;
      var v = new DataView(b.buffer);
      var n = b.length / size;
      var out = new Type(n);
      for (var i = 0; i < n; i++) {
        if (size === 8) out[i] = v.getFloat64(i * 8, true);
        else if (Type === Float32Array) out[i] = v.getFloat32(i * 4, true);
        else if (size === 4) out[i] = v.getUint32(i * 4, true);
        else out[i] = v.getUint16(i * 2, true);
      }
      return out;
    };
  }

  var api = Object.freeze({
    SECOND_BYTES: SECOND_BYTES,
    STEP_BYTES: STEP_BYTES,
    MAX_STEPS: MAX_STEPS,
    bytes: bytes,
    secondRecords: secondRecords,
    transportSteps: transportSteps,
    float64s: typed(Float64Array, 8),
    float32s: typed(Float32Array, 4),
    uint32s: typed(Uint32Array, 4),
    uint16s: typed(Uint16Array, 2)
  });

  scope.KirvoOverlayHostDecoders = api;
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
