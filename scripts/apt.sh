# Sourced by the scripts that install packages: apt_get runs apt-get as root (through sudo when
# the caller is not root) without questions. sudo drops DEBIAN_FRONTEND from the environment, so
# it is passed on the command line.
apt_get() {
    local as_root=()
    if [ "$(id -u)" -ne 0 ]; then
        as_root=(sudo)
    fi
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "$@"
}
