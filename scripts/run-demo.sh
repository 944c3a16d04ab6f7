#!/usr/bin/env bash
# Installs what is needed, builds the program and starts it on the demo working directory.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release
cmake --build build -j "$(nproc)" --target brackenfold demo
cd build/demo
exec ../bin/brackenfold
