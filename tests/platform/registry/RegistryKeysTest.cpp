// The registry calls on a store of the test's own: persistence, access
// rights, the HKEY_USERS rule, the size rules, read-only stores and stale handles.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/Registry.h"
#include "platform/registry/ScopedRegistryStore.h"

namespace {

// GoogleTest builds a new fixture for each test, so store_ is made before the body runs and
// destroyed after it. The registry calls take no store argument; they work on the store currently
// in scope.
class RegistryKeys : public ::testing::Test {
 protected:
  // A failure is recorded but does not stop the test. The caller owns the returned handle and has
  // to close it.
  HKEY Create(HKEY parent, const char* path, REGSAM access = KEY_ALL_ACCESS) {
    HKEY key = nullptr;
    EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExA(parent, path, 0, nullptr, 0, access, nullptr, &key, nullptr)) << path;
    return key;
  }
  static LONG SetDword(HKEY key, const char* name, DWORD value) {
    return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  }
  // Returns the status and leaves judging it to the caller, as several tests expect a failure. The
  // size passed in is the capacity, 4 bytes.
  static LONG GetDword(HKEY key, const char* name, DWORD* value) {
    DWORD size = sizeof *value;
    return RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
  }

  platform::ScopedRegistryStore store_;
};

TEST_F(RegistryKeys, ValuesSurviveClosingAndReopeningAndAreByteExact) {
  HKEY key = Create(HKEY_USERS, ".DEFAULT\\Software\\Vexlor, Inc.\\Install");
  // The array has 6 bytes with the literal's own terminator, and 5 of them are stored. A store
  // that stopped at the first zero would give back 3 at most.
  const char name[] = "TV\0\0\0";
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "TvAppName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name), 5));
  ASSERT_EQ(ERROR_SUCCESS, SetDword(key, "CropVideoToFit", 0x101));
  // A zero byte, a newline, a quote and a backslash have to come back unchanged, and the value's
  // name below holds the last three as well.
  const BYTE blob[] = {0x00, 0xFF, '\n', '"', '\\'};
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "odd \"name\"\\\n", 0, REG_BINARY, blob, sizeof blob));
  ASSERT_EQ(ERROR_SUCCESS, RegCloseKey(key));

  // Names are case-insensitive: "SOFTWARE" finds the key made as "Software".
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_USERS, ".default\\SOFTWARE\\vexlor, inc.\\Install", 0, KEY_READ, &key));
  BYTE data[16] = {};
  // The size goes in as the buffer's capacity and comes out as the length of the data.
  DWORD type = 0, size = sizeof data;
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "tvappname", nullptr, &type, data, &size));
  EXPECT_EQ(REG_SZ, type);
  EXPECT_EQ(5u, size);
  EXPECT_EQ(0, std::memcmp(data, name, 5));
  DWORD crop = 0;
  EXPECT_EQ(ERROR_SUCCESS, GetDword(key, "CropVideoToFit", &crop));
  EXPECT_EQ(0x101u, crop);
  // The query before left 5 here, so the full capacity is put back.
  size = sizeof data;
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "odd \"name\"\\\n", nullptr, &type, data, &size));
  EXPECT_EQ(REG_BINARY, type);
  EXPECT_EQ(0, std::memcmp(data, blob, sizeof blob));
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(key));

  // Nothing is kept in the process: another store does not have the key, and
  // coming back to this one finds it again.
  {
    // While this object lives the calls go to its empty store; leaving the block brings the
    // fixture's store back.
    platform::ScopedRegistryStore other;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(HKEY_USERS, ".DEFAULT\\Software", 0, KEY_READ, &key));
  }
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_USERS, ".DEFAULT\\Software\\Vexlor, Inc.\\Install", 0, KEY_READ, &key));
  size = sizeof data;
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "TvAppName", nullptr, nullptr, data, &size));
  RegCloseKey(key);
}

