#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a while (FUZZ_SECONDS, 30 by
# default), all at once; fails when any of them finds a crash. The committed seed corpus is
# copied, never changed. The targets are the build's own list (fuzz/CMakeLists.txt).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/presets.sh
jobs=$(build_jobs)
bash scripts/install-deps.sh
seconds="${FUZZ_SECONDS:-30}"
configure_preset fuzz
cmake --build --preset fuzz -j "$jobs"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pids=()
mapfile -t targets < "$binary_dir/fuzz/targets.txt"
for target in "${targets[@]}"; do
    mkdir -p "$work/$target"
    cp fuzz/corpus/"$target"/* "$work/$target/"
    (cd "$work" && "$binary_dir/fuzz/$target" -max_total_time="$seconds" -max_len=4096 \
        -print_final_stats=1 "$work/$target" > "$work/$target.log" 2>&1) &
    pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
    if wait "${pids[$i]}"; then
        echo "${targets[$i]}: $(grep -E 'stat::number_of_executed_units' "$work/${targets[$i]}.log" | awk '{print $2}') runs, no crash"
    else
        echo "${targets[$i]}: FAILED"
        tail -n 40 "$work/${targets[$i]}.log"
        failed=1
    fi
done
exit "$failed"
