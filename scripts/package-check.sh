#!/usr/bin/env bash
# Builds the Debian package, installs it on this machine, starts the installed program in a
# copy of the installed demo folder and checks that it runs with nothing on standard error,
# then removes the package and checks that the program is gone. Whatever step fails, it says
# which, shows what that step printed, and leaves the machine without the package.
set -euo pipefail
cd "$(dirname "$0")/.."

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
work=$(mktemp -d)
pid=
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2> /dev/null || true
    if dpkg-query -W -f='${Status}' brackenfold 2> /dev/null | grep -q "install ok installed"; then
        "${sudo_cmd[@]}" apt-get remove -y brackenfold > /dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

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
step "lintian reports no errors" lintian --fail-on error "$deb"
step "install the package" "${sudo_cmd[@]}" apt-get install -y --reinstall "./$deb"
step "the desktop entry is valid" desktop-file-validate \
    /usr/share/applications/io.github.brackenfold.Brackenfold.desktop
step "the metainfo is valid" appstreamcli validate --no-net \
    /usr/share/metainfo/io.github.brackenfold.Brackenfold.metainfo.xml
step "the icon resolves" test -f \
    /usr/share/icons/hicolor/scalable/apps/io.github.brackenfold.Brackenfold.svg

# The program as a desktop session starts it: a private runtime folder, a UTF-8 locale.
cp -r /usr/share/brackenfold/demo "$work/demo"
mkdir -m 700 "$work/runtime"
echo "package check: the installed program starts in the demo folder"
(cd "$work/demo" &&
    XDG_RUNTIME_DIR="$work/runtime" LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen \
        /usr/bin/brackenfold > "$work/stdout" 2> "$work/stderr" < /dev/null) &
pid=$!
sleep 5
if ! kill -0 "$pid" 2> /dev/null; then
    echo "package check FAILED at: the installed program ended early" >&2
    cat "$work/stdout" "$work/stderr" >&2
    exit 1
fi
kill "$pid"
wait "$pid" 2> /dev/null || true
pid=
if [ -s "$work/stderr" ]; then
    echo "package check FAILED at: the installed program wrote to standard error" >&2
    cat "$work/stderr" >&2
    exit 1
fi

step "remove the package" "${sudo_cmd[@]}" apt-get remove -y brackenfold
step "the program is gone" test ! -e /usr/bin/brackenfold
echo "package check: passed"
