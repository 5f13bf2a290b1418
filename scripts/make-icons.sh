#!/bin/sh
# Redraws the program's icons and pictures into resources/pictures/.
# Usage: scripts/make-icons.sh [build folder]   (default: build)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$here/build"}
cmake --build "$build" --target morvex_makeicons
"$build/bin/morvex_makeicons" "$here/resources/pictures"
