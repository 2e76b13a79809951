#!/usr/bin/env bash
# lan-join-app.sh METER ROOM_FEED SCRIPT: the application shares its room on 10.99.0.1 and joins
# that share through the page's "lanJoin" commands, in a private network and mount namespace (a
# veth pair 10.99.0.1/10.99.0.2, /tmp a fresh tmpfs, so the room directory and the key store are
# the test's own). A refused join answers its message; the join connects and streams the fed
# master's source, which the native input meters from the LAN; leave answers "off" twice. Exit 77 (skipped) without xvfb-run, root or
# namespaces.
set -euo pipefail
if [ "$1" = "--inside" ]; then shift; inside=1; else inside=0; fi
meter="$1"
feed="$2"
script="$3"
if [ "$inside" = 0 ]; then
  command -v xvfb-run >/dev/null || exit 77
  [ "$(id -u)" = 0 ] || exit 77
  unshare -mn true 2>/dev/null || exit 77
  exec unshare -mn bash "$0" --inside "$meter" "$feed" "$script" </dev/null
fi
mount -t tmpfs none /tmp
ip link set lo up
ip link add en-share type veth peer name en-peer 2>/dev/null || exit 77
ip addr add 10.99.0.1/24 dev en-share
ip addr add 10.99.0.2/24 dev en-peer
ip link set en-share up
ip link set en-peer up
export XDG_DATA_HOME=/tmp/data
room="/tmp/kirvo-connect-$(id -u)"
mkdir -m 700 "$room"
# The room service is the application's own: the master is fed once its socket is there.
(
  while [ ! -S "$room/authority.sock" ]; do sleep 0.1; done
  exec "$feed" "$room" --id main --role M --room local --seconds 60 >/dev/null 2>&1
) &
status=0
timeout 60 xvfb-run -a "$meter" --selftest-script "$script" --selftest-out /tmp/selftest --seconds 30 >/tmp/out 2>/tmp/err || status=$?
kill %1 2>/dev/null || true
python3 - /tmp/out "$status" <<'CHECK'
import json, sys
lines = [l for l in open(sys.argv[1]) if l.startswith("KIRVO-SELFTEST ")]
if sys.argv[2] != "0" or len(lines) != 1:
    sys.exit(f"exit {sys.argv[2]}: {open(sys.argv[1]).read()}")
result = json.loads(lines[0][len("KIRVO-SELFTEST "):])
states = result["states"]
print(json.dumps(result))
if "error" in result:
    sys.exit(result["error"])
# The fed master plays a tone well above silence.
if not (isinstance(result["m"], (int, float)) and -60 < result["m"] < 0):
    sys.exit(f"momentary loudness: {result['m']}")
words = [s["state"] for s in states]
if states[0] != {"state": "error", "message": "Enter a local host, port and pairing key.", "sources": []}:
    sys.exit("the refused join")
if words[1] != "connecting" or "streaming" not in words or words[-2:] != ["off", "off"]:
    sys.exit(f"states: {words}")
streaming = states[words.index("streaming")]
master = streaming["sources"][0]
if not master["deviceId"].startswith("kirvo:connect:lan|m|") or not master["deviceId"].endswith("-master"):
    sys.exit(f"master: {master}")
if streaming["manual"]["host"] != "10.99.0.1" or states[-1] != {"state": "off", "sources": [], "remembered": False}:
    sys.exit(f"selection or leave: {streaming} {states[-1]}")
CHECK
