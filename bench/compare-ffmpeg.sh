#!/usr/bin/env bash
# bench/compare-ffmpeg.sh [FILE | --capture] [--video-pid PID] [--audio-pid PID]
#                         [--runs N] [--size-mb MB] [--es-extract PATH]
#
# Extracts one video and one audio elementary stream of FILE with es-extract
# (the filter's packet path) and with `ffmpeg -c copy`, alternating, N times
# (default 5); checks after every run that es-extract wrote ffmpeg's bytes from
# the first sequence header (H.264, HEVC: the access unit with the first
# parameter sets) and the first audio frame on, and says what ffmpeg wrote
# before them; prints the median throughput (MB/s of transport stream) of
# each, with the outputs written and with them discarded, by the wall clock
# and per CPU second, the ratios, and a plain read-memcpy-write copy of the
# file (es-extract --copy), to a file and to /dev/null (the floor: reading the
# file and touching every byte). The streams are the PIDs given, else the
# first video stream and the first audio stream of a kind the filter carries;
# the streams passed over are listed. Without FILE it makes its own: the
# bundled mpeg2-mp2.ts looped with ffmpeg to about MB megabytes (default
# 1024); with --capture, a stream made like a capture: two programmes (MPEG-2
# with a DTS track before its MP2 one, and H.264 with AAC), of about MB
# megabytes, cut at a packet in the middle of a GOP and of a PES packet. Both
# are made in a temporary folder that it removes again.
# es-extract is looked for in $ES_EXTRACT, else build/default/bin.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
runs=5
size_mb=1024
file=
capture=0
video_pid=
audio_pid=
extract=${ES_EXTRACT:-$root/build/default/bin/es-extract}
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --size-mb) size_mb=$2; shift 2 ;;
    --es-extract) extract=$2; shift 2 ;;
    --capture) capture=1; shift ;;
    --video-pid) video_pid=$(( $2 )); shift 2 ;;
    --audio-pid) audio_pid=$(( $2 )); shift 2 ;;
    -h|--help) sed -n '2,22p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "compare-ffmpeg.sh: unknown option $1" >&2; exit 2 ;;
    *) file=$1; shift ;;
  esac
done
[ -x "$extract" ] || { echo "compare-ffmpeg.sh: no es-extract at $extract: build the default preset first" >&2; exit 1; }
command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null ||
  { echo "compare-ffmpeg.sh: ffmpeg and ffprobe are needed (scripts/install-deps.sh)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/compare-ffmpeg.XXXXXX")
trap 'rm -rf "$work"' EXIT

if [ -n "$file" ] && [ $capture = 1 ]; then
  echo "compare-ffmpeg.sh: give a FILE or --capture, not both" >&2
  exit 2
elif [ $capture = 1 ]; then
  # Programme 1: MPEG-2 video, a DTS track made from its MP2 one, the MP2;
  # programme 2: H.264 and AAC; each looped to the length that makes about
  # MB megabytes. Then the first third is cut away at a packet boundary:
  # a capture begins wherever the recording began.
  seconds=$(awk -v mb="$size_mb" 'BEGIN { printf "%d", mb * 3.3 + 1 }')
  echo "making a capture-like input of about ${size_mb} MB: two programmes, $seconds s, DTS beside MP2, cut mid-GOP" >&2
  ffmpeg -v error -nostdin -stream_loop -1 -i "$root/streams/mpeg2-mp2.ts" -stream_loop -1 -i "$root/streams/h264-aac.ts" \
    -t "$seconds" -map 0:v:0 -map 0:a:0 -map 0:a:0 -map 1:v:0 -map 1:a:0 \
    -c copy -c:a:0 dca -strict -2 -b:a:0 768k -c:a:1 copy -c:a:2 copy \
    -program title=one:st=0:st=1:st=2 -program title=two:st=3:st=4 -f mpegts "$work/whole.ts"
  packets=$(( $(stat -c %s "$work/whole.ts") / 188 ))
  # A third in, and 37 packets on: well inside a GOP of half a second and
  # inside a video PES packet, whatever the exact layout.
  cut=$(( (packets / 3 + 37) * 188 ))
  file=$work/capture.ts
  tail -c +$(( cut + 1 )) "$work/whole.ts" > "$file"
  rm "$work/whole.ts"
  echo "capture-like input: cut at byte $cut of $(( packets * 188 ))" >&2
