#!/usr/bin/env bash
# Regenerates the PDF fixtures in this folder: manual.pdf (three pages, the second blank, the
# third Japanese), hyphens.pdf (two columns, lines ending in hyphens), plain.pdf, and two
# encrypted copies of it (locked.pdf needs a password to open, owner.pdf only restricts editing).
# Needs qt6-base-dev, fonts-noto-cjk and qpdf; the tests themselves need none of them.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(make_pdfs CXX)
find_package(Qt6 REQUIRED COMPONENTS Widgets)
add_executable(make_pdfs "$here/make_pdfs.cpp")
target_link_libraries(make_pdfs Qt6::Widgets)
CMAKE
cmake -S "$work" -B "$work/build" > /dev/null
cmake --build "$work/build" > /dev/null
QT_QPA_PLATFORM=offscreen "$work/build/make_pdfs" "$here"
qpdf --encrypt user-pw owner-pw 256 -- "$here/plain.pdf" "$here/locked.pdf"
qpdf --encrypt '' owner-pw 256 -- "$here/plain.pdf" "$here/owner.pdf"
