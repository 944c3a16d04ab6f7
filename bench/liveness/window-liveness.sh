#!/usr/bin/env bash
# How the window answers while a 20 s document set-up waits for the service (a fake that
# answers each embedding call after 2 s): the longest delay of a _NET_WM_PING reply and of an
# accessibility query, and the set-up's time with and without the window. Runs on its own
# display (Xvfb) and session and accessibility buses; the figures go to docs/performance.md.
# With "tree", the same while the window shows the tree of a product of 1,011,111 lines.
#
#   bash bench/liveness/window-liveness.sh [chunks | tree]
source "$(dirname "$0")/prepare.sh" slow_setup_window

bash "$here/own-display.sh" "$here/window_liveness.py" \
    "$binary_dir/bench/liveness/slow_setup_window" "$@"
