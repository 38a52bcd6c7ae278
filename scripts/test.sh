#!/usr/bin/env bash
# The README's test command: installs what is missing, then configures, builds
# and runs every test for each preset given (default: the "default" preset);
# for the fuzz preset, runs every fuzz target briefly.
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
  if [ "$preset" = fuzz ]; then
    # The fuzz preset has no test programs: each fuzz target runs for a fixed
    # number of inputs instead (about a minute in all).
    AVSRC_FUZZ_BIN="$PWD/build/fuzz/bin" scripts/fuzz.sh --ci
  else
    ctest --preset "$preset" -j "$jobs"
  fi
done
