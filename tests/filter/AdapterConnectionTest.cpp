// The adapter connection on the simulated card: opening with its failure
// paths, closing from any state, open on demand, other stream types, and the
// card's surprise removal, also while the filter is closed or destroyed.
#include <gtest/gtest.h>

#include <thread>

#include "include/AVSrcResultCodes.h"
#include "platform/win32/MessageWindow.h"
#include "platform/win32/WindowMessage.h"
#include "tests/filter/FilterTestSupport.h"

namespace {

using filter_test::DriverCallsDuring;
using filter_test::FilterOnCard;
using filter_test::kWaitMs;
using filter_test::WaitFor;

LONG TsStreamOpenFlag(LONG handle) {
  StreamStateRecord record{};
  record.dwStreamType = kNuboStreamTs;
  if (NuboAdapterGetStreamState(handle, &record, sizeof record) != 0) return -1;
  return record.bOpen;
}

TEST(AdapterConnection, OpenStreamsAtOnceAndKeepsTheOpenAdapter) {
  FilterOnCard filter;
  ASSERT_EQ(filter->OpenAdapter(0), S_OK);
  const LONG handle = filter->AdapterHandle();
  EXPECT_NE(handle, -1);
  EXPECT_TRUE(filter->StreamsOpen());
  EXPECT_TRUE(filter->Streaming());
  EXPECT_TRUE(filter->TsSource().HasReaderThread());
  EXPECT_EQ(filter->StreamStateBits().load() & 0x400u, 0x400u);
  EXPECT_EQ(TsStreamOpenFlag(handle), 1);

  EXPECT_EQ(filter->OpenAdapter(2), S_OK);
  EXPECT_EQ(filter->AdapterHandle(), handle);

  EXPECT_EQ(filter->CloseAdapter(), S_OK);
  EXPECT_EQ(filter->AdapterHandle(), -1);
  EXPECT_FALSE(filter->StreamsOpen());
  EXPECT_FALSE(filter->Streaming());
  EXPECT_FALSE(filter->TsSource().HasReaderThread());
}

struct OpenFault {
  const char* function;
  HRESULT result;
  HRESULT lastError;
  bool handleKept;
  bool streamsOpen;
};

class AdapterOpenFailure : public ::testing::TestWithParam<OpenFault> {};

TEST_P(AdapterOpenFailure, StopsInTheStateItReachedAndClosesCleanly) {
  const OpenFault& fault = GetParam();
  FilterOnCard filter;
  ASSERT_EQ(NuboControlFailCall(fault.function, kNuboErrorNotReady, 1), 0);
  EXPECT_EQ(filter->OpenAdapter(0), fault.result);
  EXPECT_EQ(filter->LastError(), fault.lastError);
  EXPECT_EQ(filter->AdapterHandle() != -1, fault.handleKept);
  EXPECT_EQ(filter->StreamsOpen(), fault.streamsOpen);
  EXPECT_FALSE(filter->Streaming());
  EXPECT_FALSE(filter->TsSource().HasReaderThread());
  if (fault.handleKept) {
    EXPECT_EQ(TsStreamOpenFlag(filter->AdapterHandle()), fault.streamsOpen ? 1 : 0);
  }
  EXPECT_EQ(filter->CloseAdapter(), S_OK);
  EXPECT_EQ(filter->AdapterHandle(), -1);
  // Every open of the library has been closed again.
  EXPECT_EQ(NuboClose(kNuboStreamTs), kNuboErrorNotReady);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, AdapterOpenFailure,
    ::testing::Values(OpenFault{"NuboOpen", AVSRC_E_OPEN_ADAPTER, AVSRC_E_OPEN_ADAPTER, false, false},
                      OpenFault{"NuboGetNumAvailAdapters", AVSRC_E_OPEN_ADAPTER, AVSRC_E_OPEN_ADAPTER, false, false},
                      OpenFault{"NuboAdapterGetHandle", AVSRC_E_OPEN_ADAPTER, AVSRC_E_OPEN_ADAPTER, false, false},
                      OpenFault{"NuboAdapterOpenStreams", E_FAIL, AVSRC_E_OPEN_STREAMS, true, false},
                      // The ring that cannot be mapped: the streams are closed again.
                      OpenFault{"NuboAdapterGetRing3QueueAddr", E_FAIL, AVSRC_E_RING_QUEUE, true, false},
                      OpenFault{"NuboAdapterStreamingStart", S_OK, AVSRC_E_START_STREAMING, true, true}));

TEST(AdapterConnection, NoAdapterOnTheCardFailsTheOpen) {
  FilterOnCard filter;
  ASSERT_EQ(NuboControlConfigure({}), 0);
  EXPECT_EQ(filter->OpenAdapter(0), AVSRC_E_OPEN_ADAPTER);
  EXPECT_EQ(filter->AdapterHandle(), -1);
}

TEST(AdapterConnection, ClosingAClosedFilterCallsNoDriverFunction) {
  FilterOnCard filter;
  ASSERT_EQ(filter->EnsureAdapterOpen(), S_OK);
  LONG pid = filter_test::kVideoPid;
  LONG count = 1;
  ASSERT_EQ(filter->AddPidsToPin(&count, &pid, 0), S_OK);
  const auto first = DriverCallsDuring(filter_test::ConnectionEntryPoints(), [&] { filter->CloseAdapter(); });
  for (const char* expected : {"NuboAdapterStreamingStop", "NuboAdapterMaskPidSetExtra", "NuboAdapterCloseStreams",
                               "NuboAdapterSetSurpriseRemoval", "NuboClose"}) {
    EXPECT_TRUE(first.contains(expected)) << expected;
  }
  const auto second = DriverCallsDuring(filter_test::ConnectionEntryPoints(), [&] {
    EXPECT_EQ(filter->CloseAdapter(), S_OK);
  });
  EXPECT_TRUE(second.empty()) << *second.begin();
  // Still routed: the PID map lives as long as the filter.
  EXPECT_TRUE(filter->TsSource().DataPinBuffers().IsEnabled(0));
}

TEST(AdapterConnection, OpenOnDemandHandsTheAdapterToTheSourcesAndTheTuner) {
  FilterOnCard filter;
  // An explicit open leaves the tuner detached.
  ASSERT_EQ(filter->OpenAdapter(0), S_OK);
  EXPECT_EQ(filter->TsSource().adapterHandle.load(), -1);
  ASSERT_EQ(filter->CloseAdapter(), S_OK);

  ASSERT_EQ(filter->EnsureAdapterOpen(), S_OK);
  const LONG handle = filter->AdapterHandle();
  EXPECT_EQ(filter->VideoSource().adapterHandle.load(), handle);
  EXPECT_EQ(filter->AudioSource().adapterHandle.load(), handle);
  EXPECT_EQ(filter->TsSource().adapterHandle.load(), handle);
  // The simulated adapter's capabilities: a lock time of 200 ms.
  EXPECT_EQ(filter->LockTime(), 200u);
  EXPECT_EQ(filter->EnsureAdapterOpen(), S_OK);
  EXPECT_EQ(filter->AdapterHandle(), handle);

  // A reopened adapter streams again.
  ASSERT_EQ(filter->CloseAdapter(), S_OK);
  ASSERT_EQ(filter->EnsureAdapterOpen(), S_OK);
  EXPECT_TRUE(filter->Streaming());
  EXPECT_TRUE(filter->TsSource().HasReaderThread());
}

TEST(AdapterConnection, OtherStreamTypesNeedAnOpenAdapter) {
  FilterOnCard filter;
  EXPECT_EQ(filter->SetStreamsOpen(kNuboStreamIp, true), E_FAIL);
  EXPECT_EQ(filter->SetStreaming(kNuboStreamIp, true, 1), E_FAIL);
  ASSERT_EQ(filter->EnsureAdapterOpen(), S_OK);
  EXPECT_EQ(filter->SetStreamsOpen(kNuboStreamIp, true), 0);
  EXPECT_EQ(filter->SetStreaming(kNuboStreamIp, true, 1), 0);
  LONG open = -1, running = -1;
  EXPECT_EQ(filter->GetIpStreamState(&open, &running, nullptr, nullptr), S_OK);
  EXPECT_EQ(open, 1);
  EXPECT_EQ(running, 1);
  EXPECT_EQ(filter->SetStreaming(kNuboStreamIp, false, 1), 0);
  EXPECT_EQ(filter->SetStreamsOpen(kNuboStreamIp, false), 0);
  EXPECT_EQ(filter->GetIpStreamState(&open, &running, nullptr, nullptr), S_OK);
  EXPECT_EQ(open, 0);
}

class SurpriseRemoval : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = platform::CreateMessageWindow();
    message_ = RegisterWindowMessageA("IPC Close Server");
    ASSERT_NE(message_, 0u);
  }
  void TearDown() override { DestroyWindow(window_); }
  int CloseServerMessages(DWORD firstWaitMs) {
    int count = 0;
    MSG msg{};
    DWORD wait = firstWaitMs;
    while (platform::GetMessageTimeout(&msg, window_, message_, message_, wait) == TRUE) {
      EXPECT_EQ(msg.wParam, 0u);
      EXPECT_EQ(msg.lParam, 0);
      ++count;
      wait = 0;
    }
    return count;
  }

  HWND window_ = nullptr;
  UINT message_ = 0;
};

