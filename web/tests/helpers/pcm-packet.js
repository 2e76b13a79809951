'use strict';
// Raw PCM provider packets for the view-core tests: planar Float32 data from one function per
// channel of the absolute sample index.

/**
 * @param {object} o labels, fill (ch, absoluteIndex) => sample, frames, sampleStart, sampleRate,
 *   availability, sourceId, generation, continuityEpoch, and any field to override
 */
function pcmPacket(o = {}) {
  const labels = o.labels ?? ['L', 'R'];
  const frames = o.frames ?? 480;
  const start = o.sampleStart ?? 0;
  const fill = o.fill ?? (() => 0);
  const data = new Float32Array(labels.length * frames);
  for (let c = 0; c < labels.length; c++) {
    for (let k = 0; k < frames; k++) data[c * frames + k] = fill(c, start + k);
  }
  const packet = {
    ok: true,
    ready: true,
    sourceId: o.sourceId ?? 'kirvo:tap:default',
    generation: o.generation ?? 1,
    continuityEpoch: o.continuityEpoch ?? 0,
    sampleRate: o.sampleRate ?? 48000,
    channels: labels.length,
    labels,
    availability: new Uint8Array(o.availability ?? labels.map(() => 1)),
    requestedFrames: frames,
    actualFrames: frames,
    sampleStart: start,
    sampleEnd: start + frames,
    data
  };
  for (const key of Object.keys(o)) {
    if (!['labels', 'frames', 'fill', 'sampleStart', 'availability'].includes(key)) packet[key] = o[key];
  }
  return packet;
}

/** Sends consecutive packets of `frames` from `start` up to `end`; returns the last result. */
function stream(core, o, start, end, frames) {
  let result = null;
  for (let at = start; at < end; at += frames) {
    result = core.append(pcmPacket({ ...o, sampleStart: at, frames: Math.min(frames, end - at) }));
  }
  return result;
}

module.exports = { pcmPacket, stream };
