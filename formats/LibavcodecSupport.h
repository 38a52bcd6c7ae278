// What the H.264/HEVC and the AAC/E-AC-3 analysis share of libavcodec:
// owning handles, the cut of an elementary stream into units by a parser, and
// the codec parameters a bitstream filter finds in a unit. Stateless; the
// format detection's threads.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "platform/win32/WinTypes.h"

namespace libav {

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
using Context = std::unique_ptr<AVCodecContext, ContextFree>;
using Parser = std::unique_ptr<AVCodecParserContext, ParserFree>;
using Packet = std::unique_ptr<AVPacket, PacketFree>;
using Frame = std::unique_ptr<AVFrame, FrameFree>;

// What the parser cut from an elementary stream.
struct CutUnits {
  size_t count = 0;  // units cut
  size_t bytes = 0;  // their bytes in all
};

// Runs es through parser (on context) to its end, or to the first unit when
// firstOnly; first receives a copy of the first unit. False without one.
bool CutIntoUnits(AVCodecParserContext* parser, AVCodecContext* context, const BYTE* es, size_t length, bool firstOnly,
                  AVPacket* first, CutUnits* cut);

// The new extradata that the bitstream filter filterName (extract_extradata,
// aac_adtstoasc) finds in unit of codec id; empty when it finds none.
std::vector<BYTE> ExtradataFromFilter(const char* filterName, AVCodecID id, const AVPacket* unit);

}  // namespace libav
