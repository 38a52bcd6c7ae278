// The decoded first audio frame header: what the audio format detection
// learns from an MPEG audio or AC-3 stream. A plain record, no locking.
#pragma once

#include "platform/win32/WinTypes.h"

struct AudioHeaderInfo {
  BYTE layer;          // ACM_MPEG_LAYER1, 2 or 3 (1, 2, 4)
  WORD bitRate;        // kbit/s; 0 for free format
  DWORD sampleRate;    // Hz; 0 for the reserved code
  BYTE mode;           // ACM_MPEG_STEREO .. ACM_MPEG_SINGLECHANNEL (1, 2, 4, 8)
  BYTE modeExtension;  // the header's mode_extension, 0..3
  BYTE emphasis;       // the header's emphasis plus 1, 1..4
  WORD flags;          // ACM_MPEG_* flag bits, as in the MPEG audio format block
};
