#!/bin/sh
# Regenerates the bundled sample transport streams of this folder with ffmpeg.
# Every stream: one service (number 1), PMT on PID 0x1000, video on 0x100,
# audio on 0x101, PCR on the video PID. See README.md for what each holds.
set -eu

# With --frame-rate RATE FILE, one small stream at that MPEG-2 frame rate
# (24000/1001, 24, 25, 30000/1001, 30, 50, 60000/1001 or 60) instead of the
# bundled ones: 4 s of 176x144 video and mono audio, in the same layout.
if [ "${1:-}" = "--frame-rate" ]; then
  [ $# -eq 3 ] || { echo "usage: $0 --frame-rate RATE FILE" >&2; exit 2; }
  ffmpeg -hide_banner -loglevel error -y \
    -f lavfi -i "testsrc2=size=176x144:rate=$2" -f lavfi -i "aevalsrc=sin(440*2*PI*t):s=48000:c=mono" -t 4 \
    -map 0:v -map 1:a \
    -c:v mpeg2video -pix_fmt yuv420p -b:v 100k -g 12 -bf 2 -c:a mp2 -b:a 64k \
    -fflags +bitexact -flags:v +bitexact -flags:a +bitexact \
    -f mpegts -mpegts_service_id 1 -mpegts_pmt_start_pid 0x1000 \
    -streamid 0:0x100 -streamid 1:0x101 \
    -metadata service_provider="Nubo samples" -metadata service_name="rate-$2" \
    "$3"
  exit 0
fi

cd "$(dirname "$0")"

# Test pattern and a two-tone sine (440 Hz left, 660 Hz right), made here so
# that the files depend on nothing but ffmpeg.
video_in="testsrc2=size=720x576:rate=25"
audio_in="aevalsrc=sin(440*2*PI*t)|sin(660*2*PI*t):s=48000:c=stereo"

# $1 output, $2 seconds, $3 audio codec, $4 output timestamp offset in seconds
make_stream() {
  ffmpeg -hide_banner -loglevel error -y \
    -f lavfi -i "$video_in" -f lavfi -i "$audio_in" -t "$2" \
    -map 0:v -map 1:a \
    -c:v mpeg2video -pix_fmt yuv420p -aspect 4:3 -b:v 1200k -maxrate 1200k -bufsize 1835k -g 12 -bf 2 \
    -c:a "$3" -b:a 192k -ar 48000 -ac 2 \
    -fflags +bitexact -flags:v +bitexact -flags:a +bitexact \
    -output_ts_offset "$4" \
    -f mpegts -mpegts_service_id 1 -mpegts_pmt_start_pid 0x1000 \
    -streamid 0:0x100 -streamid 1:0x101 \
    -metadata service_provider="Nubo samples" -metadata service_name="$1" \
    "$1"
}

make_stream mpeg2-mp2.ts 3 mp2 0
make_stream mpeg2-ac3.ts 3 ac3 0

# The muxer starts its time stamps about 1.4 s after the offset; the offsets
# below put the wrap about 2 s into each 4 s stream.
# 2^32 ticks of 90 kHz = 47721.858844 s; 2^33 ticks = 95443.717689 s.
make_stream wrap32-mp2.ts 4 mp2 47718.46
make_stream wrap33-mp2.ts 4 mp2 95440.32
