#!/usr/bin/env bash
# The tree must be clean under clang-format and, for the program's own sources, clang-tidy.
# Uses the compile commands of build/ (made by scripts/test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
[ -f build/compile_commands.json ] || cmake --preset release
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror
git ls-files 'app/*.cpp' 'ui/*.cpp' 'parts/*.cpp' 'gemini/*.cpp' 'documents/*.cpp' 'common/*.cpp' |
    xargs -P "$(nproc)" -n 1 clang-tidy -p build --quiet
echo "static checks: clean"
