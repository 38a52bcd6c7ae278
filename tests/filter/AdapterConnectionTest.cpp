// The adapter connection on the simulated card: opening with its failure
// paths (a reader that cannot start, a ring whose data would overlap its
// header), closing from any state, open on demand, the tuner on an explicitly
// opened adapter, other stream types, the card's surprise removal, also while
// the filter is closed or destroyed, the last release made on the reader
// thread, and the loss counters read through COM after losses made on purpose.
#include <gtest/gtest.h>

#include <ostream>

#include <thread>

#include "include/AVSrcResultCodes.h"
#include "include/IAVSrcIntakeStats.h"
#include "platform/win32/DebugOutput.h"
#include "platform/win32/MessageWindow.h"
#include "platform/win32/WindowMessage.h"
#include "tests/support/FilterTestSupport.h"

namespace {

using filter_test::DriverCallsDuring;
using filter_test::FilterOnCard;
using filter_test::kWaitMs;
using filter_test::WaitFor;

// Asks the driver itself, not the filter, so that a test can hold the filter's own flags against
// the card's state. A refused query gives -1, distinct from 0 for closed and 1 for open.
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

  // Asking for another adapter while one is open succeeds but does not switch: the handle stays
  // that of adapter 0 until a close.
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
// What ctest shows for the case, in place of its bytes.
void PrintTo(const OpenFault& c, std::ostream* os) { *os << c.function; }

class AdapterOpenFailure : public ::testing::TestWithParam<OpenFault> {};

TEST_P(AdapterOpenFailure, StopsInTheStateItReachedAndClosesCleanly) {
  const OpenFault& fault = GetParam();
  FilterOnCard filter;
  // Armed after the filter is constructed and before the open, so the failure falls within the
  // opening sequence.
  ASSERT_EQ(NuboControlFailCall(fault.function, kNuboErrorNotReady, 1), 0);
  EXPECT_EQ(filter->OpenAdapter(0), fault.result);
  EXPECT_EQ(filter->LastError(), fault.lastError);
  EXPECT_EQ(filter->AdapterHandle() != -1, fault.handleKept);
  EXPECT_EQ(filter->StreamsOpen(), fault.streamsOpen);
  EXPECT_FALSE(filter->Streaming());
  EXPECT_FALSE(filter->TsSource().HasReaderThread());
  // The card can be asked about its streams only through a handle; where the open failed before
  // getting one, the filter's own flags have to do.
  if (fault.handleKept) {
    EXPECT_EQ(TsStreamOpenFlag(filter->AdapterHandle()), fault.streamsOpen ? 1 : 0);
  }
  EXPECT_EQ(filter->CloseAdapter(), S_OK);
  EXPECT_EQ(filter->AdapterHandle(), -1);
  // Every open of the library has been closed again.
  EXPECT_EQ(NuboClose(kNuboStreamTs), kNuboErrorNotReady);
}

// The rows follow the opening sequence. A failure up to NuboAdapterGetHandle leaves no handle and
// gives the same code as result and last error. From NuboAdapterOpenStreams on the handle is kept,
// so the adapter still has to be closed. A failed NuboAdapterStreamingStart leaves the streams
// open as well, and a later open can try again.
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
  // An empty adapter list is a valid configuration; it is the open that fails, with the result a
  // failing NuboOpen gives too.
  ASSERT_EQ(NuboControlConfigure({}), 0);
  EXPECT_EQ(filter->OpenAdapter(0), AVSRC_E_OPEN_ADAPTER);
  EXPECT_EQ(filter->AdapterHandle(), -1);
}

TEST(AdapterConnection, ClosingAClosedFilterCallsNoDriverFunction) {
  FilterOnCard filter;
  ASSERT_EQ(filter->EnsureAdapterOpen(), S_OK);
  // A PID is routed first so that the close has a mask to clear; NuboAdapterMaskPidSetExtra is
  // among the calls expected below.
  LONG pid = filter_test::kVideoPid;
  LONG count = 1;
  ASSERT_EQ(filter->AddPidsToPin(&count, &pid, 0), S_OK);
  // The first close also proves that the recording sees these entry points; without that, an empty
  // set from the second close would mean nothing.
  const auto first = DriverCallsDuring(filter_test::ConnectionEntryPoints(), [&] { filter->CloseAdapter(); });
  for (const char* expected : {"NuboAdapterStreamingStop", "NuboAdapterMaskPidSetExtra", "NuboAdapterCloseStreams",
                               "NuboAdapterSetSurpriseRemoval", "NuboClose"}) {
    EXPECT_TRUE(first.contains(expected)) << expected;
  }
  const auto second = DriverCallsDuring(filter_test::ConnectionEntryPoints(), [&] {
    EXPECT_EQ(filter->CloseAdapter(), S_OK);
  });
  // The message is evaluated only when the expectation fails, that is when the set has a first
  // element, so an empty set is not dereferenced.
  EXPECT_TRUE(second.empty()) << *second.begin();
  // Still routed: the PID map lives as long as the filter.
  EXPECT_TRUE(filter->TsSource().DataPinBuffers().IsEnabled(0));
}

