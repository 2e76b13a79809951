#!/usr/bin/env bash
# The overlay host under its own Xvfb: a second host exits at once; the panel's input shape is
# empty while locked and whole after "FRAME\t1\tmanual"; the frame is saved on the way back to
# locked; with nobody sending, the host quits about 8 s after launch. Usage: host-display-run.sh BUILD_DIR
set -euo pipefail
if [ -z "${KIRVO_UNDER_XVFB:-}" ]; then
  KIRVO_UNDER_XVFB=1 exec xvfb-run -a bash "$0" "$@"
fi
source "$(dirname "$0")/display-run-common.sh"
SOCK="/tmp/kirvo-overlay-$(id -u)/overlay.sock"

start=$SECONDS
"$B/kirvo-overlay-host" & host=$!
# The panel exists once the receiver listens (a socket file alone may be a stale one).
until_matches "^map" "$B/tools/x11-window-probe" "$TITLE" || fail "the host never started"
until_matches "input 0" "$B/tools/x11-window-probe" "$TITLE" || fail "the locked panel is not click-through"

# A second host exits at once (status 0) and leaves the first one listening.
timeout 5 "$B/kirvo-overlay-host" || fail "a second host did not exit at once"
[ -S "$SOCK" ] || fail "the second host removed the socket"

# Manual mode while a plug-in holds its connection: the whole panel takes input.
{ "$B/tools/kirvo-overlay-fixture" frame --count 3; printf 'FRAME\t1\tmanual\n'; } |
  "$B/tools/kirvo-overlay-send" --hold 3 > /dev/null &
sender=$!
until_matches "input [1-9]" "$B/tools/x11-window-probe" "$TITLE" || fail "manual mode left the panel click-through"
wait "$sender"
# The connection closed: the empty update locks the panel again and saves its frame.
until_matches "input 0" "$B/tools/x11-window-probe" "$TITLE" || fail "the panel stayed open to input"
until_matches "manualFrame" cat "$XDG_CONFIG_HOME/KIRVO/Meter/overlay-host.json" || fail "no frame saved"
wait "$host" || fail "the host's exit status was not 0"

# Nobody sends: the host quits about 8 s after launch.
start=$SECONDS
"$B/kirvo-overlay-host" || fail "the idle host's exit status was not 0"
took=$((SECONDS - start))
[ "$took" -ge 7 ] || fail "the idle host quit after ${took}s"
echo "ok"
