'use strict';
// Append and snapshot cost of the VU, correlation, goniometer and vectorscope view cores for
// 32-channel 4096-frame raw PCM packets at 48 kHz, streamed back to back (the worst a card meets).
// Run: taskset -c 2-7 node web/bench/phase-cores.js [packets per run, default 200]
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const CORE = path.resolve(__dirname, '..', 'core');
for (const file of ['pairs.js', 'vu-view.js', 'correlation-view.js', 'goniometer.js', 'vectorscope-view.js']) {
  const full = path.join(CORE, file);
  vm.runInThisContext(fs.readFileSync(full, 'utf8'), { filename: full });
}
const { KirvoVuView, KirvoCorrelationView, KirvoGoniometer, KirvoVectorscope } = globalThis;

const RATE = 48000;
const FRAMES = 4096;
const LABELS = ['L', 'R', 'C', 'LFE', 'Ls', 'Rs', 'Lrs', 'Rrs', 'Lw', 'Rw', 'Ltf', 'Rtf', 'Ltm', 'Rtm', 'Ltr', 'Rtr']
  .concat(Array.from({ length: 16 }, (_, i) => 'Aux' + i));
const packets = Number(process.argv[2]) > 0 ? Math.floor(Number(process.argv[2])) : 200;

/** Ten distinct packets of noise plus a sine per channel; the stream reuses their data. */
function source() {
  let s = 12345;
  return Array.from({ length: 10 }, (_, p) => {
    const data = new Float32Array(LABELS.length * FRAMES);
    for (let c = 0; c < LABELS.length; c++) {
      for (let i = 0; i < FRAMES; i++) {
        s ^= s << 13; s >>>= 0; s ^= s >>> 17; s ^= s << 5; s >>>= 0;
        data[c * FRAMES + i] = 0.2 * (s / 4294967296 - 0.5) + 0.3 * Math.sin(2 * Math.PI * 997 * (c + 1) * (p * FRAMES + i) / RATE);
      }
    }
    return data;
  });
}
const DATA = source();

function packet(k) {
  return {
    ok: true, ready: true, sourceId: 'kirvo:tap:default', generation: 1, continuityEpoch: 0, sampleRate: RATE,
    channels: LABELS.length, labels: LABELS, availability: new Uint8Array(LABELS.length).fill(1),
    requestedFrames: FRAMES, actualFrames: FRAMES, sampleStart: k * FRAMES, sampleEnd: (k + 1) * FRAMES,
    data: DATA[k % DATA.length]
  };
}

function time(fn) {
  const t0 = process.hrtime.bigint();
  fn();
  return Number(process.hrtime.bigint() - t0) / 1e6;
}

/** Best of three runs of `packets` appends (each followed by a snapshot), in ms per call. */
function measure(make) {
  let bestAppend = Infinity, bestSnapshot = Infinity;
  for (let rep = 0; rep < 3; rep++) {
    const core = make();
    let append = 0, snapshot = 0;
    for (let k = 0; k < packets; k++) {
      const p = packet(rep * packets + k);
      append += time(() => core.append(p));
      snapshot += time(() => core.snapshot());
    }
    bestAppend = Math.min(bestAppend, append / packets);
    bestSnapshot = Math.min(bestSnapshot, snapshot / packets);
  }
  return { bestAppend, bestSnapshot };
}

const CASES = [
  ['vu (all 32 channels)', () => { const c = KirvoVuView.create(); c.configure({ channels: 'all' }); return c; }],
  ['correlation (six groups)', () => KirvoCorrelationView.create()],
  ['goniometer (front, density 100)', () => { const c = KirvoGoniometer.create(); c.configure({ density: 100 }); return c; }],
  ['vectorscope (front, persistence 1)', () => { const c = KirvoVectorscope.create(); c.configure({ persistence: 1, pointCap: 65536 }); return c; }]
];

console.log(`${LABELS.length} channels x ${FRAMES} frames at ${RATE} Hz, ${packets} packets per run`);
for (const [name, make] of CASES) {
  const r = measure(make);
  console.log(`${name.padEnd(36)} append ${r.bestAppend.toFixed(3)} ms  snapshot ${r.bestSnapshot.toFixed(3)} ms`);
}
