#include "formats/StreamFormatDetection.h"

#include <iterator>

#include "formats/AudioHeaderAnalysis.h"
#include "formats/AudioMediaTypeBuilder.h"
#include "formats/BigEndian.h"
#include "formats/CompressedAudioAnalysis.h"
#include "formats/NalVideoAnalysis.h"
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
// H.264 and HEVC: room for a first picture of a 2160p stream and the start of the next.
constexpr LONG kNalSnapshotLength = 2 << 20;
constexpr DWORD kPesHeaderSize = 9;

// The codec whose access unit the first PES packet of ring begins.
VideoCodec FirstPesCodec(const BYTE* ring, size_t readable) {
  if (readable < kPesHeaderSize) return VideoCodec::kNone;
  const size_t payload = kPesHeaderSize + ring[8];
  if (payload >= readable) return VideoCodec::kNone;
  return ClassifyVideoPayload(ring + payload, static_cast<DWORD>(readable - payload));
}

// The payloads of the whole PES packets in ring, one after the other.
std::vector<BYTE> PesPayloads(const BYTE* ring, size_t readable) {
  std::vector<BYTE> es;
  size_t at = 0;
  while (at + kPesHeaderSize <= readable && ring[at] == 0 && ring[at + 1] == 0 && ring[at + 2] == 1) {
    const size_t end = at + 6 + (size_t{ring[at + 4]} << 8 | ring[at + 5]);
    const size_t payload = at + kPesHeaderSize + ring[at + 8];
    if (end > readable || payload > end) break;
    es.insert(es.end(), ring + payload, ring + end);
    at = end;
  }
  return es;
}

BYTE AspectRatioCode(DWORD x, DWORD y) {
  if (x * 3 == y * 4) return 2;
  if (x * 9 == y * 16) return 3;
  if (x * 100 == y * 221) return 4;
  return 0;
}

BYTE FrameRateCode(LONGLONG avgTimePerFrame) {
  // The MPEG-2 frame_rate_code whose period this is, to the 100 ns.
  static const LONGLONG kPeriods[] = {417083, 416667, 400000, 333667, 333333, 200000, 166833, 166667};
  for (size_t i = 0; i < std::size(kPeriods); ++i) {
    if (avgTimePerFrame >= kPeriods[i] - 1 && avgTimePerFrame <= kPeriods[i] + 1) return static_cast<BYTE>(i + 1);
  }
  return 0;
}

FormatDetectionResult DetectNalVideoFormat(const AvQueue& queue, VideoCodec codec, CMediaType& mediaType,
                                           VideoInfo& videoInfo) {
  const std::vector<BYTE> snapshot = queue.CommittedSnapshot(kNalSnapshotLength);
  const std::vector<BYTE> es = PesPayloads(snapshot.data(), snapshot.size());
  NalVideoHeaderInfo info;
  if (!AnalyseNalVideo(codec, es.data(), es.size(), info)) return {AVSRC_E_VIDEO_HEADER, AVSRC_E_VIDEO_HEADER};
  videoInfo.width = static_cast<WORD>(info.width);
  videoInfo.height = static_cast<WORD>(info.height);
  videoInfo.aspectRatioCode = AspectRatioCode(info.aspectX, info.aspectY);
  videoInfo.frameRateCode = FrameRateCode(info.avgTimePerFrame);
  return {BuildNalVideoMediaType(mediaType, info), S_OK};
}

// Whether the private-stream-1 packet at the start of ring carries E-AC-3:
// the AC-3 sync word with a bitstream id above AC-3's (11 to 16).
bool StartsWithEac3(const BYTE* ring, size_t readable) {
  if (readable < kPesHeaderSize) return false;
  const size_t payload = kPesHeaderSize + ring[8];
  if (payload + 6 > readable || ring[payload] != 0x0B || ring[payload + 1] != 0x77) return false;
  const BYTE bsid = ring[payload + 5] >> 3;
  return bsid > 10 && bsid <= 16;
}

