#!/usr/bin/env bash
# under-load.sh [-r ROUNDS] [-n HOGS] SUITE...: runs test suites of an existing build beside a CPU
# hog, several rounds, and prints every test that failed at least once with how often it failed.
# A verdict that changes with machine load shows up here long before it shows up in CI.
#
# SUITE is one of
#   native         the default preset's tests but the sound ones (as scripts/test.sh runs them)
#   label:NAME     the default preset's tests with the ctest label NAME
#   tests:REGEX    the default preset's tests (not the sound ones) whose names match REGEX
#   sound          the "sound" label beside a private sound server (scripts/with-pulse.sh)
#   asan, tsan     the sanitizer presets' tests (built beforehand, as scripts/test.sh builds them)
#   page-unit      the page's node tests
#   page           the page's browser tests
# Options: -r rounds (default 3), -n hog processes (default twice the cores), -j ctest jobs (default
# the cores). Exit status 0 when every round of every suite passed, 1 otherwise.
set -uo pipefail
cd "$(dirname "$0")/.."

rounds=3
hogs=$((2 * $(nproc)))
jobs="$(nproc)"
while getopts "r:n:j:" opt; do
  case "$opt" in
    r) rounds="$OPTARG" ;;
    n) hogs="$OPTARG" ;;
    j) jobs="$OPTARG" ;;
    *) echo "usage: $0 [-r ROUNDS] [-n HOGS] [-j JOBS] SUITE..." >&2; exit 64 ;;
  esac
done
shift $((OPTIND - 1))
if [ "$#" -eq 0 ]; then
  echo "usage: $0 [-r ROUNDS] [-n HOGS] [-j JOBS] SUITE..." >&2
  exit 64
fi

logs="$(mktemp -d "${TMPDIR:-/tmp}/kirvo-load.XXXXXX")"
hog_pids=()
stop_hogs() {
  local pid
  for pid in "${hog_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${hog_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  hog_pids=()
}
trap stop_hogs EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# A busy loop per hog, at the tests' own priority: no package needed, and it competes for every
# core the way another build does.
for _ in $(seq 1 "$hogs"); do
  bash -c 'while :; do :; done' &
  hog_pids+=("$!")
done
echo "== $hogs hog processes on $(nproc) cores, $rounds rounds, logs in $logs"

# Runs one suite once; its output goes to $2.
run_suite() {
  local suite="$1" log="$2"
  case "$suite" in
    native) ctest --preset default -j"$jobs" -LE sound --output-on-failure ;;
    label:*) ctest --preset default -j"$jobs" -L "${suite#label:}" -LE sound --output-on-failure ;;
    tests:*) ctest --preset default -j"$jobs" -R "${suite#tests:}" -LE sound --output-on-failure ;;
    sound) bash scripts/sound-tests.sh ;;
    asan | tsan) ctest --preset "$suite" -j"$jobs" --output-on-failure ;;
    page-unit) node --test --test-reporter=tap web/tests/unit/ ;;
    page) node --test --test-concurrency=1 --test-reporter=tap web/tests/browser/ ;;
    *) echo "unknown suite: $suite" ;;
  esac >"$log" 2>&1
}

# The names of the failed tests in a suite's output, one a line.
failures_of() {
  local suite="$1" log="$2"
  case "$suite" in
    page | page-unit)
      # TAP: a failed test and each failed parent print "not ok N - name"; the file-level line
      # names the file.
      sed -n 's/^ *not ok [0-9]* - \(.*\)$/\1/p' "$log" ;;
    *)
      sed -n '/The following tests FAILED:/,$ s/^[[:space:]]*[0-9]* - \(.*\) (.*)$/\1/p' "$log"
      grep -q '^unknown suite' "$log" && echo "(unknown suite $suite)"
      ;;
  esac
}

declare -A failed_count=()
failed_any=0
for round in $(seq 1 "$rounds"); do
  for suite in "$@"; do
    log="$logs/round$round-${suite//[:\/]/_}.log"
    start=$SECONDS
    run_suite "$suite" "$log"
    status=$?
    mapfile -t names < <(failures_of "$suite" "$log")
    if [ "$status" -ne 0 ] && [ "${#names[@]}" -eq 0 ]; then
      names=("(the $suite run itself, exit $status)")
    fi
    echo "-- round $round, $suite: exit $status, ${#names[@]} failed, $((SECONDS - start))s"
    for name in "${names[@]}"; do
      failed_any=1
      key="$suite :: $name"
      failed_count["$key"]=$((${failed_count["$key"]:-0} + 1))
    done
  done
done

echo "== failed at least once (count of $rounds rounds)"
if [ "$failed_any" -eq 0 ]; then
  echo "none"
  exit 0
fi
for key in "${!failed_count[@]}"; do
  printf '%3s  %s\n' "${failed_count[$key]}" "$key"
done | sort -rn
exit 1
