#!/usr/bin/env bash
# Start-up time of `avsrc watch`: from starting the process to the first byte
# of the container on standard output, on a simulated card whose adapter is
# untuned at open, so that the watch's own tune (-f 11836: mpeg2-ac3.ts) is
# the lock it waits for, with the lock time given; and on the default card,
# whose first transponder (mpeg2-mp2.ts) is locked as the adapter opens.
# Prints each run and the median of each, against lock time + 0.5 s. A
# benchmark: it prints, it checks nothing.
#
#   bench/zap/first-byte.sh [RUNS] [LOCK_MS]     (defaults 9 and 200)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
runs=${1:-9}
lock_ms=${2:-200}
avsrc=${AVSRC:-$here/build/default/bin/avsrc}
if [ ! -x "$avsrc" ]; then
  echo "first-byte.sh: $avsrc is not built; run: cmake --build --preset default --target avsrc" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export AVSRC_REGISTRY="$work/registry.txt"
"$avsrc" register >/dev/null
cat >"$work/untuned.json" <<EOF
{"adapters": [{"lockTimeMs": $lock_ms, "initialTransponder": -1, "transponders": [
  {"frequencyKHz": 11778000, "symbolRate": 27500, "stream": "$here/streams/mpeg2-mp2.ts"},
  {"frequencyKHz": 11836000, "polarity": 1, "symbolRate": 27500, "stream": "$here/streams/mpeg2-ac3.ts"}]}]}
EOF

now_ms() { echo $(($(date +%s%N) / 1000000)); }

measure() {
  local label=$1
  shift
  local times=()
  for ((i = 1; i <= runs; i++)); do
    local start end
    start=$(now_ms)
    # The reader stamps the first byte as it comes, then drains the rest.
    end=$("$avsrc" "$@" -q -d 1.5 -o - 2>"$work/err.txt" | { head -c 1 >/dev/null; now_ms; cat >/dev/null; })
    if [ -z "$end" ] || [ -s "$work/err.txt" ]; then
      echo "first-byte.sh: $label: no output:" >&2
      cat "$work/err.txt" >&2
      exit 1
    fi
    times+=($((end - start)))
  done
  printf '%s\n' "${times[@]}" | sort -n >"$work/times.txt"
  awk -v label="$label" '{ t[NR] = $1 }
    END {
      median = NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
      printf "%s: median %d ms, best %d ms, worst %d ms (%d runs)\n", label, median, t[1], t[NR], NR
    }' "$work/times.txt"
  MEDIAN=$(awk '{ t[NR] = $1 } END { print NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2 }' "$work/times.txt")
}

measure "tune at start, lock time $lock_ms ms" --card-config "$work/untuned.json" watch -f 11836 -p low
tuned=$MEDIAN
measure "default card, locked at open" watch
target=$((lock_ms + 500))
echo "start to first byte with the tune: median $tuned ms against lock time + 0.5 s = $target ms ($( ((tuned <= target)) && echo met || echo missed))"