// Whether the first PES payload of ring begins with the LOAS sync word of AAC in LATM.
bool StartsWithLoasSync(const BYTE* ring, size_t readable) {
  if (readable < kPesHeaderSize) return false;
  const size_t payload = kPesHeaderSize + ring[8];
  return payload + 2 <= readable && ring[payload] == 0x56 && (ring[payload + 1] & 0xE0) == 0xE0;
}

// AAC in ADTS has the MPEG audio frame sync with layer bits 00.
bool IsAdtsSync(const BYTE* frame, size_t available) { return available >= 2 && ((frame[1] >> 1) & 3) == 0; }

// AAC and E-AC-3 through libavcodec; false when it reads no frame there.
bool DetectCompressedAudio(CompressedAudioCodec codec, const BYTE* ring, size_t readable, CMediaType& mediaType,
                           HRESULT* hr) {
  const std::vector<BYTE> es = PesPayloads(ring, readable);
  CompressedAudioHeaderInfo info;
  if (!AnalyseCompressedAudio(codec, es.data(), es.size(), info)) return false;
  *hr = BuildCompressedAudioMediaType(mediaType, info);
  return true;
}

}  // namespace

FormatDetectionResult DetectVideoFormat(const AvQueue& queue, CMediaType& mediaType, bool& largeFrame,
                                        VideoInfo& videoInfo) {
  // The detection reads where the pin will read next, from the tail.
  const std::vector<BYTE> snapshot = queue.CommittedSnapshot(kVideoSnapshotLength);
  const BYTE* ring = snapshot.data();
  const size_t readable = snapshot.size();
  const DWORD offset = FindSequenceHeader(ring, readable, largeFrame);
  const VideoCodec codec = FirstPesCodec(ring, readable);
  if (codec == VideoCodec::kH264 || codec == VideoCodec::kHevc) {
    return DetectNalVideoFormat(queue, codec, mediaType, videoInfo);
  }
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

  HRESULT built = S_OK;
  if (readable >= 4 && ReadBigEndian32(ring) == kPrivateStream1StartCode) {
    if (StartsWithEac3(ring, readable)) {
      if (!DetectCompressedAudio(CompressedAudioCodec::kEac3, ring, readable, mediaType, &built)) {
        return {AVSRC_E_AUDIO_HEADER, AVSRC_E_AUDIO_HEADER};
      }
      return {built, S_OK};
    }
    const HRESULT hr = ParseAc3Header(ring, readable, info);
    if (FAILED(hr)) return {hr, AVSRC_E_AUDIO_HEADER};
    mediaType.SetType(&MEDIATYPE_Audio);
    mediaType.SetSubtype(&MEDIASUBTYPE_DOLBY_AC3);
    // Without the sync word the format block stays as it was.
    if (hr == S_FALSE) return {S_OK, S_OK};
    return {BuildAc3MediaFormat(mediaType, info), S_OK};
  }

  // What libavcodec cannot read as LATM is looked at as MPEG audio.
  if (StartsWithLoasSync(ring, readable) &&
      DetectCompressedAudio(CompressedAudioCodec::kAacLatm, ring, readable, mediaType, &built)) {
    return {built, S_OK};
  }
  const LONG length = readable < size_t{kAudioSearchLength} ? static_cast<LONG>(readable) : kAudioSearchLength;
  const DWORD offset = FindAudioSync(ring, 0, length, static_cast<DWORD>(readable));
  if (offset == kNoAudioSync) return {AVSRC_E_NO_AUDIO_SYNC, AVSRC_E_NO_AUDIO_SYNC};
  // Layer bits 00 are no MPEG audio; what libavcodec cannot read as AAC
  // fails as MPEG audio always did.
  if (IsAdtsSync(ring + offset, readable - offset) &&
      DetectCompressedAudio(CompressedAudioCodec::kAacAdts, ring, readable, mediaType, &built)) {
    return {built, S_OK};
  }
  const HRESULT hr = ParseMpegAudioHeader(ring + offset, readable - offset, info);
  if (FAILED(hr)) return {hr, AVSRC_E_AUDIO_HEADER};
  return {BuildMpegAudioMediaType(mediaType, info), S_OK};
}
