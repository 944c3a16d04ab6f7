#!/usr/bin/env bash
# The result tools used as a user of the keys and a reader of the accessibility bus does: a tree
# shown, a part's name found in it (the count read from the bus), the tree saved as text and as
# CSV through the save dialog and both files checked against the text the bus gives, the tree
# printed to a PDF file through the print dialog and its text read back (pdftotext), a second
# tree shown and the first stepped back to (Alt+Left). Runs the
# program on the demo working directory, on a display of its own (Xvfb) with its own session and
# accessibility buses.
#
#   bash bench/liveness/result-tools.sh
source "$(dirname "$0")/prepare.sh" brackenfold demo

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$binary_dir/demo" "$work/demo"
mkdir "$work/saved"
cd "$work/demo"
HOME=$work bash "$here/own-display.sh" "$here/result_tools.py" "$binary_dir/bin/brackenfold" \
    "$work/saved"
