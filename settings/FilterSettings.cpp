/*
 * Turns the generic registry accessors into the filter's named settings and decides what a caller
 * gets when a value cannot be read. The name and video-info reads also write their default back on
 * failure, while the crop read does not. The closed-caption byte goes to the registry directly,
 * because its reader must not create the key and must accept a value of any length.
 */
#include "settings/FilterSettings.h"

#include <cstring>
#include <new>
#include <vector>

#include "platform/registry/CRegKeyHolder.h"
#include "settings/RegistrySettings.h"

namespace {

constexpr const char* kDefaultTvAppName = "TV";
constexpr DWORD kTvAppNameBytes = 255;
constexpr const char* kClosedCaptionValue = "Enable";

}  // namespace

std::string GetTvAppName() {
  // One byte past the read keeps the text terminated whatever is stored;
  // each call has its own so that concurrent pauses cannot tear the text.
  char name[kTvAppNameBytes + 1] = {};
  if (!ReadStringSetting(kVendorSettingsPath, "Install", "TvAppName", name, kTvAppNameBytes)) {
    // All 255 bytes are stored, not only the name, so the rest of the buffer has to be zeros.
    std::memset(name, 0, sizeof name);
    std::memcpy(name, kDefaultTvAppName, std::strlen(kDefaultTvAppName));
    WriteStringSetting(kVendorSettingsPath, "Install", "TvAppName", name, kTvAppNameBytes);
  }
  return std::string(name);
}

DWORD ReadCropVideoToFit() {
  DWORD value = 0;
  if (!ReadDwordSetting(kVendorSettingsPath, "Common", "CropVideoToFit", &value)) return 0;
  return value;
}

bool ReadExposeVideoInfo(DWORD* out) {
  DWORD value = 0;
  if (!ReadDwordSetting(kDecoderSettingsPath, nullptr, "ExposeVideoInfo", &value)) {
    if (out != nullptr) *out = 0;
    WriteExposeVideoInfo(0);
    return false;
  }
  if (out != nullptr) *out = value;
  return true;
}

bool WriteExposeVideoInfo(DWORD value) {
  return WriteDwordSetting(kDecoderSettingsPath, nullptr, "ExposeVideoInfo", value);
}

void StoreClosedCaptionEnable(LONG value) {
  CRegKeyHolder key;
  if (key.Create(HKEY_USERS, kClosedCaptionPath, KEY_ALL_ACCESS) != ERROR_SUCCESS) return;
  // Only the low byte survives: 0x101 is stored as 1 and 0x100 as 0.
  const BYTE enable = static_cast<BYTE>(value & 0xFF);
  RegSetValueExA(key.Get(), kClosedCaptionValue, 0, REG_BINARY, &enable, 1);
}

BYTE ReadClosedCaptionEnable() {
  CRegKeyHolder key;
  if (key.Open(HKEY_USERS, kClosedCaptionPath, KEY_ALL_ACCESS) != ERROR_SUCCESS) return 0;
  // Read whole, whatever its length: a buffer too small for the value would fail the read.
  DWORD size = 0;
  if (RegQueryValueExA(key.Get(), kClosedCaptionValue, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) return 0;
  std::vector<BYTE> data;
  try {
    data.resize(size);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  // An empty value is refused before the second query, since an empty vector may give a null
  // pointer and the query would then succeed without data. The size is tested again because the
  // value can change between the two queries.
  if (size == 0 ||
      RegQueryValueExA(key.Get(), kClosedCaptionValue, nullptr, nullptr, data.data(), &size) != ERROR_SUCCESS ||
      size == 0)
    return 0;
  return data[0];
}
