#!/bin/bash
# Twenty editor open/close cycles in one host: no helper left running, no descriptors gained
# between the end of the first cycle and the end of the last.
# Usage: editor-cycles-run.sh VST3_HOST METER_BUNDLE
set -u
host=$1 meter=$2
export HOME=$(mktemp -d)
export XDG_CONFIG_HOME=$HOME/.config XDG_DOCUMENTS_DIR=$HOME/Documents
trap 'rm -rf "$HOME"' EXIT
out=$(xvfb-run -a "$host" editor "$meter" --seconds 8 --cycles 20 2>&1) || { echo "host run failed"; echo "$out"; exit 1; }
echo "$out" | tail -1
number() { echo "$out" | grep -o "\"$1\": [0-9]*" | tail -1 | grep -o "[0-9]*$"; }
first=$(number descriptorsAfterFirst) last=$(number descriptorsAfterLast) children=$(number childProcesses)
[ -n "$first" ] && [ -n "$last" ] && [ "$children" = 0 ] && [ "$last" -le "$first" ]
