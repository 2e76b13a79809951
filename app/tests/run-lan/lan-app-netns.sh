#!/usr/bin/env bash
# lan-app-netns.sh METER ROOM_FEED SCRIPT CHECK: the application's LAN room commands on the real
# sharing host and receiver, in the private namespaces of lan-netns.sh, with a master fed into
# the application's room. SCRIPT drives the page behind lan-steps.js; CHECK reads its output and
# exit status. Exit 77 (skipped) without xvfb-run, root or namespaces.
set -euo pipefail
source "$(dirname "$0")/lan-netns.sh" "$0" "$@"
meter="$1"
feed="$2"
script="$3"
check="$4"
export XDG_DATA_HOME=/tmp/data
room="/tmp/kirvo-connect-$(id -u)"
mkdir -m 700 "$room"
cat "$(dirname "$script")/lan-steps.js" "$script" >/tmp/script.js
# The room service is the application's own: the master is fed once its socket is there.
(
  while [ ! -S "$room/authority.sock" ]; do sleep 0.1; done
  exec "$feed" "$room" --id main --role M --room local --seconds 60 >/dev/null 2>&1
) &
status=0
timeout 60 xvfb-run -a "$meter" --selftest-script /tmp/script.js --selftest-out /tmp/selftest --seconds 30 >/tmp/out 2>/tmp/err || status=$?
kill %1 2>/dev/null || true
python3 "$check" /tmp/out "$status"
