#!/usr/bin/env bash
# The README's main command: installs what is missing, builds avsrc with the
# filter module and the simulated card (default preset), then records the
# sample stream's video and audio PIDs from the default simulated card for a
# few seconds and says where the recording went.
#   scripts/run-demo.sh [seconds]      (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-5}

scripts/install-deps.sh
echo "building avsrc, the filter module and the simulated card (preset default)..." >&2
if [ ! -f build/default/CMakeCache.txt ]; then
  cmake --preset default >/dev/null
fi
cmake --build --preset default --target avsrc -j "$(nproc)" >/dev/null

recording=$PWD/build/default/demo-recording.ts
echo "recording ${seconds} s of PIDs 0x100 (video) and 0x101 (audio) from the simulated card..." >&2
build/default/bin/avsrc record --pids 0x100,0x101 --duration "$seconds" --output "$recording"
echo "the recording is in $recording"
if command -v ffprobe >/dev/null; then
  echo "ffprobe reads it as:"
  ffprobe -v error -show_entries stream=index,codec_name,width,height,sample_rate,channels \
    -of compact=p=0 "$recording" 2>/dev/null | sed -n 's/|*$//; /[^ ]/s/^/  /p'
fi
