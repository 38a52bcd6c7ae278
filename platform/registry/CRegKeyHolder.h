// An open registry key that closes itself on every way out of the code that
// opened it. Owned by one caller on one thread.
#pragma once

#include "platform/registry/Registry.h"

class CRegKeyHolder {
 public:
  CRegKeyHolder() = default;
  ~CRegKeyHolder() { Close(); }
  CRegKeyHolder(const CRegKeyHolder&) = delete;
  CRegKeyHolder& operator=(const CRegKeyHolder&) = delete;

  // Opens parent\subKey, making whatever is missing.
  LONG Create(HKEY parent, LPCSTR subKey, REGSAM access) {
    return RegCreateKeyExA(parent, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, Out(), nullptr);
  }
  // Opens parent\subKey only when it exists.
  LONG Open(HKEY parent, LPCSTR subKey, REGSAM access) { return RegOpenKeyExA(parent, subKey, 0, access, Out()); }
  // For a call that hands out a key of its own; a key held before is closed first.
  HKEY* Out() {
    Close();
    return &key_;
  }
  HKEY Get() const { return key_; }
  void Close() {
    if (key_ != nullptr) RegCloseKey(key_);
    key_ = nullptr;
  }

 private:
  HKEY key_ = nullptr;
};
