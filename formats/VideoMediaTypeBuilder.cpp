/*
 * Turns a decoded sequence header into a complete media type in one pass: identifiers and sample
 * flags first, then a format block sized for the header bytes it carries. The fixed fields are
 * assembled in a local structure and copied in, and the raw header follows them directly.
 */
#include "formats/VideoMediaTypeBuilder.h"

#include <cstring>

namespace {
// The block's fixed part as callers size it: 8 bytes beyond the header fields.
constexpr ULONG kFixedBlockLength = 140;
}  // namespace

HRESULT BuildMpeg2VideoMediaType(CMediaType& mediaType, const VideoHeaderInfo& info) {
  mediaType.SetType(&MEDIATYPE_Video);
  mediaType.SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
  mediaType.SetFormatType(&FORMAT_MPEG2Video);
  mediaType.SetSampleSize(1);
  mediaType.SetTemporalCompression(FALSE);

  // Clamped to the record's array, because this length drives both the allocation and the final
  // copy.
  const DWORD headerLength =
      info.sequenceHeaderLength < kMaxSequenceHeaderLength ? info.sequenceHeaderLength : kMaxSequenceHeaderLength;
  // Rounded up to a multiple of four: a 76-byte header gives 216, a 13-byte one would give 156.
  const ULONG blockLength = (kFixedBlockLength + headerLength + 3) & ~ULONG{3};
  BYTE* block = mediaType.AllocFormatBuffer(blockLength);
  if (block == nullptr) {
    mediaType.ResetFormatBuffer();
    return E_OUTOFMEMORY;
  }

  MPEG2VIDEOINFO format{};
  const LONG width = static_cast<LONG>(info.width);
  const LONG height = static_cast<LONG>(info.height);
  format.hdr.rcSource = {0, 0, width, height};
  format.hdr.rcTarget = {0, 0, width, height};
  format.hdr.dwBitRate = info.bitRate;
  format.hdr.AvgTimePerFrame = info.avgTimePerFrame;
  format.hdr.dwPictAspectRatioX = info.aspectX;
  format.hdr.dwPictAspectRatioY = info.aspectY;
  format.hdr.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  format.hdr.bmiHeader.biWidth = width;
  format.hdr.bmiHeader.biHeight = height;
  format.hdr.bmiHeader.biXPelsPerMeter = static_cast<LONG>(info.xPelsPerMeter);
  format.hdr.bmiHeader.biYPelsPerMeter = static_cast<LONG>(info.yPelsPerMeter);
  format.cbSequenceHeader = headerLength;
  format.dwProfile = info.profile;
  format.dwLevel = info.level;
  // Stops where the header bytes begin, since their length varies and they come from info.
  std::memcpy(block, &format, offsetof(MPEG2VIDEOINFO, dwSequenceHeader));
  std::memcpy(block + offsetof(MPEG2VIDEOINFO, dwSequenceHeader), info.sequenceHeader, headerLength);
  return S_OK;
}
