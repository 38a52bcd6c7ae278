// What the whole-system tests do with the built module before anything
// else: register it in the test's store as regsvr would, and ask interfaces
// of what it makes.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "platform/com/Unknown.h"

namespace e2e {

// The module's own DllRegisterServer.
inline HRESULT RegisterBuiltModule() {
  void* module = dlopen(AVSRC_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return E_FAIL;
  auto entry = reinterpret_cast<HRESULT (*)()>(dlsym(module, "DllRegisterServer"));
  const HRESULT hr = entry != nullptr ? entry() : E_FAIL;
  dlclose(module);
  return hr;
}

// The interface, with a reference; a test failure when it is not there.
template <class T>
T* Query(IUnknown* unknown, REFIID iid) {
  T* out = nullptr;
  EXPECT_EQ(unknown->QueryInterface(iid, reinterpret_cast<void**>(&out)), S_OK);
  return out;
}

}  // namespace e2e
