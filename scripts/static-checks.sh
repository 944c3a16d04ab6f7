#!/usr/bin/env bash
# The tree must be clean under clang-format and, for the program's own sources, clang-tidy.
# Uses the compile commands of the preset BRACKENFOLD_PRESET (release by default), configured
# here if need be.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/presets.sh
bash scripts/install-deps.sh
configure_preset "${BRACKENFOLD_PRESET:-release}"
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror
git ls-files 'app/*.cpp' 'ui/*.cpp' 'parts/*.cpp' 'gemini/*.cpp' 'documents/*.cpp' 'common/*.cpp' |
    xargs -P "$(nproc)" -n 1 clang-tidy -p "$binary_dir" --quiet
echo "static checks: clean"
