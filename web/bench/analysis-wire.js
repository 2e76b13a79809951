'use strict';
// Cost of the largest analysis packet the feeds serve (32 channels x 32,768 frames, version 1,
// 4 MiB of samples): the reader's decode alone, and the provider's whole publication of it (decode,
// publication checks and the owned copy), against the 33 ms that separate two polls.
// Run: node web/bench/analysis-wire.js [repetitions, default 40]
// (pin it to spare cores on a shared machine: taskset -c 2-7 node web/bench/analysis-wire.js).
const Wire = require('../core/analysis-wire.js');
const Provider = require('../core/analysis-provider.js');

const CHANNELS = 32;
const FRAMES = 32768;
const POLL_BUDGET_MS = 1000 / 30;
const reps = Number(process.argv[2]) > 0 ? Math.floor(Number(process.argv[2])) : 40;

/** One ready version-1 packet laid out from the documented offsets. */
function widePacket() {
  const labels = Array.from({ length: CHANNELS }, (_, c) => Buffer.from('Ch' + (c + 1)));
  const labelBytes = labels.reduce((n, l) => n + 1 + l.length, 0);
  const size = 67 + labelBytes + CHANNELS + CHANNELS * FRAMES * 4;
  const bytes = new Uint8Array(size);
  const v = new DataView(bytes.buffer);
  bytes.set(Buffer.from('KRAV'), 0);
  v.setUint16(4, 1, true);
  v.setUint16(6, 67, true);
  v.setUint32(8, size, true);
  v.setUint16(12, CHANNELS, true);
  v.setInt32(14, FRAMES, true);
  v.setInt32(18, FRAMES, true);
  v.setFloat64(22, 48000, true);
  v.setUint32(30, 1, true);
  bytes[62] = 1;
  v.setUint32(63, labelBytes, true);
  let at = 67;
  for (const l of labels) { bytes[at++] = l.length; bytes.set(l, at); at += l.length; }
  bytes.fill(1, at, at + CHANNELS);
  at += CHANNELS;
  for (let i = 0; i < CHANNELS * FRAMES; i++, at += 4) v.setFloat32(at, 0.5 * Math.sin(i * 0.01), true);
  return { bytes, view: v };
}

function setWindow(view, end) {
  view.setBigInt64(34, BigInt(end - FRAMES), true);
  view.setBigInt64(42, BigInt(end), true);
}

function summary(times) {
  const sorted = times.slice().sort((a, b) => a - b);
  return { median: sorted[Math.floor(sorted.length / 2)], worst: sorted[sorted.length - 1] };
}

async function main() {
  const { bytes, view } = widePacket();
  setWindow(view, FRAMES);

  const decode = [];
  for (let k = 0; k < reps + 5; k++) {
    const start = process.hrtime.bigint();
    const d = Wire.decodeAnalysis(bytes);
    const took = Number(process.hrtime.bigint() - start) / 1e6;
    if (!d.ok) throw new Error('bench packet refused: ' + d.reason);
    if (k >= 5) decode.push(took);
  }

  let end = FRAMES;
  let replyStart = 0n;
  const provider = Provider.create({
    fetch: async () => {
      setWindow(view, (end += 480));
      replyStart = process.hrtime.bigint();
      return { ok: true, headers: { get: () => null }, arrayBuffer: async () => bytes.buffer };
    }
  });
  provider.configure({ transport: 'native', ext: { root: 'kirvo-feed://analysis/' }, source: { sourceId: 'native:bench', channelCount: CHANNELS, labels: Array.from({ length: CHANNELS }, (_, c) => 'Ch' + (c + 1)) } });
  provider.request(32768);
  const publish = [];
  for (let k = 0; k < reps + 5; k++) {
    provider.refresh(k * 40);
    while (provider.pendingFftSize !== 0) await new Promise(setImmediate);
    const took = Number(process.hrtime.bigint() - replyStart) / 1e6;
    if (!provider.latest) throw new Error('bench packet not published: ' + provider.reason);
    if (k >= 5) publish.push(took);
  }

  const d = summary(decode);
  const p = summary(publish);
  console.log(`analysis packet ${CHANNELS} ch x ${FRAMES} frames (${(bytes.length / 1048576).toFixed(2)} MiB), ${reps} runs`);
  console.log(`  decode                         median ${d.median.toFixed(2)} ms  worst ${d.worst.toFixed(2)} ms`);
  console.log(`  provider publish (decode+copy) median ${p.median.toFixed(2)} ms  worst ${p.worst.toFixed(2)} ms`);
  console.log(`  provider copy and checks       median ${(p.median - d.median).toFixed(2)} ms`);
  console.log(`  budget of one poll ${POLL_BUDGET_MS.toFixed(1)} ms: the publication takes ${(100 * p.median / POLL_BUDGET_MS).toFixed(0)} % of it`);
}

main().catch((err) => { console.error(err); process.exit(1); });
