#!/usr/bin/env bash
# Takes docs/screenshot.png (or the file named as the first argument) under ja_JP.UTF-8, and
# beside it docs/screenshot-C.UTF-8.png (the same name with "-C.UTF-8") under C.UTF-8, for a
# Japanese user whose session runs in English: the window at its start size on a display of its
# own (Xvfb), showing the hierarchy of the demo's first product, picked in the product list by
# keys as a user would. The language chooses the fonts, as a desktop's language does.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-docs/screenshot.png}")
out_c=${out%.png}-C.UTF-8.png
source scripts/presets.sh
jobs=$(build_jobs)
bash scripts/install-deps.sh screenshot
configure_preset release
cmake --build --preset release -j "$jobs" --target brackenfold demo > /dev/null

work=$(mktemp -d)
xvfb=
program=
cleanup() {
    set +e
    [ -n "$program" ] && kill "$program" 2> /dev/null && wait "$program" 2> /dev/null
    [ -n "$xvfb" ] && kill "$xvfb" 2> /dev/null && wait "$xvfb" 2> /dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

display=:$((50 + RANDOM % 50))
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp > /dev/null 2>&1 &
xvfb=$!
mkdir -m 700 "$work/runtime"
cp -r "$binary_dir/demo" "$work/demo"
x() { DISPLAY=$display "$@"; }

# shoot LANG OUT: starts the program under LANG, shows the tree, writes the window to OUT.
shoot() {
    (cd "$work/demo" && HOME=$work DISPLAY=$display XDG_RUNTIME_DIR=$work/runtime LANG=$1 \
        QT_QPA_PLATFORM=xcb exec "$binary_dir/bin/brackenfold" > /dev/null 2>&1 < /dev/null) &
    program=$!

    wid=
    for _ in $(seq 100); do
        wid=$(x xdotool search --name '^Brackenfold \(' 2> /dev/null | head -n 1) || true
        [ -n "$wid" ] && break
        sleep 0.1
    done
    if [ -z "$wid" ]; then
        echo "screenshot: the window did not appear" >&2
        exit 1
    fi
    sleep 0.5 # the first paint
    x xdotool windowfocus --sync "$wid"
    # The product list has the focus at the start: a part of the name, the one offer, Return to
    # pick it and Return to show its hierarchy.
    x xdotool type --delay 30 "はやて"
    sleep 0.8
    x xdotool key Down
    sleep 0.3
    x xdotool key Return
    sleep 0.5
    x xdotool key Return
    sleep 1
    x xwd -silent -id "$wid" | xwdtopnm 2> /dev/null | pnmtopng > "$2.tmp"
    mv "$2.tmp" "$2"
    echo "screenshot: $2 ($(file -b "$2" | cut -d, -f2 | tr -d ' '))"
    kill "$program" 2> /dev/null || true
    wait "$program" 2> /dev/null || true
    program=
}

shoot ja_JP.UTF-8 "$out"
shoot C.UTF-8 "$out_c"
