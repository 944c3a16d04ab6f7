#!/usr/bin/env bash
# The window under a larger desktop font: for each locale (ja_JP.UTF-8, C.UTF-8), desktop font
# (11, 14 and 18 points, set as a desktop's settings do, through the qt6ct platform theme) and
# screen (1024 × 768, 1366 × 768, 1920 × 1080), the real window on a display of its own (Xvfb)
# under a window manager (openbox), checked once it is placed: every control inside and whole,
# both text areas 40 characters wide at least, no scroll bar (bench/liveness/fit_window.cpp).
# At 18 points on 1366 × 768 the window is then resized every 16 ms for 10 s: the longest gap
# between two resizes, and the fit's time once they stop.
#
#   bash bench/liveness/desktop-fonts.sh
source "$(dirname "$0")/prepare.sh" fit_window

failed=0
for screen in 1024x768 1366x768 1920x1080; do
    display=:$((50 + RANDOM % 50))
    Xvfb "$display" -screen 0 "${screen}x24" -nolisten tcp > /dev/null 2>&1 &
    xvfb=$!
    home=$(mktemp -d)
    chmod 700 "$home"
    trap 'kill "$xvfb" 2> /dev/null || true; rm -rf "$home"' EXIT
    for _ in $(seq 50); do
        [ -e "/tmp/.X11-unix/X${display#:}" ] && break
        sleep 0.1
    done
    DISPLAY=$display HOME=$home openbox > /dev/null 2>&1 &
    sleep 1
    for locale in ja_JP.UTF-8 C.UTF-8; do
        for points in 11 14 18; do
            family=$([ "$locale" = ja_JP.UTF-8 ] && echo "Noto Sans CJK JP" || echo "DejaVu Sans")
            mkdir -p "$home/.config/qt6ct"
            printf '[Fonts]\ngeneral="%s,%s,-1,5,400,0,0,0,0,0,0,0,0,0,0,1"\nfixed="DejaVu Sans Mono,%s,-1,5,400,0,0,0,0,0,0,0,0,0,0,1"\n' \
                "$family" "$points" "$points" > "$home/.config/qt6ct/qt6ct.conf"
            printf '%-11s %-9s ' "$locale" "$screen"
            mode=()
            [ "$screen" = 1366x768 ] && [ "$points" = 18 ] && mode=(resize)
            if ! DISPLAY=$display HOME=$home XDG_CONFIG_HOME=$home/.config XDG_RUNTIME_DIR=$home LANG=$locale \
                QT_QPA_PLATFORMTHEME=qt6ct "$binary_dir/bench/liveness/fit_window" "${mode[@]}"; then
                failed=1
            fi
        done
    done
    kill "$xvfb" 2> /dev/null || true
    wait "$xvfb" 2> /dev/null || true
    rm -rf "$home"
done
exit "$failed"
