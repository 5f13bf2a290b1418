#!/usr/bin/env bash
# Runs a command headless: under its own Xvfb server (1920x1080, no TCP) with a
# private XDG runtime folder, and with MORVEX_DATASETS pointing at the shared
# photo sets unless it is set already.
# Usage: scripts/headless.sh <command> [arguments]
#
# The server runs with -noreset: by default Xvfb regenerates itself whenever
# its last client disconnects, and a test that opens a new connection at that
# moment finds no display.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

runtime=$(mktemp -d)
chmod 0700 "$runtime"
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR="$runtime"
export MORVEX_DATASETS="${MORVEX_DATASETS:-$(cd "$root/.." && pwd)/shared/datasets}"

xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp -noreset" "$@"
