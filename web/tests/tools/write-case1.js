'use strict';
// Writes the EBU Tech 3341 case 1 file (1 kHz stereo sine at -23 dBFS, 20 s, 48 kHz, 24-bit WAV)
// for the application's offline self-test, which must read -23.0 LUFS:
//   node web/tests/tools/write-case1.js DIR
//   xvfb-run -a build/app/kirvo-meter --selftest-offline DIR/case1.wav
const fs = require('node:fs');
const path = require('node:path');
const A = require('../helpers/audio-files.js');
const { sineSegments } = require('../helpers/signals.js');

const dir = process.argv[2];
if (!dir) {
  console.error('usage: node web/tests/tools/write-case1.js DIR');
  process.exit(2);
}
const rate = 48000;
const planar = sineSegments(rate, [{ seconds: 20, dbfs: -23 }], 2);
const file = path.join(dir, 'case1.wav');
fs.writeFileSync(file, A.wavFile({ channels: 2, rate, bits: 24, planar }));
console.log(file);
