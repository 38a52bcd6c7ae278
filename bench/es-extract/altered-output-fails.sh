#!/usr/bin/env bash
# Whether compare-ffmpeg.sh fails a run whose video output lost bytes in the
# middle: es-extract is wrapped so that one byte of its video output goes
# (after the first sequence header, where the tail check must see it).
#   altered-output-fails.sh ES_EXTRACT STREAM.ts
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/altered-output.XXXXXX")
trap 'rm -rf "$work"' EXIT
cat > "$work/es-extract" <<WRAP
#!/usr/bin/env bash
"$1" "\$@" || exit
[ "\$1" != --copy ] && [ -f "\$2" ] || exit 0
size=\$(stat -c %s "\$2")
{ head -c \$(( size / 2 )) "\$2"; tail -c +\$(( size / 2 + 2 )) "\$2"; } > "\$2.cut" && mv "\$2.cut" "\$2"
WRAP
chmod +x "$work/es-extract"
status=0
out=$("$here/compare-ffmpeg.sh" --runs 1 --es-extract "$work/es-extract" "$2" 2>&1) || status=$?
if [ $status = 1 ] && grep -q "the video outputs differ" <<<"$out"; then
  echo "altered output refused: $(grep "outputs differ" <<<"$out")"
  exit 0
fi
echo "compare-ffmpeg.sh took an altered video output (status $status):" >&2
echo "$out" >&2
exit 1
