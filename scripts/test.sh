#!/usr/bin/env bash
# Installs what is needed, builds everything and runs the whole test suite headless, through
# the preset BRACKENFOLD_PRESET (release by default; CI asks for its "ci" twin, in which every
# warning is an error, and "debug" is the unoptimised build).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/presets.sh
jobs=$(build_jobs)
bash scripts/install-deps.sh
preset=${BRACKENFOLD_PRESET:-release}
configure_preset "$preset"
cmake --build --preset "$preset" -j "$jobs"
ctest --preset "$preset" -j "$(nproc)"
