#!/usr/bin/env bash
# Fresh machine: install what is needed, build, and run the main job (meter a generated
# programme and compare it with the reference library).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)"
./build/plugin/core/kirvo_bench_meter_core
