#!/usr/bin/env bash
# Installs what is needed, builds the program and makes the Debian package
# build/brackenfold_<version>_<arch>.deb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh packaging
cmake --preset release
cmake --build build -j "$(nproc)" --target brackenfold demo desktop_files
(cd build && cpack -G DEB)
ls build/brackenfold_*.deb
