#!/usr/bin/env bash
# lan-share-app.sh METER ROOM_FEED SCRIPT: the application's "lanShare" commands on the real
# sharing host, in a private network and mount namespace (a veth pair 10.99.0.1/10.99.0.2, /tmp a
# fresh tmpfs, so the room directory and the key store are the test's own). The page lists the
# one interface, starts sharing once the fed master is in the room, reads the status and stops.
# Exit 77 (skipped) without xvfb-run, root or namespaces.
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
import json, re, sys
lines = [l for l in open(sys.argv[1]) if l.startswith("KIRVO-SELFTEST ")]
if sys.argv[2] != "0" or len(lines) != 1:
    sys.exit(f"exit {sys.argv[2]}: {open(sys.argv[1]).read()}")
events = json.loads(lines[0][len("KIRVO-SELFTEST "):])["events"]
print(json.dumps(events))
names = [e[0] for e in events]
states = [e[1]["state"] for e in events[1:]]
# Ordered by name: en-peer before en-share.
if names[0] != "lanShareInterfaces" or events[0][1] != [{"address": "10.99.0.2", "name": "en-peer"},
                                                         {"address": "10.99.0.1", "name": "en-share"}]:
    sys.exit("interfaces")
sharing = [e[1] for e in events[1:] if e[1]["state"] == "sharing"]
if not sharing or states[-1] != "off" or "starting" not in states:
    sys.exit("states")
s = sharing[0]
if (s["host"] != events[0][1][0]["address"] or type(s["port"]) is not int or not re.fullmatch("[0-9a-f]{64}", s["key"])
        or s["allowHeal"] is not True or s["allowReset"] is not False or s["allowBusFormat"] is not False):
    sys.exit(f"sharing: {s}")
if sharing[1] != s:
    sys.exit("the status read differs from the update")
CHECK