TEST(AdapterConnection, AnExplicitOpenGivesTheTunerTheAdapter) {
  FilterOnCard filter;
  ASSERT_EQ(filter->OpenDefaultAdapter(), S_OK);
  EXPECT_EQ(filter->TsSource().adapterHandle.load(), filter->AdapterHandle());
  // Read before Initialize is called: the open alone has to have put the lock time in place.
  EXPECT_EQ(filter->LockTime(), 200u);
  EXPECT_EQ(filter->Initialize(), S_OK);
  EXPECT_EQ(filter->LastError(), 0);
  // The default card is locked on its first transponder from the start.
  EXPECT_EQ(filter->CheckLock(), S_OK);
}

TEST(AdapterConnection, OpenOnDemandHandsTheAdapterToTheSourcesAndTheTuner) {
  FilterOnCard filter;

  ASSERT_EQ(filter->EnsureAdapterOpen(), S_OK);
  const LONG handle = filter->AdapterHandle();
  // Each of the three sources has a handle field of its own, which must agree with the filter's
  // after an open on demand.
  EXPECT_EQ(filter->VideoSource().adapterHandle.load(), handle);
  EXPECT_EQ(filter->AudioSource().adapterHandle.load(), handle);
  EXPECT_EQ(filter->TsSource().adapterHandle.load(), handle);
  // The simulated adapter's capabilities: a lock time of 200 ms.
  EXPECT_EQ(filter->LockTime(), 200u);
  // With an adapter already open this is a plain success that keeps the handle, so callers may ask
  // again at any time.
  EXPECT_EQ(filter->EnsureAdapterOpen(), S_OK);
  EXPECT_EQ(filter->AdapterHandle(), handle);

  // A reopened adapter streams again.
  ASSERT_EQ(filter->CloseAdapter(), S_OK);
  ASSERT_EQ(filter->EnsureAdapterOpen(), S_OK);
  EXPECT_TRUE(filter->Streaming());
  EXPECT_TRUE(filter->TsSource().HasReaderThread());
}

// The running flag as the filter reports it. The PID count and list are not wanted and passed as
// null; -1 stands for a failed query, so it cannot be taken for a stopped stream.
LONG TsStreamRunningFlag(CAVSrcFilter* filter) {
  LONG open = -1, running = -1;
  if (filter->GetTsStreamState(&open, &running, nullptr, nullptr) != S_OK) return -1;
  return running;
}

TEST(AdapterConnection, AReaderThatCannotStartStopsStreamingUntilALaterOpen) {
  FilterOnCard filter;
  // The capture has to exist before the open, because the messages checked below are written
  // during it.
  platform::DebugOutputCapture debug;
  // One start fails and the next one works, which lets the same filter recover further down.
  filter->TsSource().FailReaderStarts(1);
  EXPECT_EQ(filter->OpenAdapter(0), S_OK);
  EXPECT_TRUE(filter->StreamsOpen());
  EXPECT_FALSE(filter->Streaming());
  EXPECT_FALSE(filter->TsSource().HasReaderThread());
  EXPECT_EQ(filter->LastError(), AVSRC_E_START_STREAMING);
  EXPECT_EQ(TsStreamRunningFlag(filter.filter), 0) << "the card's streaming was stopped again";
  EXPECT_TRUE(debug.Contains("cannot start the reader thread"));
  EXPECT_TRUE(debug.Contains("reader could not start"));

  // No close comes in between, so the adapter and its streams are still open here. Open on demand
  // must therefore look at streaming too: if it returned on finding a handle, the reader would
  // stay missing.
  ASSERT_EQ(filter->EnsureAdapterOpen(), S_OK);
  EXPECT_TRUE(filter->Streaming());
  EXPECT_TRUE(filter->TsSource().HasReaderThread());
  EXPECT_EQ(TsStreamRunningFlag(filter.filter), 1);
}

