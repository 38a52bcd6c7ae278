// Long loops over the adapter's life: surprise removal while packets flow,
// a hundred times on one graph, run and stopped in turn, and opening and
// closing with streaming a thousand times over eight adapters at once. After
// each loop no thread, platform handle or descriptor is left over.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "include/IAVSrcIntakeStats.h"
#include "tests/faultsweep/LeakCheck.h"
#include "tests/support/FilterTestSupport.h"

namespace {

using filter_test::FilterOnCard;
using filter_test::kWaitMs;
using filter_test::WaitFor;

// The card passes only masked PIDs, and an open starts with an empty mask:
// the PID is routed afresh after each open, as an application does.
bool RoutePid(CAVSrcFilter& filter) {
  LONG pid = filter_test::kVideoPid;
  LONG count = 1;
  filter.DeletePidsFromPin(1, &pid, 0);
  return filter.AddPidsToPin(&count, &pid, 0) == S_OK && count == 1;
}

ULONGLONG PacketsRead(CAVSrcFilter& filter) {
  AvSrcIntakeStats stats{};
  return filter.GetIntakeStats(&stats) == S_OK ? stats.ullPacketsRead : 0;
}

// Adapters whose stream runs as fast as the ring drains, locked from the start.
std::vector<NuboAdapterConfig> UnpacedAdapters(int count) {
  std::vector<NuboAdapterConfig> adapters;
  for (int i = 0; i < count; ++i) {
    NuboAdapterConfig adapter;
    adapter.dwLockTimeMs = 0;
    adapter.dwAcceptDelayMs = 0;
    adapter.hwMac[5] = static_cast<BYTE>(i + 1);
    NuboTransponderConfig transponder;
    transponder.dwFrequencyKHz = 11778000;
    transponder.dwSymbolRate = 27500;
    transponder.stream = "mpeg2-mp2.ts";
    transponder.pacing = NuboPacing::kUnpaced;
    adapter.transponders.push_back(transponder);
    adapters.push_back(adapter);
  }
  return adapters;
}

TEST(RemovalLoop, HundredRemovalsMidStreamOnARunningOrStoppedGraph) {
  const faultsweep::ProcessResources before = faultsweep::BaselineOnDefaultCard();
  {
    FilterOnCard filter;
    ASSERT_EQ(NuboControlConfigure(UnpacedAdapters(1)), 0);
    filter_test::PinGraph graph(filter.filter);
    ASSERT_NE(graph.Attach(filter->GetPin(2)), nullptr);  // "Data 0"
    for (int round = 0; round < 100; ++round) {
      // A removed adapter stays gone: the card is plugged in again.
      if (round > 0) {
        ASSERT_EQ(NuboControlConfigure(UnpacedAdapters(1)), 0);
      }
      ASSERT_EQ(filter->EnsureAdapterOpen(), S_OK) << "round " << round;
      ASSERT_TRUE(RoutePid(*filter.filter)) << "round " << round;
      // The card streams whatever the graph's state: every other removal
      // finds the filter running, the others find it stopped.
      ASSERT_EQ(graph.control->Stop(), S_OK) << "round " << round;
      if (round % 2 == 0) {
        ASSERT_EQ(graph.control->Run(), S_OK) << "round " << round;
        ASSERT_TRUE(WaitFor([&] { return filter->State() == State_Running; })) << "round " << round;
      }
      const ULONGLONG read = PacketsRead(*filter.filter);
      ASSERT_TRUE(WaitFor([&] { return PacketsRead(*filter.filter) > read; })) << "no packets in round " << round;
      ASSERT_EQ(NuboControlTriggerSurpriseRemoval(0), 0);
      ASSERT_TRUE(WaitFor([&] { return filter->AdapterHandle() == -1; })) << "removal not handled in round " << round;
      ASSERT_TRUE(WaitFor([&] { return !filter->TsSource().HasReaderThread(); })) << "round " << round;
    }
    EXPECT_EQ(graph.control->Stop(), S_OK);
  }
  EXPECT_EQ(NuboClose(kNuboStreamTs), kNuboErrorNotReady);
  faultsweep::ExpectBackTo(before);
}

TEST(ReopenLoop, ThousandOpensAndClosesWithStreaming) {
  constexpr int kAdapters = 8;
  constexpr int kRoundsEach = 125;
  const faultsweep::ProcessResources before = faultsweep::BaselineOnDefaultCard();
  {
    NuboControlReset();
    ASSERT_EQ(NuboControlConfigure(UnpacedAdapters(kAdapters)), 0);
    std::atomic<int> rounds{0};
    std::vector<std::thread> workers;
    std::vector<std::string> failures(kAdapters);
    for (int a = 0; a < kAdapters; ++a) {
      workers.emplace_back([&, a] {
        HRESULT constructed = E_FAIL;
        auto* filter = new CAVSrcFilter(nullptr, &constructed);
        filter->NonDelegatingAddRef();
        for (int round = 0; round < kRoundsEach && failures[a].empty(); ++round) {
          if (filter->OpenAdapter(a) != S_OK || !filter->Streaming() || !RoutePid(*filter)) {
            failures[a] = "open failed in round " + std::to_string(round);
            break;
          }
          const ULONGLONG read = PacketsRead(*filter);
          if (!WaitFor([&] { return PacketsRead(*filter) > read; })) {
            failures[a] = "no packets in round " + std::to_string(round);
          }
          if (filter->CloseAdapter() != S_OK || filter->AdapterHandle() != -1 ||
              filter->TsSource().HasReaderThread()) {
            failures[a] = "close left the adapter in round " + std::to_string(round);
          }
          ++rounds;
        }
        filter->NonDelegatingRelease();
      });
    }
    for (auto& worker : workers) worker.join();
    for (int a = 0; a < kAdapters; ++a) EXPECT_TRUE(failures[a].empty()) << "adapter " << a << ": " << failures[a];
    EXPECT_EQ(rounds.load(), kAdapters * kRoundsEach);
    NuboControlReset();
  }
  EXPECT_EQ(NuboClose(kNuboStreamTs), kNuboErrorNotReady);
  faultsweep::ExpectBackTo(before);
}

}  // namespace
