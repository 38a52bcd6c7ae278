#!/usr/bin/env bash
# bench/compare-ffmpeg.sh [FILE] [--runs N] [--size-mb MB] [--es-extract PATH]
#
# Extracts the video and audio elementary streams of FILE with es-extract (the
# filter's packet path) and with `ffmpeg -c copy`, alternating, N times
# (default 5); checks after every run that both wrote the same bytes; prints
# the median throughput (MB/s of transport stream) of each, with the outputs
# written and with them discarded, by the wall clock and per CPU second, the
# ratios, and a plain read-memcpy-write copy of the file (es-extract --copy), to a
# file and to /dev/null (the floor: reading the file and touching every byte). Without
# FILE it makes its own: the bundled mpeg2-mp2.ts looped with ffmpeg to about
# MB megabytes (default 1024), in a temporary folder that it removes again.
# es-extract is looked for in $ES_EXTRACT, else build/default/bin.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
runs=5
size_mb=1024
file=
extract=${ES_EXTRACT:-$root/build/default/bin/es-extract}
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --size-mb) size_mb=$2; shift 2 ;;
    --es-extract) extract=$2; shift 2 ;;
    -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "compare-ffmpeg.sh: unknown option $1" >&2; exit 2 ;;
    *) file=$1; shift ;;
  esac
done
[ -x "$extract" ] || { echo "compare-ffmpeg.sh: no es-extract at $extract: build the default preset first" >&2; exit 1; }
command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null ||
  { echo "compare-ffmpeg.sh: ffmpeg and ffprobe are needed (scripts/install-deps.sh)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/compare-ffmpeg.XXXXXX")
trap 'rm -rf "$work"' EXIT

if [ -z "$file" ]; then
  sample=$root/streams/mpeg2-mp2.ts
  loops=$(( size_mb * 1024 * 1024 / $(stat -c %s "$sample") ))
  echo "making a ${size_mb} MB input: $sample looped $loops times" >&2
  file=$work/looped.ts
  ffmpeg -v error -stream_loop "$loops" -i "$sample" -map 0 -c copy -f mpegts "$file"
fi
[ -r "$file" ] || { echo "compare-ffmpeg.sh: cannot read $file" >&2; exit 1; }
bytes=$(stat -c %s "$file")

# The first video and audio stream: PIDs for es-extract, raw muxers for ffmpeg.
# (awk reads to the end: head would close the pipe early, and ffprobe's
# SIGPIPE would end this script in silence under pipefail.)
probe() { ffprobe -v error -select_streams "$1:0" -show_entries "stream=$2" -of default=nw=1:nk=1 "$file" | awk 'NR == 1'; }
video_pid=$(probe v id) audio_pid=$(probe a id) video_codec=$(probe v codec_name) audio_codec=$(probe a codec_name)
[ -n "$video_pid" ] && [ -n "$audio_pid" ] ||
  { echo "compare-ffmpeg.sh: $file has no video and audio stream to extract" >&2; exit 1; }
case "$video_codec" in mpeg2video|mpeg1video) video_format=mpeg2video ;;
  h264|hevc) video_format=$video_codec ;;
  *) echo "compare-ffmpeg.sh: video codec $video_codec is not MPEG, H.264 or HEVC video" >&2; exit 1 ;; esac
case "$audio_codec" in mp2|mp3|ac3|eac3) audio_format=$audio_codec ;;
  aac) audio_format=adts ;;
  *) echo "compare-ffmpeg.sh: audio codec $audio_codec is not MPEG audio, AC-3, E-AC-3 or AAC" >&2; exit 1 ;; esac

