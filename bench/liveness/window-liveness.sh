#!/usr/bin/env bash
# How the window answers while a 20 s document set-up waits for the service (a fake that
# answers each embedding call after 2 s): the longest delay of a _NET_WM_PING reply and of an
# accessibility query, and the set-up's time with and without the window. Runs on its own
# display (Xvfb) and session and accessibility buses; the figures go to docs/performance.md.
# With "tree", the same while the window shows the tree of a product of 1,011,111 lines.
#
#   bash bench/liveness/window-liveness.sh [chunks | tree]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/../.."
source scripts/presets.sh
bash scripts/install-deps.sh bench
configure_preset release
cmake --build --preset release -j "$(nproc)" --target slow_setup_window

display=:$((50 + RANDOM % 50))
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp > /dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2> /dev/null || true' EXIT
for _ in $(seq 50); do
    [ -e "/tmp/.X11-unix/X${display#:}" ] && break
    sleep 0.1
done
runtime=$(mktemp -d)
chmod 700 "$runtime"
DISPLAY=$display XDG_RUNTIME_DIR=$runtime LANG=C.UTF-8 dbus-run-session -- bash -c '
    /usr/libexec/at-spi-bus-launcher --launch-immediately > /dev/null 2>&1 &
    sleep 1
    /usr/bin/python3 "$0" "$1" "${@:2}"' \
    "$here/window_liveness.py" "$binary_dir/bench/liveness/slow_setup_window" "$@"
rm -rf "$runtime"
