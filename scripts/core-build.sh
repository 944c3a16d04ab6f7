#!/usr/bin/env bash
# Builds the Qt-free core (settings, parts, gemini, documents, common) with gcc and without the
# toolkit, every warning an error, and runs its tests: a Qt include in the core fails here.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset core
cmake --build build-core -j "$(nproc)"
ctest --test-dir build-core --output-on-failure -j "$(nproc)"
