#!/bin/bash
# Both plug-ins in one test host against room-warden on the real room directory: the Zadudiv plug-in
# publishes the host's 997 Hz -20 dBFS stereo sine as the room's master, and the meter plug-in's
# real page (its editor) lists and reads it. Each failure names the link that broke: service,
# publisher, read client, resource or page.
#   read:     the page lists the master and reads 4,800 frames equal to the sine.
#   state:    both plug-ins' states saved by one host process come back in the next.
#   restart:  room-warden killed and started again: the publisher registers again and the page's
#             reads recover within 2 s.
#   cycles:   20 editor open/close cycles with reads in flight.
#   reset:    the page resets the master's room route; its programme starts again.
#   exit:     the host ends promptly while a read waits on a stopped room-warden.
#   bench:    (no test) at 2 and 16 channels, 48 kHz, 256-frame blocks: the host's real-time factor
#             with both plug-ins, and the page's room-read latency (a read and its resource).
# Usage: both-plugins-run.sh MODE VST3_HOST METER_BUNDLE ZADUDIV_BUNDLE ROOM_WARDEN ROOM_ASK
set -u
# A private /tmp (a mount namespace) where one can be had, so that a developer's own room-warden and
# other runs are left alone; otherwise the real directory, skipped while another room-warden holds it.
if [ "${KIRVO_PRIVATE_TMP:-}" != 1 ]; then
  export KIRVO_PRIVATE_TMP=1
  unshare -m --propagation private true 2>/dev/null &&
    exec unshare -m --propagation private bash -c 'r=/tmp/kirvo-connect-$(id -u); mkdir -p -m 0700 "$r" && mount -t tmpfs -o mode=0700 tmpfs "$r" && exec bash "$0" "$@"' "$0" "$@"
fi
mode=$1 host=$2 meter=$3 zadudiv=$4 warden=$5 ask=$6
here=$(cd "$(dirname "$0")" && pwd)
dir=/tmp/kirvo-connect-$(id -u)
work=$(mktemp -d)
service= run=
trap 'kill -CONT $service 2>/dev/null; kill $service $run 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAILED ($1): $2"; shift 2; for f in "$@"; do echo "--- $f"; tail -c 3000 "$f"; done; exit 1; }
now_ms() { date +%s%3N; }

