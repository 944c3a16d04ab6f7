#!/usr/bin/env bash
# Runs a command on a Debian machine that has nothing installed: a minimal system (debootstrap
# --variant=minbase) of Debian 13 "trixie" (the default), Debian 12 "bookworm" or Debian testing
# "forky" in a temporary
# folder, the current commit cloned into it, the command run there as root with a clean
# environment. By default the command is CI:
#
#   bash scripts/fresh-machine-check.sh                               # trixie, CI=true bash .ci/run
#   bash scripts/fresh-machine-check.sh bookworm                      # the same on Debian 12
#   bash scripts/fresh-machine-check.sh bookworm 'bash scripts/test.sh'
#   bash scripts/fresh-machine-check.sh forky                         # the next release
#
# The bootstrapped base of each release is kept as build/fresh-machine/<release>-minbase.tar, so
# that a second run does not bootstrap again; every run starts from a pristine copy of it. The
# fresh system gets this machine's package sources with the release's name in place of this
# machine's own. Whatever happens (the
# command fails, Ctrl+C), the processes left inside are ended, what was mounted is unmounted and
# the folder is removed. Needs root, debootstrap (installed when missing) and about 20 GB.
set -euo pipefail
source "$(dirname "$0")/apt.sh"
cd "$(dirname "$0")/.."
repo=$PWD

fail() {
    echo "fresh-machine check: $*" >&2
    exit 1
}

suite=trixie
case ${1:-} in
bookworm | trixie | forky)
    suite=$1
    shift
    ;;
esac
command=${*:-CI=true bash .ci/run}
mirror=${FRESH_MACHINE_MIRROR:-http://deb.debian.org/debian}
base_dir=$repo/build/fresh-machine
base=$base_dir/$suite-minbase.tar
need_gb=20

[ "$(id -u)" -eq 0 ] || fail "needs root (debootstrap, chroot and mount); run it with sudo"
commit=$(git rev-parse HEAD) || fail "not in a git checkout"
if ! command -v debootstrap > /dev/null; then
    apt_get install -y --no-install-recommends debootstrap > /dev/null 2>&1 ||
        fail "debootstrap is not installed and could not be installed"
fi
mkdir -p "$base_dir"
scratch_parent=${FRESH_MACHINE_TMPDIR:-/var/tmp}
free_kb=$(df -Pk "$scratch_parent" | awk 'NR == 2 {print $4}')
[ "$free_kb" -ge $((need_gb * 1024 * 1024)) ] ||
    fail "no space: $((free_kb / 1024 / 1024)) GB free in $scratch_parent, $need_gb GB needed"

scratch=$(mktemp -d "$scratch_parent/brackenfold-fresh.XXXXXX")
root=$scratch/root
runner=

# Processes whose root folder lies inside the fresh system.
inside_pids() {
    local proc target
    for proc in /proc/[0-9]*; do
        target=$(readlink "$proc/root" 2> /dev/null) || continue
        case $target in "$scratch" | "$scratch"/*) echo "${proc#/proc/}" ;; esac
    done
}

cleanup() {
    local status=$? pids tries
    trap - EXIT INT TERM
    set +e # every step of the clean-up is tried, whatever one of them returns
    if [ -n "$runner" ]; then kill "$runner" 2> /dev/null; fi
    for tries in 1 2 3 4 5 6 7 8 9 10; do
        pids=$(inside_pids)
        [ -z "$pids" ] && break
        # shellcheck disable=SC2086
        kill -KILL $pids 2> /dev/null || true
        sleep 0.5
    done
    [ -n "$(inside_pids)" ] && echo "fresh-machine check: processes still running in $root" >&2
    # Innermost mounts first; lazily, so a busy one cannot stop the rest.
    findmnt -rn -o TARGET | grep -F "$scratch/" | sort -r | while read -r target; do
        umount "$target" 2> /dev/null || umount -l "$target" 2> /dev/null || true
    done
    if findmnt -rn -o TARGET | grep -qF "$scratch/"; then
        echo "fresh-machine check: could not unmount everything under $scratch; left in place" >&2
    else
        rm -rf --one-file-system "$scratch"
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if [ ! -f "$base" ]; then
    echo "fresh-machine check: bootstrapping a minimal $suite (once; kept in $base)"
    # A debootstrap older than the release bootstraps it by the script of the next one.
    script=/usr/share/debootstrap/scripts/$suite
    [ -e "$script" ] || script=/usr/share/debootstrap/scripts/sid
    if ! debootstrap --variant=minbase "$suite" "$scratch/bootstrap" "$mirror" "$script" \
        > "$scratch/debootstrap.log" 2>&1; then
        tail -n 20 "$scratch/debootstrap.log" >&2
        fail "debootstrap failed (is $mirror reachable, is there space?)"
    fi
    tar -C "$scratch/bootstrap" -cf "$base.part" . || fail "could not write $base (no space?)"
    mv "$base.part" "$base"
    rm -rf --one-file-system "$scratch/bootstrap"
fi

mkdir "$root"
tar -C "$root" -xf "$base" || fail "could not unpack $base (no space?)"
# The machine's own package sources and name resolution, as a new machine of this kind has them,
# each source naming the fresh system's release (and its -updates and -security suites) where it
# names this machine's.
host_suite=$( (. /etc/os-release && echo "${VERSION_CODENAME:-}") 2> /dev/null || true)
copy_source() {
    if [ -n "$host_suite" ]; then
        sed "s/\\b$host_suite\\b/$suite/g" "$1" > "$2"
    else
        cp "$1" "$2"
    fi
}
for source in /etc/apt/sources.list.d/*; do
    [ -f "$source" ] && copy_source "$source" "$root/etc/apt/sources.list.d/${source##*/}"
done
[ -f /etc/apt/sources.list ] && copy_source /etc/apt/sources.list "$root/etc/apt/sources.list"
# Testing's Release files are valid for a week only: a mirror that is not refreshed that often
# (or a copy of one) has expired ones, which apt would refuse.
if [ "$suite" = forky ]; then
    echo 'Acquire::Check-Valid-Until "false";' > "$root/etc/apt/apt.conf.d/99brackenfold-testing"
fi
cp -L /etc/resolv.conf "$root/etc/resolv.conf" 2> /dev/null || true
[ -f "$root/etc/hosts" ] || cp /etc/hosts "$root/etc/hosts"
checkout=/root/brackenfold # inside the fresh system, in the home of its root
git clone --quiet --no-local "$repo" "$root$checkout"
git -C "$root$checkout" checkout --quiet --detach "$commit"
[ -z "$(git status --porcelain --untracked-files=no)" ] ||
    echo "fresh-machine check: uncommitted changes are not part of the run (commit $commit)"

# Private mounts, so that nothing mounted inside reaches this machine's own folders.
mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount --bind /dev "$root/dev"
mount --make-private "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
mount --make-private "$root/dev/pts"
mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"

echo "fresh-machine check: running '$command' on a fresh $suite (commit ${commit:0:12})"
start=$(date +%s)
env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    chroot "$root" /bin/bash -c "cd '$checkout' && $command" &
runner=$!
status=0
wait "$runner" || status=$?
runner=
elapsed=$(($(date +%s) - start))
echo "fresh-machine check: exit status $status after $((elapsed / 60)) min $((elapsed % 60)) s"
exit "$status"
