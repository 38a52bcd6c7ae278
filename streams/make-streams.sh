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

# Today's broadcast codecs: H.264 and HEVC video, AAC (ADTS and LATM) and
# E-AC-3 audio, same pattern and tones, same PIDs (a second audio on 0x102).
# A keyframe every second (parameter sets before each IDR picture) and two
# B-frames, so that a stream entered mid-GOP has a second to wait; one audio
# frame per PES packet, as broadcasters send it. Each is cut to whole frames
# that span the same time in every stream, so that the card's loop is
# seamless: 3.2 s is 80 pictures, 150 AAC or 100 E-AC-3 frames; 2.88 s is 72
# pictures, 120 MP2 and 135 AAC frames. (The AAC encoder adds one frame to
# the samples it is given.)
# $1 output, $2 video codec and its options, then the audio maps and options
make_modern_stream() {
  out=$1
  video=$2
  shift 2
  ffmpeg -hide_banner -loglevel error -y \
    -f lavfi -i "$video_in" -f lavfi -i "$audio_in" -t 4 \
    -map 0:v "$@" \
    $video -pix_fmt yuv420p -aspect 4:3 -g 25 -bf 2 \
    -fflags +bitexact -flags:v +bitexact -flags:a +bitexact \
    -f mpegts -mpegts_service_id 1 -mpegts_pmt_start_pid 0x1000 -pes_payload_size 0 \
    -streamid 0:0x100 -streamid 1:0x101 -streamid 2:0x102 \
    -metadata service_provider="Nubo samples" -metadata service_name="$out" \
    "$out"
}

x264="-c:v libx264 -preset veryfast -b:v 800k -maxrate 800k -bufsize 1200k -x264-params keyint=25:min-keyint=25:scenecut=0:threads=1"
make_modern_stream h264-aac.ts "$x264 -filter:v trim=end_frame=80" \
  -map 1:a -filter:a atrim=end_sample=152576 -c:a aac -b:a 128k -ar 48000 -ac 2
make_modern_stream hevc-eac3.ts \
  "-c:v libx265 -preset veryfast -b:v 600k -x265-params keyint=25:min-keyint=25:scenecut=0:repeat-headers=1:log-level=error -filter:v trim=end_frame=80" \
  -map 1:a -filter:a atrim=end_sample=153600 -c:a eac3 -b:a 192k -ar 48000 -ac 2
# MP2 on 0x101, a second audio in AAC with LATM/LOAS framing on 0x102.
make_modern_stream h264-mp2-latm.ts "$x264 -filter:v trim=end_frame=72" \
  -map 1:a -map 1:a -filter:a:0 atrim=end_sample=138240 -c:a:0 mp2 -b:a:0 192k \
  -filter:a:1 atrim=end_sample=137216 -c:a:1 aac -b:a:1 96k -ar 48000 -ac 2 -mpegts_flags +latm
