/*
 * Wraps the Win32 registry create and open calls around one handle; both close the current key
 * first, so an object can be reused and holds at most one key.
 */
#include "settings/CSettingsKey.h"

CSettingsKey::~CSettingsKey() { Close(); }

void CSettingsKey::Close() {
  if (key_ != nullptr) RegCloseKey(key_);
  key_ = nullptr;
}

bool CSettingsKey::Create(HKEY parent, LPCSTR subKey, REGSAM access) {
  Close();
  return RegCreateKeyExA(parent, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &key_, nullptr) ==
         ERROR_SUCCESS;
}

bool CSettingsKey::Open(HKEY parent, LPCSTR subKey, REGSAM access) {
  Close();
  return RegOpenKeyExA(parent, subKey, 0, access, &key_) == ERROR_SUCCESS;
}
