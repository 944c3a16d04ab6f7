# Sourced by the scripts that build: every build goes through a preset of CMakePresets.json, each
# of which owns its folder. configure_preset NAME configures it and sets $binary_dir to that
# folder as CMake reports it, so that no script names a build folder of its own.
configure_preset() {
    local out
    if ! out=$(cmake --preset "$1" 2>&1); then
        printf '%s\n' "$out" >&2
        return 1
    fi
    binary_dir=$(sed -n 's/^-- Build files have been written to: //p' <<< "$out")
    [ -n "$binary_dir" ] || {
        printf '%s\n' "$out" >&2
        echo "configure_preset: CMake did not say where preset $1 builds" >&2
        return 1
    }
}

# How many compiler processes a build runs at once: CMAKE_BUILD_PARALLEL_LEVEL where it is a
# positive whole number; otherwise the smaller of the machine's cores and its available memory
# at 1 GiB a job (one compiler process of this project takes up to about 0.9 GB), at least one.
# A CMAKE_BUILD_PARALLEL_LEVEL that is set but no such number is named in one line, with the
# count used instead.
build_jobs() {
    local cores available_kib by_memory jobs set=${CMAKE_BUILD_PARALLEL_LEVEL:-}
    cores=$(nproc)
    available_kib=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo 2> /dev/null || true)
    by_memory=$(( ${available_kib:-0} / 1048576 ))
    jobs=$(( cores < by_memory ? cores : by_memory ))
    [ "$jobs" -ge 1 ] || jobs=1
    if [ -n "$set" ]; then
        if [[ $set =~ ^[0-9]+$ ]] && [ "$((10#$set))" -ge 1 ]; then
            echo "$((10#$set))"
            return
        fi
        echo "build: CMAKE_BUILD_PARALLEL_LEVEL=$set is not a positive whole number; building with $jobs jobs" >&2
    fi
    echo "$jobs"
}
