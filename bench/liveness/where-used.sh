#!/usr/bin/env bash
# Where a part is used, asked by keys and read from the accessibility bus: on a generated parts
# database whose products share part names under many parents, a tree's line asks (Ctrl+U), and
# the list must hold exactly the places that every product's own tree shows; Return on a
# product's line then shows that tree with the part's first place selected. Runs on a display of
# its own (Xvfb) with its own session and accessibility buses.
#
#   bash bench/liveness/where-used.sh
source "$(dirname "$0")/prepare.sh" where_used_window

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
HOME=$work bash "$here/own-display.sh" "$here/where_used.py" \
    "$binary_dir/bench/liveness/where_used_window"
