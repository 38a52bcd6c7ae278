// The decoded start of an H.264 or HEVC stream from which the video media
// type is built: what its parameter sets and first picture say. A plain record.
#pragma once

#include <vector>

#include "avpath/VideoAccessUnit.h"
#include "platform/win32/WinTypes.h"

struct NalVideoHeaderInfo {
  VideoCodec codec = VideoCodec::kNone;
  DWORD width = 0;   // the picture shown, after cropping
  DWORD height = 0;
  LONGLONG avgTimePerFrame = 0;  // 100-ns units; 0 without timing in the stream
  DWORD aspectX = 0;             // picture aspect ratio; 0 when the stream gives none
  DWORD aspectY = 0;
  DWORD profile = 0;  // profile_idc (HEVC: general_profile_idc) as coded
  DWORD level = 0;    // level_idc (HEVC: general_level_idc, 30 x the level) as coded
  std::vector<BYTE> parameterSets;  // VPS, SPS, PPS with start codes (Annex B)
};
