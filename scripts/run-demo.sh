#!/usr/bin/env bash
# Installs what is needed, builds the program and starts it on the demo working directory.
set -euo pipefail
cd "$(dirname "$0")/.."
# The program shows a window: without a display, say so before anything is installed or built
# (the program itself also asks whether the display answers).
if [ -z "${QT_QPA_PLATFORM:-}${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "run-demo: the program shows a window and there is no display to show it on: run it in" \
        "a desktop session, where DISPLAY or WAYLAND_DISPLAY names the display" >&2
    exit 1
fi
source scripts/presets.sh
jobs=$(build_jobs)
bash scripts/install-deps.sh
configure_preset release
cmake --build --preset release -j "$jobs" --target brackenfold demo
cd "$binary_dir/demo"
exec ../bin/brackenfold
