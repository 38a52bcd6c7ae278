#!/usr/bin/env bash
# Zap times of `avsrc watch`: 20 channel changes (tune commands on standard
# input, 3 s apart) between the default simulated card's first two
# transponders (mpeg2-mp2.ts at 11778 MHz, mpeg2-ac3.ts at 11836 MHz), each
# timed by avsrc from the command to the first video sample the muxer took.
# Prints the median and the worst against the card's lock time and the
# streams' GOP length; the target is a median of at most lock time + one
# GOP + 100 ms. A benchmark: it prints, it checks nothing.
#
#   bench/zap/zap.sh [ZAPS] [SECONDS_APART]     (defaults 20 and 3)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
zaps=${1:-20}
apart=${2:-3}
avsrc=${AVSRC:-$here/build/default/bin/avsrc}
if [ ! -x "$avsrc" ]; then
  echo "zap.sh: $avsrc is not built; run: cmake --build --preset default --target avsrc" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export AVSRC_REGISTRY="$work/registry.txt"
"$avsrc" register >/dev/null

lock_ms=$("$avsrc" adapters | sed -n 's/^ *lock time: \([0-9]*\) ms$/\1/p' | head -1)
# The longest GOP of the two streams, in seconds: pictures from one I picture to the next.
gop=0
for stream in mpeg2-mp2.ts mpeg2-ac3.ts; do
  rate=$(ffprobe -v error -select_streams v:0 -show_entries stream=r_frame_rate -of csv=p=0 "$here/streams/$stream")
  longest=$(ffprobe -v error -select_streams v:0 -show_entries frame=pict_type -of csv=p=0 "$here/streams/$stream" |
    awk '/^I/ { if (n > max) max = n; n = 0 } /^[IPB]/ { n++ } END { print max }')
  seconds=$(awk -v n="$longest" -v r="$rate" 'BEGIN { split(r, f, "/"); printf "%.3f", n * f[2] / f[1] }')
  gop=$(awk -v a="$gop" -v b="$seconds" 'BEGIN { print (b > a ? b : a) }')
done

{
  for ((i = 1; i <= zaps; i++)); do
    sleep "$apart"
    if ((i % 2)); then
      echo "tune -f 11836 -p low --diseqc pos-a-opt-a"
    else
      echo "tune -f 11778 -p high"
    fi
  done
  sleep "$apart"
  echo quit
} | "$avsrc" watch -q -o "$work/zap.mkv" >"$work/out.txt"

grep 'avsrc: zapped' "$work/out.txt" >&2 || true
sed -n 's/^avsrc: zapped to .* in \([0-9.]*\) s .*/\1/p' "$work/out.txt" | sort -n >"$work/times.txt"
done_zaps=$(wc -l <"$work/times.txt")
if [ "$done_zaps" -eq 0 ]; then
  echo "zap.sh: no zap reached its first picture:" >&2
  cat "$work/out.txt" >&2
  exit 1
fi
awk -v lock="$lock_ms" -v gop="$gop" -v asked="$zaps" '
  { t[NR] = $1 }
  END {
    median = NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
    target = lock / 1000 + gop + 0.1
    printf "zaps: %d of %d reached their first picture\n", NR, asked
    printf "median %.3f s, worst %.3f s, best %.3f s\n", median, t[NR], t[1]
    printf "lock time %.3f s, GOP %.3f s: target median <= %.3f s (%s)\n", lock / 1000, gop, target,
           median <= target ? "met" : "missed"
  }' "$work/times.txt"
