// Fixed keys, reception percentages and adapter choice against the simulated
// card, through the data control in its small host.
#include <gtest/gtest.h>

#include <cstring>

#include "include/AVSrcResultCodes.h"
#include "tests/datactrl/DataControlHost.h"

namespace {

// Checks fixed keys, reception percentages and adapter choice through the data control, with the
// simulated card as witness of what reached the driver. Key tests set and delete keys, then read
// them back from the card and from the control's own list. Refusals are armed after the host is
// built, because its constructor resets the card. Several calls use a count both ways, as room on
// entry and as number of entries on return, so tests set it again before reusing it.
const BYTE kKey[8] = {1, 2, 3, 4, 5, 6, 7, 8};

// Only 8-byte keys are taken, and types 0 and 6 lie outside the accepted range. The card is then
// asked for its keys to show that none of the rejected calls left anything there.
TEST(FixedKeys, ArgumentsAreCheckedBeforeTheDriverIsCalled) {
  DataControlHost host;
  BYTE longKey[16] = {};
  EXPECT_EQ(host.SetKey(kPidKey1, 0x100, longKey, 16), E_INVALIDARG);
  EXPECT_EQ(host.SetKey(6, 0x100, kKey, 8), E_INVALIDARG);
  EXPECT_EQ(host.SetKey(0, 0x100, kKey, 8), E_INVALIDARG);
  EXPECT_EQ(host.SetKey(kPidKey1, 0x100, nullptr, 8), E_POINTER);
  EXPECT_EQ(host.DeleteKey(6, 0x100), E_INVALIDARG);
  EXPECT_EQ(host.DeleteKey(0, 0x100), E_INVALIDARG);
  EXPECT_TRUE(NuboControlKeys(0).pidKeys.empty());
  EXPECT_FALSE(NuboControlKeys(0).bAdapterKeyLoaded);

  host.handle = -1;  // no adapter open
  EXPECT_EQ(host.SetKey(kPidKey1, 0x100, kKey, 8), E_FAIL);
  EXPECT_EQ(host.DeleteKey(kPidKey1, 0x100), E_FAIL);
  EXPECT_EQ(host.DeleteAllKeys(), E_FAIL);
}

TEST(FixedKeys, KeysReachTheCardAndTheListReportsThem) {
  DataControlHost host;
  // 0x12340100 is cut to 0x0100, the PID expected on the card below.
  ASSERT_EQ(host.SetKey(kPidKey1, 0x12340100, kKey, 8), S_OK);  // the low 16 bits are the PID
  ASSERT_EQ(host.SetKey(kPidKey2, 0x101, kKey, 8), S_OK);
  ASSERT_EQ(host.SetKey(kPidKey3, 0x102, kKey, 8), S_OK);
  // This key belongs to the whole adapter, so the card keeps it apart and its PID key list stays
  // at three.
  ASSERT_EQ(host.SetKey(kAdapterKey, 0, kKey, 8), S_OK);
  const NuboKeyState keys = NuboControlKeys(0);
  ASSERT_EQ(keys.pidKeys.size(), 3u);
  EXPECT_EQ(keys.pidKeys[0].wPid, 0x100);
  EXPECT_EQ(keys.pidKeys[0].bKeyType, kPidKey1);
  EXPECT_EQ(std::memcmp(keys.pidKeys[0].key.data(), kKey, 8), 0);
  EXPECT_TRUE(keys.bAdapterKeyLoaded);

  LONG types[10] = {};
  LONG pids[10] = {};
  // Room for ten entries goes in and four come back: the three PID keys first, then the adapter
  // key with all PID bits set in place of a PID.
  LONG count = 10;
  ASSERT_EQ(host.GetKeyList(&count, types, pids), S_OK);
  ASSERT_EQ(count, 4);
  EXPECT_EQ(types[3], kAdapterKey);
  EXPECT_EQ(pids[3], static_cast<LONG>(0xFFFFFFFF));
  // With room for three the list is cut short, and the call still succeeds.
  count = 3;
  ASSERT_EQ(host.GetKeyList(&count, types, pids), S_OK);
  EXPECT_EQ(count, 3) << "no room left for the adapter-wide key";
  EXPECT_EQ(host.GetKeyList(nullptr, types, pids), E_POINTER);
}

TEST(FixedKeys, RemovalsUseTheirDriverOperations) {
  DataControlHost host;
  ASSERT_EQ(host.SetKey(kPidKey1, 0x100, kKey, 8), S_OK);
  ASSERT_EQ(host.SetKey(kPidKey4, 0x1FFE, kKey, 8), S_OK);
  ASSERT_EQ(host.SetKey(kAdapterKey, 0, kKey, 8), S_OK);
  // Type 4 is removed by an all-zero key for PID 0x1FFE, whatever PID is named.
  ASSERT_EQ(host.DeleteKey(kPidKey4, 0x555), S_OK);
  ASSERT_EQ(host.DeleteKey(kAdapterKey, 0), S_OK);
  // Only the key for 0x100 is left, which shows that the two removals above did not touch other
  // PIDs.
  NuboKeyState keys = NuboControlKeys(0);
  ASSERT_EQ(keys.pidKeys.size(), 1u);
  EXPECT_EQ(keys.pidKeys[0].wPid, 0x100);
  EXPECT_FALSE(keys.bAdapterKeyLoaded);
  ASSERT_EQ(host.DeleteKey(kPidKey1, 0x100), S_OK);
  EXPECT_TRUE(NuboControlKeys(0).pidKeys.empty());
  ASSERT_EQ(host.SetKey(kPidKey2, 0x101, kKey, 8), S_OK);
  ASSERT_EQ(host.DeleteAllKeys(), S_OK);
  EXPECT_TRUE(NuboControlKeys(0).pidKeys.empty());
}

// Each row names a driver function to refuse, a call that depends on it and the code expected both
// as return value and as last error.
TEST(FixedKeys, DriverRefusalsAreReturnedAndRecorded) {
  struct Case {
    const char* function;
    HRESULT expected;
    HRESULT (*call)(DataControlHost&);
  };
  // The rows also pin down the route of each removal: type 4 and the adapter key are deleted
  // through the functions that set them, type 2 through the PID delete, and all keys through a
  // function of its own.
  const Case cases[] = {
      {"NuboAdapterSetFixKey", AVSRC_E_ADAPTER_KEY, [](DataControlHost& h) { return h.SetKey(kAdapterKey, 0, kKey, 8); }},
      {"NuboAdapterSetPIDFixedKey", AVSRC_E_PID_KEY, [](DataControlHost& h) { return h.SetKey(kPidKey1, 1, kKey, 8); }},
      {"NuboAdapterSetPIDFixedKey", AVSRC_E_PID_KEY, [](DataControlHost& h) { return h.DeleteKey(kPidKey4, 1); }},
      {"NuboAdapterSetFixKey", AVSRC_E_ADAPTER_KEY, [](DataControlHost& h) { return h.DeleteKey(kAdapterKey, 1); }},
      {"NuboAdapterGetPIDFixedKey", AVSRC_E_KEY_LIST,
       [](DataControlHost& h) {
         LONG count = 4, types[4], pids[4];
         return h.GetKeyList(&count, types, pids);
       }},
      {"NuboAdapterDelPIDFixedKey", AVSRC_E_PID_KEY_REMOVE, [](DataControlHost& h) { return h.DeleteKey(kPidKey2, 1); }},
      {"NuboAdapterDelFixedKey", AVSRC_E_REMOVE_ALL_KEYS, [](DataControlHost& h) { return h.DeleteAllKeys(); }},
  };
  for (const auto& c : cases) {
    // A new host for each row starts with a last error of S_OK, so a code from an earlier row
    // cannot satisfy the check.
    DataControlHost host;
    ASSERT_EQ(NuboControlFailCall(c.function, 5, 1), 0) << c.function;
    EXPECT_EQ(c.call(host), c.expected) << c.function;
    EXPECT_EQ(host.lastError, c.expected) << c.function;
  }
}

TEST(FixedKeys, CaCapabilityIsNotAvailable) {
  DataControlHost host;
  // Four times 7 makes 28, so the sum shows that the outputs kept their values.
  LONG a = 7, b = 7, c = 7, d = 7;
  EXPECT_EQ(host.GetCaCapability(&a, &b, &c, &d), E_FAIL);
  EXPECT_EQ(a + b + c + d, 28) << "nothing written";
}

TEST(ReceptionCounters, PercentagesOfTheGrowth) {
  // The share is part * 100 / (part + other), rounded down: 2 and 1 give 66. A total of zero or
  // less gives 0 before any division, so -3 and 2 give 0 although their quotient would be 300.
  // With a positive total the result is clamped: 15 and -5 give 150, held to 100. The sum of the
  // two most negative values does not fit in a LONG and needs wider arithmetic.
  struct Case {
    LONG part, other, percent;
  };
  // The last rows are growths that make no share: a quotient far outside
  // LONG's range, negative, or above 100 is held to 0 to 100.
  for (const Case c : {Case{90, 10, 90}, Case{0, 0, 0}, Case{1, 2, 33}, Case{2, 1, 66}, Case{5, 0, 100},
                       Case{0, 7, 0}, Case{-3, 2, 0}, Case{0x7FFFFFFF, -0x7FFFFFFE, 100},
                       Case{-0x7FFFFFFF, static_cast<LONG>(0x80000000), 0}, Case{-5, 10, 0},
                       Case{15, -5, 100}}) {
    EXPECT_EQ(CReceptionCounters::Percent(c.part, c.other), c.percent) << c.part << "/" << c.other;
  }
}

TEST(ReceptionCounters, AFailedReadIsEFailAndLeavesTheOutputs) {
  DataControlHost host;
  EXPECT_EQ(host.ResetReceptionBaseline(), S_OK);
  LONG first = -1, second = -1;
  EXPECT_EQ(host.GetReceptionPercentages(&first, &second), S_OK);
  EXPECT_GE(first, 0);
  EXPECT_LE(first, 100);

  // Two refusals are armed, one for the baseline and one for the percentages that follow it.
  ASSERT_EQ(NuboControlFailCall("NuboAdapterGetDataReceptionNumber", -5, 2), 0);
  EXPECT_EQ(host.ResetReceptionBaseline(), E_FAIL);
  // Set back to -1, which is no possible percentage, so that any write by the failing call would
  // show.
  first = second = -1;
  EXPECT_EQ(host.GetReceptionPercentages(&first, &second), E_FAIL);
  EXPECT_EQ(first, -1);
  EXPECT_EQ(second, -1);
  EXPECT_EQ(host.GetReceptionPercentages(nullptr, &second), E_POINTER);
  host.handle = -1;
  EXPECT_EQ(host.GetReceptionPercentages(&first, &second), E_FAIL);
}

TEST(AdapterChoice, TheListIsAskedOnlyWithoutAnOpenAdapterAndWholeEntries) {
  DataControlHost host;
  BYTE list[2 * kAdapterListEntrySize] = {};
  ULONG size = sizeof list, count = 2;
  EXPECT_EQ(host.GetAdapterList(list, &size, &count), S_OK);
  EXPECT_EQ(count, 0u) << "an adapter is open: the list is empty";

  // The listing is now passed on to the driver, and the simulated card answers with one adapter.
  host.handle = -1;
  count = 2;
  ASSERT_EQ(host.GetAdapterList(list, &size, &count), S_OK);
  ASSERT_EQ(count, 1u);
  AdapterListEntry entry;
  std::memcpy(&entry, list, sizeof entry);
  EXPECT_NE(entry.szName[0], '\0');

  // The room for each entry is taken as size / count, here 400 bytes, less than an entry needs.
  // The call succeeds with an empty list.
  size = 800;
  count = 2;
  EXPECT_EQ(host.GetAdapterList(list, &size, &count), S_OK);
  EXPECT_EQ(count, 0u) << "800 / 2 is no whole entry";
  // A count of 0 leaves no divisor for the entry size, and is answered with an empty list as well.
  count = 0;
  EXPECT_EQ(host.GetAdapterList(list, &size, &count), S_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(host.GetAdapterList(list, nullptr, &count), E_POINTER);
  ASSERT_EQ(NuboControlFailCall("NuboGetListOfAvailAdapters", 5, 1), 0);
  // Size and count are restored to usable values, so that the refusal is the only reason left to
  // fail.
  size = sizeof list;
  count = 2;
  EXPECT_EQ(host.GetAdapterList(list, &size, &count), E_FAIL);
}

TEST(AdapterChoice, SelectOpensOnlyWhenNoAdapterIsOpenAndAnswersWithTheCapabilities) {
  DataControlHost host;
  // A failing code makes it visible that the answer is the result of the capability refresh, which
  // runs even when no adapter had to be opened.
  host.capabilitiesResult = AVSRC_E_TUNER_CAPABILITIES;
  EXPECT_EQ(host.SelectAdapter(3), AVSRC_E_TUNER_CAPABILITIES);
  EXPECT_TRUE(host.selected.empty()) << "an open adapter stays open";
  // The host only records the number asked for and keeps its handle at -1.
  host.handle = -1;
  host.capabilitiesResult = S_OK;
  EXPECT_EQ(host.SelectAdapter(3), S_OK);
  EXPECT_EQ(host.selected, std::vector<LONG>{3});
}

}  // namespace
