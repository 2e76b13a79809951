// Checks the result line of native-measure.js in node: measures the same two tones (562.5 Hz at
// 0.7 and 1125 Hz at 0.5, 48 kHz, for the seconds the line reports) with the page's meter core
// and compares the native figures with them. Reads the run's standard output on stdin; exits 0
// when every figure is within 0.1 dB, else 1 with the reason on stderr.
//   ... | node app/selftest/native-measure-check.js
'use strict';
const fs = require('fs');
const path = require('path');
const vm = require('vm');

const RATE = 48000;
const TOLERANCE = 0.1;
vm.runInThisContext(fs.readFileSync(path.join(__dirname, '../../web/core/meter-core.js'), 'utf8'));

const line = fs.readFileSync(0, 'utf8').split('\n').find((l) => l.startsWith('KIRVO-SELFTEST '));
if (!line) {
  console.error('no KIRVO-SELFTEST line');
  process.exit(1);
}
const result = JSON.parse(line.slice('KIRVO-SELFTEST '.length));
if (!result.native || typeof result.seconds !== 'number') {
  console.error('no native figures: ' + line);
  process.exit(1);
}
const frames = Math.round(result.seconds * RATE);
const tones = [[562.5, 0.7], [1125, 0.5]].map(([hz, a]) => {
  const out = new Float32Array(frames);
  for (let n = 0; n < frames; n++) out[n] = Math.sin((n / RATE) * hz * 2 * Math.PI) * a;
  return out;
});
const s = globalThis.KirvoMeterCore.MeterCore.analyze(tones, RATE, null, 2048);
const page = { m: s.m, s: s.s, i: s.i, truePeak: s.tpMaxDb };
let worst = 0;
for (const key of Object.keys(page)) {
  const difference = Math.abs(result.native[key] - page[key]);
  if (!(difference <= TOLERANCE)) {
    console.error(`${key}: native ${result.native[key]}, page core in node ${page[key]}`);
    process.exit(1);
  }
  worst = Math.max(worst, difference);
}
console.log(`native figures within ${worst.toExponential(2)} dB of the page meter core in node`);
