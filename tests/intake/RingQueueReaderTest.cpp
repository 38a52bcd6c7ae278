// The reader of the TS source: single passes over a fake driver queue
// (pieces, wrap, remainders, inactive source, broken headers and the stall
// they make, the card's overflow count), and the thread: start and stop, a
// failed start, a queue drained whole and in order, restart after Shutdown,
// and readers that StopReader gave up on, which never touch a forgotten ring.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <set>

#include "intake/CTSDataSrc.h"
#include "platform/win32/DebugOutput.h"
#include "platform/win32/Thread.h"
#include "platform/win32/Time.h"
#include "tests/intake/FakeRingQueue.h"
#include "tests/intake/PacketConsumerDoubles.h"

namespace {

constexpr WORD kDataPid = 0x321;

// Polls a condition every millisecond for up to ten seconds.
template <class Condition>
bool WaitFor(Condition condition) {
  for (int i = 0; i < 10000; ++i) {
    if (condition()) return true;
    Sleep(1);
  }
  return condition();
}

class ReaderTest : public ::testing::Test {
 protected:
  ReaderTest() {
    source.SetVideoPin(&video);
    source.SetAudioPin(&audio);
    source.SetTimeshiftCtrl(&timeshift);
    source.SetMulticastCtrl(&sender);
    source.SetQueue(queue.Header(), queue.Data());
    source.bActive.store(1);
  }

  // Fills every slot of the queue with a packet whose sequence is its slot number.
  void FillSlots() {
    const DWORD slots = queue.Size() / kTsPacketSize;
    const std::vector<BYTE> packets = MakeTsPackets(kDataPid, 0, slots);
    std::memcpy(queue.Data(), packets.data(), packets.size());
  }

