'use strict';
// Audio files laid byte by byte in the tests: WAV/RF64/BW64 and AIFF/AIFF-C with their chunks,
// a `bext` body and a FLAC STREAMINFO head. Samples are planar floats in -1..1.

/** A chunk: id, size (little- or big-endian) and body padded to an even length. */
function chunk(id, body, { bigEndian = false, size } = {}) {
  const head = Buffer.alloc(8);
  head.write(id, 0, 'latin1');
  const n = size === undefined ? body.length : size;
  if (bigEndian) head.writeUInt32BE(n, 4);
  else head.writeUInt32LE(n, 4);
  return Buffer.concat([head, body, Buffer.alloc(body.length % 2)]);
}

/** Interleaves planar samples as integers or floats of `bits`. */
function encode(planar, { bits, float = false, bigEndian = false, unsigned8 = false }) {
  const channels = planar.length;
  const frames = channels ? planar[0].length : 0;
  const width = bits / 8;
  const out = Buffer.alloc(frames * channels * width);
  let p = 0;
  for (let i = 0; i < frames; i++) {
    for (let c = 0; c < channels; c++) {
      const x = planar[c][i];
      if (float && bits === 32) bigEndian ? out.writeFloatBE(x, p) : out.writeFloatLE(x, p);
      else if (float) bigEndian ? out.writeDoubleBE(x, p) : out.writeDoubleLE(x, p);
      else {
        const full = 2 ** (bits - 1);
        const v = Math.max(-full, Math.min(full - 1, Math.round(x * full)));
        if (bits === 8) out[p] = unsigned8 ? v + 128 : v & 0xff;
        else if (bigEndian) out.writeIntBE(v, p, width);
        else out.writeIntLE(v, p, width);
      }
      p += width;
    }
  }
  return out;
}

/** "fmt " body: plain (16 bytes) or WAVE_FORMAT_EXTENSIBLE (40 bytes, sub-format code `code`). */
function fmtBody({ format = 1, channels, rate, bits, validBits, mask = 0, code = 1, guidTail }) {
  const ext = format === 0xFFFE;
  const b = Buffer.alloc(ext ? 40 : 16);
  b.writeUInt16LE(format, 0);
  b.writeUInt16LE(channels, 2);
  b.writeUInt32LE(rate, 4);
  b.writeUInt32LE((rate * channels * bits / 8) >>> 0, 8);
  b.writeUInt16LE((channels * bits / 8) & 0xffff, 12);
  b.writeUInt16LE(bits, 14);
  if (ext) {
    b.writeUInt16LE(22, 16);
    b.writeUInt16LE(validBits === undefined ? bits : validBits, 18);
    b.writeUInt32LE(mask >>> 0, 20);
    b.writeUInt32LE(code, 24);
    Buffer.from(guidTail || [0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71]).copy(b, 28);
  }
  return b;
}

/**
 * A RIFF/RF64/BW64 WAVE file. `data` (raw bytes) or `planar` gives the audio; `dataSize` overrides
 * the data chunk's size field; `ds64` adds a ds64 chunk with that 64-bit data size.
 */
function wavFile(o) {
  const id = o.id || 'RIFF';
  const bits = o.bits || 16;
  const data = o.data || encode(o.planar, { bits, float: !!o.float, unsigned8: true });
  const chunks = [];
  if (o.ds64 !== undefined) {
    const ds = Buffer.alloc(28);
    ds.writeBigUInt64LE(BigInt(o.ds64) + 36n, 0);
    ds.writeBigUInt64LE(BigInt(o.ds64), 8);
    chunks.push(chunk('ds64', ds));
  }
  const format = o.format || (o.float ? 3 : 1);
  chunks.push(chunk('fmt ', o.fmt || fmtBody({ ...o, format, bits, channels: o.channels, rate: o.rate })));
  for (const c of o.before || []) chunks.push(c);
  chunks.push(chunk('data', data, { size: o.dataSize }));
  for (const c of o.after || []) chunks.push(c);
  const body = Buffer.concat(chunks);
  const head = Buffer.alloc(12);
  head.write(id, 0, 'latin1');
  head.writeUInt32LE(o.id && o.id !== 'RIFF' ? 0xFFFFFFFF : body.length + 4, 4);
  head.write('WAVE', 8, 'latin1');
  return Buffer.concat([head, body]);
}

/** 80-bit extended big-endian encoding of a positive integer rate. */
function ext80(rate) {
  const b = Buffer.alloc(10);
  if (rate === 0) return b;
  const e = Math.floor(Math.log2(rate));
  b.writeUInt16BE(e + 16383, 0);
  b.writeUInt32BE(rate * 2 ** (31 - e), 2);
  return b;
}

/** An AIFF or AIFF-C file; `compression` for AIFC; `commFrames` overrides the COMM frame count. */
function aiffFile(o) {
  const form = o.form || 'AIFF';
  const code = o.compression || 'NONE';
  const float = code === 'fl32' || code === 'FL32' || code === 'fl64' || code === 'FL64';
  const data = o.data || encode(o.planar, { bits: o.bits, float, bigEndian: code !== 'sowt' });
  const frames = o.planar ? o.planar[0].length : data.length / (o.bits / 8 * o.channels);
  const comm = Buffer.alloc(form === 'AIFC' ? 24 : 18);
  comm.writeUInt16BE(o.channels, 0);
  comm.writeUInt32BE(o.commFrames === undefined ? frames : o.commFrames, 2);
  comm.writeUInt16BE(o.bits, 6);
  ext80(o.rate).copy(comm, 8);
  if (form === 'AIFC') {
    comm.write(code, 18, 'latin1');
    comm.writeUInt16BE(0, 22);
  }
  const ssnd = Buffer.concat([Buffer.alloc(8), data]);
  const body = Buffer.concat([chunk('COMM', comm, { bigEndian: true }), chunk('SSND', ssnd, { bigEndian: true })]);
  const head = Buffer.alloc(12);
  head.write('FORM', 0, 'latin1');
  head.writeUInt32BE(body.length + 4, 4);
  head.write(form, 8, 'latin1');
  return Buffer.concat([head, body]);
}

