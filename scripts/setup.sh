#!/usr/bin/env bash
# Fresh machine: install what is needed, build, run the main job (meter a generated programme and
# compare it with the reference library), then the application's self-tests under xvfb-run: the
# native meter against the page meter core, and last the analysis self-test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)"
./build/plugin/core/kirvo_bench_meter_core
# The application's own self-test under a virtual display, metering the synthetic input natively
# and with the page's meter core: one KIRVO-SELFTEST line, status 0.
selftest_out="$(mktemp -d)"
selftest_line="$(KIRVO_SELFTEST_SYNTHETIC=2 xvfb-run -a build/app/kirvo-meter \
  --selftest-script app/selftest/native-measure.js --selftest-out "$selftest_out" --seconds 10)"
echo "$selftest_line"
# The same tones through the page meter core in node.
echo "$selftest_line" | node app/selftest/native-measure-check.js
rm -rf "$selftest_out"
# The analysis self-test on the synthetic source: the native input session, the analysis feed, the
# page's analysis Worker and the Downmix card against known tones; its passing KIRVO-SELFTEST line
# ends the run.
xvfb-run -a build/app/kirvo-meter --selftest-analysis --seconds 10 | grep '^KIRVO-SELFTEST '
