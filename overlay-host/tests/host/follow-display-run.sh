#!/usr/bin/env bash
# Follow mode under its own Xvfb (no window manager): the panel lies over the sender's
# "Video: Take 1" window and follows it when it moves; "FRAME\t1\tlocked" puts it back where it
# was; a minimised video window leaves the panel spread over the screen.
# Usage: follow-display-run.sh BUILD_DIR
set -euo pipefail
if [ -z "${KIRVO_UNDER_XVFB:-}" ]; then
  KIRVO_UNDER_XVFB=1 exec xvfb-run -a bash "$0" "$@"
fi
source "$(dirname "$0")/display-run-common.sh"
probe() { "$B/tools/x11-window-probe" "$TITLE"; }
geometry() { probe | sed -n 's/.*geometry \([^ ]* [^ ]*\).*/\1/p'; }
# Frames 1 to 10, a follow request, frames 11 to 150 (about 4.7 s at 30 a second), then LAST.
lines() {
  "$B/tools/kirvo-overlay-fixture" frame --count 150 | sed "10a FRAME\t1\tfollow"
  [ -z "$1" ] || printf '%b\n' "$1"
}
start_host() {
  "$B/kirvo-overlay-host" & host=$!
  until_matches "^map" probe || fail "the host never started"
}

start_host
# The launch frame on Xvfb's 1280 x 1024 screen (the panel is not mapped yet, so X cannot say).
before="872,693 384x307"
lines 'FRAME\t1\tlocked' | "$B/tools/kirvo-overlay-send" --window "Video: Take 1" --geometry 640x360+100+50 \
  --move-after 2.5:300,200 --rate 30 --hold 1 > "$XDG_CONFIG_HOME/sent" &
sender=$!
until_matches "geometry 100,50 640x360" probe || fail "the panel is not over the video window: $(probe)"
until_matches "geometry 300,200 640x360" probe || fail "the panel did not follow the window: $(probe)"
wait "$sender"
grep -q '4c 60' "$XDG_CONFIG_HOME/sent" || fail "no 4c at the sender: $(cat "$XDG_CONFIG_HOME/sent")"
grep -q '4c 60.* 49 60' "$XDG_CONFIG_HOME/sent" || fail "no 49 after locking: $(cat "$XDG_CONFIG_HOME/sent")"
[ "$(geometry)" = "$before" ] || fail "locked bounds $(geometry), before $before"
wait "$host" || fail "the host's exit status was not 0"

start_host
lines "" | "$B/tools/kirvo-overlay-send" --window "Video: Take 1" --geometry 640x360+100+50 --minimized \
  --rate 30 --hold 1 > "$XDG_CONFIG_HOME/sent" &
sender=$!
until_matches "geometry 0,0 1280x1024" probe || fail "the panel is not over the screen: $(probe)"
wait "$sender"
grep -q '4b 60' "$XDG_CONFIG_HOME/sent" || fail "no 4b at the sender: $(cat "$XDG_CONFIG_HOME/sent")"
grep -q '4c' "$XDG_CONFIG_HOME/sent" && fail "a minimised window was followed"
wait "$host" || fail "the host's exit status was not 0"
echo "ok"
