#!/usr/bin/env bash
# sound-tests.sh [BUILD_DIR]: the tests labelled "sound", each beside a private sound server
# (scripts/with-pulse.sh). The run that kills its server to show a lost source gets a server of its
# own, so no other test meets a server already gone, whatever order CTest picks.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
ends_server='^SourceLostRun\.'
bash scripts/with-pulse.sh ctest --test-dir "$build" -L sound -E "$ends_server" --output-on-failure
bash scripts/with-pulse.sh ctest --test-dir "$build" -L sound -R "$ends_server" --output-on-failure
