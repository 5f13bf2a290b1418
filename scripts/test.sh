#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs the whole test suite
# headless (one Xvfb server around the ctest run).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${MORVEX_BUILD_DIR:-$root/build}"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"

runtime=$(mktemp -d)
chmod 0700 "$runtime"
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR="$runtime"
export MORVEX_DATASETS="${MORVEX_DATASETS:-$(cd "$root/.." && pwd)/shared/datasets}"

cd "$build"
xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
  ctest --output-on-failure --parallel "$(nproc)" "$@"
