// The decoded start of an AAC (ADTS or LATM) or E-AC-3 stream from which the audio media
// type is built. A plain record.
#pragma once

#include <vector>

#include "platform/win32/WinTypes.h"

enum class CompressedAudioCodec { kAacAdts, kAacLatm, kEac3 };

struct CompressedAudioHeaderInfo {
  CompressedAudioCodec codec = CompressedAudioCodec::kAacAdts;
  DWORD sampleRate = 0;  // Hz
  DWORD channels = 0;
  DWORD bitRate = 0;  // bit/s; for AAC the mean of the frames at hand
  std::vector<BYTE> audioSpecificConfig;  // AAC only
};
