#!/usr/bin/env bash
# Builds the Debian package, installs it on this machine, starts the installed program in a
# copy of the installed demo folder and checks that it runs with nothing on standard error,
# then ends it, removes the package and checks that the program is gone. Whatever step fails or
# interrupts it, it says which, shows what that step printed, and leaves the machine without the
# package and without a program it started.
set -euo pipefail
source "$(dirname "$0")/apt.sh"
cd "$(dirname "$0")/.."

work=$(mktemp -d)
pid=
# Ends the started program by its own process id and waits for it; KILL when TERM is not enough.
end_program() {
    [ -n "$pid" ] || return 0
    kill "$pid" 2> /dev/null || true
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        kill -0 "$pid" 2> /dev/null || break
        sleep 0.2
    done
    kill -KILL "$pid" 2> /dev/null || true
    wait "$pid" 2> /dev/null || true
}
cleanup() {
    local status=$?
    trap - EXIT INT TERM
    set +e # every step of the clean-up is tried, whatever one of them returns
    end_program
    if [ -n "${xvfb:-}" ]; then kill "$xvfb" 2> /dev/null || true; fi
    if dpkg-query -W -f='${Status}' brackenfold 2> /dev/null | grep -q "install ok installed"; then
        apt_get remove -y brackenfold > /dev/null 2>&1 || true
    fi
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Runs one step with its output kept; on failure names the step and shows what it printed.
step() {
    local name=$1
    shift
    echo "package check: $name"
    if ! "$@" > "$work/step.log" 2>&1; then
        echo "package check FAILED at: $name" >&2
        tail -n 60 "$work/step.log" >&2
        exit 1
    fi
}

step "build the package" bash scripts/package.sh
deb=$(ls build/brackenfold_*.deb)
step "lintian reports no errors and no warnings" lintian --fail-on error,warning "$deb"
step "install the package" apt_get install -y --reinstall "./$deb"
entry=/usr/share/applications/io.github.brackenfold.Brackenfold.desktop
step "the desktop entry is valid" desktop-file-validate "$entry"
# The entry starts the program through the package's own launcher, never through `env`.
entry_starts_the_launcher() {
    local exec_line
    exec_line=$(sed -n 's/^Exec=//p' "$entry")
    [ "$exec_line" = /usr/libexec/brackenfold/desktop-start ] && [ -x "$exec_line" ] ||
        { echo "the entry's Exec is '$exec_line'"; return 1; }
    grep -q '^exec /usr/bin/brackenfold "\$@"$' "$exec_line" ||
        { echo "the launcher does not start /usr/bin/brackenfold"; return 1; }
}
step "the desktop entry starts the program through its launcher" entry_starts_the_launcher
# What desktops do with it: GLib's loader refuses an entry whose TryExec names no program, and
# such an entry is never listed (desktop-file-validate does not catch it). Debian's own Python,
# whose GObject bindings the packaging step installs, whatever python3 comes first in PATH.
entry_loads_in_glib() {
    /usr/bin/python3 - "$entry" << 'PY'
import sys
import gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio
info = Gio.DesktopAppInfo.new_from_filename(sys.argv[1])
if info is None:
    sys.exit("GLib's desktop-entry loader refused " + sys.argv[1])
print(info.get_display_name(), "->", info.get_commandline())
PY
}
step "desktops list the entry (GLib loads it)" entry_loads_in_glib
step "the metainfo is valid" appstreamcli validate --no-net \
    /usr/share/metainfo/io.github.brackenfold.Brackenfold.metainfo.xml
step "the icon resolves" test -f \
    /usr/share/icons/hicolor/scalable/apps/io.github.brackenfold.Brackenfold.svg

# The program as a desktop session starts it: a private runtime folder, a UTF-8 locale.
cp -r /usr/share/brackenfold/demo "$work/demo"
mkdir -m 700 "$work/runtime"
echo "package check: the installed program starts in the demo folder"
# exec: the subshell becomes the program, so $! is the program's own process id.
(cd "$work/demo" &&
    XDG_RUNTIME_DIR="$work/runtime" LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen \
        exec /usr/bin/brackenfold > "$work/stdout" 2> "$work/stderr" < /dev/null) &
pid=$!
sleep 5
if ! kill -0 "$pid" 2> /dev/null; then
    echo "package check FAILED at: the installed program ended early" >&2
    cat "$work/stdout" "$work/stderr" >&2
    exit 1
fi
started=$pid
end_program
pid=
step "the started program has ended" test ! -e "/proc/$started"
if [ -s "$work/stderr" ]; then
    echo "package check FAILED at: the installed program wrote to standard error" >&2
    cat "$work/stderr" >&2
    exit 1
fi

# The installed program on a display of its own (Xvfb), started by `command` in `folder` with
# HOME at `home`; its process id is $pid, as for end_program. stop_on_display ends both.
display=
xvfb=
start_on_display() {
    local folder=$1 home=$2
    shift 2
    display=:$((50 + RANDOM % 50))
    Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp > /dev/null 2>&1 &
    xvfb=$!
    # shellcheck disable=SC2068 # the command is words, as the desktop splits an Exec line
    (cd "$folder" && HOME=$home DISPLAY=$display XDG_RUNTIME_DIR="$work/runtime" LANG=C.UTF-8 \
        QT_QPA_PLATFORM=xcb exec $@ > /dev/null 2>&1 < /dev/null) &
    pid=$!
}
stop_on_display() {
    end_program
    pid=
    kill "$xvfb" 2> /dev/null || true
    wait "$xvfb" 2> /dev/null || true
}
# The id of the first window whose name matches `pattern`, within 10 s; nothing if none came.
window_named() {
    local pattern=$1 wid
    for _ in $(seq 100); do
        wid=$(DISPLAY=$display xdotool search --name "$pattern" 2> /dev/null | head -n 1)
        [ -n "$wid" ] && break
        sleep 0.1
    done
    echo "$wid"
}

# The window tells the desktop which entry it belongs to: its class is the entry's
# StartupWMClass, and it carries its icon.
window_belongs_to_entry() {
    local wid expected wm_class icon status=0
    start_on_display "$work/demo" "$HOME" /usr/bin/brackenfold
    wid=$(window_named '^Brackenfold \(')
    if [ -z "$wid" ]; then
        echo "no window appeared"
        status=1
    else
        expected=$(sed -n 's/^StartupWMClass=//p' "$entry")
        wm_class=$(DISPLAY=$display xprop -id "$wid" WM_CLASS)
        echo "$wm_class (entry: StartupWMClass=$expected)"
        [[ "$wm_class" == *", \"$expected\"" ]] || status=1
        # The icon (270 KB of pixels) may reach the server a moment after the title that
        # made the window findable: give it up to 5 s. Only the first icon's width and height
        # are read (-len 8): xprop shows nothing at all for a first icon as large as 256 x 256.
        for _ in $(seq 50); do
            icon=$(DISPLAY=$display xprop -id "$wid" -len 8 _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)' || true)
            [ -n "$icon" ] && break
            sleep 0.1
        done
        if [ -n "$icon" ]; then
            echo "_NET_WM_ICON: $icon first"
        else
            echo "no _NET_WM_ICON: $(DISPLAY=$display xprop -id "$wid" -len 64 _NET_WM_ICON | head -c 200)"
            status=1
        fi
    fi
    stop_on_display
    return "$status"
}
step "the window belongs to its menu entry (class and icon)" window_belongs_to_entry

# The entry's own Exec line in an empty home: the program asks for the working folder, and once
# the demo copy is typed into the dialog, the main window opens.
menu_start_asks_for_the_folder() {
    local dialog status=0
    mkdir -p "$work/home"
    # shellcheck disable=SC2046 # the Exec line is words, as the desktop splits it
    start_on_display "$work/home" "$work/home" $(sed -n 's/^Exec=//p' "$entry")
    dialog=$(window_named '作業フォルダ')
    if [ -z "$dialog" ]; then
        echo "no folder dialog appeared"
        status=1
    else
        DISPLAY=$display xdotool windowfocus --sync "$dialog"
        DISPLAY=$display xdotool type --delay 10 "$work/demo"
        DISPLAY=$display xdotool key Return
        [ -n "$(window_named '^Brackenfold \(')" ] || {
            echo "the main window did not open after the folder was chosen"
            status=1
        }
    fi
    stop_on_display
    return "$status"
}
step "from the menu it asks for the working folder, then opens the window" \
    menu_start_asks_for_the_folder

step "remove the package" apt_get remove -y brackenfold
step "the program is gone" test ! -e /usr/bin/brackenfold
echo "package check: passed"