/** A `bext` body: version 1 (no loudness) or 2 with loudness values in LU/LUFS/dB (null: 0x7fff). */
function bextBody({ version = 2, description = '', originator = '', date = '', time = '', timeReference = 0n, loudness = {}, length = 602 }) {
  const b = Buffer.alloc(length);
  b.write(description, 0, 'latin1');
  b.write(originator, 256, 'latin1');
  b.write(date, 320, 'latin1');
  b.write(time, 330, 'latin1');
  b.writeBigUInt64LE(BigInt(timeReference), 338);
  b.writeUInt16LE(version, 346);
  const fields = ['integrated', 'range', 'maxTruePeak', 'maxMomentary', 'maxShortTerm'];
  fields.forEach((f, k) => {
    const v = loudness[f];
    if (length >= 414 + 2 * k) b.writeInt16LE(v === null || v === undefined ? 0x7fff : Math.round(v * 100), 412 + 2 * k);
  });
  return b;
}

/** "fLaC" and a STREAMINFO block (no audio frames follow). */
function flacHead({ rate, channels, bits, frames = 0 }) {
  const b = Buffer.alloc(64);
  b.write('fLaC', 0, 'latin1');
  b[4] = 0x80; // last metadata block, type 0
  b.writeUIntBE(34, 5, 3);
  b[18] = (rate >> 12) & 0xff;
  b[19] = (rate >> 4) & 0xff;
  b[20] = ((rate & 0x0f) << 4) | (((channels - 1) & 7) << 1) | (((bits - 1) >> 4) & 1);
  b[21] = (((bits - 1) & 0x0f) << 4) | Math.floor(frames / 2 ** 32);
  b.writeUInt32BE(frames >>> 0, 22);
  return b;
}

function crc8(bytes) {
  let crc = 0;
  for (const b of bytes) {
    crc ^= b;
    for (let k = 0; k < 8; k++) crc = crc & 0x80 ? ((crc << 1) ^ 0x07) & 0xff : (crc << 1) & 0xff;
  }
  return crc;
}

function crc16(bytes) {
  let crc = 0;
  for (const b of bytes) {
    crc ^= b << 8;
    for (let k = 0; k < 8; k++) crc = crc & 0x8000 ? ((crc << 1) ^ 0x8005) & 0xffff : (crc << 1) & 0xffff;
  }
  return crc;
}

const FLAC_RATE_CODES = { 44100: 9, 48000: 10 };

/**
 * A real FLAC stream of 16-bit samples in verbatim subframes (no compression, but any decoder
 * reads it), blocks of 4096 frames, MD5 left unset.
 */
function flacFile({ rate, planar }) {
  const block = 4096;
  const channels = planar.length;
  const frames = planar[0].length;
  const parts = [flacHead({ rate, channels, bits: 16, frames }).subarray(0, 42)];
  parts[0].writeUInt16BE(block, 8);
  parts[0].writeUInt16BE(block, 10);
  for (let n = 0, at = 0; at < frames; n++, at += block) {
    const len = Math.min(block, frames - at);
    if (n >= 128) throw new Error('flacFile: too many blocks for a one-byte frame number');
    const head = Buffer.from([0xFF, 0xF8, 0x70 | (FLAC_RATE_CODES[rate] || 0), ((channels - 1) << 4) | 0x08, n, (len - 1) >> 8, (len - 1) & 0xff]);
    const sub = [];
    for (let c = 0; c < channels; c++) {
      const b = Buffer.alloc(1 + 2 * len);
      b[0] = 0x02; // verbatim
      for (let i = 0; i < len; i++) b.writeInt16BE(Math.max(-32768, Math.min(32767, Math.round(planar[c][at + i] * 32768))), 1 + 2 * i);
      sub.push(b);
    }
    const frame = Buffer.concat([head, Buffer.from([crc8(head)]), ...sub]);
    const crc = Buffer.alloc(2);
    crc.writeUInt16BE(crc16(frame), 0);
    parts.push(frame, crc);
  }
  return Buffer.concat(parts);
}

/**
 * A file object as the reader takes it (size, name, slice) that records every slice asked for;
 * `shortAfter` makes reads past that byte return nothing, as if the file were cut meanwhile.
 */
function trackedFile(bytes, name = 'test.wav', { shortAfter = Infinity, onSlice } = {}) {
  const blob = new Blob([bytes]);
  const file = {
    name,
    size: bytes.length,
    calls: [],
    slice(start, end) {
      file.calls.push([start, end]);
      if (onSlice) onSlice(start, end, file.calls.length);
      return blob.slice(Math.min(start, shortAfter), Math.min(end, shortAfter));
    }
  };
  return file;
}

module.exports = { chunk, encode, fmtBody, wavFile, ext80, aiffFile, bextBody, flacHead, flacFile, trackedFile };