. "$here/../../../rerovev-plugin/tests/host/start-warden.sh"
# The room lists a Zadudiv master (the publisher registered).
wait_master() {
  for _ in $(seq 500); do
    "$ask" "$dir" L 2>/dev/null | grep -q '"masterId":"rerovev:' && return 0
    kill -0 $run 2>/dev/null || break
    sleep 0.01
  done
  return 1
}
# The page script with its settings: reads before it stops (0: no end), the gap between them and
# the channels (2 unless given); RESET=true adds the page's room reset.
page_script() {
  { echo "var E2E_READS = $1, E2E_GAP_MS = $2, E2E_CHANNELS = ${3:-2}, E2E_RESET = ${RESET:-false};"
    cat "$here/room-page.js"; } > "$work/page.js"
}
# Starts the editor run in the background: both bundles, the meter plug-in's editor on a display.
start_editor() {
  rm -f "$work/trace.txt"
  HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" KIRVO_WEBVIEW_TRACE="$work/trace.txt" \
    KIRVO_WEBVIEW_TEST_SCRIPT="$work/page.js" \
    xvfb-run -a "$host" editor "$meter" "$zadudiv" --signal sine:997:-20 "$@" > "$work/host.txt" 2> "$work/host-err.txt" &
  run=$!
}
# Waits for a page event line matching $1 (an extended regular expression) within $2 seconds.
wait_page() {
  local deadline=$(( $(date +%s) + $2 ))
  while [ "$(date +%s)" -lt $deadline ]; do
    grep -qaE "page e2e:$1" "$work/trace.txt" 2>/dev/null && return 0
    kill -0 $run 2>/dev/null || break
    sleep 0.05
  done
  grep -qaE "page e2e:$1" "$work/trace.txt" 2>/dev/null
}
# Names the first link that broke when the page read nothing good.
diagnose() {
  "$ask" "$dir" L > "$work/list.txt" 2>&1
  grep -q '"masterId":"rerovev:' "$work/list.txt" || fail publisher "the room lists no Zadudiv master" "$work/list.txt" "$work/host-err.txt"
  # The inventory comes back as a JSON text or an object, with its master first.
  grep -qa 'completed {"promiseId":-[0-9]*,"result":[^,]\{0,4\}masterId' "$work/trace.txt" ||
    fail "read client" "no room inventory came back to the page" "$work/trace.txt"
  local master
  master=$(grep -o '"masterId":"rerovev:[0-9a-f]*"' "$work/list.txt" | head -1 | cut -d'"' -f4)
  "$ask" "$dir" "S	$master	4800" -o "$work/pcm.bin" > "$work/pcm.txt" 2>&1
  grep -q '^DATA' "$work/pcm.txt" || fail publisher "the room holds no PCM of the master" "$work/pcm.txt"
  grep -qa 'completed {"promiseId":-[0-9]*,"result":"rerovev-read-[0-9]*\.bin"' "$work/trace.txt" ||
    fail "read client" "no slot name came back to the page" "$work/trace.txt"
  grep -qa 'served juce://juce.backend/rerovev-read-[0-9]*\.bin 200' "$work/trace.txt" ||
    fail resource "no rerovev-read-<n>.bin was served" "$work/trace.txt"
  fail page "the page's reads did not check out" "$work/trace.txt"
}
finish_editor() {
  wait $run
  local status=$?
  run=
  [ $status -eq 0 ] || fail host "host status $status" "$work/host.txt" "$work/host-err.txt"
  grep -q '"companions": 1' "$work/host.txt" || fail host "the Zadudiv plug-in did not run beside the editor" "$work/host.txt"
}

mkdir -p -m 0700 "$dir" "$work/home"
start_warden

case $mode in
read)
  page_script 0 200
  start_editor --seconds 8
  wait_master || fail publisher "the room lists no Zadudiv master" "$work/host-err.txt"
  wait_page 'read-ok' 7 || diagnose
  finish_editor
  # The page's own calls answered: the inventory, the slot name, and the resource of 4,800 stereo frames.
  grep -qa 'completed {"promiseId":-[0-9]*,"result":"rerovev-read-[0-9]*\.bin"' "$work/trace.txt" ||
    fail "read client" "no slot name came back" "$work/trace.txt"
  grep -qa 'served juce://juce.backend/rerovev-read-[0-9]*\.bin 200 38473 bytes' "$work/trace.txt" ||
    fail resource "no packet of 4,800 stereo frames was served" "$work/trace.txt"
  bad=$(grep -ac 'page e2e:read-bad' "$work/trace.txt")
  [ "$bad" -eq 0 ] || fail page "$bad reads were not the sine" "$work/trace.txt"
  echo "read run ok: $(grep -ac 'page e2e:read-ok' "$work/trace.txt") reads of the sine"
  ;;
reset)
  # The master's programme grows for a few seconds, then the page resets its route.
  RESET=true page_script 0 200
  start_editor --seconds 12 --play-head "$here/../../../rerovev-plugin/tests/host/playing.json"
  wait_master || fail publisher "the room lists no Zadudiv master" "$work/host-err.txt"
  wait_page 'read-ok' 8 || diagnose
  wait_page 'after-' 6 || fail page "no loudness after the reset" "$work/trace.txt"
  grep -ao 'page e2e:\(loudness\|reset\|after\)-[^:]*' "$work/trace.txt"
  grep -qa 'page e2e:reset-true' "$work/trace.txt" || fail "read client" "the room refused the page's reset" "$work/trace.txt"
  before=$(grep -ao 'page e2e:loudness-[0-9.]*' "$work/trace.txt" | head -1 | cut -d- -f2)
  after=$(grep -ao 'page e2e:after-[0-9.]*' "$work/trace.txt" | head -1 | cut -d- -f2)
  awk -v b="${before:-0}" -v a="${after:-999}" 'BEGIN { exit !(a < b) }' ||
    fail service "the programme did not start again: $before s before, $after s after" "$work/trace.txt"
  finish_editor
  echo "reset run ok"
  ;;
