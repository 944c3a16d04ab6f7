#!/usr/bin/env bash
# Renders the committed PNG icons from the SVG. Run by hand after the SVG changes; the build
# installs the committed PNGs and does not run this.
set -euo pipefail
source "$(dirname "$0")/apt.sh"
cd "$(dirname "$0")/.."
if ! command -v rsvg-convert > /dev/null; then
    apt_get install -y --no-install-recommends librsvg2-bin
fi
svg=data/icons/io.github.brackenfold.Brackenfold.svg
for size in 48 256; do
    rsvg-convert -w "$size" -h "$size" "$svg" -o "data/icons/io.github.brackenfold.Brackenfold-$size.png"
done
