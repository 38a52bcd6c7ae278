// Surprise removal: the card reports it on its own thread, and from then on
// its calls fail as a removed card's do, while the owner can still let go.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/NuboTestSupport.h"

namespace nubo_test {
namespace {

// What the removal handler saw, and the filter's close sequence run from it.
struct Handler {
  LONG handle = -1;
  std::atomic<int> calls{0};
  std::thread::id thread;
  LONG tunerResult = 0;
  LONG unregisterResult = -1;
  LONG closeResult = -1;

  static DWORD OnRemoval(void* context) {
    Handler* self = static_cast<Handler*>(context);
    self->thread = std::this_thread::get_id();
    TunerRecord r{};
    self->tunerResult = NuboAdapterTunerGet(self->handle, &r, sizeof r);
    StreamRecord streams{};
    streams.dwStreamType = kNuboStreamTs;
    NuboAdapterCloseStreams(self->handle, &streams, sizeof streams);
    self->unregisterResult = NuboAdapterSetSurpriseRemoval(self->handle, 0, 0, 0, nullptr, nullptr, 0);
    self->closeResult = NuboClose(kNuboStreamTs);
    self->calls.fetch_add(1);
    return 0;
  }
};

TEST(SurpriseRemovalTest, TheCardReportsRemovalOnItsOwnThreadAndFailsAfterwards) {
  ASSERT_EQ(NuboControlConfigure({AdapterPlaying("mpeg2-mp2.ts", NuboPacing::kPcr)}), 0);
  DWORD number = 0;
  Handler handler;
  ASSERT_EQ(NuboOpen(0, &number, kNuboStreamTs, 0), 0);
  ASSERT_EQ(NuboAdapterGetHandle(number, &handler.handle), 0);
  ASSERT_EQ(NuboAdapterSetSurpriseRemoval(handler.handle, 1, number, 3000, &Handler::OnRemoval, &handler, 0), 0);
  StreamRecord streams{};
  streams.dwStreamType = kNuboStreamTs;
  ASSERT_EQ(NuboAdapterOpenStreams(handler.handle, &streams, sizeof streams), 0);

  ASSERT_EQ(NuboControlTriggerSurpriseRemoval(0), 0);
  ASSERT_TRUE(WaitFor([&] { return handler.calls.load() == 1; }));
  EXPECT_NE(handler.thread, std::this_thread::get_id());
  EXPECT_EQ(handler.tunerResult, kNuboErrorDeviceRemoved);
  EXPECT_EQ(handler.unregisterResult, kNuboErrorDeviceRemoved) << "carried out, reported as removed";
  EXPECT_EQ(handler.closeResult, 0);

  DWORD count = 5;
  EXPECT_EQ(NuboGetNumAvailAdapters(&count), 0);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(NuboOpen(0, &number, kNuboStreamTs, 0), kNuboErrorNoAdapter);
  // A second notice would call nobody: the handler unregistered itself.
  EXPECT_EQ(NuboControlTriggerSurpriseRemoval(0), 0);
  EXPECT_EQ(NuboControlReset(), 0);
  EXPECT_EQ(handler.calls.load(), 1);
}

// Removal while the card thread streams into the ring: the thread stops and
// nothing more is delivered.
TEST(SurpriseRemovalTest, RemovalStopsDelivery) {
  CardSession card({AdapterPlaying("mpeg2-mp2.ts", NuboPacing::kUnpaced, 64)});
  RingDrainer ring(card.StartTs({kNuboPidAll}));
  ASSERT_TRUE(NuboControlWaitDelivered(0, 63, kWaitMs));
  ASSERT_EQ(NuboControlTriggerSurpriseRemoval(0), 0);
  TunerRecord r{};
  ASSERT_TRUE(WaitFor([&] { return NuboAdapterTunerGet(card.handle, &r, sizeof r) == kNuboErrorDeviceRemoved; }));
  const ULONGLONG delivered = NuboControlPacketCounts(0).ullDelivered;
  std::vector<BYTE> got;
  ring.Drain(&got);
  // With room in the ring again, a live card would deliver within a tick.
  EXPECT_FALSE(NuboControlWaitDelivered(0, delivered + 1, 200));
  EXPECT_EQ(card.Streaming(false), kNuboErrorDeviceRemoved);
}

// Unregistering from another thread waits for a callback in progress, so the
// owner may free the context afterwards. The callback holds on until
// released; unregistering must not return before it has finished.
TEST(SurpriseRemovalTest, UnregisteringWaitsForARunningCallback) {
  struct Slow {
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::atomic<bool> done{false};
    static DWORD OnRemoval(void* context) {
      Slow* self = static_cast<Slow*>(context);
      self->entered = true;
      WaitFor([&] { return self->release.load(); });
      self->done = true;
      return 0;
    }
  } slow;
  CardSession card({AdapterPlaying("mpeg2-mp2.ts", NuboPacing::kPcr)});
  ASSERT_EQ(NuboAdapterSetSurpriseRemoval(card.handle, 1, 0, kWaitMs, &Slow::OnRemoval, &slow, 0), 0);
  ASSERT_EQ(NuboControlTriggerSurpriseRemoval(0), 0);
  ASSERT_TRUE(WaitFor([&] { return slow.entered.load(); }));
  std::atomic<bool> doneWhenUnregistered{false};
  std::thread owner([&] {
    NuboAdapterSetSurpriseRemoval(card.handle, 0, 0, 0, nullptr, nullptr, 0);
    doneWhenUnregistered = slow.done.load();
  });
  // Time for the owner to be inside the call; were it not, the check below
  // would pass all the same, never fail wrongly.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  slow.release = true;
  owner.join();
  EXPECT_TRUE(doneWhenUnregistered.load());
}

}  // namespace
}  // namespace nubo_test
