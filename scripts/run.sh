#!/usr/bin/env bash
# Installs the dependencies, builds everything and starts Morvex.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
exec "${MORVEX_BUILD_DIR:-$root/build}/bin/Morvex"
