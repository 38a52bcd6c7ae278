#include "formats/StreamFormatDetection.h"

#include "formats/AudioHeaderAnalysis.h"
#include "formats/AudioMediaTypeBuilder.h"
#include "formats/BigEndian.h"
#include "formats/SequenceHeaderAnalysis.h"
#include "formats/VideoMediaTypeBuilder.h"
#include "include/AVSrcResultCodes.h"

namespace {

constexpr LONG kAudioSearchLength = 512;
// Beyond the search reach, room for the longest header found at its end: a
// sequence header with both matrices and its extension; an AC-3 or MPEG audio
// frame header.
constexpr LONG kVideoSnapshotLength = static_cast<LONG>(kSequenceHeaderSearchLimit) + 4096;
constexpr LONG kAudioSnapshotLength = kAudioSearchLength + 4096;

}  // namespace

FormatDetectionResult DetectVideoFormat(const AvQueue& queue, CMediaType& mediaType, bool& largeFrame,
                                        VideoInfo& videoInfo) {
  // The detection reads where the pin will read next, from the tail.
  const std::vector<BYTE> snapshot = queue.CommittedSnapshot(kVideoSnapshotLength);
  const BYTE* ring = snapshot.data();
  const size_t readable = snapshot.size();
  const DWORD offset = FindSequenceHeader(ring, readable, largeFrame);
  if (offset >= kSequenceHeaderSearchLimit) return {AVSRC_E_NO_SEQUENCE_HEADER, AVSRC_E_NO_SEQUENCE_HEADER};

  VideoHeaderInfo info{};
  if (!ParseSequenceHeader(ring + offset, readable - offset, info, videoInfo)) {
    return {AVSRC_E_VIDEO_HEADER, AVSRC_E_VIDEO_HEADER};
  }
  return {BuildMpeg2VideoMediaType(mediaType, info), S_OK};
}

FormatDetectionResult DetectAudioFormat(const AvQueue& queue, CMediaType& mediaType) {
  const std::vector<BYTE> snapshot = queue.CommittedSnapshot(kAudioSnapshotLength);
  const BYTE* ring = snapshot.data();
  const size_t readable = snapshot.size();
  AudioHeaderInfo info{};

  if (readable >= 4 && ReadBigEndian32(ring) == kPrivateStream1StartCode) {
    const HRESULT hr = ParseAc3Header(ring, readable, info);
    if (FAILED(hr)) return {hr, AVSRC_E_AUDIO_HEADER};
    mediaType.SetType(&MEDIATYPE_Audio);
    mediaType.SetSubtype(&MEDIASUBTYPE_DOLBY_AC3);
    // Without the sync word the format block stays as it was.
    if (hr == S_FALSE) return {S_OK, S_OK};
    return {BuildAc3MediaFormat(mediaType, info), S_OK};
  }

  const LONG length = readable < size_t{kAudioSearchLength} ? static_cast<LONG>(readable) : kAudioSearchLength;
  const DWORD offset = FindAudioSync(ring, 0, length, static_cast<DWORD>(readable));
  if (offset == kNoAudioSync) return {AVSRC_E_NO_AUDIO_SYNC, AVSRC_E_NO_AUDIO_SYNC};
  const HRESULT hr = ParseMpegAudioHeader(ring + offset, readable - offset, info);
  if (FAILED(hr)) return {hr, AVSRC_E_AUDIO_HEADER};
  return {BuildMpegAudioMediaType(mediaType, info), S_OK};
}