TEST_F(RegistryKeys, ThreadsChangingTheStoreAtOnceLoseNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The index is copied into the lambda because the loop variable changes while the threads run.
    // Each thread writes to its own key, so what is tested is the store they share.
    threads.emplace_back([t] {
      std::string path = ".DEFAULT\\Threads\\T" + std::to_string(t);
      for (DWORD i = 0; i < 10; ++i) {
        HKEY key = nullptr;
        // Nothing is asserted inside the thread; a key or value that was not written is found
        // missing by the reads after the join.
        if (RegCreateKeyExA(HKEY_USERS, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
          return;
        SetDword(key, ("v" + std::to_string(i)).c_str(), i);
        RegCloseKey(key);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) {
    HKEY key = nullptr;
    std::string path = ".DEFAULT\\Threads\\T" + std::to_string(t);
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_USERS, path.c_str(), 0, KEY_READ, &key));
    for (DWORD i = 0; i < 10; ++i) {
      // Starts outside the written range 0 to 9, so a failed read cannot look like a stored value.
      DWORD value = 99;
      EXPECT_EQ(ERROR_SUCCESS, GetDword(key, ("v" + std::to_string(i)).c_str(), &value));
      EXPECT_EQ(i, value);
    }
    RegCloseKey(key);
  }
}

TEST_F(RegistryKeys, AccessRightsOfAHandleAreHonoured) {
  HKEY key = Create(HKEY_USERS, ".DEFAULT\\Rights");
  ASSERT_EQ(ERROR_SUCCESS, SetDword(key, "v", 1));
  RegCloseKey(key);
  // The columns are the expected results of reading a value, writing one and creating a subkey
  // through a handle with that access. KEY_SET_VALUE alone does not allow subkeys, KEY_WRITE
  // allows both kinds of change but no reading, and GENERIC_READ behaves like KEY_READ.
  struct Case {
    REGSAM access;
    LONG query, set, createSubkey;
  } cases[] = {
      {KEY_READ, ERROR_SUCCESS, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {KEY_WRITE, ERROR_ACCESS_DENIED, ERROR_SUCCESS, ERROR_SUCCESS},
      {KEY_QUERY_VALUE, ERROR_SUCCESS, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {KEY_SET_VALUE, ERROR_ACCESS_DENIED, ERROR_SUCCESS, ERROR_ACCESS_DENIED},
      {KEY_ALL_ACCESS, ERROR_SUCCESS, ERROR_SUCCESS, ERROR_SUCCESS},
      {GENERIC_READ, ERROR_SUCCESS, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.access);
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_USERS, ".DEFAULT\\Rights", 0, c.access, &key));
    DWORD value = 0;
    EXPECT_EQ(c.query, GetDword(key, "v", &value));
    EXPECT_EQ(c.set, SetDword(key, "v", 2));
    HKEY sub = nullptr;
    // Removes what an earlier row created, so that each row has to make a new key rather than open
    // an old one. It goes through HKEY_USERS, not the handle under test, and its result is ignored
    // because the key is often absent.
    RegDeleteKeyA(HKEY_USERS, ".DEFAULT\\Rights\\Sub");
    EXPECT_EQ(c.createSubkey, RegCreateKeyExA(key, "Sub", 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr));
    if (sub != nullptr) RegCloseKey(sub);
    RegCloseKey(key);
  }
}

TEST_F(RegistryKeys, NoNewKeyDirectlyBelowHkeyUsers) {
  // Starts as a non-null dummy, so the null check below proves that the failing call cleared it.
  HKEY key = reinterpret_cast<HKEY>(1);
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegCreateKeyExA(HKEY_USERS, "Software\\Mediamatics\\DVD Express\\ActiveMovie Decoder",
                                                 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr));
  EXPECT_EQ(nullptr, key);
  // Shows that the refused call left no first part of its path behind.
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(HKEY_USERS, "Software", 0, KEY_READ, &key));
  // The existing hive is there, below it anything can be made, and it cannot go.
  DWORD disposition = 0;
  // Creating a key that exists just opens it, which is why this is allowed directly below
  // HKEY_USERS; the disposition tells the two outcomes apart.
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_USERS, ".DEFAULT", 0, nullptr, 0, KEY_READ, nullptr, &key, &disposition));
  EXPECT_EQ(REG_OPENED_EXISTING_KEY, disposition);
  RegCloseKey(key);
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_USERS, ".DEFAULT\\New", 0, nullptr, 0, KEY_READ, nullptr, &key, &disposition));
  EXPECT_EQ(REG_CREATED_NEW_KEY, disposition);
  RegCloseKey(key);
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteTreeA(HKEY_USERS, ".DEFAULT"));
  // A null subkey means the contents of the key itself, which here would take the hive along.
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteTreeA(HKEY_USERS, nullptr));
  // The class root has no such rule.
  key = Create(HKEY_CLASSES_ROOT, "CLSID");
  RegCloseKey(key);
}

