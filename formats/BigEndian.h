// Start codes and header fields are read most significant byte first.
#pragma once

#include "platform/win32/WinTypes.h"

inline DWORD ReadBigEndian32(const BYTE* p) {
  return (DWORD{p[0]} << 24) | (DWORD{p[1]} << 16) | (DWORD{p[2]} << 8) | DWORD{p[3]};
}
