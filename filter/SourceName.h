// The source names the filter takes through IFileSourceFilter: any text with
// "://" followed by up to four decimal numbers, the video and audio PIDs and
// two values kept for the application. Pure; any thread.
#pragma once

#include <array>

#include "platform/com/HResult.h"
#include "platform/win32/WinTypes.h"

struct SourceNamePids {
  bool found = false;                  // the name set PIDs
  std::array<WORD, 4> values{};        // video, audio, then the two kept values
};

// name is ANSI text ending in a zero. E_POINTER for none; E_FAIL for a number
// of nine digits, an empty first number, or both PIDs above 0x1FFE; S_OK
// otherwise (found only when the name has "://" and not both PIDs are 0).
[[nodiscard]] HRESULT ParseSourceName(const char* name, SourceNamePids* out);
