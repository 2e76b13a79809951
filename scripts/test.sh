#!/usr/bin/env bash
# The whole test suite: default build, the core again under ASan+UBSan, the threaded cases under
# TSan, the fuzzers for a bounded time, and the page's tests.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="$(nproc)"
fuzz_seconds="${KIRVO_FUZZ_SECONDS:-20}"

echo "== default build and tests"
cmake --preset default >/dev/null
cmake --build --preset default -j"$jobs"
ctest --preset default -j"$jobs"

echo "== sound tests (private sound server)"
bash scripts/with-pulse.sh ctest --test-dir build -L sound --output-on-failure

echo "== ASan + UBSan"
cmake --preset asan >/dev/null
cmake --build --preset asan -j"$jobs"
ctest --preset asan -j"$jobs"

echo "== TSan (threaded cases)"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j"$jobs"
ctest --preset tsan -j"$jobs" --no-tests=ignore

echo "== fuzzers (${fuzz_seconds}s each)"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$jobs"
while IFS= read -r fuzzer; do
  name="$(basename "$fuzzer")"
  corpus="$(mktemp -d)"
  seeds="$(find . -path ./build-fuzz -prune -o -type d -name "$name" -path '*corpus*' -print | head -n 1)"
  echo "-- $name"
  "$fuzzer" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 -print_final_stats=0 "$corpus" ${seeds:+"$seeds"} 2>&1 | tail -n 3
  rm -rf "$corpus"
done < <(find build-fuzz -type f -executable -name 'fuzz_*' | sort)

if [ -f package.json ]; then
  echo "== page tests"
  [ -d node_modules ] || npm ci --no-audit --no-fund
  npm test
fi
echo "== all tests passed"