  DeliveryLog log;
  ParserDouble video{&log, "video", 0x100};
  ParserDouble audio{&log, "audio", 0x101};
  TimeshiftDouble timeshift{&log};
  SenderDouble sender{&log};
  FakeRingQueue queue{20};
  CTSDataSrc source;
};

TEST_F(ReaderTest, OnePassTakesEverythingWaitingInAtMostTwoPieces) {
  struct Case {
    const char* name;
    DWORD write, read;
    std::vector<DWORD> sequences;  // dispatched, in order
    DWORD readAfter;
    DWORD interval;
  };
  const Case cases[] = {
      {"empty", 376, 376, {}, 376, 50},
      {"one piece", 1880, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 1880, 10},
      {"wrapped", 564, 3008, {16, 17, 18, 19, 0, 1, 2}, 564, 10},
      {"wrapped to the start", 0, 3384, {18, 19}, 0, 10},
      {"200 bytes", 200, 0, {0}, 200, 10},
      {"write beyond size", 5000, 0, {}, 0, 50},
      {"read beyond size", 188, 3760, {}, 3760, 50},
  };
  FillSlots();
  for (const Case& c : cases) {
    log.entries.clear();
    queue.SetOffsets(c.write, c.read);
    const ULONGLONG readBefore = source.PacketsRead();
    EXPECT_EQ(source.DrainQueue(), c.interval) << c.name;
    EXPECT_EQ(log.SequencesOf("send"), c.sequences) << c.name;
    EXPECT_EQ(source.PacketsRead() - readBefore, c.sequences.size()) << c.name;
    EXPECT_EQ(queue.ReadOffset(), c.readAfter) << c.name;
    EXPECT_EQ(queue.WriteOffset(), c.write) << c.name;
  }
}

// A fast stream is looked at sooner, so that no pass brings a data pin more
// than a fraction of its buffer before the pin hears of it; 81 Mbit/s keeps
// the 10 ms pace. An empty look (the card writes in bursts) waits for half a
// pin buffer at the stream's last rate, and the reader idles once nothing
// came for more than 50 ms.
TEST(ReaderPace, TheIntervalFollowsWhatThePassesBring) {
  FakeRingQueue queue{16384};
  CTSDataSrc source;
  source.SetQueue(queue.Header(), queue.Data());
  source.bActive.store(1);
  struct Step {
    DWORD packets;  // waiting when the pass looks
    DWORD interval;
  };
  const Step steps[] = {
      {0, 50},     // no stream yet
      {2700, 10},  // 81 Mbit/s over the 50 ms slept
      {540, 10},  {0, 47},  // half a pin buffer at 81 Mbit/s
      {0, 50},              // nothing for 57 ms: idle
      {8192, 6},            // 8192 over the 50 ms: about 250 Mbit/s
      {8192, 1},            // 1.2 Gbit/s
      {1024, 1},  {300, 2}, {100, 4}, {100, 8}, {100, 10},  // slowing down by doubling at most
      // Each small take moved the rate a quarter of the way: 238 thousand
      // packets a second, not the last take's 12.5 thousand, which would wait 50 ms.
      {0, 10},
  };
  DWORD read = 0;
  for (const Step& step : steps) {
    const DWORD write = (read + step.packets * kTsPacketSize) % queue.Size();
    queue.SetOffsets(write, read);
    EXPECT_EQ(source.DrainQueue(), step.interval) << step.packets << " packets";
    EXPECT_EQ(queue.ReadOffset(), write);
    read = write;
  }
}

// A source whose queue's commit point the test moves by hand.
class CommittingSource : public DataSource {
 public:
  CommittingSource() { queue = &avQueue; }
  HRESULT GetData(BYTE*, LONG*, PesTimestamps*) override { return S_FALSE; }
  HRESULT WaitForData(LONG) override { return S_OK; }
  AvQueue avQueue;
};

// A pass wakes only the pins it brought something to: a data pin whose
// buffer got nothing, and an A/V pin whose queue committed nothing, would
// only look at nothing.
TEST_F(ReaderTest, APassSignalsOnlyThePinsItBroughtSomethingTo) {
  CommittingSource fedVideo, fedAudio;
  source.SetFedSources(&fedVideo, &fedAudio);
  CDataPinInBuffers& buffers = source.DataPinBuffers();
  for (LONG index = 0; index < 2; ++index) {
    DWORD pid = index == 0 ? kDataPid : 0x322;
    LONG count = 1;
    ASSERT_EQ(buffers.AddPinPids(&pid, &count, index), S_OK);
  }
  auto counts = [&] {
    return std::vector<ULONGLONG>{buffers.Buffer(0)->Signal().Count(), buffers.Buffer(1)->Signal().Count(),
                                  fedVideo.Signal().Count(), fedAudio.Signal().Count()};
  };
  FillSlots();  // every slot carries kDataPid
  queue.SetOffsets(376, 0);
  source.DrainQueue();
  EXPECT_EQ(counts(), (std::vector<ULONGLONG>{1, 0, 0, 0}));
  fedVideo.avQueue.nCommitted.store(1000);
  queue.SetOffsets(752, 376);
  source.DrainQueue();
  EXPECT_EQ(counts(), (std::vector<ULONGLONG>{2, 0, 1, 0}));
  const std::vector<BYTE> other = MakeTsPackets(0x322, 0, 1);
  std::memcpy(queue.Data() + 752, other.data(), other.size());
  queue.SetOffsets(940, 752);
  source.DrainQueue();
  EXPECT_EQ(counts(), (std::vector<ULONGLONG>{2, 1, 1, 0}));
}

TEST_F(ReaderTest, BadOffsetsAreCountedPerPassAndTheStallIsReportedOnce) {
  platform::DebugOutputCapture debug;
  FillSlots();
  queue.SetOffsets(5000, 0);  // write offset past the size
  for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(source.DrainQueue(), 50u);
  queue.SetOffsets(188, 3760);  // read offset at the size
  EXPECT_EQ(source.DrainQueue(), 50u);
  EXPECT_EQ(source.RingBadOffsetPasses(), 4u);
  EXPECT_TRUE(log.Snapshot().empty());
  ASSERT_EQ(debug.Lines().size(), 1u);
  EXPECT_TRUE(debug.Contains("write offset 5000 or read offset 0 is not below its size 3760")) << debug.Lines()[0];

  queue.SetOffsets(376, 0);
  EXPECT_EQ(source.DrainQueue(), 10u);
  EXPECT_EQ(log.SequencesOf("send"), (std::vector<DWORD>{0, 1}));
  EXPECT_EQ(source.RingBadOffsetPasses(), 4u);
  EXPECT_EQ(debug.Lines().size(), 2u) << "the end of the stall is reported too";
}

TEST_F(ReaderTest, TheCardsWrappingOverflowCountAddsUpFromTheQueueHandOver) {
  auto overflow = [this] { return std::atomic_ref<DWORD>(queue.Header()->dwOverflowCount); };
  overflow().store(0xFFFFFFF0u);  // from before the hand-over: not counted
  source.SetQueue(queue.Header(), queue.Data());
  overflow().store(0x10u);  // wrapped: 0x20 more
  source.DrainQueue();
  EXPECT_EQ(source.RingOverflows(), 0x20u);
  overflow().store(0x15u);
  source.ForgetQueue();  // the last look is taken when the queue is let go
  EXPECT_EQ(source.RingOverflows(), 0x25u);
  overflow().store(0x100u);
  source.DrainQueue();
  EXPECT_EQ(source.RingOverflows(), 0x25u);
}

TEST_F(ReaderTest, AnInactiveSourceOrAForgottenQueueLeavesTheQueueUntouched) {
  FillSlots();
  queue.SetOffsets(3572, 0);
  source.bActive.store(0);
  EXPECT_EQ(source.DrainQueue(), 50u);
  source.bActive.store(1);
  source.ForgetQueue();
  EXPECT_EQ(source.DrainQueue(), 50u);
  EXPECT_EQ(queue.ReadOffset(), 0u);
  EXPECT_TRUE(log.Snapshot().empty());
}

TEST_F(ReaderTest, AFailedStartIsReportedAndTheNextStartWorks) {
  platform::DebugOutputCapture debug;
  source.FailReaderStarts(1);
  EXPECT_EQ(source.StartReader(), E_OUTOFMEMORY);
  EXPECT_FALSE(source.HasReaderThread());
  EXPECT_TRUE(debug.Contains("cannot start the reader thread"));
  EXPECT_EQ(source.StartReader(), S_OK);
  EXPECT_TRUE(source.HasReaderThread());
  source.StopReader();
}

TEST_F(ReaderTest, StartNeedsThePinsAndTheTimeshiftController) {
  CTSDataSrc bare;
  bare.SetVideoPin(&video);
  bare.SetAudioPin(&audio);
  EXPECT_EQ(bare.StartReader(), S_FALSE);
  EXPECT_FALSE(bare.HasReaderThread());
  bare.SetTimeshiftCtrl(&timeshift);
  EXPECT_EQ(bare.StartReader(), S_OK);
  EXPECT_TRUE(bare.HasReaderThread());
  bare.ReleaseStart();
  bare.StopReader();  // no queue: the thread has ended at once
  EXPECT_FALSE(bare.HasReaderThread());
}

// A writer thread plays the driver: 3000 packets through a 20-packet queue,
// so the reader sees many wraps; the mapped PID's packets must all reach its
// buffer, whole and in order.
void StreamThroughQueue(FakeRingQueue& queue, DWORD first, DWORD count) {
  const std::vector<BYTE> packets = MakeTsPackets(kDataPid, first, count);
  DWORD done = 0;
  while (done < count) {
    done += queue.Append(packets.data() + done * kTsPacketSize, count - done);
    Sleep(1);
  }
}

std::vector<DWORD> ReadAllSequences(CPinBuffer& buffer) {
  std::vector<DWORD> sequences;
  std::vector<BYTE> out(65424);
  for (;;) {
    DWORD length = static_cast<DWORD>(out.size());
    buffer.Read(out.data(), &length);
    if (length == 0) return sequences;
    for (DWORD at = 0; at < length; at += kTsPacketSize) {
      const TsPacketBytes expected = MakeTsPacket(kDataPid, TsPacketSequence(&out[at]));
      EXPECT_EQ(std::memcmp(&out[at], expected.data(), kTsPacketSize), 0);
      sequences.push_back(TsPacketSequence(&out[at]));
    }
  }
}

std::vector<DWORD> Range(DWORD first, DWORD count) {
  std::vector<DWORD> v;
  for (DWORD i = 0; i < count; ++i) v.push_back(first + i);
  return v;
}

TEST_F(ReaderTest, TheThreadDrainsTheQueueInOrderAndComesBackAfterShutdown) {
  ASSERT_EQ(source.AddDataPid(kDataPid), S_OK);
  ASSERT_EQ(source.StartReader(), S_OK);
  source.ReleaseStart();
  StreamThroughQueue(queue, 0, 3000);
  ASSERT_TRUE(WaitFor([&] { return log.SequencesOf("send").size() >= 3000; }));
  source.StopReader();
  EXPECT_FALSE(source.HasReaderThread());
  EXPECT_EQ(log.SequencesOf("send"), Range(0, 3000));
  EXPECT_EQ(ReadAllSequences(*source.DataPinBuffers().Buffer(0)), Range(0, 3000));

  // As the adapter connection closes and reopens the adapter.
  source.Shutdown();
  source.SetQueue(queue.Header(), queue.Data());
  ASSERT_EQ(source.StartReader(), S_OK);
  source.ReleaseStart();
  StreamThroughQueue(queue, 3000, 100);
  ASSERT_TRUE(WaitFor([&] { return log.SequencesOf("send").size() >= 3100; }));
  EXPECT_EQ(ReadAllSequences(*source.DataPinBuffers().Buffer(0)), Range(3000, 100));
}

// A parser that holds the reader inside its first packet until released.
class BlockingParser : public IPacketParser {
 public:
  STDMETHODIMP ParsePacket(WORD, const BYTE*) override {
    if (!entered_.exchange(true)) {
      enteredPromise_.set_value();
      release_.wait();
    }
    return S_FALSE;
  }
  void WaitEntered() { enteredFuture_.wait(); }
  void Release() { releasePromise_.set_value(); }

