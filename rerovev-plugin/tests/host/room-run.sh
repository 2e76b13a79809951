#!/bin/bash
# Seventeen Zadudiv instances in one host process against room-warden on the real room directory:
# sixteen register, one of them is the room's master, and its newest PCM reads back.
# Usage: room-run.sh VST3_HOST ZADUDIV_BUNDLE ROOM_WARDEN ROOM_ASK
set -u
host=$1 bundle=$2 warden=$3 ask=$4
dir=/tmp/kirvo-connect-$(id -u)
work=$(mktemp -d)
trap 'kill $service $run 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
run=

mkdir -p -m 0700 "$dir"
"$warden" "$dir" > "$work/warden.txt" 2>&1 &
service=$!
for _ in $(seq 1000); do grep -q AUTHORITY_READY "$work/warden.txt" && break; kill -0 $service 2>/dev/null || break; sleep 0.01; done
if ! grep -q AUTHORITY_READY "$work/warden.txt"; then
  wait $service
  status=$?
  cat "$work/warden.txt"
  # Status 6: another room-warden holds the directory's lock (a developer's own session); skipped.
  [ $status -eq 6 ] && { echo "another room-warden runs on $dir: skipped"; exit 77; }
  echo "room-warden did not start"; exit 1
fi

"$host" process "$bundle" --instances 17 --realtime --seconds 3 --signal sine:997:-20 > "$work/host.txt" &
run=$!
sources=0
for _ in $(seq 500); do
  "$ask" "$dir" L > "$work/list.txt" 2>/dev/null
  sources=$(grep -o '"id":"rerovev:[0-9a-f]*"' "$work/list.txt" | sort -u | wc -l)
  [ "$sources" -ge 16 ] && grep -q '"masterId":"rerovev:' "$work/list.txt" && break
  kill -0 $run 2>/dev/null || break
  sleep 0.01
done
master=$(grep -o '"masterId":"rerovev:[0-9a-f]*"' "$work/list.txt" | head -1 | cut -d'"' -f4)
echo "sources listed: $sources, master: $master"
[ "$sources" -eq 16 ] || { echo "expected 16 sources"; cat "$work/list.txt"; exit 1; }
[ -n "$master" ] || { echo "no master"; cat "$work/list.txt"; exit 1; }
# The master's window fills as its uploads arrive.
for _ in $(seq 500); do
  "$ask" "$dir" "S	$master	4800" -o "$work/pcm.bin" > "$work/pcm.txt" && break
  kill -0 $run 2>/dev/null || break
  sleep 0.01
done
grep -q '^DATA' "$work/pcm.txt" || { echo "S failed"; cat "$work/pcm.txt"; exit 1; }
head -1 "$work/pcm.txt"
bytes=$(stat -c %s "$work/pcm.bin")
echo "S reply: $bytes bytes"
[ "$bytes" -ge $((4800 * 2 * 4)) ] || { echo "fewer than 4800 stereo frames"; exit 1; }
# The packet ends with the planar samples: the host's sine at -20 dBFS (peak 0.1), 997 Hz, so
# about 100 upward zero crossings per channel in 0.1 s.
tail -c $((4800 * 4)) "$work/pcm.bin" | od -An -v -f | tr -s ' ' '\n' | grep -v '^$' | awk '
  { v = $1 + 0; a = v < 0 ? -v : v; if (a > peak) peak = a; if (NR > 1 && prev < 0 && v >= 0) up++; prev = v }
  END { printf "right channel: peak %.4f, upward crossings %d\n", peak, up;
        exit !(peak > 0.099 && peak < 0.1001 && up >= 98 && up <= 101) }' || { echo "not the generated sine"; exit 1; }
wait $run || { echo "host run failed"; cat "$work/host.txt"; exit 1; }
run=
grep -q '"identical": true' "$work/host.txt" || { echo "audio changed"; cat "$work/host.txt"; exit 1; }
echo "room run ok"
