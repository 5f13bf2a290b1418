#!/usr/bin/env bash
# Configures every configure preset of CMakePresets.json, each in a scratch
# folder that is removed afterwards, so that a preset nobody builds day to day
# (asan, tsan, fuzz) cannot break unseen. Configures only: nothing is built.
# Usage: scripts/configure-presets.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

mapfile -t presets < <(cmake --list-presets=configure | sed -n 's/^ *"\(.*\)".*$/\1/p')
if [ ${#presets[@]} -eq 0 ]; then
  echo "configure-presets: no configure presets found" >&2
  exit 1
fi

failed=()
for preset in "${presets[@]}"; do
  if cmake --preset "$preset" -B "$scratch/$preset" >"$scratch/$preset.log" 2>&1; then
    echo "configure-presets: $preset configures"
  else
    cat "$scratch/$preset.log" >&2
    failed+=("$preset")
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "configure-presets: failed to configure: ${failed[*]}" >&2
  exit 1
fi