elif [ -z "$file" ]; then
  sample=$root/streams/mpeg2-mp2.ts
  loops=$(( size_mb * 1024 * 1024 / $(stat -c %s "$sample") ))
  echo "making a ${size_mb} MB input: $sample looped $loops times" >&2
  file=$work/looped.ts
  ffmpeg -v error -stream_loop "$loops" -i "$sample" -map 0 -c copy -f mpegts "$file"
fi
[ -r "$file" ] || { echo "compare-ffmpeg.sh: cannot read $file" >&2; exit 1; }
bytes=$(stat -c %s "$file")

# The streams: PIDs for es-extract, raw muxers for ffmpeg. (awk reads to the
# end: head would close the pipe early, and ffprobe's SIGPIPE would end this
# script in silence under pipefail.)
# codec,type,PID of each stream, once each (ffprobe lists a programme's
# streams again under the programme), in the file's order.
streams=$(ffprobe -v fatal -show_entries stream=codec_name,codec_type,id -of csv=p=0 "$file" |
  awk -F, 'NF >= 3 && !seen[$1 "," $2 "," $3]++ { print $1 "," $2 "," $3 }')
video_format_of() { case "$1" in mpeg2video|mpeg1video) echo mpeg2video ;; h264|hevc) echo "$1" ;; esac; }
audio_format_of() { case "$1" in mp2|mp3|ac3|eac3) echo "$1" ;; aac) echo adts ;; esac; }
chosen_video= chosen_audio= passed_over=()
while IFS=, read -r codec type id; do
  pid=$(( id ))
  if [ "$type" = video ] && [ -z "$chosen_video" ] && { [ -z "$video_pid" ] || [ "$pid" = "$video_pid" ]; } &&
    [ -n "$(video_format_of "$codec")" ]; then
    chosen_video=$pid video_codec=$codec
  elif [ "$type" = audio ] && [ -z "$chosen_audio" ] && { [ -z "$audio_pid" ] || [ "$pid" = "$audio_pid" ]; } &&
    [ -n "$(audio_format_of "$codec")" ]; then
    chosen_audio=$pid audio_codec=$codec
  else
    passed_over+=("$(printf '0x%X %s' "$pid" "$codec")")
  fi
done <<<"$streams"
[ -n "$chosen_video" ] && [ -n "$chosen_audio" ] || {
  echo "compare-ffmpeg.sh: $file has no ${video_pid:+chosen }video and ${audio_pid:+chosen }audio stream" \
    "of a kind es-extract carries (MPEG-2, H.264, HEVC; MPEG audio, AC-3, E-AC-3, AAC in ADTS)" >&2
  exit 1
}
video_pid=$chosen_video audio_pid=$chosen_audio
video_format=$(video_format_of "$video_codec") audio_format=$(audio_format_of "$audio_codec")
printf 'streams: video 0x%X %s, audio 0x%X %s; passed over: %s\n' "$video_pid" "$video_codec" "$audio_pid" \
  "$audio_codec" "${passed_over[*]:-none}" >&2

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
  ffmpeg -v error -y -i "$file" -map "0:i:$video_pid" -c copy -copyinkf -f "$video_format" "$1" \
    -map "0:i:$audio_pid" -c copy -copyinkf -f "$audio_format" "$2"
}

# Where the filter starts: the first sequence header (H.264 and HEVC: the SPS
# or VPS), the first audio frame's sync word; grep's byte offset of the first.
case "$video_format" in
  mpeg2video) video_start='\x00\x00\x01\xB3' video_start_name="sequence header" ;;
  h264) video_start='\x00\x00\x01[\x07\x27\x47\x67]' video_start_name="SPS" ;;
  hevc) video_start='\x00\x00\x01[\x40\x41]' video_start_name="VPS" ;;
esac
case "$audio_format" in
  ac3|eac3) audio_start='\x0B\x77' ;;
  adts) audio_start='\xFF[\xF0\xF1\xF8\xF9]' ;;
  *) audio_start='\xFF[\xE0-\xFF]' ;;
