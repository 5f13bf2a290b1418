#!/usr/bin/env bash
# Side-by-side alignment timing: our bench_alignment, then Debian's colmap (CPU
# SIFT extraction, exhaustive matching, incremental mapper) on the same photo
# folder, one after the other. Prints, per folder, both wall times, the images
# each registered, our peak memory and the ratio ours / colmap.
#
#   bench/alignment/compare_colmap.sh [--bench PATH] [--threads N] FOLDER...
#
#   --bench    our bench_alignment (default: build/bin/bench_alignment)
#   --threads  worker threads for both programs (default: all cores)
#   FOLDER     photographs, or a folder with an "images" subfolder
#
# colmap is a comparison program only: this script installs the Debian package
# when it is missing (never under CI) and runs it as a program. Installing it
# pulls ATLAS, whose package switches the system's liblapack.so.3 and
# libblas.so.3 alternatives away from the reference LAPACK/BLAS our numeric
# results are measured with; the script puts both back and checks them before
# anything is timed, and checks them again at the end.
#
# The figures are wall times on whatever load the machine carries: the script
# prints `uptime` before each folder.
set -euo pipefail

bench=build/bin/bench_alignment
threads=$(nproc)
folders=()
while [[ $# -gt 0 ]]; do
    case "$1" in
    --bench) bench=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    -h | --help) sed -n '2,19p' "$0"; exit 0 ;;
    *) folders+=("$1"); shift ;;
    esac
