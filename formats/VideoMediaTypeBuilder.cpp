/*
 * Turns a decoded video header into a complete media type: identifiers and sample flags first,
 * then a format block holding an MPEG2VIDEOINFO with the header bytes at its end. Both builders
 * start from PictureFormat, add their codec's fields to that local structure and copy it into the
 * block in two parts, the fields before dwSequenceHeader and then the header bytes. The type is
 * changed in place before the allocation, so a failed build has already overwritten its earlier
 * identifiers.
 */
#include "formats/VideoMediaTypeBuilder.h"

#include <cstring>

#include "include/AVSrcMediaTypes.h"

namespace {
// The block's fixed part as callers size it: 8 bytes beyond the header fields.
constexpr ULONG kFixedBlockLength = 140;

// The picture fields both kinds of block share.
MPEG2VIDEOINFO PictureFormat(DWORD pictureWidth, DWORD pictureHeight, LONGLONG avgTimePerFrame, DWORD aspectX,
                             DWORD aspectY) {
  // Value initialisation zeroes the fields a builder leaves alone; the H.264 and HEVC type
  // therefore carries dwBitRate 0.
  MPEG2VIDEOINFO format{};
  const LONG width = static_cast<LONG>(pictureWidth);
  const LONG height = static_cast<LONG>(pictureHeight);
  format.hdr.rcSource = {0, 0, width, height};
  format.hdr.rcTarget = {0, 0, width, height};
  format.hdr.AvgTimePerFrame = avgTimePerFrame;
  format.hdr.dwPictAspectRatioX = aspectX;
  format.hdr.dwPictAspectRatioY = aspectY;
  format.hdr.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  format.hdr.bmiHeader.biWidth = width;
  format.hdr.bmiHeader.biHeight = height;
  return format;
}
}  // namespace

HRESULT BuildMpeg2VideoMediaType(CMediaType& mediaType, const VideoHeaderInfo& info) {
  mediaType.SetType(&MEDIATYPE_Video);
  mediaType.SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
  mediaType.SetFormatType(&FORMAT_MPEG2Video);
  mediaType.SetSampleSize(1);
  mediaType.SetTemporalCompression(FALSE);

  // The clamp keeps the copy below inside sequenceHeader, which holds 140 bytes, whatever length
  // the record claims.
  const DWORD headerLength =
      info.sequenceHeaderLength < kMaxSequenceHeaderLength ? info.sequenceHeaderLength : kMaxSequenceHeaderLength;
  // Rounds up to a multiple of four: a 76-byte header gives 140 + 76 + 3 = 219, cut to 216.
  const ULONG blockLength = (kFixedBlockLength + headerLength + 3) & ~ULONG{3};
  BYTE* block = mediaType.AllocFormatBuffer(blockLength);
  if (block == nullptr) {
    mediaType.ResetFormatBuffer();
    return E_OUTOFMEMORY;
  }

  MPEG2VIDEOINFO format = PictureFormat(info.width, info.height, info.avgTimePerFrame, info.aspectX, info.aspectY);
  format.hdr.dwBitRate = info.bitRate;
  format.hdr.bmiHeader.biXPelsPerMeter = static_cast<LONG>(info.xPelsPerMeter);
  format.hdr.bmiHeader.biYPelsPerMeter = static_cast<LONG>(info.yPelsPerMeter);
  format.cbSequenceHeader = headerLength;
  format.dwProfile = info.profile;
  format.dwLevel = info.level;
  std::memcpy(block, &format, offsetof(MPEG2VIDEOINFO, dwSequenceHeader));
  std::memcpy(block + offsetof(MPEG2VIDEOINFO, dwSequenceHeader), info.sequenceHeader, headerLength);
  return S_OK;
}

HRESULT BuildNalVideoMediaType(CMediaType& mediaType, const NalVideoHeaderInfo& info) {
  const bool hevc = info.codec == VideoCodec::kHevc;
  mediaType.SetType(&MEDIATYPE_Video);
  mediaType.SetSubtype(hevc ? &MEDIASUBTYPE_HEVC : &MEDIASUBTYPE_H264);
  mediaType.SetFormatType(&FORMAT_MPEG2Video);
  mediaType.SetSampleSize(1);
  mediaType.SetTemporalCompression(TRUE);

  const auto setsLength = static_cast<ULONG>(info.parameterSets.size());
  // With 132 fixed bytes, 41 bytes of parameter sets make 173, rounded up to 176. cbSequenceHeader
  // still says 41, and the memset clears the three padding bytes.
  const ULONG blockLength = (static_cast<ULONG>(offsetof(MPEG2VIDEOINFO, dwSequenceHeader)) + setsLength + 3) & ~ULONG{3};
  BYTE* block = mediaType.AllocFormatBuffer(blockLength);
  if (block == nullptr) {
    mediaType.ResetFormatBuffer();
    return E_OUTOFMEMORY;
  }
  std::memset(block, 0, blockLength);
  MPEG2VIDEOINFO format = PictureFormat(info.width, info.height, info.avgTimePerFrame, info.aspectX, info.aspectY);
  format.hdr.bmiHeader.biPlanes = 1;
  format.hdr.bmiHeader.biBitCount = 24;
  // The same code is the first field of the subtype GUID, so the two must be chosen together.
  format.hdr.bmiHeader.biCompression = hevc ? kFourCcHevc : kFourCcH264;
  format.cbSequenceHeader = setsLength;
  format.dwProfile = info.profile;
  format.dwLevel = info.level;
  format.dwFlags = 0;  // start codes, no length prefixes
  // Stops before dwSequenceHeader: with no parameter sets the block ends there, and copying the
  // whole structure would write past it.
  std::memcpy(block, &format, offsetof(MPEG2VIDEOINFO, dwSequenceHeader));
  // An empty container may return a null data(), which memcpy must not be given even for zero
  // bytes.
  if (setsLength > 0) {
    std::memcpy(block + offsetof(MPEG2VIDEOINFO, dwSequenceHeader), info.parameterSets.data(), setsLength);
  }
  return S_OK;
}
