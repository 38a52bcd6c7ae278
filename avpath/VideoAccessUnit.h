// What the start of a video PES payload says: which codec's access unit
// begins there, and, for the NAL-unit codecs, whether a decoder can start
// from it. Stateless; called by the video parser while it searches, on the
// thread that feeds it, and by the format detection.
#pragma once

#include "platform/win32/WinTypes.h"

// Stored in single bytes shared between threads; kNone = nothing seen yet.
enum class VideoCodec : BYTE { kNone = 0, kMpeg2 = 1, kH264 = 2, kHevc = 3, kUnknown = 4 };

// The codec whose access unit begins at the first start code of payload (only
// zero bytes may come before it): an MPEG-2 sequence, GOP or picture header;
// an H.264 access unit delimiter, SPS, SEI or IDR slice; an HEVC access unit
// delimiter, parameter set, SEI or IRAP slice. kUnknown for anything else,
// kNone when the payload holds no start code yet.
VideoCodec ClassifyVideoPayload(const BYTE* payload, DWORD length);

// For kH264 and kHevc: whether the sequence (HEVC: or video) parameter set
// comes before the first slice in data, which is where the parser may lock on.
bool HasParameterSetsFirst(VideoCodec codec, const BYTE* data, DWORD length);

// For kH264 and kHevc: whether the access unit at the start of data is one a
// decoder can start from: its parameter sets, then an IDR (HEVC: IRAP)
// picture, or a recovery point SEI, before the first slice.
bool IsRandomAccessUnit(VideoCodec codec, const BYTE* data, DWORD length);

// The NAL unit type of the NAL unit whose header starts at nal.
inline BYTE NalUnitType(VideoCodec codec, const BYTE* nal) {
  return codec == VideoCodec::kHevc ? static_cast<BYTE>((nal[0] >> 1) & 0x3F) : static_cast<BYTE>(nal[0] & 0x1F);
}
