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
