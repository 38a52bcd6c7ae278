#include "formats/NalVideoAnalysis.h"

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavutil/rational.h>
}

namespace {

struct ContextFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct ParserFree {
  void operator()(AVCodecParserContext* p) const { av_parser_close(p); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct BsfFree {
  void operator()(AVBSFContext* b) const { av_bsf_free(&b); }
};

using Context = std::unique_ptr<AVCodecContext, ContextFree>;
using Packet = std::unique_ptr<AVPacket, PacketFree>;

// The first access unit the parser cuts out of es, into packet (its own copy).
bool FirstAccessUnit(AVCodecParserContext* parser, AVCodecContext* context, const BYTE* es, size_t length,
                     AVPacket* packet) {
  size_t offset = 0;
  while (true) {
    uint8_t* out = nullptr;
    int outLength = 0;
    const bool end = offset >= length;
    const int chunk = end ? 0 : static_cast<int>(length - offset < 4096 ? length - offset : 4096);
    const int used = av_parser_parse2(parser, context, &out, &outLength, end ? nullptr : es + offset, chunk,
                                      AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (used < 0) return false;
    offset += static_cast<size_t>(used);
    if (outLength > 0) {
      if (av_new_packet(packet, outLength) < 0) return false;
      std::copy(out, out + outLength, packet->data);
      return true;
    }
    if (end) return false;
  }
}

std::vector<BYTE> ParameterSets(AVCodecID id, const AVPacket* unit) {
  const AVBitStreamFilter* filter = av_bsf_get_by_name("extract_extradata");
  AVBSFContext* raw = nullptr;
  if (filter == nullptr || av_bsf_alloc(filter, &raw) < 0) return {};
  std::unique_ptr<AVBSFContext, BsfFree> bsf(raw);
  bsf->par_in->codec_id = id;
  if (av_bsf_init(bsf.get()) < 0) return {};
  Packet packet(av_packet_clone(unit));
  if (!packet || av_bsf_send_packet(bsf.get(), packet.get()) < 0) return {};
  if (av_bsf_receive_packet(bsf.get(), packet.get()) < 0) return {};
  size_t size = 0;
  const uint8_t* data = av_packet_get_side_data(packet.get(), AV_PKT_DATA_NEW_EXTRADATA, &size);
  if (data == nullptr) return {};
  return std::vector<BYTE>(data, data + size);
}

// The sample aspect ratio of the first picture, which only decoding it tells.
AVRational FirstPictureAspect(AVCodecContext* context, const AVPacket* unit) {
  Packet packet(av_packet_clone(unit));
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  if (!packet || !frame || avcodec_send_packet(context, packet.get()) < 0) return {0, 1};
  avcodec_send_packet(context, nullptr);
  if (avcodec_receive_frame(context, frame.get()) < 0) return context->sample_aspect_ratio;
  return frame->sample_aspect_ratio;
}

}  // namespace

bool AnalyseNalVideo(VideoCodec codec, const BYTE* es, size_t length, NalVideoHeaderInfo& info) {
  const AVCodecID id = codec == VideoCodec::kHevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
  if (codec != VideoCodec::kH264 && codec != VideoCodec::kHevc) return false;
  const AVCodec* decoder = avcodec_find_decoder(id);
  if (decoder == nullptr) return false;
  Context context(avcodec_alloc_context3(decoder));
  std::unique_ptr<AVCodecParserContext, ParserFree> parser(av_parser_init(id));
  Packet unit(av_packet_alloc());
  if (!context || !parser || !unit) return false;
  context->thread_count = 1;
  if (avcodec_open2(context.get(), decoder, nullptr) < 0) return false;
  if (!FirstAccessUnit(parser.get(), context.get(), es, length, unit.get())) return false;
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
  info.avgTimePerFrame = rate.num > 0 && rate.den > 0 ? av_rescale(10000000, rate.den, rate.num) : 0;
  info.parameterSets = ParameterSets(id, unit.get());

  const AVRational sar = FirstPictureAspect(context.get(), unit.get());
  if (sar.num > 0 && sar.den > 0) {
    int x = 0;
    int y = 0;
    av_reduce(&x, &y, int64_t{parser->width} * sar.num, int64_t{parser->height} * sar.den, 1 << 30);
    info.aspectX = static_cast<DWORD>(x);
    info.aspectY = static_cast<DWORD>(y);
  }
  return true;
}
