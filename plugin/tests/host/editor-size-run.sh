#!/bin/bash
# The editor size across projects: a run that leaves its editor resized writes the size to the
# user's settings file, and the next run's fresh instance opens at it.
# Usage: editor-size-run.sh VST3_HOST METER_BUNDLE
set -u
host=$1 meter=$2
export HOME=$(mktemp -d)
export XDG_CONFIG_HOME=$HOME/.config XDG_DOCUMENTS_DIR=$HOME/Documents
trap 'rm -rf "$HOME"' EXIT
settings="$XDG_CONFIG_HOME/KIRVO/Meter/Analyzer UI.settings"
xvfb-run -a "$host" editor "$meter" --seconds 1 --resize-to 1300x800 > "$HOME/first.txt" 2>&1 \
  || { echo "first run failed"; cat "$HOME/first.txt"; exit 1; }
grep -q '<AnalyzerEditorSize width="1300" height="800" edited="' "$settings" \
  || { echo "no size in the settings file"; cat "$settings"; exit 1; }
xvfb-run -a "$host" editor "$meter" --seconds 1 > "$HOME/second.txt" 2>&1 \
  || { echo "second run failed"; cat "$HOME/second.txt"; exit 1; }
grep -q '"width": 1300, "height": 800,' "$HOME/second.txt" || { echo "not opened at the stored size"; cat "$HOME/second.txt"; exit 1; }
echo ok
