#!/usr/bin/env bash
# Where a part is used, asked by keys and read from the accessibility bus: on a generated parts
# database whose products share part names under many parents, a tree's line asks (Ctrl+U), and
# the list must hold exactly the places that every product's own tree shows; Return on a
# product's line then shows that tree with the part's first place selected. Runs on a display of
# its own (Xvfb) with its own session and accessibility buses.
#
#   bash bench/liveness/where-used.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/../.."
source scripts/presets.sh
jobs=$(build_jobs)
bash scripts/install-deps.sh bench
configure_preset release
cmake --build --preset release -j "$jobs" --target where_used_window > /dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
HOME=$work bash "$here/own-display.sh" "$here/where_used.py" \
    "$binary_dir/bench/liveness/where_used_window"
