#!/usr/bin/env bash
# lan-app-netns.sh METER ROOM_FEED SCRIPT CHECK: the application's LAN room commands on the real
# sharing host and receiver, in a private network and mount namespace (a veth pair
# 10.99.0.1/10.99.0.2, /tmp a fresh tmpfs, so the room directory and the key store are the test's
# own), with a master fed into the application's room. SCRIPT drives the page; CHECK reads its
# output and exit status. Exit 77 (skipped) without xvfb-run, root or namespaces.
set -euo pipefail
if [ "$1" = "--inside" ]; then shift; inside=1; else inside=0; fi
meter="$1"
feed="$2"
script="$3"
check="$4"
if [ "$inside" = 0 ]; then
  command -v xvfb-run >/dev/null || exit 77
  [ "$(id -u)" = 0 ] || exit 77
  unshare -mn true 2>/dev/null || exit 77
  exec unshare -mn bash "$0" --inside "$meter" "$feed" "$script" "$check" </dev/null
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
python3 "$check" /tmp/out "$status"
