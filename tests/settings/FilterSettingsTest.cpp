// The filter's settings: their keys and value names, the defaults that apply
// when the store cannot give them, and what is written back.
#include <string>
#include <vector>

#include "settings/FilterSettings.h"
#include "tests/settings/SettingsStoreFixture.h"

namespace {

using FilterSettings = SettingsStoreFixture;

// Exercises the filter's own settings functions while the fixture plants and inspects the stored
// values raw, so the type and length in the store are checked apart from what the functions
// return. The name getter writes its default back when it cannot use what is stored. The crop and
// caption readers answer zero instead and leave the store without the value they missed.
TEST_F(FilterSettings, TvAppNameDefaultsToTvAndStoresItAs255Bytes) {
  EXPECT_EQ("TV", GetTvAppName());
  RawValue raw = Get(kInstallKey, "TvAppName");
  ASSERT_TRUE(raw.found);
  EXPECT_EQ(REG_SZ, raw.type);
  std::vector<BYTE> expected(255, 0);
  expected[0] = 'T';
  expected[1] = 'V';
  EXPECT_EQ(expected, raw.data);
  EXPECT_EQ("TV", GetTvAppName());
}

TEST_F(FilterSettings, TvAppNameIsReadAsStored) {
  PutString(kInstallKey, "TvAppName", "Living Room");
  EXPECT_EQ("Living Room", GetTvAppName());
  PutString(kInstallKey, "TvAppName", std::string(254, 'n'));  // 255 bytes: fits exactly
  EXPECT_EQ(std::string(254, 'n'), GetTvAppName());
  // Only the first two bytes are stored, so the value has no terminator and the end of the string
  // must come from the reading side.
  const char unterminated[255] = {'a', 'b'};
  Put(kInstallKey, "TvAppName", REG_BINARY, unterminated, 2);
  EXPECT_EQ("ab", GetTvAppName());
}

TEST_F(FilterSettings, TvAppNameTooLongForTheReadIsReplacedByTheDefault) {
  PutString(kInstallKey, "TvAppName", std::string(255, 'n'));  // 256 bytes
  EXPECT_EQ("TV", GetTvAppName());
  // The long name itself is lost: its 256 bytes have been overwritten by the 255-byte default.
  EXPECT_EQ(255u, Get(kInstallKey, "TvAppName").data.size());
}

TEST_F(FilterSettings, TvAppNameOnAReadOnlyStoreIsTheDefault) {
  store_.SetReadOnly(true);
  EXPECT_EQ("TV", GetTvAppName());
  store_.SetReadOnly(false);
  EXPECT_FALSE(Get(kInstallKey, "TvAppName").found);
}

TEST_F(FilterSettings, CropVideoToFitIsTheWholeStoredValueOrZero) {
  EXPECT_EQ(0u, ReadCropVideoToFit());
  EXPECT_FALSE(Get(kCommonKey, "CropVideoToFit").found);
  // 0x101 tells a full DWORD read from one cut to a byte, which would give 1.
  PutDword(kCommonKey, "CropVideoToFit", 0x101);
  EXPECT_EQ(0x101u, ReadCropVideoToFit());
  EXPECT_EQ(1, static_cast<BYTE>(ReadCropVideoToFit()));
}

TEST_F(FilterSettings, ExposeVideoInfoCannotBeKeptBelowTheUsersRoot) {
  // The nonzero start shows that a failed read sets the output to 0 here, whereas ReadDwordSetting
  // leaves it alone on failure.
  DWORD value = 0xDEADBEEF;
  EXPECT_FALSE(ReadExposeVideoInfo(&value));
  EXPECT_EQ(0u, value);
  EXPECT_FALSE(WriteExposeVideoInfo(1));
  EXPECT_FALSE(KeyExists("Software"));
  EXPECT_FALSE(KeyExists(".DEFAULT\\Software\\Mediamatics"));
}

TEST_F(FilterSettings, ClosedCaptionStoresTheLowByteAsOneBinaryByte) {
  struct Case {
    LONG value;
    BYTE stored;
  };
  // Only the low eight bits survive, so 0x100 is nonzero as a LONG yet is stored and read back as
  // 0, and -1 becomes 0xFF.
  for (const Case& c : {Case{1, 1}, Case{0x100, 0}, Case{0x1FF, 0xFF}, Case{-1, 0xFF}, Case{0, 0}}) {
    StoreClosedCaptionEnable(c.value);
    RawValue raw = Get(kCaptionKey, "Enable");
    ASSERT_TRUE(raw.found) << c.value;
    EXPECT_EQ(REG_BINARY, raw.type) << c.value;
    EXPECT_EQ(std::vector<BYTE>{c.stored}, raw.data) << c.value;
    EXPECT_EQ(c.stored, ReadClosedCaptionEnable()) << c.value;
  }
}

TEST_F(FilterSettings, ClosedCaptionReadIsOffWithoutKeyOrValueAndCreatesNothing) {
  EXPECT_EQ(0, ReadClosedCaptionEnable());
  EXPECT_FALSE(KeyExists(kCaptionKey));
  const BYTE other = 1;
  // Storing another value creates the key, which separates a missing "Enable" from a missing key.
  Put(kCaptionKey, "Other", REG_BINARY, &other, 1);
  EXPECT_EQ(0, ReadClosedCaptionEnable());
}

TEST_F(FilterSettings, ClosedCaptionReadTakesTheFirstByteOfAValueOfAnyLength) {
  struct Case {
    std::vector<BYTE> data;
    BYTE enable;
  };
  // The bytes 00 01 00 00 would be 0x100 as a little-endian DWORD, yet the answer is 0 because
  // only the first byte counts. The 5, 16 and 4096 byte values show that no length makes the read
  // fail.
  const Case cases[] = {
      {{}, 0},
      {{0x00, 0x01, 0x00, 0x00}, 0},
      {{0x01, 0x00, 0x00, 0x00}, 1},
      {{0x01, 0x00, 0x00, 0x00, 0x00}, 1},
      {{0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 7},
      {std::vector<BYTE>(4096, 0x01), 1},
  };
  for (const Case& c : cases) {
    Put(kCaptionKey, "Enable", REG_BINARY, c.data.data(), static_cast<DWORD>(c.data.size()));
    EXPECT_EQ(c.enable, ReadClosedCaptionEnable()) << c.data.size() << " bytes";
  }
}

TEST_F(FilterSettings, ClosedCaptionOnAReadOnlyStoreIsSilentAndOff) {
  // With 1 stored beforehand, the 0 read under the read-only store can only mean refused access,
  // and the 1 read afterwards shows that the write of 0 had no effect.
  StoreClosedCaptionEnable(1);
  store_.SetReadOnly(true);
  StoreClosedCaptionEnable(0);
  // Full access is asked for, which a process without write rights does not get.
  EXPECT_EQ(0, ReadClosedCaptionEnable());
  store_.SetReadOnly(false);
  EXPECT_EQ(1, ReadClosedCaptionEnable());
}

}  // namespace
