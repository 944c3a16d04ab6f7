#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs the whole
# test suite under them, window tests included (offscreen; the sanitizers' options are the
# test preset's).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/presets.sh
jobs=$(build_jobs)
bash scripts/install-deps.sh
configure_preset sanitize
cmake --build --preset sanitize -j "$jobs"
ctest --preset sanitize -j "$(nproc)"
