'use strict';
// The page's meter core and the native MeterCore meter the same signals: loudness values agree to
// 1e-6 LU and the plain RMS is bit-identical. The native side is the kirvo_web_parity program.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { loadScripts, WEB_ROOT } = require('../helpers/load-script.js');
const { noise } = require('../helpers/signals.js');

const BIN = process.env.KIRVO_PARITY_BIN || path.join(WEB_ROOT, '..', 'build', 'web', 'kirvo_web_parity');
const missing = fs.existsSync(BIN) ? null : `the parity program ${BIN} is not built (set KIRVO_PARITY_BIN or build kirvo_web_parity)`;
if (missing) console.log(`skipping the parity tests: ${missing}`);

const K = loadScripts(['core/meter-core.js']).KirvoMeterCore;
const LOUDNESS_KEYS = ['m', 's', 'i', 'iG8', 'mMax', 'sMax', 'lra', 'lraLow', 'lraHigh', 'leq'];

/** Noise at a level that changes every second, a sine per channel and a quiet stretch. */
function programme(fs, channels, seconds, seed) {
  const frames = Math.round(seconds * fs);
  const out = [];
  for (let c = 0; c < channels; c++) {
    const x = noise(frames, seed + 31 * c, 1);
    const f = 220 * (c + 1);
    for (let i = 0; i < frames; i++) {
      const sec = Math.floor(i / fs);
      const level = sec % 7 === 5 ? 0.001 : 0.05 + 0.04 * ((sec * 3 + c) % 5);
      x[i] = level * x[i] + 0.1 * Math.sin(2 * Math.PI * f * i / fs);
    }
    out.push(x);
  }
  return out;
}

function writePlanar(file, channels) {
  const frames = channels[0].length;
  const all = new Float32Array(frames * channels.length);
  channels.forEach((ch, c) => all.set(ch, c * frames));
  fs.writeFileSync(file, Buffer.from(all.buffer));
}

/** The page core fed in 128-frame blocks cut at every report and hold boundary. */
function pageReports(channels, fs, reportFrames, hold) {
  const core = new K.MeterCore(fs, channels.length);
  const frames = channels[0].length;
  const views = new Array(channels.length);
  const out = [];
  for (let at = 0; at < frames;) {
    let end = Math.min(at + 128, frames, (Math.floor(at / reportFrames) + 1) * reportFrames);
    for (const edge of hold) if (edge > at && edge < end) end = edge;
    core.running = !(at >= hold[0] && at < hold[1]);
    for (let c = 0; c < channels.length; c++) views[c] = channels[c].subarray(at, end);
    core.process(views, end - at);
    at = end;
    if (at % reportFrames === 0 || at === frames) out.push({ at, snap: core.snapshot() });
  }
  return out;
}

function value(v) { return v === null ? -Infinity : v; }

const CASES = [
  { name: 'stereo at 48 kHz', fs: 48000, channels: 2, block: 480, seconds: 14, hold: [6 * 48000, 7 * 48000] },
  { name: 'stereo at 44.1 kHz', fs: 44100, channels: 2, block: 441, seconds: 12, hold: [-1, -1] },
  { name: 'stereo with a NaN sample', fs: 48000, channels: 2, block: 480, seconds: 12, hold: [-1, -1], nan: 100000 },
  { name: '5.1 at 48 kHz', fs: 48000, channels: 6, block: 960, seconds: 12, hold: [-1, -1] },
  { name: '5.1 at 44.1 kHz', fs: 44100, channels: 6, block: 4410, seconds: 12, hold: [4.5 * 44100, 5.5 * 44100] }
];

test('the page core agrees with the native core', { skip: missing || false, timeout: 300000 }, async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kirvo-parity-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  for (const c of CASES) {
    const signal = programme(c.fs, c.channels, c.seconds, 11 + c.channels);
    if (c.nan !== undefined) signal[0][c.nan] = NaN;
    const file = path.join(dir, `${c.fs}-${c.channels}-${c.nan !== undefined}.f32`);
    writePlanar(file, signal);
    const reportFrames = c.fs / 2;
    const args = [String(c.fs), String(c.channels), String(c.block), String(reportFrames), file];
    if (c.hold[0] >= 0) args.push(String(c.hold[0]), String(c.hold[1]));
    const native = execFileSync(BIN, args, { encoding: 'utf8', maxBuffer: 1 << 24 })
      .trim().split('\n').map((line) => JSON.parse(line));
    const page = pageReports(signal, c.fs, reportFrames, c.hold);

    await t.test(`${c.name}: loudness and true peak`, () => {
      assert.equal(page.length, native.length);
      assert.ok(Number.isFinite(native.at(-1).lra) && native.at(-1).lra > 0, 'the signal has a loudness range');
      for (let k = 0; k < native.length; k++) {
        const n = native[k];
        const p = page[k].snap;
        assert.equal(page[k].at, n.at);
        for (const key of LOUDNESS_KEYS) {
          const a = p[key];
          const b = value(n[key]);
          // Native JSON writes every non-finite number as null.
          const same = a === b || Math.abs(a - b) <= 1e-6 || (Number.isNaN(a) && n[key] === null);
          assert.ok(same, `${key} at frame ${n.at}: page ${a}, native ${b}`);
        }
        assert.ok(Math.abs(p.tpMaxDb - value(n.tpMaxDb)) <= 1e-9, `tpMaxDb at frame ${n.at}`);
      }
    });

    await t.test(`${c.name}: plain RMS is bit-identical`, () => {
      assert.equal(page.length, native.length);
      for (let k = 0; k < native.length; k++) {
        const n = native[k];
        const p = page[k].snap;
        assert.equal(p.plainRms.recorded, n.rmsRecorded);
        assert.equal(p.plainRms.db, value(n.rmsDb), `plain RMS at frame ${n.at}`);
      }
    });
  }
});
