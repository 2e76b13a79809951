'use strict';
// Cost per channel-sample of the page's level bank (KirvoLevels.LevelBank.process) and sound level
// meter (KirvoSpl.SoundLevel.process) at 48 kHz, fed in render quanta of 128 frames as the
// worklet meter feeds them. Run: node web/bench/levels.js [seconds per case, default 1]
// (pin it to spare cores on a shared machine: taskset -c 2-7 node web/bench/levels.js).
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const CORE = path.resolve(__dirname, '..', 'core');
for (const file of ['levels.js', 'spl.js']) {
  const full = path.join(CORE, file);
  vm.runInThisContext(fs.readFileSync(full, 'utf8'), { filename: full });
}
const { KirvoLevels, KirvoSpl } = globalThis;

const RATE = 48000;
const QUANTUM = 128;
const CHANNEL_COUNTS = [1, 2, 8, 32];
const seconds = Number(process.argv[2]) > 0 ? Number(process.argv[2]) : 1;

/** One second of deterministic noise with a sine per channel, cut into render quanta. */
function quanta(channels) {
  const out = [];
  let s = 12345;
  for (let at = 0; at < RATE; at += QUANTUM) {
    const block = [];
    for (let c = 0; c < channels; c++) {
      const x = new Float32Array(QUANTUM);
      for (let i = 0; i < QUANTUM; i++) {
        s ^= s << 13; s >>>= 0; s ^= s >>> 17; s ^= s << 5; s >>>= 0;
        x[i] = 0.2 * (s / 4294967296 - 0.5) + 0.3 * Math.sin(2 * Math.PI * 997 * (c + 1) * (at + i) / RATE);
      }
      block.push(x);
    }
    out.push(block);
  }
  return out;
}

/**
 * ns per channel-sample of meter.process over the blocks: the best of five runs of about a fifth
 * of `seconds` each (the least disturbed one on a busy machine).
 */
function measure(meter, blocks, channels) {
  const run = () => { for (const b of blocks) meter.process(b, QUANTUM); };
  for (let k = 0; k < 3; k++) run();                        // warm up the optimiser
  const budget = BigInt(Math.round(seconds * 1e9 / 5));
  let best = Infinity;
  for (let rep = 0; rep < 5; rep++) {
    let passes = 0;
    const start = process.hrtime.bigint();
    let elapsed = 0n;
    while (elapsed < budget) {
      run();
      passes += 1;
      elapsed = process.hrtime.bigint() - start;
    }
    best = Math.min(best, Number(elapsed) / (passes * blocks.length * QUANTUM * channels));
  }
  return best;
}

const rows = [];
for (const channels of CHANNEL_COUNTS) {
  const blocks = quanta(channels);
  const bank = new KirvoLevels.LevelBank(RATE, channels);
  const spl = new KirvoSpl.SoundLevel(RATE, channels);
  rows.push({ channels, levels: measure(bank, blocks, channels), spl: measure(spl, blocks, channels) });
}

console.log(`Level meters at ${RATE} Hz, ${QUANTUM}-frame blocks, node ${process.version}`);
console.log('channels  LevelBank ns/ch-sample  SoundLevel ns/ch-sample  both: ms per second of audio');
for (const r of rows) {
  const msPerSecond = (r.levels + r.spl) * r.channels * RATE / 1e6;
  console.log(`${String(r.channels).padStart(8)}  ${r.levels.toFixed(1).padStart(22)}  ${r.spl.toFixed(1).padStart(23)}  ${msPerSecond.toFixed(1).padStart(29)}`);
}
const top = rows[rows.length - 1];
const share = (top.levels + top.spl) * top.channels * RATE / 1e7;
console.log(`At ${top.channels} channels both meters take ${share.toFixed(1)} % of one core in real time.`);
