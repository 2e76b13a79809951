#!/bin/bash
# The meter plug-in's room reads in the test host, on a room directory of its own: the run gets a
# private /tmp (a mount namespace), so "/tmp/kirvo-connect-<uid>" is never the real one.
#   read:        a page script calls readRerovevSource for a master fed by kirvo-room-feed; the
#                helper's trace shows the slot name returned and the resource fetched.
#   heal-unload: a page script starts a heal apply against an authority that never answers; the
#                host closes the editor and unloads the plug-in, which must end within 16 s.
# Usage: rerovev-read-run.sh read|heal-unload VST3_HOST METER_BUNDLE ROOM_WARDEN ROOM_FEED
set -u
if [ "${KIRVO_PRIVATE_TMP:-}" != 1 ]; then
  export KIRVO_PRIVATE_TMP=1
  exec unshare -m --propagation private bash -c 'r=/tmp/kirvo-connect-$(id -u); mkdir -p -m 0700 "$r" && mount -t tmpfs -o mode=0700 tmpfs "$r" && exec bash "$0" "$@"' "$0" "$@" ||
    { echo "no private mount namespace here: skipped"; exit 77; }
fi
mode=$1 host=$2 meter=$3 warden=$4 feed=$5
dir=/tmp/kirvo-connect-$(id -u)
work=$(mktemp -d)
mkdir -m 700 "$dir"
pids=()
trap 'for p in "${pids[@]}"; do kill $p 2>/dev/null; done; wait 2>/dev/null' EXIT
master='kirvo:connect:shared|m|src:feed'

if [ "$mode" = read ]; then
  "$warden" "$dir" > "$work/warden.txt" & pids+=($!)
  for _ in $(seq 3000); do grep -q AUTHORITY_READY "$work/warden.txt" && break; sleep 0.01; done
  "$feed" "$dir" --seconds 60 > /dev/null & pids+=($!)
  cat > "$work/page.js" <<JS
window.addEventListener('load', function () {
  var backend = window.__JUCE__.backend;
  backend.addEventListener('__juce__complete', function (p) {
    if (p.promiseId !== -1001) return;
    if (typeof p.result === 'string') fetch(p.result).then(function (r) { return r.arrayBuffer(); });
    else setTimeout(read, 200); // the feed's first packet may not be there yet
  });
  function read() {
    backend.emitEvent('__juce__invoke', { name: 'readRerovevSource', params: ['$master', 4800], resultId: -1001 });
  }
  read();
});
JS
  KIRVO_WEBVIEW_TRACE=1 KIRVO_WEBVIEW_TEST_SCRIPT="$work/page.js" \
    xvfb-run -a "$host" editor "$meter" --seconds 8 > "$work/host.txt" 2> "$work/trace.txt" ||
    { echo "host run failed"; cat "$work/host.txt" "$work/trace.txt"; exit 1; }
  name=$(grep -o 'completed {"promiseId":-1001,"result":"rerovev-read-[0-9]*\.bin"' "$work/trace.txt" | head -1 |
    grep -o 'rerovev-read-[0-9]*\.bin')
  [ -n "$name" ] || { echo "no slot name returned"; grep -a 'KIRVO-WEBVIEW' "$work/trace.txt" | tail -20; exit 1; }
  grep -a "served juce://juce.backend/$name 200 38473 bytes" "$work/trace.txt" ||
    { echo "$name was not fetched"; grep -a 'rerovev-read' "$work/trace.txt"; exit 1; }
  echo "read run ok: $name"
else
  # An authority that accepts and never answers.
  python3 -c '
import socket, sys, time
s = socket.socket(socket.AF_UNIX); s.bind(sys.argv[1]); s.listen(8); print("ready", flush=True)
held = []
while True:
    held.append(s.accept()[0])
' "$dir/authority.sock" > "$work/silent.txt" & pids+=($!)
  for _ in $(seq 3000); do grep -q ready "$work/silent.txt" && break; sleep 0.01; done
  chmod 600 "$dir/authority.sock"
  cat > "$work/page.js" <<JS
window.addEventListener('load', function () {
  window.__JUCE__.backend.emitEvent('__juce__invoke', { name: 'rerovevHeal', resultId: -2001,
    params: ['$master', 'apply', '1', '1', '1', '1', '0', '480', '30:0:0:-', '1'] });
});
JS
  start=$(date +%s.%N)
  KIRVO_WEBVIEW_TEST_SCRIPT="$work/page.js" xvfb-run -a "$host" editor "$meter" --seconds 3 > "$work/host.txt" 2>&1
  status=$?
  seconds=$(echo "$(date +%s.%N) - $start" | bc)
  echo "host status $status after $seconds s"
  [ $status -eq 0 ] || { cat "$work/host.txt"; exit 1; }
  # The heal starts once the page has loaded and times out 15 s later; the unload ends the pool
  # (joining the running exchange) and must neither skip that wait nor take longer.
  [ "$(echo "$seconds >= 12" | bc)" = 1 ] || { echo "the unload did not wait for the running heal"; exit 1; }
  [ "$(echo "$seconds < 3 + 16 + 5" | bc)" = 1 ] || { echo "unload took too long"; exit 1; }
  echo "heal-unload run ok"
fi
