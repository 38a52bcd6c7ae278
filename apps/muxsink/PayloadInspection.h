// What the muxing sink reads from a sample's payload bytes: whether an MPEG-2
// video payload begins a picture that decodes on its own, its exact frame
// rate, and the channel count and bit rate of an AC-3 frame (its media type
// carries neither).
// Stateless; every read stays inside the bytes given.
#pragma once

#include <cstddef>

#include "platform/win32/WinTypes.h"

// True when the first picture header of the payload is an I picture.
bool IsMpeg2KeyFrame(const BYTE* data, size_t size);

// The frame rate of the first MPEG-2 sequence header in the bytes, as an
// exact fraction: its frame_rate_code, scaled by the frame_rate_extension_n
// and _d of a sequence extension that comes next. False when there is no
// sequence header or its code is forbidden or reserved.
bool ReadMpeg2FrameRate(const BYTE* data, size_t size, int& num, int& den);

struct Ac3FrameInfo {
  int sampleRate = 0;
  int channels = 0;  // including the LFE channel
  int bitRate = 0;   // bit/s
};

// The first AC-3 sync frame header within the payload; false when there is
// none, or it is not plain AC-3 (E-AC-3 or a reserved code).
bool ReadAc3FrameInfo(const BYTE* data, size_t size, Ac3FrameInfo& info);
