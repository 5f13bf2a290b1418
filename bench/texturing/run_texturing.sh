#!/usr/bin/env bash
# Runs the texturing bench and checks its textured OBJ:
#   bench/texturing/run_texturing.sh <build folder> [<datasets folder>] [<output folder>]
# The machine's load is printed before and after, since the figures depend on it.
# When meshlabserver is installed, the OBJ must load in it (converted to PLY).
set -euo pipefail
build="${1:?usage: $0 <build folder> [datasets] [output]}"
datasets="${2:-${MORVEX_DATASETS:-$(dirname "$0")/../../../shared/datasets}}"
output="${3:-$(mktemp -d)}"
mkdir -p "$output"
uptime
"$build/bin/bench_texturing" "$datasets" "$output"
uptime
obj="$output/templeSparseRing_textured.obj"
if command -v meshlabserver > /dev/null 2>&1; then
  meshlabserver -i "$obj" -o "$output/meshlab_check.ply" > "$output/meshlab.log" 2>&1 ||
    { echo "meshlabserver cannot load $obj (see $output/meshlab.log)" >&2; exit 1; }
  echo "meshlabserver loaded $obj"
else
  echo "meshlabserver not installed: OBJ load check skipped"
fi
