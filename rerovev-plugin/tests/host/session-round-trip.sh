#!/bin/bash
# A room master's session through its saved state: the master processes 10 s, its state is saved
# (a container with the session image), room-warden restarts without its recovery file, the state is
# loaded into a new instance, and the room reports about 10 s of programme again.
# Usage: session-round-trip.sh VST3_HOST ZADUDIV_BUNDLE ROOM_WARDEN ROOM_ASK PLAY_HEAD_SCRIPT
set -u
host=$1 bundle=$2 warden=$3 ask=$4 playing=$5
dir=/tmp/kirvo-connect-$(id -u)
work=$(mktemp -d)
service= run=
trap 'kill $service $run 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

. "$(dirname "$0")/start-warden.sh"
# The "seconds" of the master's programme, as LOUDNESS M reports it.
programme_seconds() {
  "$ask" "$dir" "LOUDNESS	M	$1" 2>/dev/null | grep -o '"seconds":[0-9.]*' | head -1 | cut -d: -f2
}

mkdir -p -m 0700 "$dir"
start_warden
"$host" process "$bundle" --realtime --seconds 10 --signal sine:997:-20 --play-head "$playing" --save "$work/state.bin" > "$work/first.txt" \
  || { echo "first run failed"; cat "$work/first.txt"; exit 1; }
cat "$work/first.txt"
grep -q '"savedMagic": "KCPS0002"' "$work/first.txt" || { echo "the master saved no container"; exit 1; }

kill $service; wait $service 2>/dev/null
# The new service starts without the programme: its recovery file goes (the directory itself may
# hold other programs' files).
rm -f "$dir/master-recovery.bin" "$dir/master-recovery.bin.tmp"
start_warden

"$host" process "$bundle" --realtime --seconds 4 --signal sine:997:-20 --play-head "$playing" --load "$work/state.bin" > "$work/second.txt" &
run=$!
master= seconds=
for _ in $(seq 400); do
  master=$("$ask" "$dir" L 2>/dev/null | grep -o '"masterId":"rerovev:[0-9a-f]*"' | cut -d'"' -f4)
  [ -n "$master" ] && seconds=$(programme_seconds "$master")
  [ -n "$seconds" ] && awk -v s="$seconds" 'BEGIN { exit !(s >= 9.5) }' && break
  kill -0 $run 2>/dev/null || break
  sleep 0.01
done
"$ask" "$dir" "LOUDNESS	M	$master" | head -c 600; echo
echo "master $master, programme seconds after the restore: $seconds"
wait $run || { echo "second run failed"; cat "$work/second.txt"; exit 1; }
run=
awk -v s="${seconds:-0}" 'BEGIN { exit !(s >= 9.5 && s <= 14.5) }' || { echo "the session did not come back"; exit 1; }
echo "session round trip ok"
