#!/usr/bin/env bash
# The real-time load run: a full DVB-S2 transponder's 81 Mbit/s (the bundled
# programme, muxed with padding to that rate by ffmpeg, in a temporary
# folder), played by the simulated card in real time into the filter with
# its A/V pins, four data pins, a timeshift recording and two multicast
# groups at once. Prints CPU per second of wall time, peak memory and every
# packet lost; exits 3 when anything was lost.
#
#   bench/realtime-load.sh [SECONDS] [RING_PACKETS]     (defaults 60 and 16384)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
ring=${2:-16384}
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
"$program" "$work/transponder-81M.ts" "$seconds" "$ring"
