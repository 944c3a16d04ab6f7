#!/usr/bin/env bash
# The tree must be clean under clang-format; the program's own sources, and the headers of every
# room of scripts/rooms.txt, under clang-tidy; and the includes between the rooms must follow
# their rule (scripts/layer-check.sh). Uses the compile commands of the preset
# BRACKENFOLD_PRESET (release by default), configured here if need be.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/presets.sh
bash scripts/install-deps.sh
configure_preset "${BRACKENFOLD_PRESET:-release}"

rooms=()
while IFS= read -r line; do
    line=${line%%#*}
    [[ $line == *:* ]] && rooms+=("${line%%:*}")
done < scripts/rooms.txt
# A folder that builds a library of the product is a room, and so is listed.
for cmake_file in */CMakeLists.txt; do
    folder=${cmake_file%/CMakeLists.txt}
    case $folder in tests | bench | fuzz | examples | data) continue ;; esac
    grep -qE '^[[:space:]]*add_(library|executable)\(' "$cmake_file" || continue
    if [[ " ${rooms[*]} " != *" $folder "* ]]; then
        echo "static checks: $folder/ builds a library but is not a room of scripts/rooms.txt" >&2
        exit 1
    fi
done

bash scripts/layer-check.sh
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror
header_filter=".*/($(
    IFS='|'
    echo "${rooms[*]}"
))/[^/]*\\.h\$"
sources=()
for room in "${rooms[@]}"; do sources+=("$room/*.cpp"); done
git ls-files "${sources[@]}" |
    xargs -P "$(nproc)" -n 1 clang-tidy -p "$binary_dir" --quiet --header-filter="$header_filter"
echo "static checks: clean"