done
if [[ ${#folders[@]} -eq 0 ]]; then
    echo "usage: $0 [--bench PATH] [--threads N] FOLDER..." >&2
    exit 2
fi
if [[ ! -x $bench ]]; then
    echo "no bench_alignment at $bench (build the target bench_alignment)" >&2
    exit 2
fi

arch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu)
libdir=/usr/lib/$arch
reference_lapack=$libdir/lapack/liblapack.so.3
reference_blas=$libdir/blas/libblas.so.3

# Both alternatives must resolve to the reference libraries.
check_reference_lapack() {
    local lapack blas
    lapack=$(readlink -f "$libdir/liblapack.so.3")
    blas=$(readlink -f "$libdir/libblas.so.3")
    if [[ $lapack != "$(readlink -f "$reference_lapack")" || $blas != "$(readlink -f "$reference_blas")" ]]; then
        echo "LAPACK/BLAS are not the reference ones: liblapack.so.3 -> $lapack, libblas.so.3 -> $blas" >&2
        return 1
    fi
}

restore_reference_lapack() {
    update-alternatives --set "liblapack.so.3-$arch" "$reference_lapack" >/dev/null
    update-alternatives --set "libblas.so.3-$arch" "$reference_blas" >/dev/null
}

echo "LAPACK before: $(readlink -f "$libdir/liblapack.so.3"), BLAS before: $(readlink -f "$libdir/libblas.so.3")"
if ! command -v colmap >/dev/null; then
    if [[ ${CI:-} == true ]]; then
        echo "colmap is not installed, and CI never installs it" >&2
        exit 2
    fi
    apt-get install -y --no-install-recommends colmap >/dev/null
fi
if ! check_reference_lapack 2>/dev/null; then
    echo "putting the LAPACK/BLAS alternatives back to the reference libraries"
    restore_reference_lapack
fi
check_reference_lapack
echo "LAPACK after: $(readlink -f "$libdir/liblapack.so.3"), BLAS after: $(readlink -f "$libdir/libblas.so.3")"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Wall seconds, processor seconds (user + system) and peak resident kilobytes
# of one command, from GNU time.
timed() {
    local log=$1
    shift
    /usr/bin/time -f 'wall %e\ncpu %U %S\nrss_kb %M' -o "$log.time" "$@" >"$log" 2>&1
}
cpu_seconds() { awk '$1 == "cpu" { s += $2 + $3 } END { printf "%.1f", s }' "$@"; }
field() { awk -v k="$1" '$1 == k { print $2; exit }' "$2"; }

rows=()
for folder in "${folders[@]}"; do
    name=$(basename "$folder")
    images=$folder
    if [[ -d $folder/images ]]; then images=$folder/images; fi
    echo
    echo "== $name: $(uptime)"

    ours=$work/$name.ours
    MORVEX_THREADS=$threads timed "$ours" "$bench" "$folder" || true
    our_wall=$(field wall "$ours.time")
    our_rss=$(field rss_kb "$ours.time")
    our_total=$(field total_seconds "$ours")
    our_registered=$(awk '$1 == "registered" { print $2 "/" $4; exit }' "$ours")
    echo "ours: total ${our_total:-?} s (process ${our_wall} s, processor $(cpu_seconds "$ours.time") s)," \
        "registered ${our_registered:-?}," \
        "peak $((our_rss / 1024)) MB; detection $(field detection_seconds "$ours") s," \
        "matching $(field matching_seconds "$ours") s, reconstruction $(field reconstruction_seconds "$ours") s"
    grep -E '^(centre_error|rotation_error|focal_|adjacent_)' "$ours" | sed 's/^/  /' || true

    ws=$work/$name.colmap
    mkdir -p "$ws/sparse"
    echo "-- colmap: $(uptime)"
    start=$(date +%s.%N)
    timed "$ws/extract" colmap feature_extractor --database_path "$ws/db" --image_path "$images" \
        --SiftExtraction.use_gpu 0 --SiftExtraction.num_threads "$threads"
    timed "$ws/match" colmap exhaustive_matcher --database_path "$ws/db" \
        --SiftMatching.use_gpu 0 --SiftMatching.num_threads "$threads"
    timed "$ws/map" colmap mapper --database_path "$ws/db" --image_path "$images" --output_path "$ws/sparse" \
        --Mapper.num_threads "$threads" || true
    end=$(date +%s.%N)
    colmap_wall=$(echo "$end - $start" | bc)
    # The largest model colmap wrote.
    colmap_registered=0
    for model in "$ws"/sparse/*/; do
        [[ -d $model ]] || continue
        n=$(colmap model_analyzer --path "$model" 2>&1 | awk -F': ' '/Registered images/ { print $2; exit }')
        if [[ -n $n && $n -gt $colmap_registered ]]; then colmap_registered=$n; fi
    done
    total_images=$(find "$images" -maxdepth 1 -type f | grep -ciE '\.(png|jpe?g|tiff?)$' || true)
    colmap_rss=$(cat "$ws"/extract.time "$ws"/match.time "$ws"/map.time | awk '$1 == "rss_kb" && $2 > m { m = $2 } END { print m + 0 }')
    echo "colmap: total $(printf %.2f "$colmap_wall") s" \
        "(processor $(cpu_seconds "$ws"/extract.time "$ws"/match.time "$ws"/map.time) s)," \
        "registered $colmap_registered/$total_images," \
        "peak $((colmap_rss / 1024)) MB; extraction $(field wall "$ws/extract.time") s," \
        "matching $(field wall "$ws/match.time") s, mapper $(field wall "$ws/map.time") s"

    ratio=$(echo "scale=2; ${our_total:-0} / $colmap_wall" | bc)
    rows+=("$(printf '%-18s %9s %9s %11s %11s %6s %9s' "$name" "${our_total:-?}" "$(printf %.2f "$colmap_wall")" \
        "${our_registered:-?}" "$colmap_registered/$total_images" "$ratio" "$((our_rss / 1024))")")
done

echo
check_reference_lapack
echo "LAPACK/BLAS at the end: reference ($(readlink -f "$libdir/liblapack.so.3"))"
echo
printf '%-18s %9s %9s %11s %11s %6s %9s\n' folder ours_s colmap_s ours_reg colmap_reg ratio ours_MB
printf '%s\n' "${rows[@]}"