# One timed command: appends its wall seconds and its CPU seconds (user +
# system) to the arrays named by $1 and $2; its standard error goes to a log.
timed() {
  local -n wall=$1 cpu=$2
  shift 2
  local TIMEFORMAT='%U %S' times start end
  start=$(date +%s.%N)
  if ! { time "$@" 2>"$work/log"; } 2>"$work/time"; then
    echo "compare-ffmpeg.sh: failed: $*" >&2
    cat "$work/log" >&2
    exit 1
  fi
  end=$(date +%s.%N)
  read -r times < "$work/time"
  wall+=("$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')")
  cpu+=("$(echo "$times" | awk '{ print $1 + $2 }')")
}
# Too short a time to measure (a small input) shows as n/a.
mbps() { awk -v b="$bytes" -v s="$1" 'BEGIN { if (s > 0) printf "%.1f", b / s / 1e6; else printf "n/a" }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a + 0 > 0 && b + 0 > 0) printf "%.2f", a / b; else printf "n/a" }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
extract() { "$extract" "$file" "$1" "$2" --video-pid "$video_pid" --audio-pid "$audio_pid"; }
ffmpeg_copy() {
  ffmpeg -v error -y -i "$file" -map 0:v:0 -c copy -copyinkf -f "$video_format" "$1" \
    -map 0:a:0 -c copy -copyinkf -f "$audio_format" "$2"
}

# Each run: both extractions to files, compared; both with the outputs
# discarded (the packet path's own speed); the plain copy of the file.
ours=() ours_cpu=() theirs=() theirs_cpu=() ours_null=() ours_null_cpu=() theirs_null=() theirs_null_cpu=()
copies=() copies_cpu=() copies_null=() copies_null_cpu=()
for run in $(seq 1 "$runs"); do
  timed ours ours_cpu extract "$work/v.ours" "$work/a.ours"
  timed theirs theirs_cpu ffmpeg_copy "$work/v.ffmpeg" "$work/a.ffmpeg"
  for kind in v a; do
    if ! cmp -s "$work/$kind.ours" "$work/$kind.ffmpeg"; then
      echo "compare-ffmpeg.sh: run $run: the $([ $kind = v ] && echo video || echo audio) outputs differ:" \
        "$(cmp "$work/$kind.ours" "$work/$kind.ffmpeg" 2>&1 | head -1)" >&2
      exit 1
    fi
  done
  [ -s "$work/v.ours" ] && [ -s "$work/a.ours" ] || { echo "compare-ffmpeg.sh: an output is empty" >&2; exit 1; }
  timed ours_null ours_null_cpu extract /dev/null /dev/null
  timed theirs_null theirs_null_cpu ffmpeg_copy /dev/null /dev/null
  timed copies copies_cpu "$extract" --copy "$file" "$work/copy"
  timed copies_null copies_null_cpu "$extract" --copy "$file" /dev/null
  echo "run $run: to files: es-extract $(mbps "${ours[-1]}") MB/s, ffmpeg $(mbps "${theirs[-1]}") MB/s, outputs" \
    "identical; discarded: es-extract $(mbps "${ours_null[-1]}") MB/s, ffmpeg $(mbps "${theirs_null[-1]}") MB/s;" \
    "copy $(mbps "${copies[-1]}") MB/s" >&2
done

line() {  # label, es-extract seconds, ffmpeg seconds
  local a b
  a=$(mbps "$2") b=$(mbps "$3")
  printf '%-36s es-extract %8s MB/s   ffmpeg %8s MB/s   ratio %s\n' "$1" "$a" "$b" "$(ratio "$a" "$b")"
}
echo "input: $file, $bytes bytes; video $(stat -c %s "$work/v.ours") bytes, audio $(stat -c %s "$work/a.ours") bytes;" \
  "outputs identical in $runs runs; medians of $runs runs:"
line "outputs written, wall clock:" "$(median "${ours[@]}")" "$(median "${theirs[@]}")"
line "outputs written, per CPU second:" "$(median "${ours_cpu[@]}")" "$(median "${theirs_cpu[@]}")"
line "outputs discarded, wall clock:" "$(median "${ours_null[@]}")" "$(median "${theirs_null[@]}")"
line "outputs discarded, per CPU second:" "$(median "${ours_null_cpu[@]}")" "$(median "${theirs_null_cpu[@]}")"
copy=$(mbps "$(median "${copies[@]}")")
printf 'read-memcpy-write copy of the file: %s MB/s; es-extract (outputs written) / copy: %s\n' "$copy" \
  "$(ratio "$(mbps "$(median "${ours[@]}")")" "$copy")"
copy_null=$(mbps "$(median "${copies_null[@]}")")
printf 'read-memcpy of the file, discarded:  %s MB/s; es-extract (outputs discarded) / that: %s\n' "$copy_null" \
  "$(ratio "$(mbps "$(median "${ours_null[@]}")")" "$copy_null")"