 private:
  std::atomic<bool> entered_{false};
  std::promise<void> enteredPromise_;
  std::future<void> enteredFuture_ = enteredPromise_.get_future();
  std::promise<void> releasePromise_;
  std::shared_future<void> release_ = releasePromise_.get_future().share();
};

TEST_F(ReaderTest, AReaderStuckInAConsumerIsForgottenButWaitedForOnDestruction) {
  BlockingParser blocking;
  auto doomed = std::make_unique<CTSDataSrc>();
  doomed->SetVideoPin(&blocking);
  doomed->SetAudioPin(&audio);
  doomed->SetTimeshiftCtrl(&timeshift);
  doomed->SetQueue(queue.Header(), queue.Data());
  doomed->bActive.store(1);
  ASSERT_EQ(doomed->StartReader(), S_OK);
  doomed->ReleaseStart();
  StreamThroughQueue(queue, 0, 3);
  blocking.WaitEntered();
  doomed->StopReader();  // gives up after 1000 ms
  EXPECT_FALSE(doomed->HasReaderThread());

  auto destroyed = std::async(std::launch::async, [&] { doomed.reset(); });
  EXPECT_EQ(destroyed.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  blocking.Release();
  EXPECT_EQ(destroyed.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

// 1000 packets wait in a 1100-packet ring; the reader is held inside the
// first one while StopReader gives up and the queue is let go, and the ring is
// then overwritten with packets of another PID and a read offset of its own.
// The reader, released, may hand out only what it had taken before: the
// first take of 512 packets, never the overwritten ones, and it stores no
// read offset.
TEST_F(ReaderTest, AReaderGivenUpOnNeverTouchesTheRingAfterItIsLetGo) {
  BlockingParser blocking;
  FakeRingQueue big{1100};
  auto doomed = std::make_unique<CTSDataSrc>();
  doomed->SetVideoPin(&blocking);
  doomed->SetAudioPin(&audio);
  doomed->SetTimeshiftCtrl(&timeshift);
  doomed->SetMulticastCtrl(&sender);
  doomed->SetQueue(big.Header(), big.Data());
  doomed->bActive.store(1);
  const std::vector<BYTE> packets = MakeTsPackets(kDataPid, 0, 1000);
  ASSERT_EQ(big.Append(packets.data(), 1000), 1000u);
  ASSERT_EQ(doomed->StartReader(), S_OK);
  doomed->ReleaseStart();
  blocking.WaitEntered();
  doomed->StopReader();
  doomed->Shutdown();

  const std::vector<BYTE> foreign = MakeTsPackets(0x1FF5, 5000, 1000);
  std::memcpy(big.Data(), foreign.data(), foreign.size());
  big.SetOffsets(big.WriteOffset(), 4 * kTsPacketSize);
  blocking.Release();
  doomed.reset();  // waits for the reader
  EXPECT_EQ(big.ReadOffset(), 4 * kTsPacketSize);
  EXPECT_EQ(log.SequencesOf("send"), Range(0, CTSDataSrc::kCopyPackets));
}

TEST_F(ReaderTest, AReaderForgottenInItsStartWaitDoesNotDelayDestruction) {
  auto doomed = std::make_unique<CTSDataSrc>();
  doomed->SetVideoPin(&video);
  doomed->SetAudioPin(&audio);
  doomed->SetTimeshiftCtrl(&timeshift);
  ASSERT_EQ(doomed->StartReader(), S_OK);
  doomed->StopReader();  // the 100000 ms start wait is not cut short: gives up after 1000 ms
  EXPECT_FALSE(doomed->HasReaderThread());
  auto destroyed = std::async(std::launch::async, [&] { doomed.reset(); });
  EXPECT_EQ(destroyed.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

std::mutex g_threadsMutex;
std::set<DWORD> g_dispatchThreads;
LONG NoteDispatchThread(ULONG, const BYTE*) {
  std::lock_guard<std::mutex> lock(g_threadsMutex);
  g_dispatchThreads.insert(GetCurrentThreadId());
  return 0;
}

TEST_F(ReaderTest, AForgottenReaderNeverDrainsAlongsideItsSuccessor) {
  g_dispatchThreads.clear();
  source.SetPacketCallback(&NoteDispatchThread);
  ASSERT_EQ(source.StartReader(), S_OK);
  source.StopReader();  // forgotten in its start wait
  ASSERT_EQ(source.StartReader(), S_OK);
  source.ReleaseStart();  // releases both: the start event is the same
  StreamThroughQueue(queue, 0, 400);
  ASSERT_TRUE(WaitFor([&] { return log.SequencesOf("send").size() >= 400; }));
  EXPECT_EQ(log.SequencesOf("send"), Range(0, 400));
  std::lock_guard<std::mutex> lock(g_threadsMutex);
  EXPECT_EQ(g_dispatchThreads.size(), 1u);
}

}  // namespace
