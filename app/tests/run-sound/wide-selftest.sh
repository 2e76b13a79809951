#!/usr/bin/env bash
# wide-selftest.sh METER SOURCE_DIR: the application's live file self-test with the files the
# browser decoder could not take, beside the private sound server: a 32-channel 16-bit PCM WAV of
# 9 MB (its size once kept the page's audio from ever starting) and an 8-channel one, each a 1 kHz
# tone at -20 dBFS in every channel, read -23 + 10·log10(n) LUFS through the page's audio worklet
# (generic labels weigh every channel 1 for 32; 7.1 leaves LFE out for 8). Exit 77 (skipped) without
# xvfb-run or outside the sound server.
set -euo pipefail
meter="$1"
src="$2"
command -v xvfb-run >/dev/null || exit 77
[ -n "${PULSE_SERVER:-}" ] || exit 77
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0
for case in "32 -7.95" "8 -14.07"; do
  set -- $case
  channels="$1"
  expect="$2"
  node -e '
const A = require(process.argv[1] + "/web/tests/helpers/audio-files.js");
const { sineSegments } = require(process.argv[1] + "/web/tests/helpers/signals.js");
const n = Number(process.argv[3]);
require("fs").writeFileSync(process.argv[2], A.wavFile({ channels: n, rate: 48000, bits: 16, planar: sineSegments(48000, [{ seconds: 3, dbfs: -20 }], n) }));
' "$src" "$work/wide$channels.wav" "$channels"
  xvfb-run -a "$meter" --selftest "$work/wide$channels.wav" --seconds 2 >"$work/out" 2>"$work/err" || {
    cat "$work/out" "$work/err"
    status=1
    continue
  }
  node -e '
const line = require("fs").readFileSync(process.argv[1], "utf8").split("\n").find((l) => l.startsWith("KIRVO-SELFTEST "));
if (!line) { console.error("no KIRVO-SELFTEST line"); process.exit(1); }
const r = JSON.parse(line.slice("KIRVO-SELFTEST ".length));
console.log(line.replace(/"labels":\[[^\]]*\],/, ""));
const ok = r.engine === "audioworklet" && r.ctxState === "running" && r.channels === Number(process.argv[2]) &&
  r.sampleRate === 48000 && r.measuredSeconds > 1 && Math.abs(r.i - Number(process.argv[3])) <= 0.1;
process.exit(ok ? 0 : 1);
' "$work/out" "$channels" "$expect" || status=1
done
exit "$status"
