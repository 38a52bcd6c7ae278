#!/usr/bin/env bash
# The README's test command: installs what is missing, then configures, builds
# and runs every test for each preset given (default: the "default" preset).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(default)
jobs=$(nproc)
for preset in "${presets[@]}"; do
  echo "=== preset $preset ===" >&2
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
