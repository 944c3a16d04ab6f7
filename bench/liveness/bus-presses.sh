#!/usr/bin/env bash
# Presses every button of the window through the accessibility bus (AT-SPI's Action.DoAction, as
# a screen reader, voice control or UI automation presses one) and times each call: each must
# return within 1 s, also when the press opens a box or the file dialog. The boxes and the dialog
# that open are closed over the bus too, and 終了 ends the program. Runs the program on the demo
# working directory, on a display of its own (Xvfb) with its own session and accessibility buses.
#
#   bash bench/liveness/bus-presses.sh
source "$(dirname "$0")/prepare.sh" brackenfold demo

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$binary_dir/demo" "$work/demo"
cd "$work/demo"
HOME=$work bash "$here/own-display.sh" "$here/bus_presses.py" "$binary_dir/bin/brackenfold"
