/*
 * Moves raw bytes between callers and a single registry value. The public functions only convert:
 * DWORDs to and from four little-endian bytes, strings to bytes as they are. ReadSetting and
 * WriteSetting then open the key through OpenSettingKey and make the one registry call, so every
 * failure, from a null name to a refused key, reaches the caller as the same false.
 */
#include "settings/RegistrySettings.h"

#include <cstring>

#include "platform/registry/CRegKeyHolder.h"

namespace {

// Creates HKEY_USERS\path and then subKey below it, as two steps, so the
// subkey is made with the rights of the path's handle.
bool OpenSettingKey(LPCSTR path, LPCSTR subKey, REGSAM access, CRegKeyHolder* pathKey, CRegKeyHolder* settingKey,
                    HKEY* target) {
  if (pathKey->Create(HKEY_USERS, path != nullptr ? path : kVendorSettingsPath, access) != ERROR_SUCCESS) return false;
  *target = pathKey->Get();
  // Without a subkey the value lives in the path's own key. Either way the target is borrowed from
  // one of the two holders and must not be used after they are gone.
  if (subKey == nullptr || *subKey == '\0') return true;
  if (settingKey->Create(pathKey->Get(), subKey, access) != ERROR_SUCCESS) return false;
  *target = settingKey->Get();
  return true;
}

bool ReadSetting(LPCSTR path, LPCSTR subKey, LPCSTR name, BYTE* data, DWORD size) {
  if (name == nullptr || data == nullptr) return false;
  CRegKeyHolder pathKey, settingKey;
  HKEY key = nullptr;
  if (!OpenSettingKey(path, subKey, KEY_READ, &pathKey, &settingKey, &key)) return false;
  // The size goes in as the buffer's capacity. A shorter value leaves the remaining bytes as the
  // caller set them, which is why callers zero their buffers first.
  return RegQueryValueExA(key, name, nullptr, nullptr, data, &size) == ERROR_SUCCESS;
}

bool WriteSetting(LPCSTR path, LPCSTR subKey, LPCSTR name, DWORD type, const BYTE* data, DWORD size) {
  if (name == nullptr) return false;
  CRegKeyHolder pathKey, settingKey;
  HKEY key = nullptr;
  if (!OpenSettingKey(path, subKey, KEY_WRITE, &pathKey, &settingKey, &key)) return false;
  return RegSetValueExA(key, name, 0, type, data, size) == ERROR_SUCCESS;
}

}  // namespace

bool ReadDwordSetting(LPCSTR path, LPCSTR subKey, LPCSTR name, DWORD* out) {
  if (out == nullptr) return false;
  // A shorter value must not leave the caller's other bytes in the result.
  BYTE data[sizeof(DWORD)] = {};
  if (!ReadSetting(path, subKey, name, data, sizeof data)) return false;
  DWORD value = 0;
  // Lowest byte first: the stored bytes 01 02 00 00 give 0x201.
  for (size_t i = 0; i < sizeof data; ++i) value |= static_cast<DWORD>(data[i]) << (8 * i);
  *out = value;
  return true;
}

bool WriteDwordSetting(LPCSTR path, LPCSTR subKey, LPCSTR name, DWORD value) {
  BYTE data[sizeof(DWORD)];
  for (size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<BYTE>(value >> (8 * i));
  return WriteSetting(path, subKey, name, REG_DWORD, data, sizeof data);
}

bool ReadStringSetting(LPCSTR path, LPCSTR subKey, LPCSTR name, char* buffer, DWORD size) {
  return ReadSetting(path, subKey, name, reinterpret_cast<BYTE*>(buffer), size);
}

bool WriteStringSetting(LPCSTR path, LPCSTR subKey, LPCSTR name, const char* data, DWORD size) {
  return WriteSetting(path, subKey, name, REG_SZ, reinterpret_cast<const BYTE*>(data), size);
}
