#!/usr/bin/env bash
# The whole test suite: default build and tests, the native logic again under ASan+UBSan, the
# threaded suites under TSan, the fuzzers within one shared time budget, and the page's tests. The
# sanitizer and fuzz trees build in the background while tests run. Prints the wall time of every
# stage (and of every background build) and the total at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${KIRVO_JOBS:-$(nproc)}"
fuzz_total="${KIRVO_FUZZ_SECONDS_TOTAL:-140}"

# ccache keys on paths relative to the checkout, so a fresh clone elsewhere still hits the cache.
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
# The test executables' shared precompiled header needs the sloppiness "pch_defines,time_macros":
# CMake sets it on those targets' compiler launcher (cmake/KirvoHelpers.cmake), for every build.

suite_start=$SECONDS
stage_names=()
stage_times=()
stage_begin() {
  stage_name="$1"
  stage_start=$SECONDS
  echo "== $stage_name"
}
stage_end() {
  local took=$((SECONDS - stage_start))
  stage_names+=("$stage_name")
  stage_times+=("$took")
  echo "-- $stage_name: ${took}s"
}
report() {
  echo "== stage times"
  local i
  for i in "${!stage_names[@]}"; do
    printf '%6ss  %s\n' "${stage_times[$i]}" "${stage_names[$i]}"
  done
  printf '%6ss  total\n' "$((SECONDS - suite_start))"
}
trap report EXIT

stage_begin "default: build"
cmake --preset default >/dev/null
cmake --build --preset default -j"$jobs"
stage_end
# The sound tests and the two-plug-in runs go before anything builds beside them: a capture must
# stop within its 20 ms drain, and each plug-in run gives its page a few seconds to start reading,
# which a loaded 2-core machine does not always grant.
stage_begin "default: sound tests (private sound server)"
bash scripts/sound-tests.sh
stage_end
stage_begin "default: two-plug-in end-to-end runs"
ctest --preset default -j"$jobs" -L plugin-e2e
stage_end

