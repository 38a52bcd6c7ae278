// The decoded MPEG video sequence header (with its sequence extension, when
// there is one) from which the video media type is built. A plain record.
#pragma once

#include "platform/win32/WinTypes.h"

constexpr DWORD kMaxSequenceHeaderLength = 140;

struct VideoHeaderInfo {
  DWORD profile;  // 0 without a sequence extension; else 1 Simple .. 5 High
  DWORD level;    // 0 without a sequence extension; else 1 Low .. 4 High
  DWORD width;
  DWORD height;
  LONGLONG avgTimePerFrame;  // 100-ns units
  DWORD bitRate;             // bit/s; 0 for the variable-rate marker
  DWORD aspectX;
  DWORD aspectY;
  DWORD xPelsPerMeter;
  DWORD yPelsPerMeter;
  DWORD sequenceHeaderLength;  // 12, 76 or 140
  BYTE sequenceHeader[kMaxSequenceHeaderLength];
};
