'use strict';
// Test signals generated in code: sine segments at per-channel levels, deterministic noise.

/**
 * Concatenated 1 kHz (or `freq`) sine segments.
 * @param {number} fs sample rate
 * @param {Array<{seconds: number, dbfs: number|number[]}>} segments level per channel (one
 *   number for every channel, or one per channel; null for silence)
 * @param {number} channels
 * @param {number} [freq=1000]
 * @returns {Float32Array[]}
 */
function sineSegments(fs, segments, channels, freq = 1000) {
  let total = 0;
  for (const seg of segments) total += Math.round(seg.seconds * fs);
  const out = [];
  for (let c = 0; c < channels; c++) out.push(new Float32Array(total));
  let at = 0;
  for (const seg of segments) {
    const len = Math.round(seg.seconds * fs);
    for (let c = 0; c < channels; c++) {
      const level = Array.isArray(seg.dbfs) ? seg.dbfs[c] : seg.dbfs;
      if (level === null || level === undefined) continue;
      const amp = Math.pow(10, level / 20);
      const dst = out[c];
      for (let i = 0; i < len; i++) dst[at + i] = amp * Math.sin(2 * Math.PI * freq * (at + i) / fs);
    }
    at += len;
  }
  return out;
}

/** xorshift32 noise in [-1, 1), the same sequence for the same seed. */
function noise(frames, seed, gain = 1) {
  const out = new Float32Array(frames);
  let s = seed >>> 0 || 1;
  for (let i = 0; i < frames; i++) {
    s ^= s << 13; s >>>= 0;
    s ^= s >>> 17;
    s ^= s << 5; s >>>= 0;
    out[i] = gain * (s / 4294967296 * 2 - 1);
  }
  return out;
}

/** Feeds channels to a core in blocks of `block` frames. */
function feed(core, channels, block) {
  const frames = channels[0].length;
  const views = new Array(channels.length);
  for (let at = 0; at < frames; at += block) {
    const n = Math.min(block, frames - at);
    for (let c = 0; c < channels.length; c++) views[c] = channels[c] ? channels[c].subarray(at, at + n) : null;
    core.process(views, n);
  }
}

module.exports = { sineSegments, noise, feed };