state)
  # The meter plug-in meters 3 s (its programme archive); the Zadudiv plug-in is the room's master.
  "$host" process "$meter" "$zadudiv" --realtime --seconds 3 --signal sine:997:-20 \
    --save "$work/meter.bin" --save "$work/zadudiv-saved.bin" > "$work/first.txt" ||
    fail host "the first run failed" "$work/first.txt"
  grep -q '"savedMagic": "KMDAW' "$work/first.txt" || fail host "the meter plug-in saved no archive" "$work/first.txt"
  # Zadudiv settings a fresh instance does not have: its saved binary XML with another stem name.
  python3 - "$work/zadudiv-saved.bin" "$work/zadudiv.bin" <<'PY' || fail host "the Zadudiv state is not binary XML"
import struct, sys
data = open(sys.argv[1], 'rb').read()
size = struct.unpack_from('<I', data, 4)[0]
assert data[:4] == b'VC2!' and b'stemName="' in data
xml = data[8:8 + size].replace(b'stemName="Stem 1"', b'stemName="Drum bus"')
assert b'Drum bus' in xml
open(sys.argv[2], 'wb').write(b'VC2!' + struct.pack('<I', len(xml)) + xml + b'\0')
PY
  "$host" process "$meter" "$zadudiv" --seconds 0 --load "$work/meter.bin" --load "$work/zadudiv.bin" \
    --save "$work/meter-again.bin" --save "$work/zadudiv-again.bin" > "$work/second.txt" ||
    fail host "the second run failed" "$work/second.txt"
  cmp "$work/meter.bin" "$work/meter-again.bin" || fail host "the meter plug-in's state did not come back" "$work/second.txt"
  # Every setting comes back; the master may add the transport sync the room gave it meanwhile.
  python3 - "$work/zadudiv.bin" "$work/zadudiv-again.bin" <<'PY' || fail host "the Zadudiv settings did not come back"
import re, sys
def settings(path):
    return dict(re.findall(rb'(\w+)="([^"]*)"', open(path, 'rb').read().split(b'<KirvoRerovev', 1)[1]))
given, back = settings(sys.argv[1]), settings(sys.argv[2])
lost = {k: v for k, v in given.items() if back.get(k) != v}
print('settings back:', b' '.join(k + b'=' + back[k] for k in sorted(back)).decode())
sys.exit(1 if lost or not given else 0)
PY
  echo "state run ok: $(stat -c %s "$work/meter.bin") and $(stat -c %s "$work/zadudiv.bin") bytes back"
  ;;
restart)
  page_script 0 100
  start_editor --seconds 20
  wait_master || fail publisher "the room lists no Zadudiv master" "$work/host-err.txt"
  wait_page 'read-ok' 8 || diagnose
  kill -KILL $service; wait $service 2>/dev/null
  wait_page 'read-(timeout|no-master|list-failed|no-slot)' 5 || fail "read client" "reads went on without room-warden" "$work/trace.txt"
  start_warden
  ready=$(now_ms)
  wait_master || fail publisher "the publisher did not register again" "$work/host-err.txt"
  registered=$(( $(now_ms) - ready ))
  # The first good read after room-warden is ready again.
  recovered=
  for _ in $(seq 100); do
    recovered=$(grep -ao 'page e2e:read-ok-[0-9.]*:[0-9]*' "$work/trace.txt" | cut -d: -f3 | awk -v t=$ready '$1 > t { print $1 - t; exit }')
    [ -n "$recovered" ] && break
    sleep 0.05
  done
  [ -n "$recovered" ] || diagnose
  echo "registered again after $registered ms; the page's reads recovered after $recovered ms"
  [ "$recovered" -le 2000 ] || fail "read client" "reads recovered after $recovered ms, over 2 s" "$work/trace.txt"
  finish_editor
  echo "restart run ok"
  ;;
