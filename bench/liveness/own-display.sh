#!/usr/bin/env bash
# Runs a Python watcher on a display of its own (Xvfb) with session and accessibility buses of
# its own, in the current folder, with the environment it is given (HOME, for instance):
#
#   bash bench/liveness/own-display.sh WATCHER.py [ARGUMENTS...]
#
# Used by window-liveness.sh and bus-presses.sh; the watcher starts the program it watches.
set -euo pipefail
display=:$((50 + RANDOM % 50))
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp > /dev/null 2>&1 &
xvfb=$!
runtime=$(mktemp -d)
chmod 700 "$runtime"
trap 'kill "$xvfb" 2> /dev/null || true; rm -rf "$runtime"' EXIT
for _ in $(seq 50); do
    [ -e "/tmp/.X11-unix/X${display#:}" ] && break
    sleep 0.1
done
DISPLAY=$display XDG_RUNTIME_DIR=$runtime LANG=C.UTF-8 dbus-run-session -- bash -c '
    /usr/libexec/at-spi-bus-launcher --launch-immediately > /dev/null 2>&1 &
    sleep 1
    /usr/bin/python3 "$@"' watcher "$@"
