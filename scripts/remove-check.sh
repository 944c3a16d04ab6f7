#!/usr/bin/env bash
# What removing the package leaves on a system that had nothing but it. A minimal system of this
# machine's release is bootstrapped in a temporary folder (debootstrap --variant=minbase, with
# this machine's package sources), the package that scripts/package.sh built is installed there
# with apt as a user installs it, then removed as the README says: `apt-get remove`, then
# `apt-get autoremove`, then the purge that takes the rest. After each step the packages that
# the pristine system did not have are counted and named; the script fails when the package
# itself is left. (A minimal system has no init: apt keeps the systemd that a dependency brought,
# as it keeps every important package; a real one had it before.)
#
#   bash scripts/package.sh && sudo bash scripts/remove-check.sh
set -euo pipefail
source "$(dirname "$0")/apt.sh"
cd "$(dirname "$0")/.."

fail() {
    echo "remove check: $*" >&2
    exit 1
}

[ "$(id -u)" -eq 0 ] || fail "needs root (debootstrap, chroot and mount)"
deb=$(ls build/brackenfold_*.deb 2> /dev/null | head -n 1)
[ -n "$deb" ] || fail "no package in build/: run scripts/package.sh first"
suite=$( (. /etc/os-release && echo "${VERSION_CODENAME:-}") 2> /dev/null || true)
[ -n "$suite" ] || fail "this machine's release has no codename"
if ! command -v debootstrap > /dev/null; then
    apt_get install -y --no-install-recommends debootstrap > /dev/null 2>&1 ||
        fail "debootstrap is not installed and could not be installed"
fi

system=$(mktemp -d /var/tmp/brackenfold-remove.XXXXXX)
cleanup() {
    local status=$?
    set +e
    for target in "$system/dev" "$system/proc"; do
        mountpoint -q "$target" && umount -l "$target"
    done
    rm -rf --one-file-system "$system"
    exit "$status"
}
trap cleanup EXIT

script=/usr/share/debootstrap/scripts/$suite
[ -e "$script" ] || script=/usr/share/debootstrap/scripts/sid
debootstrap --variant=minbase "$suite" "$system" http://deb.debian.org/debian "$script" \
    > "$system.log" 2>&1 || { tail -n 20 "$system.log" >&2; fail "debootstrap failed"; }
rm -f "$system.log"
cp -r /etc/apt/sources.list.d/. "$system/etc/apt/sources.list.d/"
[ -f /etc/apt/sources.list ] && cp /etc/apt/sources.list "$system/etc/apt/sources.list"
cp -r /etc/apt/apt.conf.d/. "$system/etc/apt/apt.conf.d/"
cp -L /etc/resolv.conf "$system/etc/resolv.conf"
mount -t proc proc "$system/proc"
mount --bind /dev "$system/dev"
cp "$deb" "$system/tmp/brackenfold.deb"

inside() {
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive \
        chroot "$system" "$@"
}
installed() { inside dpkg-query -W -f '${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" {print $2}' | sort; }
installed > "$system/tmp/pristine"
# What the system has beyond the pristine one, after the step named.
left_after() {
    local left
    left=$(installed | comm -13 "$system/tmp/pristine" -)
    echo "remove check: after $1: $(wc -w <<< "$left") packages beyond the pristine system's"
    [ -z "$left" ] || echo "$left" | tr '\n' ' ' | fold -s -w 100 | sed 's/^/    /'
    echo
    [ -z "$left" ]
}

inside apt-get update > /dev/null
inside apt-get install -y /tmp/brackenfold.deb > /dev/null
left_after "apt-get install ./brackenfold.deb" || true
inside apt-get remove -y brackenfold > /dev/null
left_after "apt-get remove brackenfold" || true
inside apt-get autoremove -y > /dev/null
left_after "apt-get autoremove" || true
inside apt-get autoremove --purge -y -o APT::AutoRemove::SuggestsImportant=false \
    -o APT::AutoRemove::RecommendsImportant=false > /dev/null
left_after "apt-get autoremove --purge, suggestions and recommendations not kept" || true
installed | grep -qx brackenfold && fail "the package is still installed"
echo "remove check: passed"