esac
first_offset() { LC_ALL=C grep -obUaP -m1 "$2" "$1" | awk -F: 'NR == 1 { print $1 }'; }
# The bytes ffmpeg wrote before the filter's output began, if the filter's
# output is ffmpeg's from there to the end and there is the filter's start
# (an access unit delimiter and a start code may come before the parameter
# sets); else a line saying how they differ, and status 1.
skipped_before_start() {  # kind (video, audio), ours, ffmpeg's
  local ours theirs skip first
  ours=$(stat -c %s "$2") theirs=$(stat -c %s "$3")
  skip=$(( theirs - ours ))
  if [ "$skip" -lt 0 ]; then echo "es-extract wrote $ours bytes, ffmpeg $theirs"; return 1; fi
  if ! cmp -s -i "$skip:0" "$3" "$2"; then
    echo "es-extract's $ours bytes are not ffmpeg's last ones: $(cmp -i "$skip:0" "$3" "$2" 2>&1 | awk 'NR == 1')"
    return 1
  fi
  if [ "$1" = video ]; then
    first=$(first_offset "$3" "$video_start")
    if [ -z "$first" ] || [ "$skip" -gt "$first" ] || [ $(( first - skip )) -gt 16 ]; then
      echo "es-extract's output begins at ffmpeg's byte $skip, not at the first $video_start_name (${first:-none})"
      return 1
    fi
  else
    first=$(first_offset "$3" "$audio_start")
    if [ "$skip" != "${first:-none}" ]; then
      echo "es-extract's output begins at ffmpeg's byte $skip, not at the first audio frame (${first:-none})"
      return 1
    fi
  fi
  echo "$skip"
}

# Each run: both extractions to files, compared; both with the outputs
# discarded (the packet path's own speed); the plain copy of the file.
ours=() ours_cpu=() theirs=() theirs_cpu=() ours_null=() ours_null_cpu=() theirs_null=() theirs_null_cpu=()
copies=() copies_cpu=() copies_null=() copies_null_cpu=()
for run in $(seq 1 "$runs"); do
  timed ours ours_cpu extract "$work/v.ours" "$work/a.ours"
  timed theirs theirs_cpu ffmpeg_copy "$work/v.ffmpeg" "$work/a.ffmpeg"
  for kind in video audio; do
    if ! skipped=$(skipped_before_start "$kind" "$work/${kind:0:1}.ours" "$work/${kind:0:1}.ffmpeg"); then
      echo "compare-ffmpeg.sh: run $run: the $kind outputs differ: $skipped" >&2
      exit 1
    fi
    if [ "$run" = 1 ]; then
      declare "skipped_$kind=$skipped"
    elif [ "$skipped" != "$(eval echo "\$skipped_$kind")" ]; then
      echo "compare-ffmpeg.sh: run $run: es-extract began the $kind elsewhere than in run 1" >&2
      exit 1
    fi
  done
  [ -s "$work/v.ours" ] && [ -s "$work/a.ours" ] || { echo "compare-ffmpeg.sh: an output is empty" >&2; exit 1; }
  timed ours_null ours_null_cpu extract /dev/null /dev/null
  timed theirs_null theirs_null_cpu ffmpeg_copy /dev/null /dev/null
  timed copies copies_cpu "$extract" --copy "$file" "$work/copy"
  timed copies_null copies_null_cpu "$extract" --copy "$file" /dev/null
  echo "run $run: to files: es-extract $(mbps "${ours[-1]}") MB/s, ffmpeg $(mbps "${theirs[-1]}") MB/s, outputs" \
    "match; discarded: es-extract $(mbps "${ours_null[-1]}") MB/s, ffmpeg $(mbps "${theirs_null[-1]}") MB/s;" \
    "copy $(mbps "${copies[-1]}") MB/s" >&2
done

line() {  # label, es-extract seconds, ffmpeg seconds
  local a b
  a=$(mbps "$2") b=$(mbps "$3")
  printf '%-36s es-extract %8s MB/s   ffmpeg %8s MB/s   ratio %s\n' "$1" "$a" "$b" "$(ratio "$a" "$b")"
}
if [ "$skipped_video" = 0 ] && [ "$skipped_audio" = 0 ]; then
  same="outputs identical"
else
  same="outputs ffmpeg's from the first $video_start_name and the first audio frame on (ffmpeg wrote $skipped_video"
  same="$same video bytes before the first $video_start_name and $skipped_audio audio bytes before the first frame)"
fi
echo "input: $file, $bytes bytes; video $(stat -c %s "$work/v.ours") bytes, audio $(stat -c %s "$work/a.ours") bytes;" \
  "$same in $runs runs; medians of $runs runs:"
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
