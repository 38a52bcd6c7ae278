// The filter's persistent settings, each read or written in one call with
// its default applied when the registry cannot give it. No lock: called on
// the application threads that change the filter's state or, for the closed
// caption, on the property page's thread.
#pragma once

#include <string>

#include "platform/win32/WinTypes.h"

// Below HKEY_USERS. The decoder's key sits directly below the root, where no
// key can exist, so its read always fails and the default applies.
inline constexpr const char* kDecoderSettingsPath = "Software\\Mediamatics\\DVD Express\\ActiveMovie Decoder";
inline constexpr const char* kClosedCaptionPath = ".DEFAULT\\SOFTWARE\\Marivo\\MarivoAVSrc\\Closed Caption";

// The name for the video window; "TV" (also stored, as 255 bytes) when there is none.
std::string GetTvAppName();
// 0 when the value cannot be read.
DWORD ReadCropVideoToFit();
// false, *out = 0 and a write of 0 when the value cannot be read.
bool ReadExposeVideoInfo(DWORD* out);
bool WriteExposeVideoInfo(DWORD value);
// Stores the low byte of value; a failure is silent.
void StoreClosedCaptionEnable(LONG value);
// The first byte of the stored closed-caption value, whatever its length,
// without creating its key; 0 when the key or value is missing or empty.
BYTE ReadClosedCaptionEnable();