# The sanitizer and fuzz trees build in the background at the lowest CPU priority while the tests
# run: those spend much of their time waiting on sockets, displays and sound servers, and on a
# 2-core machine that idle time would otherwise be lost. Each build leaves its exit status in
# $builds/<name>.rc; a stage that needs one waits for it there.
builds="$(mktemp -d)"
background_builds() {
  local step name target status
  for step in "asan kirvo_test_programs" "tsan kirvo_threaded" "fuzz kirvo_fuzzers"; do
    read -r name target <<<"$step"
    status=0
    local began=$SECONDS
    {
      cmake --preset "$name" >/dev/null && cmake --build --preset "$name" -j"$jobs" --target "$target"
    } >"$builds/$name.log" 2>&1 || status=$?
    echo "$((SECONDS - began))" >"$builds/$name.time"
    echo "$status" >"$builds/$name.rc"
    [ "$status" -eq 0 ] || return 0
  done
}
# Its own process group (job control on for the launch), so that an early end of this script stops
# the compilers too. Not its own session: with the kernel's session autogroups a new session would
# get an equal share of the CPU whatever its nice value.
export builds jobs
set -m
nice -n 19 bash -c "$(declare -f background_builds); background_builds" &
builder=$!
set +m
stop_builder() {
  kill -- -"$builder" 2>/dev/null || true
  rm -rf "$builds"
}
trap 'stop_builder; report' EXIT
# Waits for a background build, then prints the end of its log (all of it when it failed).
wait_build() {
  local name="$1"
  stage_begin "$name: build (background; waiting for it)"
  while [ ! -f "$builds/$name.rc" ]; do
    if ! kill -0 "$builder" 2>/dev/null && [ ! -f "$builds/$name.rc" ]; then
      echo "the background builds ended before $name was built" >&2
      cat "$builds"/*.log >&2 || true
      exit 1
    fi
    sleep 1
  done
  if [ "$(cat "$builds/$name.rc")" != 0 ]; then
    cat "$builds/$name.log" >&2
    echo "$name: the build failed" >&2
    exit 1
  fi
  tail -n 1 "$builds/$name.log"
  echo "-- $name: built in the background in $(cat "$builds/$name.time")s"
  stage_end
}

stage_begin "default: tests"
ctest --preset default -j"$jobs" -LE '^(sound|plugin-e2e)$'
stage_end

# The default run took the widest kernel path this machine has; the loudness, level and kmc
# suites run once more on the scalar path (the vector paths must give its results bit for bit).
stage_begin "default: meter suites on the scalar kernel path"
KIRVO_SIMD=scalar ctest --preset default -j"$jobs" --no-tests=error \
  -R '^(Gating|KWeighting|MeterEdges|ObserverEvents|MeterCoreModel|MeterCoreProcess|Reference|Rates/ReferenceAtRate|Snapshot|LevelBank|Kmc|KmcThreaded)\.'
stage_end

wait_build asan
stage_begin "asan: tests"
ctest --preset asan -j"$jobs"
stage_end

wait_build tsan
stage_begin "tsan: tests"
ctest --preset tsan -j"$jobs" --no-tests=error
stage_end

if [ -f package.json ]; then
  stage_begin "page tests"
  [ -d node_modules ] || npm ci --no-audit --no-fund
  npm test
  stage_end
fi
wait_build fuzz
mapfile -t fuzzers < <(find build-fuzz -type f -executable -name 'fuzz_*' | sort)
# One fuzzer is one process on one core: run as many at once as there are jobs, each for the same
# time as before, so the budget buys the same fuzzing in less wall time.
run_fuzzer() {
  local fuzzer="$1" each="$2" out="$3"
  local name corpus seeds status=0
  name="$(basename "$fuzzer")"
  corpus="$(mktemp -d)"
  seeds="$(find . -path ./build-fuzz -prune -o -path ./node_modules -prune -o -type d -name "$name" -path '*corpus*' -print | head -n 1)"
  "$fuzzer" -max_total_time="$each" -rss_limit_mb=2048 -print_final_stats=0 "$corpus" ${seeds:+"$seeds"} >"$out" 2>&1 || status=$?
  rm -rf "$corpus"
  return "$status"
}
if [ "${#fuzzers[@]}" -gt 0 ]; then
  each=$((fuzz_total / ${#fuzzers[@]}))
  [ "$each" -ge 5 ] || each=5
  stage_begin "fuzz: ${#fuzzers[@]} targets, ${each}s each, ${jobs} at a time"
  fuzz_logs="$(mktemp -d)"
  fuzz_failed=0
  pids=()
  names=()
  # Waits for the i-th fuzzer; a failure prints its whole log (the crash and its input), a pass
  # its last lines.
  finish_fuzzer() {
    local i="$1" log="$fuzz_logs/${names[$1]}.log"
    echo "-- ${names[$i]}"
    if wait "${pids[$i]}"; then
      tail -n 3 "$log"
    else
      fuzz_failed=1
      cat "$log"
    fi
  }
  done_count=0
  for fuzzer in "${fuzzers[@]}"; do
    if [ "$((${#pids[@]} - done_count))" -ge "$jobs" ]; then
      finish_fuzzer "$done_count"
      done_count=$((done_count + 1))
    fi
    name="$(basename "$fuzzer")"
    run_fuzzer "$fuzzer" "$each" "$fuzz_logs/$name.log" &
    pids+=("$!")
    names+=("$name")
  done
  while [ "$done_count" -lt "${#pids[@]}" ]; do
    finish_fuzzer "$done_count"
    done_count=$((done_count + 1))
  done
  rm -rf "$fuzz_logs"
  [ "$fuzz_failed" -eq 0 ] || { echo "a fuzzer failed" >&2; exit 1; }
  stage_end
fi

echo "== all tests passed"
