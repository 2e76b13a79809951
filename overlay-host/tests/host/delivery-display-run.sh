#!/usr/bin/env bash
# The overlay host's page calls under its own Xvfb: the real page accepts the first call though
# the panel was never shown, and the panel comes up while frames arrive; the host quits about
# 1.5 s after the sender goes; a scene the fixture page refuses keeps the panel hidden; the page
# stays when it tries to navigate away. Usage: delivery-display-run.sh BUILD_DIR FIXTURE_RESOURCES
set -euo pipefail
if [ -z "${KIRVO_UNDER_XVFB:-}" ]; then
  KIRVO_UNDER_XVFB=1 exec xvfb-run -a bash "$0" "$@"
fi
source "$(dirname "$0")/display-run-common.sh"
FIXTURES="$2"
export KIRVO_OVERLAY_TRACE="$XDG_CONFIG_HOME/trace.jsonl"
# The chunk line of a one-chunk scene with the given JSON text.
scene_line() { printf 'SCENE\t1\t1\t0\t1\t%s\n' "$(printf '%s' "$1" | base64 -w0)"; }
start_host() {
  rm -f "$KIRVO_OVERLAY_TRACE"
  "$@" & host=$!
  # The panel exists once the receiver listens (a socket file alone may be a stale one).
  until_matches "^map" "$B/tools/x11-window-probe" "$TITLE" || fail "the host never started"
}

# The real page: the first call is accepted while the panel is hidden, then the panel shows.
start_host "$B/kirvo-overlay-host"
{ "$B/tools/kirvo-overlay-fixture" scene; "$B/tools/kirvo-overlay-fixture" frame --count 90; } |
  "$B/tools/kirvo-overlay-send" --rate 30 --hold 1 > "$XDG_CONFIG_HOME/sent" &
sender=$!
until_matches "map viewable" "$B/tools/x11-window-probe" "$TITLE" || fail "the panel never showed"
head -n 1 "$KIRVO_OVERLAY_TRACE" | grep -q '"document".*"result":"true"' || fail "the first call was not accepted"
wait "$sender"
ended=$SECONDS
wait "$host" || fail "the host's exit status was not 0"
[ $((SECONDS - ended)) -le 4 ] || fail "the host stayed $((SECONDS - ended))s after the sender"
grep -q '^60 49 60' "$XDG_CONFIG_HOME/sent" || fail "status bytes: $(cat "$XDG_CONFIG_HOME/sent")"

# The fixture page refuses the scene: it is offered with every call and the panel stays hidden.
start_host env KIRVO_RESOURCE_DIR="$FIXTURES" "$B/kirvo-overlay-host"
{ scene_line '{"version":1,"refuse":true}'; "$B/tools/kirvo-overlay-fixture" frame --count 30; } |
  "$B/tools/kirvo-overlay-send" --rate 30 --hold 1 > /dev/null &
sender=$!
until_matches '"result":"false"' cat "$KIRVO_OVERLAY_TRACE" || fail "the fixture page did not refuse"
"$B/tools/x11-window-probe" "$TITLE" | grep -q "map viewable" && fail "a refused scene showed the panel"
wait "$sender"
grep -q '"document".*"result":"true"' "$KIRVO_OVERLAY_TRACE" && fail "the refused scene was accepted"
[ "$(grep -c '"document"' "$KIRVO_OVERLAY_TRACE")" -ge 2 ] || fail "the refused scene was not offered again: $(cat "$KIRVO_OVERLAY_TRACE")"
wait "$host" || fail "the host's exit status was not 0"

# The page tries to leave (main frame and sub-frame): both are cancelled, so later calls still
# reach the page function.
start_host env KIRVO_RESOURCE_DIR="$FIXTURES" "$B/kirvo-overlay-host"
{ scene_line '{"version":1,"navigate":true}'; "$B/tools/kirvo-overlay-fixture" frame --count 30; } |
  "$B/tools/kirvo-overlay-send" --rate 30 --hold 1 > /dev/null
wait "$host" || fail "the host's exit status was not 0"
grep -q '"result":"error' "$KIRVO_OVERLAY_TRACE" && fail "the page was left: $(grep -m1 error "$KIRVO_OVERLAY_TRACE")"
[ "$(grep -c '"result":"true"' "$KIRVO_OVERLAY_TRACE")" -ge 10 ] || fail "too few accepted calls after the navigation"
echo "ok"
