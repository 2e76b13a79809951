#!/bin/bash
# The meter plug-in feeding the overlay receiver on the real per-user socket folder: a realtime run
# of the test host delivers frames, and after the receiver restarts mid-run frames come again.
# Usage: overlay-feed-run.sh VST3_HOST METER_BUNDLE LISTEN_TOOL
set -u
host=$1 meter=$2 listen=$3
work=$(mktemp -d)
trap 'kill $listener 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

"$listen" > "$work/first.txt" &
listener=$!
# Waits for the receiver's socket; a receiver that cannot listen ends at once.
socket=/tmp/kirvo-overlay-$(id -u)/overlay.sock
for _ in $(seq 3000); do [ -S "$socket" ] || ! kill -0 $listener 2>/dev/null && break; sleep 0.01; done
kill -0 $listener 2>/dev/null || { echo "the receiver cannot listen (is another overlay host running?)"; exit 1; }
"$host" process "$meter" --rate 48000 --block 480 --seconds 3 --realtime > "$work/host.txt" &
run=$!
# Restart the receiver once the first frames arrived.
for _ in $(seq 300); do grep -q "kinds frame" "$work/first.txt" && break; sleep 0.01; done
sleep 1
kill $listener; wait $listener 2>/dev/null
"$listen" > "$work/second.txt" &
listener=$!
wait $run || { echo "host run failed"; cat "$work/host.txt"; exit 1; }
kill $listener; wait $listener 2>/dev/null

first=$(grep -c "kinds frame" "$work/first.txt")
second=$(grep -c "kinds frame" "$work/second.txt")
echo "frames shown before the restart: $first, after: $second"
# Every display names an odd epoch.
if grep "kinds frame" "$work/first.txt" "$work/second.txt" | awk '{ if ($5 % 2 == 0) bad = 1 } END { exit bad }'; then
  :
else
  echo "even epoch shown"; exit 1
fi
[ "$first" -ge 20 ] && [ "$second" -ge 20 ] || { echo "too few frames"; exit 1; }
echo "overlay feed run ok"
