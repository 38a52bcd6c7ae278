// Every driver entry point the filter calls, made to fail by the simulated
// card: the call the application made gets the filter's result for that
// failure (and, where the filter keeps one, its last error), the card's call
// log shows the failing entry point was really reached, and the filter then
// closes and goes away cleanly (the sanitizer presets see any leak, the test
// timeout any hang).
#include <gtest/gtest.h>

#include <ostream>

#include <functional>
#include <string>

#include "include/AVSrcResultCodes.h"
#include "include/AVSrcTypes.h"
#include "tests/faultsweep/LeakCheck.h"
#include "tests/support/FilterTestSupport.h"

namespace {

using filter_test::FilterOnCard;

// A result the card never gives by itself.
constexpr LONG kForcedFailure = 5;

struct Fault {
  const char* function;
  bool openFirst;  // the adapter is open before the fault is armed
  std::function<HRESULT(CAVSrcFilter&)> call;
  HRESULT result;
  HRESULT lastError;  // 0: the call keeps no last error
};
// What ctest shows for the case, in place of its bytes.
void PrintTo(const Fault& c, std::ostream* os) { *os << c.function << (c.openFirst ? " on an open adapter" : ""); }

HRESULT AddPinPid(CAVSrcFilter& f) {
  LONG pid = filter_test::kVideoPid;
  LONG count = 1;
  return f.AddPidsToPin(&count, &pid, 0);
}

const Fault kFaults[] = {
    // Opening, step by step.
    {"NuboOpen", false, [](CAVSrcFilter& f) { return f.OpenAdapter(0); }, AVSRC_E_OPEN_ADAPTER, AVSRC_E_OPEN_ADAPTER},
    {"NuboGetNumAvailAdapters", false, [](CAVSrcFilter& f) { return f.OpenAdapter(0); }, AVSRC_E_OPEN_ADAPTER,
     AVSRC_E_OPEN_ADAPTER},
    {"NuboAdapterGetHandle", false, [](CAVSrcFilter& f) { return f.OpenAdapter(0); }, AVSRC_E_OPEN_ADAPTER,
     AVSRC_E_OPEN_ADAPTER},
    {"NuboAdapterSetSurpriseRemoval", false, [](CAVSrcFilter& f) { return f.OpenAdapter(0); }, S_OK, 0},
    {"NuboAdapterOpenStreams", false, [](CAVSrcFilter& f) { return f.OpenAdapter(0); }, E_FAIL, AVSRC_E_OPEN_STREAMS},
    {"NuboAdapterGetRing3QueueAddr", false, [](CAVSrcFilter& f) { return f.OpenAdapter(0); }, E_FAIL,
     AVSRC_E_RING_QUEUE},
    {"NuboAdapterStreamingStart", false, [](CAVSrcFilter& f) { return f.OpenAdapter(0); }, S_OK,
     AVSRC_E_START_STREAMING},
    // Closing always completes.
    {"NuboAdapterStreamingStop", true, [](CAVSrcFilter& f) { return f.CloseAdapter(); }, S_OK, 0},
    {"NuboAdapterCloseStreams", true, [](CAVSrcFilter& f) { return f.CloseAdapter(); }, S_OK, 0},
    {"NuboClose", true, [](CAVSrcFilter& f) { return f.CloseAdapter(); }, S_OK, 0},
    // PID selection.
    {"NuboAdapterMaskPidSetExtra", true, AddPinPid, AVSRC_E_PID_MASK, AVSRC_E_PID_MASK},
    {"NuboAdapterGetStreamState", true,
     [](CAVSrcFilter& f) {
       LONG open = 0, running = 0, count = 0, pids[39];
       return f.GetTsStreamState(&open, &running, &count, pids);
     },
     E_FAIL, 0},
    // The tuner.
    {"NuboAdapterTunerSet", true, [](CAVSrcFilter& f) { return f.Tune(); }, AVSRC_E_TUNE_NOT_SENT, 0},
    {"NuboAdapterTunerGet", true, [](CAVSrcFilter& f) { return f.CheckLock(); }, E_FAIL, 0},
    {"NuboAdapterGetPerformInfo", true, [](CAVSrcFilter& f) { return f.CheckLock(); }, E_FAIL, 0},
    {"NuboAdapterGetTunerCapabilities", true,
     [](CAVSrcFilter& f) {
       BYTE buffer[56];
       LONG length = sizeof buffer;
       return f.GetTunerCapabilities(buffer, &length);
     },
     AVSRC_E_TUNER_CAPABILITIES, AVSRC_E_TUNER_CAPABILITIES},
    // The driver's own result, unchanged.
    {"NuboAdapterSendDiSEqCCommand", true,
     [](CAVSrcFilter& f) {
       const BYTE message[] = {0xE0, 0x10, 0x38, 0xF0};
       return f.SendDiseqcCommand(sizeof message, message);
     },
     kForcedFailure, 0},
    // The remote control.
    {"NuboAdapterGetIRData", true,
     [](CAVSrcFilter& f) {
       WORD codes[8];
       LONG count = 8;
       return f.GetIrData(codes, &count);
     },
     kForcedFailure, 0},
    // IP data tables and MACs.
    {"NuboAdapterPidsMacAddrSet", true,
     [](CAVSrcFilter& f) {
       LONG pid = 0x200;
       return f.AddIpPids(1, &pid);
     },
     E_FAIL, 0},
    {"NuboAdapterPidsMacAddrGet", true,
     [](CAVSrcFilter& f) {
       ULONG first[2] = {}, second[2] = {};  // 8 bytes each
       return f.GetIpTableCounters(first, second);
     },
     E_FAIL, 0},
    {"NuboAdapterGetHwMacAddr", true,
     [](CAVSrcFilter& f) {
       BYTE mac[6];
       return f.GetHardwareMac(mac);
     },
     E_FAIL, 0},
    {"NuboAdapterGetDataReceptionNumber", true,
     [](CAVSrcFilter& f) {
       LONG first = 0, second = 0;
       return f.GetReceptionPercentages(&first, &second);
     },
     E_FAIL, 0},
    // Keys.
    {"NuboAdapterSetFixKey", true,
     [](CAVSrcFilter& f) {
       const BYTE key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
       return f.SetKey(kAdapterKey, 0, key, 8);
     },
     AVSRC_E_ADAPTER_KEY, AVSRC_E_ADAPTER_KEY},
    {"NuboAdapterSetPIDFixedKey", true,
     [](CAVSrcFilter& f) {
       const BYTE key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
       return f.SetKey(kPidKey1, 0x100, key, 8);
     },
     AVSRC_E_PID_KEY, AVSRC_E_PID_KEY},
    {"NuboAdapterGetPIDFixedKey", true,
     [](CAVSrcFilter& f) {
       LONG count = 4, types[4], pids[4];
       return f.GetKeyList(&count, types, pids);
     },
     AVSRC_E_KEY_LIST, AVSRC_E_KEY_LIST},
    {"NuboAdapterDelPIDFixedKey", true, [](CAVSrcFilter& f) { return f.DeleteKey(kPidKey2, 0x100); }, AVSRC_E_PID_KEY_REMOVE,
     AVSRC_E_PID_KEY_REMOVE},
    {"NuboAdapterDelFixedKey", true, [](CAVSrcFilter& f) { return f.DeleteAllKeys(); }, AVSRC_E_REMOVE_ALL_KEYS,
     AVSRC_E_REMOVE_ALL_KEYS},
    // The adapter list is read only while no adapter is open.
    {"NuboGetListOfAvailAdapters", false,
     [](CAVSrcFilter& f) {
       BYTE buffer[4 * kAdapterListEntrySize];
       ULONG count = 4;
       ULONG size = sizeof buffer;
       return f.GetAdapterList(buffer, &size, &count);
     },
     E_FAIL, 0},
};

class DriverFault : public ::testing::TestWithParam<Fault> {};

TEST_P(DriverFault, GivesTheFilterResultAndLeavesNothingBehind) {
  const Fault& fault = GetParam();
  const faultsweep::ProcessResources before = faultsweep::BaselineOnDefaultCard();
  {
    FilterOnCard filter;
    ASSERT_EQ(filter.constructed, S_OK);
    if (fault.openFirst) {
      ASSERT_EQ(filter->OpenAdapter(0), S_OK);
    }
    ASSERT_EQ(NuboControlFailCall(fault.function, kForcedFailure, -1), 0);
    NuboControlClearCallLog();
    EXPECT_EQ(fault.call(*filter.filter), fault.result) << fault.function;
    if (fault.lastError != 0) {
      EXPECT_EQ(filter->LastError(), fault.lastError) << fault.function;
    }
    bool reached = false;
    for (const std::string& name : NuboControlCallLog()) reached = reached || name == fault.function;
    EXPECT_TRUE(reached) << fault.function << " was never called";
    ASSERT_EQ(NuboControlFailCall(fault.function, 0, 0), 0);
    EXPECT_EQ(filter->CloseAdapter(), S_OK);
    EXPECT_EQ(filter->AdapterHandle(), -1);
  }
  // Every open of the library has been closed again.
  EXPECT_EQ(NuboClose(kNuboStreamTs), kNuboErrorNotReady);
  faultsweep::ExpectBackTo(before);
}

std::string FaultName(const ::testing::TestParamInfo<Fault>& info) {
  return std::string(info.param.function) + "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(EveryEntryPoint, DriverFault, ::testing::ValuesIn(kFaults), FaultName);

// Busy answers are the one failure the filter waits out: the command is sent
// again until the card takes it.
TEST(DriverBusy, DiseqcCommandIsRetriedUntilTheCardTakesIt) {
  FilterOnCard filter;
  ASSERT_EQ(filter->OpenAdapter(0), S_OK);
  ASSERT_EQ(NuboControlSetDiseqcBusy(0, 3), 0);
  NuboControlClearCallLog();
  const BYTE message[] = {0xE0, 0x10, 0x38, 0xF0};
  EXPECT_EQ(filter->SendDiseqcCommand(sizeof message, message), S_OK);
  int sends = 0;
  for (const std::string& name : NuboControlCallLog()) sends += name == "NuboAdapterSendDiSEqCCommand";
  EXPECT_EQ(sends, 4);
  const auto sent = NuboControlDiseqcMessages(0);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), std::vector<BYTE>(message, message + sizeof message));
  EXPECT_EQ(filter->CloseAdapter(), S_OK);
}

}  // namespace
