// An open registry key that closes itself on every way out of the accessor
// that opened it. Owned by one call on one thread.
#pragma once

#include "platform/registry/Registry.h"

class CSettingsKey {
 public:
  CSettingsKey() = default;
  ~CSettingsKey();
  CSettingsKey(const CSettingsKey&) = delete;
  CSettingsKey& operator=(const CSettingsKey&) = delete;

  // Opens parent\subKey, making whatever is missing; false when it cannot.
  bool Create(HKEY parent, LPCSTR subKey, REGSAM access);
  // Opens parent\subKey only when it exists.
  bool Open(HKEY parent, LPCSTR subKey, REGSAM access);
  HKEY Get() const { return key_; }

 private:
  void Close();

  HKEY key_ = nullptr;
};
