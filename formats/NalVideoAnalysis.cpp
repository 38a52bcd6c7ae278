/*
 * Reads the picture size, timing, parameter sets and aspect ratio from the first access unit of an
 * H.264 or HEVC stream. A single opened context is shared: the parser first leaves profile, level
 * and frame rate in it, then FirstPictureAspect decodes the same unit on it. Decoding comes last
 * because it drains the context.
 */
#include "formats/NalVideoAnalysis.h"

#include "formats/LibavcodecSupport.h"

extern "C" {
#include <libavutil/rational.h>
}

namespace {

// The sample aspect ratio of the first picture, which only decoding it tells.
AVRational FirstPictureAspect(AVCodecContext* context, const AVPacket* unit) {
  libav::Packet packet(av_packet_clone(unit));
  libav::Frame frame(av_frame_alloc());
  if (!packet || !frame || avcodec_send_packet(context, packet.get()) < 0) return {0, 1};
  // The null packet starts draining, so the decoder hands out a picture it might otherwise hold
  // back for reordering. The context then takes no further packets unless it is flushed.
  avcodec_send_packet(context, nullptr);
  if (avcodec_receive_frame(context, frame.get()) < 0) return context->sample_aspect_ratio;
  return frame->sample_aspect_ratio;
}

}  // namespace

bool AnalyseNalVideo(VideoCodec codec, const BYTE* es, size_t length, NalVideoHeaderInfo& info) {
  if (codec != VideoCodec::kH264 && codec != VideoCodec::kHevc) return false;
  const AVCodecID id = codec == VideoCodec::kHevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
  const AVCodec* decoder = avcodec_find_decoder(id);
  if (decoder == nullptr) return false;
  libav::Context context(avcodec_alloc_context3(decoder));
  libav::Parser parser(av_parser_init(id));
  libav::Packet unit(av_packet_alloc());
  if (!context || !parser || !unit) return false;
  context->thread_count = 1;
  // Opened before the parser runs, since the frame rate read below relies on an opened context.
  if (avcodec_open2(context.get(), decoder, nullptr) < 0) return false;
  libav::CutUnits cut;
  if (!libav::CutIntoUnits(parser.get(), context.get(), es, length, true, unit.get(), &cut)) return false;
  if (parser->width <= 0 || parser->height <= 0) return false;

  info.codec = codec;
  info.width = static_cast<DWORD>(parser->width);
  info.height = static_cast<DWORD>(parser->height);
  // H.264's profile carries constraint flags above the profile_idc.
  info.profile = context->profile > 0 ? static_cast<DWORD>(context->profile) & 0xFF : 0;
  info.level = context->level > 0 ? static_cast<DWORD>(context->level) : 0;
  // H.264 counts time in fields; on a context opened for its decoder
  // (ticks_per_frame 2) the parser already gives frames.
  const AVRational rate = context->framerate;
  // The period in 100 ns units, rounded to nearest: 30000/1001 gives 333667 and 25/1 gives 400000.
  info.avgTimePerFrame = rate.num > 0 && rate.den > 0 ? av_rescale(10000000, rate.den, rate.num) : 0;
  // May come back empty; the analysis still succeeds then.
  info.parameterSets = libav::ExtradataFromFilter("extract_extradata", id, unit.get());

  const AVRational sar = FirstPictureAspect(context.get(), unit.get());
  if (sar.num > 0 && sar.den > 0) {
    int x = 0;
    int y = 0;
    // Pixel shape times picture size gives the picture's shape: 1440x1080 with 4:3 pixels is
    // 5760:3240, reduced to 16:9. The products are 64-bit, and the limit keeps both results within
    // int. Without a valid pixel ratio the aspect fields are left untouched.
    av_reduce(&x, &y, int64_t{parser->width} * sar.num, int64_t{parser->height} * sar.den, 1 << 30);
    info.aspectX = static_cast<DWORD>(x);
    info.aspectY = static_cast<DWORD>(y);
  }
  return true;
}
