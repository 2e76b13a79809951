#!/usr/bin/env bash
# two-instances.sh METER ROOM_WARDEN ROOM_FEED ROOM_ASK: two applications on the two ends of a
# private network (lan-netns.sh). On the sharing end: room-warden, the master src:a fed at
# -20 dBFS and instance A, which meters the master against the feed's reference and shares the
# room on 10.99.0.1. On the peer end, in a network namespace of its own with its own /tmp and key
# store: instance B, which joins that share, meters the LAN master at A's loudness and reads it
# through the scheme. Then the run publishes a stem that tells A to stop sharing. Both instances
# must end with "ok": true; a failure names the link that broke. Exit 77 (skipped) without
# xvfb-run, root or namespaces.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
if [ "${1:-}" = --peer ]; then
  # Instance B's end: waits for the run to move the peer end of the pair in, takes 10.99.0.2 on
  # it, sees ROOT as its /tmp and runs the rest of the arguments.
  root="$2"
  shift 2
  touch "$root/unshared"
  for _ in $(seq 100); do ip link show en-peer >/dev/null 2>&1 && break || sleep 0.1; done
  ip link show en-peer >/dev/null 2>&1 || { echo "B's namespace never got the peer end en-peer" >&2; exit 1; }
  ip link set lo up
  ip addr add 10.99.0.2/24 dev en-peer
  ip link set en-peer up
  source "$here/private-tmp.sh"
  private_tmp "$root" "$@"
  exec "$@"
fi
source "$here/lan-netns.sh" "$0" "$@"
meter="$1" warden="$2" feed="$3" ask="$4"
scripts="$here/../scripts"
master=(--id src:a --role M --level -20 --hold 0 --room local)
stop_uid="kirvo:connect:shared|s|src:stop"

children=()
stop_children() {
  local pid
  for pid in "${children[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap stop_children EXIT
fail() {
  echo "two instances: $*" >&2
  exit 1
}
# within TENTHS COMMAND...: whether COMMAND succeeds within TENTHS tenths of a second.
within() {
  local tenths="$1" i
  shift
  for ((i = 0; i < tenths; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  "$@" >/dev/null 2>&1
}
# The application's page script: the run's values, the shared steps, the instance's own steps.
page_script() { # OUT VALUES SCRIPT
  { echo "var KIRVO_LAN_RUN = $2;"; cat "$scripts/lan-steps.js" "$scripts/$3"; } >"$1"
}
# The momentary loudness a local meter core measures on the master's tone, from a room of its own.
mkdir -m 700 /tmp/reference-room
"$warden" /tmp/reference-room >/dev/null 2>&1 &
children+=("$!")
within 100 "$ask" /tmp/reference-room L || fail "the reference room never answered"
"$feed" /tmp/reference-room "${master[@]}" --seconds 3 --fast --reference >/tmp/reference.txt 2>&1 ||
  fail "the reference feed failed: $(cat /tmp/reference.txt)"
kill "${children[-1]}"
ref="$(sed -n 's/.*reference i=[^ ]* m=\([^ ]*\).*/\1/p' /tmp/reference.txt)"
[ -n "$ref" ] || fail "no reference loudness in: $(cat /tmp/reference.txt)"
room="/tmp/kirvo-connect-$(id -u)"
mkdir -m 700 "$room"
"$warden" "$room" >/tmp/warden.log 2>&1 &
children+=("$!")
within 100 "$ask" "$room" L || fail "room-warden never answered"
"$feed" "$room" "${master[@]}" --seconds 600 >/tmp/feed.log 2>&1 &
children+=("$!")
within 100 "$ask" "$room" "$(printf 'S\tsrc:a\t4096')" || fail "the master src:a never held a window in the room"

# Instance A: meters, shares, holds the share until the stop stem.
export XDG_DATA_HOME=/tmp/data-a
page_script /tmp/a.js "{\"reference\": $ref, \"stop\": \"$stop_uid\", \"holdMs\": 150000}" two-instances-a.js
timeout 200 xvfb-run -a "$meter" --selftest-script /tmp/a.js --selftest-out /tmp/a --seconds 190 >/tmp/a.out 2>/tmp/a.err &
a=$!
children+=("$a")
for _ in $(seq 900); do [ -s /tmp/a/share.json ] || ! kill -0 "$a" 2>/dev/null && break || sleep 0.1; done
[ -s /tmp/a/share.json ] || fail "A never shared: $(cat /tmp/a.out) $(tail -5 /tmp/a.err)"

# Instance B: its own namespaces on the peer end, its script written with A's port, key and loudness.
mkdir -m 1777 /tmp/b
values="$(python3 -c 'import json, sys; s = json.load(open(sys.argv[1]))
print(json.dumps({"host": "10.99.0.1", "port": s["port"], "key": s["key"], "m": s["m"]}))' /tmp/a/share.json)"
page_script /tmp/b/b.js "$values" two-instances-b.js
unshare -mn bash "$0" --peer /tmp/b env XDG_DATA_HOME=/tmp/data timeout 120 \
  xvfb-run -a "$meter" --selftest-script /tmp/b.js --selftest-out /tmp/out --seconds 110 >/tmp/b/b.out 2>/tmp/b/b.err &
b=$!
children+=("$b")
within 100 test -e /tmp/b/unshared || fail "B's namespace never came up: $(cat /tmp/b/b.err)"
ip link set en-peer netns "$b" || fail "the peer end en-peer could not move into B's namespace"
b_status=0
wait "$b" || b_status=$?

# B is done: the stop stem tells A to stop sharing.
"$feed" "$room" --id src:stop --role S --stem Stop --room local --seconds 600 >/tmp/stop.log 2>&1 &
children+=("$!")
a_status=0
wait "$a" || a_status=$?
# Each instance held its loudness to its reference itself; here both must have ended "ok".
python3 - /tmp/a.out "$a_status" /tmp/b/b.out "$b_status" <<'CHECK'
import json, sys
def result(name, out, status):
    lines = [l for l in open(out) if l.startswith("KIRVO-SELFTEST ")]
    if len(lines) != 1:
        sys.exit(f"{name} ended with status {status} and no result: {open(out).read()}")
    value = json.loads(lines[0][len("KIRVO-SELFTEST "):])
    print(name, json.dumps(value))
    if value.get("ok") is not True or status != "0":
        sys.exit(f"{name} (status {status}): {value.get('error', value)}")
result("A", sys.argv[1], sys.argv[2])
result("B", sys.argv[3], sys.argv[4])
CHECK