TEST_F(RegistryKeys, ValueLargerThanTheBufferFillsNothingAndReportsItsSize) {
  HKEY key = Create(HKEY_USERS, ".DEFAULT\\Sizes");
  // 300 characters and the terminator make 301 bytes, more than the 255 offered below.
  std::string name(300, 'n');
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "Long", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()), 301));
  BYTE buffer[255];
  // A fill pattern, so that even a single byte written by the failing query would be seen.
  std::memset(buffer, 0xAB, sizeof buffer);
  DWORD type = 0, size = sizeof buffer;
  EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExA(key, "Long", nullptr, &type, buffer, &size));
  // The needed size replaces the capacity, so a caller can allocate that much and ask again.
  EXPECT_EQ(301u, size);
  EXPECT_EQ(REG_SZ, type);
  for (BYTE b : buffer) ASSERT_EQ(0xAB, b);
  // No buffer: only the size.
  size = 0;
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "Long", nullptr, nullptr, nullptr, &size));
  EXPECT_EQ(301u, size);
  // A buffer without a size, a reserved pointer, data without bytes.
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegQueryValueExA(key, "Long", nullptr, nullptr, buffer, nullptr));
  // The other arguments are valid here, which leaves the reserved pointer as the reason for the
  // refusal.
  DWORD reserved = 0;
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegQueryValueExA(key, "Long", &reserved, nullptr, nullptr, &size));
  EXPECT_EQ(ERROR_NOACCESS, RegSetValueExA(key, "x", 0, REG_BINARY, nullptr, 4));
  size = sizeof buffer;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExA(key, "Missing", nullptr, nullptr, buffer, &size));
  // A zero-length value exists and reads as 0 bytes.
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "Empty", 0, REG_BINARY, nullptr, 0));
  size = sizeof buffer;
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "Empty", nullptr, nullptr, buffer, &size));
  EXPECT_EQ(0u, size);
  RegCloseKey(key);
}

TEST_F(RegistryKeys, ReadOnlyStoreReadsButNeverWrites) {
  HKEY key = Create(HKEY_USERS, ".DEFAULT\\Software\\Vexlor, Inc.\\Common");
  ASSERT_EQ(ERROR_SUCCESS, SetDword(key, "CropVideoToFit", 7));
  RegCloseKey(key);
  // Set after the key and its value exist, since nothing can be added from here on.
  store_.SetReadOnly(true);

  key = nullptr;
  // Asking for no more than read access does not help, because making the key would itself be a
  // write.
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegCreateKeyExA(HKEY_USERS, ".DEFAULT\\Software\\Vexlor, Inc.\\Install", 0, nullptr,
                                                 0, KEY_READ, nullptr, &key, nullptr));
  // The key exists, but a handle that includes write rights is refused when it is opened, not at
  // the first write.
  EXPECT_EQ(ERROR_ACCESS_DENIED,
            RegOpenKeyExA(HKEY_USERS, ".DEFAULT\\Software\\Vexlor, Inc.\\Common", 0, KEY_ALL_ACCESS, &key));
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegCreateKeyExA(HKEY_USERS, ".DEFAULT\\Software\\Vexlor, Inc.\\Common", 0, nullptr,
                                                 0, KEY_WRITE, nullptr, &key, nullptr));
  // The same call with read access succeeds, as it has only to open an existing key.
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_USERS, ".DEFAULT\\Software\\Vexlor, Inc.\\Common", 0, nullptr, 0,
                                           KEY_READ, nullptr, &key, nullptr));
  DWORD value = 0;
  EXPECT_EQ(ERROR_SUCCESS, GetDword(key, "CropVideoToFit", &value));
  EXPECT_EQ(7u, value);
  RegCloseKey(key);
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteTreeA(HKEY_USERS, ".DEFAULT\\Software"));
  // A predefined root needs no opening, so here the write itself has to be refused.
  EXPECT_EQ(ERROR_ACCESS_DENIED, SetDword(HKEY_CLASSES_ROOT, "x", 1));

  // Back to writable; the value must still be there after the refused deletes.
  store_.SetReadOnly(false);
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_USERS, ".DEFAULT\\Software\\Vexlor, Inc.\\Common", 0, KEY_READ, &key));
  EXPECT_EQ(ERROR_SUCCESS, GetDword(key, "CropVideoToFit", &value));
  RegCloseKey(key);
}

