#!/usr/bin/env bash
# Runs the libFuzzer targets of the fuzz preset.
#   scripts/fuzz.sh TARGET SECONDS   one target for that long; its corpus grows in
#                                    build/fuzz-corpus/TARGET (seeded on first use)
#   scripts/fuzz.sh --ci             every target for its fixed number of inputs
#                                    beyond its seeds (about ten seconds each), as CI does
#   scripts/fuzz.sh --list           the targets, as fuzz/targets.txt lists them
# The targets are looked for in $AVSRC_FUZZ_BIN (default build/fuzz/bin: run
# `cmake --preset fuzz && cmake --build --preset fuzz` first). A crash leaves
# its input in build/fuzz-artifacts/TARGET/; copy it into
# tests/fuzzregress/inputs/TARGET/ so that the regression test replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bin=${AVSRC_FUZZ_BIN:-$root/build/fuzz/bin}
# The targets and their inputs in CI, from the one list of them.
targets=()
declare -A ci_runs=()
while read -r name runs _; do
  targets+=("$name")
  ci_runs[$name]=$runs
done < <(grep -Ev '^[[:space:]]*(#|$)' "$root/fuzz/targets.txt")
seeds=$root/build/fuzz-corpus-seeds
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

usage() { sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

need_target() {
  if [ ! -x "$bin/$1" ]; then
    echo "fuzz.sh: no fuzz target $1 in $bin: build the fuzz preset first" >&2
    exit 1
  fi
}

# The regression inputs are seeds too, so that a fixed crash stays covered.
# A target the corpus script makes no seeds for starts from its regression inputs.
seed_dirs() {
  mkdir -p "$seeds/$1"
  local dirs=("$seeds/$1")
  [ -d "$root/tests/fuzzregress/inputs/$1" ] && dirs+=("$root/tests/fuzzregress/inputs/$1")
  printf '%s\n' "${dirs[@]}"
}

# One target: runs the fuzzer, keeps crash inputs apart, says where they are.
run_target() {
  local target=$1; shift
  local artifacts=$root/build/fuzz-artifacts/$target
  mkdir -p "$artifacts"
  local log=$artifacts/last-run.log
  local dirs
  mapfile -t dirs < <(seed_dirs "$target")
  if "$bin/$target" -artifact_prefix="$artifacts/" -print_final_stats=1 "$@" "${dirs[@]}" >"$log" 2>&1; then
    local line
    line=$(grep -E '^(#[0-9]+ *DONE|Done [0-9]+ runs)' "$log" | tail -1 || true)
    echo "fuzz: $target passed ${line:+($line)}"
    return 0
  fi
  echo "fuzz: $target FAILED; its log: $log" >&2
  grep -E 'ERROR|SUMMARY|Test unit written|runtime error' "$log" | head -8 >&2 || true
  return 1
}

[ $# -ge 1 ] || usage
case "$1" in
  --list) printf '%s\n' "${targets[@]}" ;;
  --ci)
    scripts/make-fuzz-corpora.sh "$seeds" >/dev/null
    passed=0 failed=0
    for target in "${targets[@]}"; do
      need_target "$target"
      # A fixed number of inputs, each bounded, so the step's time is known.
      if run_target "$target" -runs="${ci_runs[$target]}" -timeout=10 -rss_limit_mb=2048 -max_len=65536; then
        passed=$((passed + 1))
      else
        failed=$((failed + 1))
      fi
    done
    echo "fuzz: $passed passed, $failed failed"
    [ "$failed" -eq 0 ]
    ;;
  -*) usage ;;
  *)
    [ $# -eq 2 ] || usage
    target=$1 seconds=$2
    need_target "$target"
    [ -d "$seeds/$target" ] || scripts/make-fuzz-corpora.sh "$seeds" >/dev/null
    corpus=$root/build/fuzz-corpus/$target
    mkdir -p "$corpus"
    # The growing corpus first: libFuzzer writes new inputs into the first folder.
    jobs=${FUZZ_JOBS:-1}
    mapfile -t dirs < <(seed_dirs "$target")
    mkdir -p "$root/build/fuzz-artifacts/$target"
    "$bin/$target" -artifact_prefix="$root/build/fuzz-artifacts/$target/" -max_total_time="$seconds" \
      -timeout=10 -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 \
      ${FUZZ_JOBS:+-fork="$jobs"} "$corpus" "${dirs[@]}"
    ;;
esac
