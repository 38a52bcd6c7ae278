#include "formats/StreamFormatDetection.h"

#include "formats/AudioHeaderAnalysis.h"
#include "formats/AudioMediaTypeBuilder.h"
#include "formats/SequenceHeaderAnalysis.h"
#include "formats/VideoMediaTypeBuilder.h"
#include "include/AVSrcResultCodes.h"

namespace {

constexpr LONG kAudioSearchLength = 512;

// Committed bytes that lie in one piece from ring position 0, where the
// detection reads; anything beyond may still be under the writer's hands.
size_t CommittedFromRingStart(const AvQueue& queue) {
  if (queue.pBuf == nullptr || queue.nBufLen <= 0) return 0;
  const LONG committed = queue.CommittedBytes();
  const LONG tail = queue.nTail.load(std::memory_order_acquire);
  if (tail == 0) return static_cast<size_t>(committed);
  const LONG pastEnd = tail + committed - queue.nBufLen;
  return pastEnd > 0 ? static_cast<size_t>(pastEnd) : 0;
}

}  // namespace

FormatDetectionResult DetectVideoFormat(const AvQueue& queue, CMediaType& mediaType, bool& largeFrame,
                                        VideoInfo& videoInfo) {
  const BYTE* ring = queue.pBuf;
  const size_t readable = CommittedFromRingStart(queue);
  const DWORD offset = FindSequenceHeader(ring, readable, largeFrame);
  if (offset >= kSequenceHeaderSearchLimit) return {AVSRC_E_NO_SEQUENCE_HEADER, AVSRC_E_NO_SEQUENCE_HEADER};

  VideoHeaderInfo info{};
  if (!ParseSequenceHeader(ring + offset, readable - offset, info, videoInfo)) {
    return {AVSRC_E_VIDEO_HEADER, AVSRC_E_VIDEO_HEADER};
  }
  return {BuildMpeg2VideoMediaType(mediaType, info), S_OK};
}

FormatDetectionResult DetectAudioFormat(const AvQueue& queue, CMediaType& mediaType) {
  const BYTE* ring = queue.pBuf;
  const size_t readable = CommittedFromRingStart(queue);
  AudioHeaderInfo info{};

  if (readable >= 4 && queue.StartCodeAt(0) == kPrivateStream1StartCode) {
    const HRESULT hr = ParseAc3Header(ring, readable, info);
    if (FAILED(hr)) return {hr, AVSRC_E_AUDIO_HEADER};
    mediaType.SetType(&MEDIATYPE_Audio);
    mediaType.SetSubtype(&MEDIASUBTYPE_DOLBY_AC3);
    // Without the sync word the format block stays as it was.
    if (hr == S_FALSE) return {S_OK, S_OK};
    return {BuildAc3MediaFormat(mediaType, info), S_OK};
  }

  const LONG length = readable < size_t{kAudioSearchLength} ? static_cast<LONG>(readable) : kAudioSearchLength;
  const DWORD offset = FindAudioSync(ring, 0, length, static_cast<DWORD>(queue.nBufLen));
  if (offset == kNoAudioSync) return {AVSRC_E_NO_AUDIO_SYNC, AVSRC_E_NO_AUDIO_SYNC};
  const HRESULT hr = ParseMpegAudioHeader(ring + offset, readable - offset, info);
  if (FAILED(hr)) return {hr, AVSRC_E_AUDIO_HEADER};
  return {BuildMpegAudioMediaType(mediaType, info), S_OK};
}
