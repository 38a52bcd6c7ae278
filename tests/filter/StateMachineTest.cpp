// The filter's state changes on the simulated card's default transponder
// (mpeg2-mp2.ts: video 0x100, audio 0x101): what each transition adds to the
// platform's, the filters put into a joined graph, and the lock order under
// close, pause and stop from three threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "filter/PreferredFilters.h"
#include "platform/com/CoCreate.h"
#include "platform/media/CVideoSink.h"
#include "platform/media/MediaResults.h"
#include "platform/registry/ScopedRegistryStore.h"
#include "platform/win32/DebugOutput.h"
#include "platform/win32/Handle.h"
#include "platform/win32/Version.h"
#include "filter/CAudioSourceStream.h"
#include "filter/CVideoSourceStream.h"
#include "tests/support/FilterTestSupport.h"

namespace {

using filter_test::FilterOnCard;
using filter_test::PinGraph;

using filter_test::MaskHas;

// Walks one filter through stopped, paused, running, paused and stopped, then runs it straight
// from stopped. SetAvPids with 0 only stores the PIDs here, so their appearance in the mask
// afterwards is the work of Pause.
TEST(StateMachine, PauseGetStateAndStopFollowTheTable) {
  FilterOnCard filter;
  ASSERT_EQ(filter->OpenDefaultAdapter(), S_OK);
  const WORD pids[2] = {0x100, 0x101};
  ASSERT_EQ(filter->SetAvPids(pids, 0), S_OK);
  ASSERT_FALSE(MaskHas(0x100)) << "not applied yet";
  FILTER_STATE state = State_Running;

  EXPECT_EQ(filter->Stop(), S_OK) << "stopped: nothing to do";
  ASSERT_EQ(filter->Pause(), S_OK);
  EXPECT_TRUE(MaskHas(0x100) && MaskHas(0x101)) << "pause from stopped applies the A/V PIDs";
  ASSERT_NE(filter->StartEvent(), nullptr);
  // A zero timeout only polls: the event must not be signalled yet.
  EXPECT_EQ(WaitForSingleObject(filter->StartEvent(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  // VFW_S_CANT_CUE is a success code: the filter is paused but has no data cued, and the state is
  // still filled in.
  EXPECT_EQ(filter->GetState(0, &state), VFW_S_CANT_CUE);
  EXPECT_EQ(state, State_Paused);

  // Records the driver calls made during the second Pause; an empty list shows that the hardware
  // was left alone.
  const auto calls =
      filter_test::DriverCallsDuring(filter_test::ConnectionEntryPoints(), [&] { EXPECT_EQ(filter->Pause(), S_OK); });
  EXPECT_TRUE(calls.empty()) << "pause on a paused filter does nothing";

  ASSERT_EQ(filter->Run(0), S_OK);
  EXPECT_EQ(filter->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Running);
  ASSERT_EQ(filter->Pause(), S_OK);
  EXPECT_TRUE(MaskHas(0x100)) << "pause from running keeps the PIDs";

  EXPECT_EQ(filter->Stop(), S_OK);
  EXPECT_EQ(filter->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
  EXPECT_FALSE(MaskHas(0x100) || MaskHas(0x101)) << "stop removes the A/V PIDs";
  // The pin's applied PID falls back to 0x1FFF, the null packet PID, while the requested PIDs are
  // kept apart from it. That is why the later Run can apply 0x100 again without another SetAvPids.
  EXPECT_EQ(filter->VideoPin()->wPid.load(), 0x1FFF);
  WORD requested[6];
  ASSERT_EQ(filter->GetAvPids(requested), S_OK);
  EXPECT_EQ(requested[0], 0x100) << "the requested PIDs survive a stop";

  // Run from stopped pauses first, as Pause would.
  ASSERT_EQ(filter->Run(0), S_OK);
  EXPECT_TRUE(MaskHas(0x100));
  EXPECT_EQ(filter->Stop(), S_OK);
}

// With the restart flag set, neither Stop nor Pause touches the A/V PIDs, but Pause still resets
// the start event.
TEST(StateMachine, ARestartKeepsTheAvPidsButResetsTheStartEvent) {
  FilterOnCard filter;
  ASSERT_EQ(filter->OpenDefaultAdapter(), S_OK);
  const WORD pids[2] = {0x100, 0x101};
  ASSERT_EQ(filter->SetAvPids(pids, 0), S_OK);
  ASSERT_EQ(filter->Pause(), S_OK);
  filter->SetRestartInProgress(true);
  ASSERT_EQ(filter->Stop(), S_OK);
  EXPECT_TRUE(MaskHas(0x100)) << "a restart's stop keeps the PIDs";

  // Both conditions are set up by hand: without the PIDs in the mask, a Pause that applied them
  // would show, and with the event signalled, the timeout below can only come from a reset.
  filter->RemoveAvPids();
  SetEvent(filter->StartEvent());
  ASSERT_EQ(filter->Pause(), S_OK);
  EXPECT_FALSE(MaskHas(0x100)) << "a restart's pause applies no PIDs";
  EXPECT_EQ(WaitForSingleObject(filter->StartEvent(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "but resets the event";
  // Cleared first, so the last Stop is an ordinary one again.
  filter->SetRestartInProgress(false);
  EXPECT_EQ(filter->Stop(), S_OK);
}

// Only "Data 1" is connected: the other pins have no worker to end.
TEST(StateMachine, StopEndsTheWorkersOfConnectedPinsOnly) {
  FilterOnCard filter;
  PinGraph graph(filter.filter);
  // Index 1 is the pin under test; index 0 is another data pin, checked below as one that stays
  // without a worker.
  CAVSrcStream* data1 = filter->TsSource().DataPin(1);
  ASSERT_NE(graph.Attach(data1), nullptr);
  ASSERT_EQ(graph.control->Run(), S_OK);
  EXPECT_TRUE(data1->ThreadExists());
  EXPECT_FALSE(filter->VideoPin()->ThreadExists());
  EXPECT_FALSE(filter->TsSource().DataPin(0)->ThreadExists());
  ASSERT_EQ(graph.control->Stop(), S_OK);
  EXPECT_FALSE(data1->ThreadExists());
}

TEST(StateMachine, PausingFromStoppedCaptionsTheVideoWindow) {
  platform::ScopedRegistryStore store;
  FilterOnCard filter;
  PinGraph graph(filter.filter);
  HRESULT hr = S_OK;
  // The test connects no pin to this window: being in the same graph is enough for it to get the
  // caption.
  const auto window = ComRef<CVideoSink>::Share(new CVideoSink(nullptr, &hr));
  ASSERT_EQ(graph.graph->AddFilter(window.Get(), u"Video window"), S_OK);
  ASSERT_EQ(graph.control->Pause(), S_OK);
  EXPECT_EQ(window->Caption(), u"TV");
  ASSERT_EQ(graph.control->Stop(), S_OK);
}

// Stand-ins for the other products' filters, counted as they are made.
std::atomic<int> gMade{0};
// Makes the same recording sink whichever class was asked for, so gMade counts the objects of all
// three classes together.
CUnknown* MakeStandIn(LPUNKNOWN outer, HRESULT* phr) {
  ++gMade;
  return new CRecordingSink(outer, phr);
}
const CFactoryTemplate kStandIns[] = {
    {u"Preferred filter", &CLSID_PreferredFilter, &MakeStandIn, nullptr, nullptr},
    {u"Preferred audio decoder", &CLSID_PreferredAudioDecoder, &MakeStandIn, nullptr, nullptr},
    {u"Overlay mixer", &CLSID_OverlayMixer, &MakeStandIn, nullptr, nullptr},
};

class StandInClasses {
 public:
  StandInClasses() {
    for (size_t i = 0; i < std::size(kStandIns); ++i) {
      ComRef<IUnknown> factory;
      // Each template is passed as a table of one entry, so the lookup can only find the class of
      // this round.
      EXPECT_EQ(platform::ModuleGetClassObject(&kStandIns[i], 1, *kStandIns[i].m_ClsID, IID_IUnknown,
                                               factory.PutVoid()),
                S_OK);
      EXPECT_EQ(CoRegisterClassObject(*kStandIns[i].m_ClsID, factory.Get(), CLSCTX_INPROC_SERVER,
                                      REGCLS_MULTIPLEUSE, &cookies_[i]),
                S_OK);
    }
  }
  ~StandInClasses() {
    for (DWORD cookie : cookies_) CoRevokeClassObject(cookie);
  }

 private:
  // Same order as kStandIns; the destructor revokes each registration by its cookie.
  DWORD cookies_[std::size(kStandIns)] = {};
};

// Asks for one filter at a time; Next stops returning S_OK once it cannot supply another, which
// ends the count.
ULONG FilterCount(IFilterGraph* graph) {
  ComRef<IEnumFilters> filters;
  EXPECT_EQ(graph->EnumFilters(filters.Put()), S_OK);
  ULONG count = 0;
  ComRef<IBaseFilter> filter;
  while (filters->Next(1, filter.Put(), nullptr) == S_OK) ++count;
  return count;
}

// The preferred filters belong to the filter and not to a graph: they join with it, leave with it
// and are used again in the next graph. The count of objects made tells reuse from making new
// ones, which the number of filters in the graph would not show.
TEST(StateMachine, JoiningAGraphAddsThePreferredFiltersMadeOnce) {
  platform::ScopedRegistryStore store;
  StandInClasses classes;
  // The counter is shared by the whole file, so it starts afresh here.
  gMade = 0;
  // Windows XP, where the overlay mixer would come in if its setting could be read.
  const platform::WindowsVersion previous = platform::SetReportedWindowsVersion({5, 1, 2600, "Service Pack 3"});
  FilterOnCard filter;
  {
    PinGraph first(filter.filter);
    EXPECT_EQ(FilterCount(first.graph.Get()), 3u) << "the filter and the two preferred filters";
    EXPECT_EQ(gMade.load(), 2) << "no overlay mixer: its setting cannot be read";
    // Kept alive across the removal, as the graph let go of its reference.
    auto kept = ComRef<IBaseFilter>::Share(filter.filter);
    ASSERT_EQ(first.graph->RemoveFilter(filter.filter), S_OK);
    EXPECT_EQ(FilterCount(first.graph.Get()), 0u) << "leaving takes the preferred filters along";
    PinGraph second(filter.filter);
    // Let go only now that the second graph has taken the filter in.
    kept.Reset();
    EXPECT_EQ(FilterCount(second.graph.Get()), 3u);
    EXPECT_EQ(gMade.load(), 2) << "the same two objects join the new graph";
  }
  // The reported version outlives this test, so the earlier one is put back.
  platform::SetReportedWindowsVersion(previous);
}

TEST(StateMachine, WithoutThePreferredFiltersJoiningStillSucceeds) {
  // Starts before the filter exists, so that the message is caught whenever the creation is tried.
  platform::DebugOutputCapture capture;
  FilterOnCard filter;
  PinGraph graph(filter.filter);
  EXPECT_EQ(FilterCount(graph.graph.Get()), 1u);
  const auto lines = capture.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "CoCreateInstance Failed for Audio Decoder\n"), lines.end());
}

// Three application threads close the adapter, pause and stop over and over
// while the A/V PIDs come and go: nothing deadlocks, and ThreadSanitizer sees
// the locks taken in one order.
TEST(StateMachine, CloseAdapterPauseAndStopFromThreeThreads) {
  FilterOnCard filter;
  ASSERT_EQ(filter->OpenDefaultAdapter(), S_OK);
  const WORD pids[2] = {0x100, 0x101};
  ASSERT_EQ(filter->SetAvPids(pids, 0), S_OK);
  // Holds the threads back until all three exist, so that their loops overlap instead of running
  // one after another.
  std::atomic<bool> go{false};
  const auto repeat = [&](auto action) {
    // The action is copied because repeat's parameter is gone once repeat returns, while the
    // thread is still using it. The gate can be captured by reference, as the threads are joined
    // before it goes out of scope.
    return std::thread([&go, action] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < 30; ++i) action();
    });
  };
  // The results are ignored: a call may fail depending on what the other threads have just done,
  // and the test is about all of them finishing.
  std::thread closer = repeat([&] {
    filter->CloseAdapter();
    filter->OpenDefaultAdapter();
  });
  std::thread pauser = repeat([&] { filter->Pause(); });
  std::thread stopper = repeat([&] { filter->Stop(); });
  go = true;
  closer.join();
  pauser.join();
  stopper.join();
  // The last call of the race may have been a Pause, so only this Stop makes the final state
  // predictable.
  EXPECT_EQ(filter->Stop(), S_OK);
  FILTER_STATE state = State_Running;
  filter->GetState(0, &state);
  EXPECT_EQ(state, State_Stopped);
}

}  // namespace
