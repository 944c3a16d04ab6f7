#!/usr/bin/env bash
# Runs a test program on an X server of its own (Xvfb, no window manager), on Qt's xcb platform:
# for what only happens through a real window system, such as the window manager's close.
#
#   bash tests/support/own-x-server.sh PROGRAM [ARGUMENTS...]
set -euo pipefail
for _ in $(seq 20); do
    number=$((100 + RANDOM % 400))
    [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ] || break
done
Xvfb ":$number" -screen 0 1366x768x24 -nolisten tcp > /dev/null 2>&1 &
server=$!
trap 'kill "$server" 2> /dev/null || true' EXIT
for _ in $(seq 100); do
    [ -e "/tmp/.X11-unix/X$number" ] && break
    sleep 0.05
done
runtime=$(mktemp -d)
chmod 700 "$runtime"
trap 'kill "$server" 2> /dev/null || true; rm -rf "$runtime"' EXIT
DISPLAY=":$number" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$runtime "$@"
