// The generic accessors over a store of the test's own: where they read and
// write, what they store byte for byte, and how they fail.
#include <cstring>

#include "settings/RegistrySettings.h"
#include "tests/settings/SettingsStoreFixture.h"

namespace {

using RegistrySettings = SettingsStoreFixture;

// Pairs calls to the DWORD and string accessors with raw looks at the store. A null path stands
// for the vendor key, and the second argument names a key below the path; null or empty there
// means the path itself. Reads create a missing path key, and a read refused because the value is
// too long leaves the caller's output as it was.
TEST_F(RegistrySettings, DwordRoundTripsBelowTheVendorKeyOrAnExplicitPath) {
  ASSERT_TRUE(WriteDwordSetting(nullptr, "Common", "Level", 0x01020304));
  RawValue raw = Get(kCommonKey, "Level");
  ASSERT_TRUE(raw.found);
  EXPECT_EQ(REG_DWORD, raw.type);
  // Four different bytes make the order visible: 0x01020304 is stored low byte first.
  EXPECT_EQ((std::vector<BYTE>{0x04, 0x03, 0x02, 0x01}), raw.data);
  DWORD value = 0;
  // Spelling out the vendor path must reach the same value that was written through the null path.
  EXPECT_TRUE(ReadDwordSetting(kVendorKey, "Common", "Level", &value));
  EXPECT_EQ(0x01020304u, value);

  ASSERT_TRUE(WriteDwordSetting(".DEFAULT\\Other\\Place", nullptr, "Level", 7));
  EXPECT_TRUE(Get(".DEFAULT\\Other\\Place", "Level").found);
  EXPECT_TRUE(ReadDwordSetting(".DEFAULT\\Other\\Place", "", "Level", &value));
  EXPECT_EQ(7u, value);
}

TEST_F(RegistrySettings, DwordReadTakesAnyTypeAndZeroExtendsShortValues) {
  const BYTE four[] = {0x01, 0x01, 0x00, 0x00};
  Put(kCommonKey, "Binary", REG_BINARY, four, sizeof four);
  // Read into a variable holding 0xDEADBEEF, this single byte must give 0x2A and not 0xDEADBE2A,
  // so the upper three bytes have to be cleared.
  const BYTE one[] = {0x2A};
  Put(kCommonKey, "Short", REG_BINARY, one, sizeof one);
  // Eight bytes do not fit a DWORD; the read fails rather than returning the first four, which
  // would be 1.
  const BYTE eight[8] = {1};
  Put(kCommonKey, "Long", REG_BINARY, eight, sizeof eight);

  DWORD value = 0xDEADBEEF;
  EXPECT_TRUE(ReadDwordSetting(nullptr, "Common", "Binary", &value));
  EXPECT_EQ(0x101u, value);
  value = 0xDEADBEEF;
  EXPECT_TRUE(ReadDwordSetting(nullptr, "Common", "Short", &value));
  EXPECT_EQ(0x2Au, value);
  value = 0xDEADBEEF;
  EXPECT_FALSE(ReadDwordSetting(nullptr, "Common", "Long", &value));
  EXPECT_EQ(0xDEADBEEFu, value);
}

TEST_F(RegistrySettings, StringIsStoredWithExactlyTheGivenSize) {
  // The array holds two letters and six zeros. The write goes by the size passed and not by the
  // string length, so the padding is stored too.
  const char data[8] = "ab";
  ASSERT_TRUE(WriteStringSetting(nullptr, "Install", "Name", data, sizeof data));
  RawValue raw = Get(kInstallKey, "Name");
  ASSERT_TRUE(raw.found);
  EXPECT_EQ(REG_SZ, raw.type);
  EXPECT_EQ((std::vector<BYTE>{'a', 'b', 0, 0, 0, 0, 0, 0}), raw.data);

  char buffer[8];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_TRUE(ReadStringSetting(nullptr, "Install", "Name", buffer, sizeof buffer));
  EXPECT_STREQ("ab", buffer);
}

TEST_F(RegistrySettings, StringLongerThanTheBufferFailsAndLeavesItUntouched) {
  PutString(kInstallKey, "Name", "abcdefgh");  // 9 bytes with the terminator
  char buffer[8];
  // Comparing all eight bytes with this pattern would reveal even a partial copy.
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_FALSE(ReadStringSetting(nullptr, "Install", "Name", buffer, sizeof buffer));
  EXPECT_EQ(0, std::memcmp(buffer, "xxxxxxxx", sizeof buffer));
}

TEST_F(RegistrySettings, NullNamesAndBuffersFailWithoutTouchingTheStore) {
  DWORD value = 0;
  char buffer[4] = {};
  EXPECT_FALSE(ReadDwordSetting(nullptr, "Common", nullptr, &value));
  EXPECT_FALSE(WriteDwordSetting(nullptr, "Common", nullptr, 1));
  EXPECT_FALSE(ReadStringSetting(nullptr, "Common", nullptr, buffer, sizeof buffer));
  EXPECT_FALSE(WriteStringSetting(nullptr, "Common", nullptr, "a", 2));
  EXPECT_FALSE(ReadDwordSetting(nullptr, "Common", "Level", nullptr));
  EXPECT_FALSE(ReadStringSetting(nullptr, "Common", "Level", nullptr, 4));
  // A read that gets as far as the store creates the vendor key, as the next test shows, so its
  // absence proves that the arguments are checked first.
  EXPECT_FALSE(KeyExists(kVendorKey));
}

TEST_F(RegistrySettings, ReadOfAMissingValueFailsButMakesThePathKey) {
  DWORD value = 0;
  EXPECT_FALSE(ReadDwordSetting(nullptr, "Common", "Level", &value));
  EXPECT_FALSE(ReadDwordSetting(".DEFAULT\\Other", nullptr, "Level", &value));
  // A failed read is therefore not free of side effects, unlike ReadClosedCaptionEnable, which
  // creates no key.
  EXPECT_TRUE(KeyExists(kVendorKey));
  EXPECT_TRUE(KeyExists(".DEFAULT\\Other"));
}

TEST_F(RegistrySettings, NothingCanBeKeptDirectlyBelowTheUsersRoot) {
  DWORD value = 0xDEADBEEF;
  // Without ".DEFAULT" in front, the first part of the path would be a new key directly below
  // HKEY_USERS.
  EXPECT_FALSE(WriteDwordSetting("Software\\Elsewhere", nullptr, "Level", 1));
  EXPECT_FALSE(ReadDwordSetting("Software\\Elsewhere", nullptr, "Level", &value));
  EXPECT_EQ(0xDEADBEEFu, value);
}

TEST_F(RegistrySettings, ReadOnlyStoreFailsReadsOfMissingKeysAndAllWrites) {
  PutDword(kCommonKey, "Level", 5);
  store_.SetReadOnly(true);
  DWORD value = 0;
  EXPECT_TRUE(ReadDwordSetting(nullptr, "Common", "Level", &value));
  EXPECT_EQ(5u, value);
  // The Install key does not exist yet and cannot be created now, while Common was made before the
  // store was locked.
  EXPECT_FALSE(ReadDwordSetting(nullptr, "Install", "Level", &value));
  EXPECT_FALSE(WriteDwordSetting(nullptr, "Common", "Level", 6));
  EXPECT_FALSE(WriteStringSetting(nullptr, "Common", "Name", "a", 2));
  store_.SetReadOnly(false);
  EXPECT_TRUE(ReadDwordSetting(nullptr, "Common", "Level", &value));
  EXPECT_EQ(5u, value);
}

}  // namespace
