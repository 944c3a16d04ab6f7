#!/usr/bin/env bash
# Installs what is needed, builds the program and makes the Debian package
# build/brackenfold_<version>_<arch>.deb. Two runs on one commit give byte-identical packages:
# every time stamp comes from the commit's date.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh packaging

# cpack and dpkg-deb clamp file times to SOURCE_DATE_EPOCH and write gzip headers without one.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2> /dev/null || date +%s)
fi
export SOURCE_DATE_EPOCH

source scripts/presets.sh
jobs=$(build_jobs)
configure_preset release
# Everything, in parallel: cpack builds the whole tree before it installs, one file at a time.
cmake --build --preset release -j "$jobs"
# The package preset writes the package to build/, where this script always leaves it.
rm -f build/brackenfold_*.deb
cpack --preset release > /dev/null
deb=$(ls build/brackenfold_*.deb)

# FAISS and SQLiteCpp come as static libraries only, so their code is inside the program: the
# package names their source packages in Built-Using, as Debian policy asks of statically linked
# code (lintian of Debian 12 does not know the newer Static-Built-Using yet). cpack has no
# setting for the field; the package is rebuilt with it by dpkg-deb.
built_using=$(dpkg-query -W -f='${source:Package} (= ${source:Version}), ' \
    libfaiss-dev libsqlitecpp-dev)
built_using=${built_using%, }
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
dpkg-deb --raw-extract "$deb" "$tree/root"
sed -i "/^Depends:/a Built-Using: $built_using" "$tree/root/DEBIAN/control"
dpkg-deb --root-owner-group -Zxz --build "$tree/root" "$deb" > /dev/null
ls "$deb"
