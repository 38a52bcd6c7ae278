#!/usr/bin/env bash
# The README's main command: installs what is missing, builds avsrc with the
# filter module and the simulated card (default preset), links avsrc into
# ~/.local/bin so that a plain `avsrc` runs it, lists the programmes of the
# simulated card's transponder and records the first one for a few seconds.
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

# A link, not a copy: avsrc finds the filter module beside the file it links to.
bin="${XDG_BIN_HOME:-$HOME/.local/bin}"
mkdir -p "$bin"
ln -sf "$PWD/build/default/bin/avsrc" "$bin/avsrc"
case ":$PATH:" in
  *":$bin:"*) echo "avsrc is installed as $bin/avsrc" >&2 ;;
  *) echo "avsrc is installed as $bin/avsrc; $bin is not on your PATH: run  export PATH=\"$bin:\$PATH\"" >&2 ;;
esac

echo "the programmes of the simulated card's transponder:" >&2
build/default/bin/avsrc scan
recording=$PWD/build/default/demo-recording.ts
echo "recording ${seconds} s of the service \"mpeg2-mp2.ts\"..." >&2
build/default/bin/avsrc record --service mpeg2-mp2.ts --duration "$seconds" --output "$recording"
echo "the recording is in $recording"
if command -v ffprobe >/dev/null; then
  echo "ffprobe reads it as:"
  ffprobe -v error -show_entries program=program_num:stream=index,codec_name,width,height,sample_rate,channels \
    -of compact=p=0 "$recording" 2>/dev/null | sed -n 's/|*$//; /[^ ]/s/^/  /p'
fi
