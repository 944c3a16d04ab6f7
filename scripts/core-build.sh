#!/usr/bin/env bash
# Builds the Qt-free core (settings, parts, gemini, documents, net, common) with gcc and without
# the toolkit, every warning an error, and runs its tests: a Qt include in the core fails here.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/presets.sh
jobs=$(build_jobs)
bash scripts/install-deps.sh
configure_preset core
cmake --build --preset core -j "$jobs"
ctest --preset core -j "$(nproc)"