TEST_F(SurpriseRemoval, ClosesTheAdapterAndBroadcastsOnce) {
  FilterOnCard filter;
  ASSERT_EQ(filter->EnsureAdapterOpen(), S_OK);
  ASSERT_EQ(NuboControlTriggerSurpriseRemoval(0), 0);
  EXPECT_EQ(CloseServerMessages(kWaitMs), 1);
  EXPECT_EQ(filter->AdapterHandle(), -1);
  EXPECT_FALSE(filter->TsSource().HasReaderThread());
  EXPECT_EQ(filter->TsSource().bActive.load(), 0);
  EXPECT_EQ(filter->CloseAdapter(), S_OK);
}

TEST_F(SurpriseRemoval, RacingACloseOrTheLastReleaseLeavesNothingBehind) {
  for (int round = 0; round < 6; ++round) {
    FilterOnCard filter;
    ASSERT_EQ(filter->EnsureAdapterOpen(), S_OK);
    ASSERT_EQ(NuboControlTriggerSurpriseRemoval(0), 0);
    if (round % 2 == 0) {
      std::thread closer([&] { filter->CloseAdapter(); });
      closer.join();
      EXPECT_TRUE(WaitFor([&] { return filter->AdapterHandle() == -1; }));
    }
    filter.Release();
    // Whether the handler got to the filter first or not, at most one broadcast.
    EXPECT_LE(CloseServerMessages(0), 1);
  }
}

}  // namespace