cycles)
  page_script 0 50
  start_editor --seconds 40 --cycles 20
  wait_master || fail publisher "the room lists no Zadudiv master" "$work/host-err.txt"
  finish_editor
  grep -q '"ok": true, "cycles": 20' "$work/host.txt" || fail host "the cycles did not all pass" "$work/host.txt"
  grep -q '"childProcesses": 0' "$work/host.txt" || fail host "helpers were left behind" "$work/host.txt"
  ok=$(grep -ac 'page e2e:read-ok' "$work/trace.txt")
  bad=$(grep -ac 'page e2e:read-bad' "$work/trace.txt")
  [ "$bad" -eq 0 ] || fail page "$bad reads were not the sine" "$work/trace.txt"
  echo "$ok good reads across 20 editors; $(grep -ac 'page e2e:read-' "$work/trace.txt") reads ended"
  # How many pages load in 2 s each depends on the machine: the chain must work across the
  # cycles, and every close with a read in flight must leave the host whole.
  [ "$ok" -ge 1 ] || fail "read client" "no good read" "$work/trace.txt"
  echo "cycles run ok"
  ;;
exit)
  page_script 0 20
  started=$(now_ms)
  start_editor --seconds 8
  wait_master || fail publisher "the room lists no Zadudiv master" "$work/host-err.txt"
  wait_page 'read-ok' 7 || diagnose
  # A stopped room-warden accepts connections and answers nothing: from half a second before the
  # editor closes, every read waits on it.
  left=$(( started + 7500 - $(now_ms) ))
  [ $left -gt 0 ] && sleep "$(echo "scale=3; $left / 1000" | bc)"
  kill -STOP $service
  stopped=$(now_ms)
  for _ in $(seq 200); do kill -0 $run 2>/dev/null || break; sleep 0.05; done
  kill -0 $run 2>/dev/null && fail "read client" "the host still runs 10 s after room-warden stopped" "$work/host-err.txt"
  ended=$(( $(now_ms) - stopped ))
  finish_editor
  echo "exit run ok: the host ended $ended ms after room-warden stopped"
  ;;
bench)
  for layout in stereo 16ch; do
    channels=2; [ $layout = 16ch ] && channels=16
    "$host" process "$meter" "$zadudiv" --layout $layout --rate 48000 --block 256 --seconds 60 --bench \
      --signal sine:997:-20 > "$work/bench.txt" || fail host "the process run failed" "$work/bench.txt"
    factor=$(grep -o '"hostRealtimeFactor": [0-9.]*' "$work/bench.txt" | cut -d' ' -f2)
    reads=500
    page_script $reads 20 $channels
    start_editor --layout $layout --rate 48000 --block 256 --seconds 40
    finish_editor
    grep -ao 'page e2e:read-ok-[0-9.]*' "$work/trace.txt" | cut -d- -f3 | tail -n +11 | sort -g > "$work/ms.txt"
    bad=$(grep -ac 'page e2e:read-bad' "$work/trace.txt")
    # Reads that brought nothing (no master, no slot, no resource, a time-out) or did not start in time.
    failed=$(grep -aoE 'page e2e:read-[a-z-]+' "$work/trace.txt" | grep -cvE 'read-(ok|bad)')
    awk -v layout=$layout -v factor="$factor" -v bad=$bad -v failed=$failed -v reads=$reads '{ v[NR] = $1 } END {
      n = NR; if (n == 0) { print layout ": no reads"; exit 1 }
      i99 = int(n * 0.99) + 1; if (i99 > n) i99 = n
      printf "%s: host real-time factor %.1fx; page room reads %d (%d bad, %d failed, %d not done): p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
        layout, factor, n, bad, failed, reads - 10 - n - bad - failed, v[int(n * 0.5) + 1], v[i99], v[n] }' "$work/ms.txt"
  done
  ;;
*)
  echo "unknown mode $mode"; exit 2
  ;;
esac
