// Time stamps and marks of one PES packet, as a data source hands it to its
// pin. Plain value, owned by the caller of GetData.
#pragma once

#include "platform/win32/WinTypes.h"

struct PesTimestamps {
  ULONGLONG pts = 0;        // 90 kHz, low 32 bits only
  ULONGLONG dts = 0;        // 90 kHz, low 32 bits only
  DWORD hasPts = 0;         // 1 when the PES header carries a PTS
  DWORD hasDts = 0;         // 1 when it carries a DTS
  DWORD discontinuity = 0;  // video: the packet follows a parser reset
};
