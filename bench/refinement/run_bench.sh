#!/bin/sh
# Runs the refinement benchmark on templeSparseRing and checks that the meshes
# it writes open in meshlabserver when that is installed.
#   bench/refinement/run_bench.sh <build folder> [datasets folder]
set -eu
build=${1:?build folder}
datasets=${2:-${MORVEX_DATASETS:-../shared/datasets}}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
uptime
"$build/bin/bench_refinement" "$datasets/templeSparseRing" "$out"
"$build/bin/bench_refinement" "$datasets/templeSparseRing" "$out/sinc" --sinc
if command -v meshlabserver >/dev/null 2>&1; then
    # meshlabserver needs an OpenGL context: without a display, a virtual one.
    run=""
    [ -n "${DISPLAY:-}" ] || run="$(dirname "$0")/../../scripts/headless.sh"
    for mesh in "$out/hull.ply" "$out/refined.ply"; do
        rm -f "$out/check.ply"
        $run meshlabserver -i "$mesh" -o "$out/check.ply" 2>&1 | grep "loaded has" || true
        [ -s "$out/check.ply" ] || { echo "meshlabserver cannot open $mesh"; exit 1; }
        echo "meshlabserver opens $(basename "$mesh")"
    done
else
    echo "meshlabserver not installed: the PLY files were not checked with it"
fi
