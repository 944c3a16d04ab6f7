# Sourced by a liveness script with the build targets it runs: from the project's root, what the
# measuring scripts need installed, the release preset configured ($binary_dir) and the targets
# built. $here is the folder of the scripts.
#
#   source "$(dirname "$0")/prepare.sh" TARGET...
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cd "$here/../.."
source scripts/presets.sh
jobs=$(build_jobs)
bash scripts/install-deps.sh bench
configure_preset release
cmake --build --preset release -j "$jobs" --target "$@" > /dev/null
