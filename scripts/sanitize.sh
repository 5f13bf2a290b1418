#!/usr/bin/env bash
# Builds the tree with a sanitizer, each in its own build folder (the asan and
# tsan presets: build-asan, build-tsan), and runs the tests headless under it:
#   asan  AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer over
#         the whole suite;
#   tsan  ThreadSanitizer over the tests labelled "concurrency".
# Reports that stem from outside libraries only are suppressed through
# scripts/sanitizers/*.supp; the test presets pass them to every test and to the
# programs the tests start. Extra arguments go to ctest.
# Usage: scripts/sanitize.sh asan|tsan [ctest arguments]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

kind="${1:-}"
case "$kind" in
asan | tsan) shift ;;
*)
  echo "usage: $0 asan|tsan [ctest arguments]" >&2
  exit 2
  ;;
esac

export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
jobs="${MORVEX_JOBS:-$(nproc)}"

cd "$root"
cmake --preset "$kind"
if [ "$kind" = tsan ]; then
  # Only the threaded tests run under ThreadSanitizer: build just those.
  cmake --build --preset "$kind" --parallel "$jobs" --target morvex_concurrency_tests
else
  cmake --build --preset "$kind" --parallel "$jobs"
fi
bash "$root/scripts/headless.sh" ctest --preset "$kind" --parallel "$jobs" "$@"
