#!/usr/bin/env bash
# tone-selftest.sh METER SOURCE_DIR: the application's file self-test on its own page, beside the
# private sound server: a stereo 997 Hz tone at -20 dBFS peak in both channels reads -20.0 LUFS
# through the page's audio worklet. Exit 77 (skipped) without xvfb-run or outside the sound server.
set -euo pipefail
meter="$1"
src="$2"
command -v xvfb-run >/dev/null || exit 77
[ -n "${PULSE_SERVER:-}" ] || exit 77
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
node -e '
const { wavFile } = require(process.argv[1] + "/web/tests/helpers/audio-files.js");
const rate = 48000, frames = rate * 8, tone = new Float32Array(frames);
for (let i = 0; i < frames; i++) tone[i] = 0.1 * Math.sin(2 * Math.PI * 997 * i / rate);
require("fs").writeFileSync(process.argv[2], wavFile({ planar: [tone, tone], rate, channels: 2, bits: 32, float: true }));
' "$src" "$work/tone.wav"
xvfb-run -a "$meter" --selftest "$work/tone.wav" --seconds 5 >"$work/out" 2>"$work/err" || {
  cat "$work/out" "$work/err"
  exit 1
}
node -e '
const line = require("fs").readFileSync(process.argv[1], "utf8").split("\n").find((l) => l.startsWith("KIRVO-SELFTEST "));
if (!line) { console.error("no KIRVO-SELFTEST line"); process.exit(1); }
const r = JSON.parse(line.slice("KIRVO-SELFTEST ".length));
console.log(line);
if (r.engine !== "audioworklet" || !(Math.abs(r.i - -20.0) <= 0.1)) process.exit(1);
' "$work/out"
