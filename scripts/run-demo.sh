#!/usr/bin/env bash
# Installs what is needed, builds the program and starts it on the demo working directory.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/presets.sh
jobs=$(build_jobs)
bash scripts/install-deps.sh
configure_preset release
cmake --build --preset release -j "$jobs" --target brackenfold demo
cd "$binary_dir/demo"
exec ../bin/brackenfold