// As above, and the card also refuses to stop streaming again: the debug
// output says the card still streams instead of saying it stopped.
TEST(AdapterConnection, ACardThatWillNotStopAfterAFailedReaderStartIsTold) {
  FilterOnCard filter;
  platform::DebugOutputCapture debug;
  filter->TsSource().FailReaderStarts(1);
  ASSERT_EQ(NuboControlFailCall("NuboAdapterStreamingStop", kNuboErrorNotReady, 1), 0);
  EXPECT_EQ(filter->OpenAdapter(0), S_OK);
  EXPECT_FALSE(filter->Streaming());
  EXPECT_EQ(filter->LastError(), AVSRC_E_START_STREAMING);
  EXPECT_EQ(TsStreamRunningFlag(filter.filter), 1) << "the stop was refused";
  EXPECT_FALSE(debug.Contains("streaming stopped again"));
  EXPECT_TRUE(debug.Contains("the card would not stop streaming again"));
}

TEST(AdapterConnection, ARingWhoseDataOverlapsItsHeaderIsRefused) {
  FilterOnCard filter;
  ASSERT_EQ(filter->OpenAdapter(0), S_OK);
  // The first open and close serve to get hold of the ring header, which is then spoilt while no
  // reader uses it.
  RingQueueHeader* header = nullptr;
  ASSERT_EQ(NuboAdapterGetRing3QueueAddr(filter->AdapterHandle(), 10, &header), 0);
  ASSERT_EQ(filter->CloseAdapter(), S_OK);
  header->dwDataOffset = 16;  // the ring lives as long as the adapter: the next open finds it so

  platform::DebugOutputCapture debug;
  // Data at offset 16 would begin within the 256 bytes of the header, so packets would overwrite
  // the offsets that steer the ring. The filter refuses it like a ring that cannot be mapped: the
  // handle stays, the streams are closed again.
  EXPECT_EQ(filter->OpenAdapter(0), E_FAIL);
  EXPECT_EQ(filter->LastError(), AVSRC_E_RING_QUEUE);
  EXPECT_FALSE(filter->StreamsOpen());
  EXPECT_FALSE(filter->TsSource().HasReaderThread());
  EXPECT_EQ(TsStreamOpenFlag(filter->AdapterHandle()), 0);
  EXPECT_TRUE(debug.Contains("data offset 16 lies inside its 256-byte header"));
}

// The application gives up its last reference from inside its packet
// callback, on the reader thread: the filter is destroyed all the same, and
// not by a reader waiting for itself.
CAVSrcFilter* g_released = nullptr;
// Set on the reader thread and polled by the test's thread, hence atomic.
std::atomic<bool> g_releasedInCallback{false};
// The callback's signature has no room for a context, so the filter comes in through a global. The
// exchange empties that global before the release, so further packets find null and the one
// reference is not given up twice. The flag is set only once the release has returned.
LONG ReleaseInCallback(ULONG, const BYTE*) {
  if (CAVSrcFilter* filter = std::exchange(g_released, nullptr)) {
    filter->NonDelegatingRelease();
    g_releasedInCallback.store(true);
  }
  return 0;
}

TEST(AdapterConnection, TheLastReleaseOnTheReaderThreadDestroysTheFilter) {
  // Counted before the filter exists, so that coming back to this number means the filter and all
  // it created are gone.
  const LONG objectsBefore = CBaseObject::ObjectsActive();
  FilterOnCard filter;
  ASSERT_EQ(filter->EnsureAdapterOpen(), S_OK);
  LONG pid = filter_test::kVideoPid;
  ASSERT_EQ(filter->AddPids(1, &pid), S_OK);
  g_released = filter.filter;
  filter.filter = nullptr;  // the callback releases it
  // Set last: from here on the reader thread may call back at once, and by then the global must
  // hold the filter and the fixture must have let go of it.
  g_released->SetTsCallback(&ReleaseInCallback);
  ASSERT_TRUE(WaitFor([] { return g_releasedInCallback.load(); }));
  // Polled, not read once, since the destruction may still be going on when the callback has
  // already reported the release.
  EXPECT_TRUE(WaitFor([&] { return CBaseObject::ObjectsActive() == objectsBefore; }))
      << CBaseObject::ObjectsActive() - objectsBefore << " objects left";
}

// Losses made on purpose and read back through COM. A data pin that nobody
// drains fills its 5120 packets and drops the rest; a two-packet ring fed at
// 40 Mbit/s overflows at the card, which counts what it drops.
ComRef<IAVSrcIntakeStats> QueryIntakeStats(CAVSrcFilter* filter) {
  ComRef<IAVSrcIntakeStats> stats;
  EXPECT_EQ(filter->NonDelegatingQueryInterface(IID_IAVSrcIntakeStats, stats.PutVoid()), S_OK);
  return stats;
}

AvSrcIntakeStats Read(const ComRef<IAVSrcIntakeStats>& stats) {
  AvSrcIntakeStats out{};
  EXPECT_EQ(stats->GetIntakeStats(&out), S_OK);
  return out;
}