TEST_F(RegistryKeys, StaleHandlesFailCleanly) {
  HKEY parent = Create(HKEY_CLASSES_ROOT, "CLSID\\{00000000-0000-0000-0000-000000000001}");
  HKEY child = Create(parent, "InprocServer32");
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyA(HKEY_CLASSES_ROOT, "CLSID\\{00000000-0000-0000-0000-000000000001}"))
      << "a key with subkeys is not deleted alone";
  // Deletes both keys while their handles are open. The handles stay valid as handles, so using
  // them gives ERROR_KEY_DELETED rather than ERROR_INVALID_HANDLE.
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeA(HKEY_CLASSES_ROOT, "CLSID\\{00000000-0000-0000-0000-000000000001}"));
  EXPECT_EQ(ERROR_KEY_DELETED, SetDword(child, "v", 1));
  DWORD value = 0;
  EXPECT_EQ(ERROR_KEY_DELETED, GetDword(parent, "v", &value));
  // Recreating the key does not revive the handles to the one that went.
  RegCloseKey(Create(HKEY_CLASSES_ROOT, "CLSID\\{00000000-0000-0000-0000-000000000001}\\InprocServer32"));
  // A handle belongs to the key it was opened on, not to the path, so the new key of the same name
  // is out of its reach.
  EXPECT_EQ(ERROR_KEY_DELETED, SetDword(child, "v", 1));
  // A handle to a deleted key must still be closed once; after that the handle itself is invalid
  // and the error changes.
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(child));
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(child));
  EXPECT_EQ(ERROR_INVALID_HANDLE, SetDword(child, "v", 1));
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(parent));
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(reinterpret_cast<HKEY>(0x12345)));
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(nullptr));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegOpenKeyExA(HKEY_USERS, ".DEFAULT", 0, KEY_READ, nullptr));
  HKEY key = nullptr;
  // An empty part in the middle of a path and a backslash at its start are both malformed, which
  // is reported differently from a key that is not found.
  EXPECT_EQ(ERROR_BADKEY, RegCreateKeyExA(HKEY_USERS, ".DEFAULT\\\\x", 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr));
  EXPECT_EQ(ERROR_BADKEY, RegOpenKeyExA(HKEY_USERS, "\\.DEFAULT", 0, KEY_READ, &key));
}

TEST_F(RegistryKeys, DeletesAndEnumeration) {
  HKEY key = Create(HKEY_CLASSES_ROOT, "Enum");
  // Created out of order and in mixed case, so the sorted list expected below, which ignores case,
  // cannot come from creation order.
  for (const char* name : {"beta", "Alpha", "gamma"}) RegCloseKey(Create(key, name));
  // A key two levels down, which must not appear when the direct subkeys are listed.
  RegCloseKey(Create(key, "beta\\inner"));
  std::vector<std::string> names;
  char name[16];
  for (DWORD i = 0;; ++i) {
    // Set again in each round, because the call replaces the capacity with the name's length, not
    // counting the terminator.
    DWORD chars = sizeof name;
    LONG result = RegEnumKeyExA(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
    if (result == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(ERROR_SUCCESS, result);
    EXPECT_EQ(std::strlen(name), chars);
    names.emplace_back(name);
  }
  EXPECT_EQ((std::vector<std::string>{"Alpha", "beta", "gamma"}), names);
  // "Alpha" needs 6 characters with its terminator, so 3 are too few.
  DWORD chars = 3;
  EXPECT_EQ(ERROR_MORE_DATA, RegEnumKeyExA(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr));

  ASSERT_EQ(ERROR_SUCCESS, SetDword(key, "v", 1));
  // Deletes the value written as "v", since value names ignore case; the second delete then finds
  // nothing.
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueA(key, "V"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueA(key, "v"));
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyA(key, "Alpha"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyA(key, "Alpha"));
  // A tree delete without subkey empties the key but keeps it and its handle.
  ASSERT_EQ(ERROR_SUCCESS, SetDword(key, "w", 1));
  // The handle from Create has full access, which this needs, and it stays usable for the checks
  // that follow.
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeA(key, nullptr));
  chars = sizeof name;
  EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumKeyExA(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr));
  DWORD value = 0;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetDword(key, "w", &value));
  RegCloseKey(key);
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CLASSES_ROOT, "Enum", 0, KEY_READ, &key));
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteTreeA(key, nullptr)) << "a read handle cannot delete";
  RegCloseKey(key);
}

}  // namespace
