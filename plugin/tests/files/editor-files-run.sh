#!/bin/bash
# kirvo-editor-files against a fresh HOME: a first write creates the bank; while another process
# holds the bank's lock a write is busy at once; afterwards the write goes through.
# Usage: editor-files-run.sh TOOL
set -u
tool=$1
export HOME=$(mktemp -d)
unset XDG_CONFIG_HOME XDG_DOCUMENTS_DIR
trap 'kill $holder 2>/dev/null; wait 2>/dev/null; rm -rf "$HOME"' EXIT
fail() { echo "$1"; exit 1; }
out=$("$tool" bank-write "" '{"a":1}') || fail "first write refused: $out"
[ -z "$out" ] || fail "first write printed: $out"
bank="$HOME/Documents/KIRVO/Meter Layouts"
[ "$(cat "$bank/Layouts.json")" = '{"a":1}' ] || fail "bank not created"
[ "$("$tool" bank-read)" = '{"raw":"{\"a\":1}"}' ] || fail "bank-read: $("$tool" bank-read)"
# The lock stays held until this script lets it go (-o: only flock holds it, not its sleep). The
# holder waits for the lock rather than giving up: the probe below holds it for a moment each time.
flock -o "$bank/.layouts.lock" sleep 60 &
holder=$!
held=0
for _ in $(seq 1000); do
  if ! flock -n "$bank/.layouts.lock" true; then held=1; break; fi
  sleep 0.01
done
[ $held = 1 ] || fail "the holder never took the lock"
out=$("$tool" bank-write '{"a":1}' '{"a":2}')
[ "$out" = "The shared preset bank is busy" ] || fail "while locked: $out"
pkill -P $holder sleep 2>/dev/null
kill $holder 2>/dev/null
wait $holder 2>/dev/null
out=$("$tool" bank-write '{"a":1}' '{"a":2}') || fail "after the lock: $out"
"$tool" size-read > /dev/null && fail "a size without a file"
echo ok
