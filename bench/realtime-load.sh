#!/usr/bin/env bash
# The real-time load run: a full DVB-S2 transponder's 81 Mbit/s (the bundled
# programme, muxed with padding to that rate by ffmpeg, in a temporary
# folder), played by the simulated card in real time into the filter with
# its A/V pins, four data pins, a timeshift recording and two multicast
# groups at once. Prints CPU per second of wall time, memory and every
# packet lost; exits 3 when anything was lost.
#
#   bench/realtime-load.sh [SECONDS] [RING_PACKETS] [FILTERS]   (defaults 60, 16384 and 1)
#   bench/realtime-load.sh --scale [SECONDS] [MAX_FILTERS]      (defaults 20 and 256)
#
# FILTERS runs that many filters in one process, each on an adapter of its
# own playing the stream. --scale runs 1, 2, 4, ... filters, each count for
# SECONDS, up to the first count that loses a packet or MAX_FILTERS, and
# prints one line per count: CPU per stream, resident memory per filter, loss.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
scale=0
if [ "${1:-}" = --scale ]; then
  scale=1
  shift
fi
seconds=${1:-$([ $scale = 1 ] && echo 20 || echo 60)}
program=${REALTIME_LOAD:-$here/build/default/bin/realtime-load}
if [ ! -x "$program" ]; then
  echo "realtime-load.sh: $program is not built; run: cmake --build --preset default --target realtime-load" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Twelve seconds of the programme at 81 Mbit/s (the card loops it as one broadcast).
ffmpeg -v error -nostdin -stream_loop 3 -i "$here/streams/mpeg2-mp2.ts" -map 0 -c copy \
  -f mpegts -muxrate 81000000 -mpegts_service_id 1 "$work/transponder-81M.ts"
echo "stream: $(du -h "$work/transponder-81M.ts" | cut -f1) at 81 Mbit/s" >&2
if [ $scale = 0 ]; then
  # Not exec: the trap removes the stream when the run ends.
  status=0
  "$program" "$work/transponder-81M.ts" "$seconds" "${2:-16384}" "${3:-1}" || status=$?
  exit $status
fi
max=${2:-256}
printf '%8s  %14s  %14s  %10s  %s\n' filters "CPU per stream" "MiB per filter" Mbit/s lost
filters=1
while [ "$filters" -le "$max" ]; do
  status=0
  out=$("$program" "$work/transponder-81M.ts" "$seconds" 16384 "$filters") || status=$?
  if [ $status -ne 0 ] && [ $status -ne 3 ]; then
    echo "$out" >&2
    echo "realtime-load.sh: $filters filters failed to run (status $status)" >&2
    exit 1
  fi
  cpu=$(sed -n 's/.*, \([0-9.]*\) % per stream.*/\1/p' <<<"$out")
  mem=$(sed -n 's/.*(\([0-9.]*\) per filter).*/\1/p' <<<"$out")
  rate=$(sed -n 's/.*(\([0-9.]*\) each).*/\1/p' <<<"$out")
  lost=$(sed -n 's/^  lost: //p' <<<"$out")
  printf '%8d  %12s %%  %14s  %10s  %s\n' "$filters" "$cpu" "$mem" "$rate" "$lost"
  [ $status -eq 3 ] && break
  filters=$((filters * 2))
done
