#!/usr/bin/env bash
# Checks an exported OBJ with MeshLab: meshlabserver (Debian's "meshlab"
# package; it needs a GL context, hence xvfb-run) converts it to PLY, and the
# PLY must hold as many vertices and faces as the OBJ has "v" and "f" lines.
# Usage: scripts/check-export-meshlab.sh <file.obj>
# Exit status: 0 the counts agree, or meshlab is not installed (said so);
# 1 MeshLab failed on the file or the counts differ; 2 bad usage;
# 3 inconclusive: this meshlabserver cannot read OBJ files at all, not even
# one it has written itself.
set -euo pipefail

if [ $# -ne 1 ] || [ ! -f "$1" ]; then
  echo "usage: $0 <file.obj>" >&2
  exit 2
fi
obj=$1

if ! command -v meshlabserver >/dev/null 2>&1; then
  echo "meshlab check: meshlabserver is not installed; nothing checked"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR="$work"

# Converts $1 to $2 with meshlabserver (and the given extra arguments); its status.
convert() {
  local input=$1 output=$2
  shift 2
  xvfb-run -a meshlabserver -i "$input" -o "$output" "$@" >"$work/meshlab.log" 2>&1
}

# "<vertices> <faces>" from a PLY header.
ply_counts() {
  awk '/^element vertex /{v=$3} /^element face /{f=$3} /^end_header/{print v+0, f+0; exit}' "$1"
}

expected_vertices=$(grep -c '^v ' "$obj" || true)
expected_faces=$(grep -c '^f ' "$obj" || true)

if convert "$obj" "$work/out.ply" -m wt && [ -s "$work/out.ply" ]; then
  read -r vertices faces < <(ply_counts "$work/out.ply")
  if [ "$vertices" = "$expected_vertices" ] && [ "$faces" = "$expected_faces" ]; then
    echo "meshlab check: ok ($vertices vertices, $faces faces)"
    exit 0
  fi
  echo "meshlab check: FAILED: MeshLab read $vertices vertices and $faces faces," \
       "the OBJ has $expected_vertices and $expected_faces"
  exit 1
fi

# Tell a broken OBJ from a MeshLab that reads no OBJ at all: a triangle that
# MeshLab writes as OBJ itself and reads back.
printf 'ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n%s\n' \
  'element face 1' >"$work/control.ply"
printf 'property list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n' >>"$work/control.ply"
if convert "$work/control.ply" "$work/control.obj" && ! convert "$work/control.obj" "$work/control2.ply"; then
  echo "meshlab check: INCONCLUSIVE: this meshlabserver cannot read OBJ files, not even its own" \
       "($(tail -n 1 "$work/meshlab.log"))"
  exit 3
fi
echo "meshlab check: FAILED: MeshLab could not read $obj:"
tail -n 5 "$work/meshlab.log"
exit 1
