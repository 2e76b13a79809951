#!/bin/bash
# The meter editor's real page under the test host: the helper's trace must show the page's "ready",
# the "layout" it answers with and a snapshot for (nearly) every 20 ms of a realtime sine.
# Usage: editor-trace-run.sh VST3_HOST METER_BUNDLE
set -u
host=$1 meter=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
KIRVO_WEBVIEW_TRACE="$work/trace" xvfb-run -a "$host" editor "$meter" --realtime --signal sine:997:-20 \
  --seconds 8 --screenshot "$work/ed.png" > "$work/host.txt" 2>&1 || { echo "host run failed"; cat "$work/host.txt"; exit 1; }
count() { grep -c "^KIRVO-WEBVIEW $1\$" "$work/trace"; }
ready=$(count "page ready") layout=$(count "emit layout") snapshots=$(count "emit snapshot")
echo "ready $ready, layout $layout, snapshot $snapshots"
[ "$ready" -ge 1 ] && [ "$layout" -ge 1 ] && [ "$snapshots" -ge 200 ]
