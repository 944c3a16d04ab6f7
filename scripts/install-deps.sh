#!/usr/bin/env bash
# Installs every package needed to build, test and run Brackenfold on Debian 12 (bookworm) or
# Debian 13 (trixie); every name below exists on both. With the
# argument "packaging" it adds what building and checking the Debian package needs; with "bench"
# what the measuring scripts of bench/ need beside the benchmarks; with "screenshot" what
# scripts/screenshot.sh needs.
set -euo pipefail
source "$(dirname "$0")/apt.sh"

packages=(
    # toolchain
    build-essential cmake pkg-config git
    # window toolkit (the offscreen platform ships with libqt6gui6), and the X protocol's library
    # for the window manager's close while a box is up
    qt6-base-dev libxcb1-dev
    # parts database
    libsqlitecpp-dev libsqlite3-dev sqlite3
    # Gemini client
    libcurl4-openssl-dev ca-certificates nlohmann-json3-dev libsimdjson-dev
    # document questions
    libfaiss-dev libopenblas-dev libpoppler-cpp-dev poppler-data
    # tests and benchmarks (the fake Gemini server is built on cpp-httplib; the window tests
    # deliver the window system's own events through Qt's private Gui headers)
    qt6-base-private-dev libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev zlib1g-dev
    # the window tests that need a real X server (the window manager's close) run on Xvfb
    xvfb
    # the tests' HTTP/2 server over TLS, with a certificate made for the run
    libnghttp2-dev libssl-dev
    # fuzzing (libFuzzer, and clang's OpenMP headers for FAISS) and static checks
    clang libclang-rt-dev libomp-dev clang-tidy clang-format
    # Japanese glyphs, and Qt's own texts in Japanese
    fonts-noto-cjk qt6-translations-l10n
)
if [ "${1:-}" = bench ]; then
    packages+=(
        # bench/liveness/window-liveness.sh: a display, the session and accessibility buses, and Python's
        # X and D-Bus bindings for the watcher
        xvfb xauth dbus-daemon at-spi2-core python3 python3-xlib python3-dbus
        # bench/liveness/result-tools.sh: keys typed into the window, and a PDF's text read back
        xdotool poppler-utils
        # bench/liveness/desktop-fonts.sh: a window manager, and a desktop font set as a
        # desktop's settings set it
        openbox qt6ct
    )
fi
if [ "${1:-}" = screenshot ]; then
    packages+=(
        # a display of its own, keys typed into the window, and its picture as PNG
        xvfb xauth xdotool x11-apps netpbm
    )
fi
if [ "${1:-}" = packaging ]; then
    packages+=(
        # cpack's DEB generator and dpkg-shlibdeps; the checks of the package and its files
        dpkg-dev file fakeroot lintian desktop-file-utils appstream
        # the installed window on a display of its own, its properties, and keys typed into it
        xvfb xauth x11-utils xdotool
        # the desktop entry read by GLib's own loader, as desktops read it
        python3 python3-gi gir1.2-glib-2.0
        # the fresh-machine check
        debootstrap
    )
fi

# Another release may lack a name or carry other versions: say so once, then try all the same.
# Testing has no VERSION_ID: its codename names it.
release=$( (. /etc/os-release 2> /dev/null &&
    echo "${ID:-unknown} ${VERSION_ID:-${VERSION_CODENAME:-}}") || echo unknown)
case $release in
"debian 12" | "debian 13" | "debian forky") ;;
*) echo "install-deps: made for Debian 12, 13 and testing (forky), found ${release% }; trying anyway" >&2 ;;
esac

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ "${#missing[@]}" -gt 0 ]; then
    apt_get update
    apt_get install -y --no-install-recommends "${missing[@]}"
fi
