// A registry store of the test's own with raw access to its values, so each
// test sees exactly what the accessors stored or were given to read.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/registry/Registry.h"
#include "platform/registry/ScopedRegistryStore.h"

// Lets tests plant and inspect registry values without going through the settings accessors. The
// Put helpers create the key as needed, and Get returns type and bytes in a RawValue whose found
// flag stays false if the key or value is missing. Paths are relative to HKEY_USERS, as the key
// constants at the end show.
struct RawValue {
  bool found = false;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

class SettingsStoreFixture : public ::testing::Test {
 protected:
  static void Put(const char* path, const char* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    // A failed ASSERT only leaves this helper; the calling test is marked as failed but runs on.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_USERS, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr))
        << path;
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size));
    RegCloseKey(key);
  }
  static void PutString(const char* path, const char* name, const std::string& text) {
    // The extra byte is the terminator, so 254 characters are stored as 255 bytes.
    Put(path, name, REG_SZ, text.c_str(), static_cast<DWORD>(text.size() + 1));
  }
  static void PutDword(const char* path, const char* name, DWORD value) {
    Put(path, name, REG_DWORD, &value, sizeof value);
  }
  static RawValue Get(const char* path, const char* name) {
    RawValue value;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_USERS, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return value;
    DWORD size = 0;
    // The first query has no buffer and yields only type and size; the second fills data once it
    // has that size.
    if (RegQueryValueExA(key, name, nullptr, &value.type, nullptr, &size) == ERROR_SUCCESS) {
      value.data.resize(size);
      value.found = RegQueryValueExA(key, name, nullptr, nullptr, value.data.data(), &size) == ERROR_SUCCESS;
    }
    RegCloseKey(key);
    return value;
  }
  static bool KeyExists(const char* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_USERS, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }

  // As a base class member it outlives a derived fixture's TearDown.
  platform::ScopedRegistryStore store_;
};

inline constexpr const char* kVendorKey = ".DEFAULT\\Software\\Vexlor, Inc.";
inline constexpr const char* kInstallKey = ".DEFAULT\\Software\\Vexlor, Inc.\\Install";
inline constexpr const char* kCommonKey = ".DEFAULT\\Software\\Vexlor, Inc.\\Common";
inline constexpr const char* kCaptionKey = ".DEFAULT\\SOFTWARE\\Marivo\\MarivoAVSrc\\Closed Caption";