TEST(IntakeStats, AFullDataPinBufferCountsItsDrops) {
  FilterOnCard filter;
  ASSERT_EQ(NuboControlConfigure({nubo_test::AdapterPlaying("mpeg2-mp2.ts", NuboPacing::kUnpaced)}), 0);
  const ComRef<IAVSrcIntakeStats> stats = QueryIntakeStats(filter.filter);
  ASSERT_NE(stats.Get(), nullptr);
  EXPECT_EQ(stats->GetIntakeStats(nullptr), E_POINTER);
  LONG pid = filter_test::kVideoPid;
  LONG count = 1;
  ASSERT_EQ(filter->AddPidsToPin(&count, &pid, 2), S_OK);
  ASSERT_TRUE(WaitFor([&] { return Read(stats).aullPinBufferDrops[2] > 0; }));
  filter->CloseAdapter();
  const AvSrcIntakeStats after = Read(stats);
  EXPECT_EQ(after.aullPinBufferDrops[0] + after.aullPinBufferDrops[1] + after.aullPinBufferDrops[3], 0u);
  EXPECT_EQ(after.ullPacketsRead, 5120 + after.aullPinBufferDrops[2]) << "every packet read was stored or dropped";
  EXPECT_EQ(after.ullRingOverflows, 0u) << "the unpaced card waits for room";
  EXPECT_EQ(after.ullRingBadOffsets, 0u);
}

TEST(IntakeStats, ATinyRingOverflowsAtTheCardAndTheCountReachesTheFilter) {
  FilterOnCard filter;
  NuboAdapterConfig adapter = nubo_test::AdapterPlaying("mpeg2-mp2.ts", NuboPacing::kBitRate, 2);
  adapter.transponders[0].dwBitRate = 40000000;
  ASSERT_EQ(NuboControlConfigure({adapter}), 0);
  const ComRef<IAVSrcIntakeStats> stats = QueryIntakeStats(filter.filter);
  ASSERT_NE(stats.Get(), nullptr);
  LONG pid = filter_test::kVideoPid;
  ASSERT_EQ(filter->AddPids(1, &pid), S_OK);
  ASSERT_TRUE(WaitFor([&] { return Read(stats).ullRingOverflows > 0; }));
  filter->CloseAdapter();
  const AvSrcIntakeStats after = Read(stats);
  EXPECT_EQ(after.ullRingOverflows, NuboControlPacketCounts(0).ullDropped);
  EXPECT_GT(after.ullPacketsRead, 0u);
  EXPECT_LE(after.ullPacketsRead, NuboControlPacketCounts(0).ullDelivered);
}

// The IP stream is opened and started by calls of its own, which fail while there is no adapter
// handle. With one they return the driver's 0, and they are undone in reverse order: streaming
// stops before the streams close.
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

// Listens as another application would. The window has to exist before the removal, or the
// broadcast would miss it.
class SurpriseRemoval : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = platform::CreateMessageWindow();
    // Registering the same string gives the same message number throughout the system, so this is
    // the number the filter's broadcast carries; 0 would mean that registering failed.
    message_ = RegisterWindowMessageA("IPC Close Server");
    ASSERT_NE(message_, 0u);
  }
  void TearDown() override { DestroyWindow(window_); }
  // Waits up to firstWaitMs for the first message and then takes just what is already queued. With
  // one message queued the second call times out at once and the result is 1; a first wait of 0
  // merely empties the queue.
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
  // Checked without waiting: by the time the broadcast arrives, the adapter must already be closed
  // and its reader gone.
  EXPECT_EQ(filter->AdapterHandle(), -1);
  EXPECT_FALSE(filter->TsSource().HasReaderThread());
  EXPECT_EQ(filter->TsSource().bActive.load(), 0);
  EXPECT_EQ(filter->CloseAdapter(), S_OK);
}

// Even rounds close from another thread while the removal is being handled; odd rounds go straight
// to the last release, so the handler may meet a filter that is being destroyed.
TEST_F(SurpriseRemoval, RacingACloseOrTheLastReleaseLeavesNothingBehind) {
  for (int round = 0; round < 6; ++round) {
    FilterOnCard filter;
    ASSERT_EQ(filter->EnsureAdapterOpen(), S_OK);
    ASSERT_EQ(NuboControlTriggerSurpriseRemoval(0), 0);
    if (round % 2 == 0) {
      std::thread closer([&] { filter->CloseAdapter(); });
      closer.join();
      // Either side may have done the closing, so the test waits for the outcome and does not ask
      // which one it was.
      EXPECT_TRUE(WaitFor([&] { return filter->AdapterHandle() == -1; }));
    }
    filter.Release();
    // Whether the handler got to the filter first or not, at most one broadcast.
    EXPECT_LE(CloseServerMessages(0), 1);
  }
}

}  // namespace
