#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs the whole test suite
# headless (one Xvfb server around the ctest run). Extra arguments go to ctest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${MORVEX_BUILD_DIR:-$root/build}"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"

cd "$build"
bash "$root/scripts/headless.sh" ctest --output-on-failure --parallel "$(nproc)" "$@"
