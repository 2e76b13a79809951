'use strict';
// Time per packet of the peak meter view core (KirvoMeterView.MeterView.process): 32 channels of
// 4096 frames at 48 kHz, A weighting and the true-peak readout on, fed as contiguous packets.
// Run: node web/bench/meter-view.js [seconds, default 2]
// (pin it to spare cores on a shared machine: taskset -c 2-7 node web/bench/meter-view.js).
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const CORE = path.resolve(__dirname, '..', 'core');
for (const file of ['levels.js', 'meter-core.js', 'meter-view.js']) {
  const full = path.join(CORE, file);
  vm.runInThisContext(fs.readFileSync(full, 'utf8'), { filename: full });
}
const { KirvoMeterView } = globalThis;

const RATE = 48000;
const CHANNELS = 32;
const FRAMES = 4096;
const FRAME_BUDGET_MS = 1000 / 60;
const seconds = Number(process.argv[2]) > 0 ? Number(process.argv[2]) : 2;

const labels = Array.from({ length: CHANNELS }, (_, c) => 'Ch' + (c + 1));
const data = new Float32Array(CHANNELS * FRAMES);
let seed = 12345;
for (let c = 0; c < CHANNELS; c++) {
  for (let i = 0; i < FRAMES; i++) {
    seed ^= seed << 13; seed >>>= 0; seed ^= seed >>> 17; seed ^= seed << 5; seed >>>= 0;
    data[c * FRAMES + i] = 0.2 * (seed / 4294967296 - 0.5) + 0.5 * Math.sin(2 * Math.PI * 997 * (c + 1) * i / RATE);
  }
}
const availability = new Uint8Array(CHANNELS).fill(1);
const view = new KirvoMeterView.MeterView(RATE, CHANNELS, labels, { rmsWeighting: 'A', truePeakReadout: true });
let start = 0;
function packet() {
  const p = {
    ok: true, ready: true, sourceId: 'bench', generation: 1, continuityEpoch: 0, channels: CHANNELS, labels,
    sampleRate: RATE, sampleStart: start, sampleEnd: start + FRAMES, actualFrames: FRAMES, requestedFrames: FRAMES,
    availability, data
  };
  start += FRAMES;
  return p;
}

for (let k = 0; k < 20; k++) {
  const r = view.process(packet());
  if (!r.ok || r.frames !== FRAMES) throw new Error('bench packet refused: ' + r.reason);
}
let best = Infinity;
let total = 0;
let count = 0;
const until = process.hrtime.bigint() + BigInt(Math.round(seconds * 1e9));
while (process.hrtime.bigint() < until) {
  const t0 = process.hrtime.bigint();
  view.process(packet());
  const ms = Number(process.hrtime.bigint() - t0) / 1e6;
  if (ms < best) best = ms;
  total += ms;
  count += 1;
}
const mean = total / count;
console.log(`MeterView.process, ${CHANNELS} ch x ${FRAMES} frames at ${RATE} Hz, weighting A, true-peak readout:`);
console.log(`  best ${best.toFixed(2)} ms, mean ${mean.toFixed(2)} ms per packet over ${count} packets`);
console.log(`  ${(mean / FRAME_BUDGET_MS * 100).toFixed(0)} % of a 60 Hz frame (${FRAME_BUDGET_MS.toFixed(2)} ms); ` +
  `one packet carries ${(FRAMES / RATE * 1000).toFixed(1)} ms of audio`);
