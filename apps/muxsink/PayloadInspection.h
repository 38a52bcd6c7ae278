// What the muxing sink reads from a sample's payload bytes: whether an MPEG-2
// video payload begins a picture that decodes on its own, and the channel
// count and bit rate of an AC-3 frame (its media type carries neither).
// Stateless; every read stays inside the bytes given.
#pragma once

#include <cstddef>

#include "platform/win32/WinTypes.h"

// True when the first picture header of the payload is an I picture.
bool IsMpeg2KeyFrame(const BYTE* data, size_t size);

struct Ac3FrameInfo {
  int sampleRate = 0;
  int channels = 0;  // including the LFE channel
  int bitRate = 0;   // bit/s
};

// The first AC-3 sync frame header within the payload; false when there is
// none, or it is not plain AC-3 (E-AC-3 or a reserved code).
bool ReadAc3FrameInfo(const BYTE* data, size_t size, Ac3FrameInfo& info);
