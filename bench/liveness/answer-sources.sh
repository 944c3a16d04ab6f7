#!/usr/bin/env bash
# The sources of an answer opened by keys and read from the accessibility bus: the real window
# over the tests' fake service sets up a PDF of 14 pages and answers a question; Ctrl+I opens
# 回答の根拠, and its list must hold the ten nearest passages in order, each naming the page it
# stands on. Runs on a display of its own (Xvfb) with its own session and accessibility buses.
#
#   bash bench/liveness/answer-sources.sh
source "$(dirname "$0")/prepare.sh" answer_sources_window

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
HOME=$work bash "$here/own-display.sh" "$here/answer_sources.py" \
    "$binary_dir/bench/liveness/answer_sources_window"
