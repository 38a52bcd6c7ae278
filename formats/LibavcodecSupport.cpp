#include "formats/LibavcodecSupport.h"

#include <algorithm>

extern "C" {
#include <libavcodec/bsf.h>
}

namespace libav {

namespace {
struct BsfFree {
  void operator()(AVBSFContext* b) const { av_bsf_free(&b); }
};
constexpr size_t kChunk = 4096;
}  // namespace

bool CutIntoUnits(AVCodecParserContext* parser, AVCodecContext* context, const BYTE* es, size_t length, bool firstOnly,
                  AVPacket* first, CutUnits* cut) {
  *cut = CutUnits{};
  // The parsers read past the bytes they are given, up to the padding
  // libavcodec asks of every input buffer: the queue's bytes have none, so
  // each chunk is handed over from a copy that has it, zeroed.
  uint8_t padded[kChunk + AV_INPUT_BUFFER_PADDING_SIZE] = {};
  size_t offset = 0;
  while (true) {
    uint8_t* out = nullptr;
    int outLength = 0;
    // An empty call at the end hands out the last unit.
    const bool end = offset >= length;
    const int chunk = end ? 0 : static_cast<int>(std::min(length - offset, kChunk));
    if (!end) {
      std::copy(es + offset, es + offset + chunk, padded);
      std::fill(padded + chunk, padded + chunk + AV_INPUT_BUFFER_PADDING_SIZE, uint8_t{0});
    }
    const int used = av_parser_parse2(parser, context, &out, &outLength, end ? nullptr : padded, chunk,
                                      AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (used < 0) return false;
    offset += static_cast<size_t>(used);
    if (outLength > 0) {
      if (cut->count == 0) {
        if (av_new_packet(first, outLength) < 0) return false;
        std::copy(out, out + outLength, first->data);
      }
      ++cut->count;
      cut->bytes += static_cast<size_t>(outLength);
      if (firstOnly) return true;
    }
    if (end) return cut->count > 0;
  }
}

std::vector<BYTE> ExtradataFromFilter(const char* filterName, AVCodecID id, const AVPacket* unit) {
  const AVBitStreamFilter* filter = av_bsf_get_by_name(filterName);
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

}  // namespace libav
