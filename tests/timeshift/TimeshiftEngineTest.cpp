// The timeshift engine on its own: packets handed to RecordPacket and
// FlushRecording as the dispatcher hands them, two stand-in A/V pins that log the packets of their
// PID (each packet carries its sequence number in bytes 4 to 7), a data pin
// buffer, real A/V queues whose fill paces playback, and an empty graph whose
// restarts are counted.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "avpath/CAudioPesPacketParser.h"
#include "avpath/CVideoPesPacketParser.h"
#include "platform/media/CFilterGraph.h"
#include "tests/timeshift/RecFileFixture.h"
#include "timeshift/CTimeshiftCtrl.h"
#include "tests/timeshift/ScopedFileSizeLimit.h"

namespace {

constexpr WORD kVideo = 0x100;
constexpr WORD kAudio = 0x101;
constexpr WORD kData = 0x200;
constexpr DWORD kWaitMs = 10000;

std::vector<BYTE> NumberedPacket(WORD pid, unsigned sequence) {
  std::vector<BYTE> p(188, 0xFF);
  p[0] = 0x47;
  p[1] = static_cast<BYTE>(pid >> 8);
  p[2] = static_cast<BYTE>(pid);
  p[3] = 0x10;
  for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<BYTE>(sequence >> (8 * i));
  return p;
}

unsigned SequenceOf(const BYTE* packet) {
  unsigned sequence = 0;
  for (int i = 0; i < 4; ++i) sequence |= static_cast<unsigned>(packet[4 + i]) << (8 * i);
  return sequence;
}

template <typename Parser>
class LoggingPin : public Parser, public IPacketParser {
 public:
  explicit LoggingPin(WORD pid) { this->wPid.store(pid); }
  STDMETHODIMP ParsePacket(WORD pid, const BYTE* packet) override {
    if (pid != this->wPid.load()) return S_FALSE;
    std::lock_guard<std::mutex> lock(mutex_);
    log_.push_back(SequenceOf(packet));
    return S_OK;
  }
  std::vector<unsigned> Log() {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
  }

 private:
  std::mutex mutex_;
  std::vector<unsigned> log_;
};

class CountingOwner : public CTimeshiftBase::Owner {
 public:
  CountingOwner() {
    HRESULT hr = S_OK;
    graph_ = new CFilterGraph("graph", nullptr, &hr);
    graph_->NonDelegatingAddRef();
  }
  ~CountingOwner() { graph_->NonDelegatingRelease(); }
  IFilterGraph* TimeshiftGraph() override { return static_cast<IFilterGraph*>(graph_); }
  void SetRestartInProgress(bool restarting) override {
    if (restarting) restarts.fetch_add(1);
  }
  std::atomic<int> restarts{0};

 private:
  CFilterGraph* graph_ = nullptr;
};

std::atomic<int> g_events[2];
LONG CountEvent(ULONG event) {
  if (event < 2) g_events[event].fetch_add(1);
  return 0;
}

bool WaitFor(const std::function<bool()>& condition, DWORD ms = kWaitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class TimeshiftEngine : public RecFileTest {
 protected:
  void SetUp() override {
    RecFileTest::SetUp();
    for (auto& e : g_events) e.store(0);
    ASSERT_EQ(videoQueue.Reset(AvQueue::kVideoBufLen), S_OK);
    ASSERT_EQ(audioQueue.Reset(AvQueue::kAudioBufLen), S_OK);
    engine.SetOwner(&owner, {&video, &video, &videoQueue}, {&audio, &audio, &audioQueue}, &dataPins);
    DWORD pid = kData;
    LONG count = 1;
    ASSERT_EQ(dataPins.AddPinPids(&pid, &count, 0), S_OK);
    ASSERT_EQ(engine.SetTimeshiftFile(Wide(path_).c_str()), S_OK);
    ASSERT_EQ(engine.SetTimeshiftCallback(&CountEvent), S_OK);
  }
  void TearDown() override {
    engine.Shutdown();
    RecFileTest::TearDown();
  }

  // Packets 0..count-1 of the video PID as one piece through the
  // dispatcher's calls; returns how many were held back from live delivery.
  int Receive(unsigned first, unsigned count, WORD pid = kVideo) {
    int held = 0;
    for (unsigned i = first; i < first + count; ++i) {
      const auto p = NumberedPacket(pid, i);
      engine.RecordPacket(pid, p.data());
      if (engine.IsHolding() == S_OK) ++held;
    }
    engine.FlushRecording();
    return held;
  }
  bool WaitForPlaybackEnd() {
    return WaitFor([&] { return !engine.Playing() && !engine.HasPlaybackThread(); });
  }
  static std::vector<unsigned> Range(unsigned first, unsigned count) {
    std::vector<unsigned> r;
    for (unsigned i = first; i < first + count; ++i) r.push_back(i);
    return r;
  }

  CountingOwner owner;
  LoggingPin<CVideoPesPacketParser> video{kVideo};
  LoggingPin<CAudioPesPacketParser> audio{kAudio};
  AvQueue videoQueue;
  AvQueue audioQueue;
  CDataPinInBuffers dataPins;
  CTimeshiftCtrl engine{nullptr};
};

TEST_F(TimeshiftEngine, InterfaceDefaultsNamesAndAttributes) {
  CTimeshiftCtrl fresh{nullptr};
  EXPECT_FALSE(fresh.Enabled());
  WCHAR name[kTimeshiftNameUnits];
  ASSERT_EQ(fresh.GetTimeshiftFile(name), S_OK);
  EXPECT_EQ(std::u16string(name), u"C:\\Timeshift.ts");
  ULONG value = 7;
  EXPECT_EQ(fresh.GetTimeshiftAttribute(0, &value), S_OK);
  EXPECT_EQ(value, 1u) << "delete on stop";
  EXPECT_EQ(fresh.GetTimeshiftAttribute(1, &value), S_OK);
  EXPECT_EQ(value, 0u) << "record while running";
  value = 7;
  EXPECT_EQ(fresh.GetTimeshiftAttribute(2, &value), S_OK);
  EXPECT_EQ(value, 7u) << "index 2 leaves the value as it was";
  EXPECT_FALSE(fresh.Enabled());
  const ULONG one = 1;
  EXPECT_EQ(fresh.SetTimeshiftAttribute(2, &one), S_OK);
  EXPECT_TRUE(fresh.Enabled()) << "any index enables";

  // 511 units fit the buffers with the terminator; 512 are refused and change nothing.
  CTimeshiftCtrl named{nullptr};
  const std::u16string longest(511, u'n');
  const std::u16string tooLong(512, u't');
  EXPECT_EQ(named.SetTimeshiftFile(tooLong.c_str()), HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_FALSE(named.Enabled());
  ASSERT_EQ(named.GetTimeshiftFile(name), S_OK);
  EXPECT_EQ(std::u16string(name), u"C:\\Timeshift.ts");
  EXPECT_EQ(named.SetTimeshiftFile(longest.c_str()), S_OK);
  ASSERT_EQ(named.GetTimeshiftFile(name), S_OK);
  EXPECT_EQ(std::u16string(name), longest);
  EXPECT_EQ(named.SetTimeshiftFile(nullptr), S_OK);
  ASSERT_EQ(named.GetTimeshiftFile(name), S_OK);
  EXPECT_EQ(std::u16string(name), longest) << "a null name changes nothing but enabled";
  EXPECT_EQ(named.GetTimeshiftFile(nullptr), E_POINTER);

  // An empty name records nothing, but enables.
  CTimeshiftCtrl empty{nullptr};
  empty.SetOwner(&owner, {}, {}, nullptr);
  ASSERT_EQ(empty.SetTimeshiftFile(u""), S_OK);
  empty.DisableTimeshift();
  EXPECT_EQ(empty.StartRecording(), S_OK);
  EXPECT_TRUE(empty.Enabled());
  EXPECT_FALSE(empty.Recording());
  ULONGLONG size = 9;
  EXPECT_EQ(empty.GetRecordedSize(&size), S_OK);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(empty.StartPlayback(0), S_OK);
  EXPECT_FALSE(empty.Holding()) << "nothing recorded, nothing to play";
}

// Packets played from the file, by start position and length of the recording.
TEST_F(TimeshiftEngine, PlaybackFromAPositionDeliversTheRestThenEndsAtTheEndOfData) {
  struct Case {
    const char* what;
    unsigned recorded;
    ULONGLONG position;
    unsigned firstPlayed;  // recorded when none is played
  };
  const Case cases[] = {
      {"1000 bytes start at packet 5 (940)", 20, 1000, 5},
      {"two full reads, then an empty one", 2000, 0, 0},
      {"a final read of 5 packets", 1005, 0, 0},
      {"a position past the packets plays nothing", 10, 188 * 30, 10},
      {"all ones: back to live", 10, CTimeshiftBase::kSeekToLive, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (auto& e : g_events) e.store(0);
    LoggingPin<CVideoPesPacketParser> pin{kVideo};
    CTimeshiftCtrl ctrl{nullptr};
    ctrl.SetOwner(&owner, {&pin, &pin, &videoQueue}, {&audio, &audio, &audioQueue}, &dataPins);
    ASSERT_EQ(ctrl.SetTimeshiftFile(Wide(path_).c_str()), S_OK);
    ctrl.SetTimeshiftCallback(&CountEvent);
    ASSERT_EQ(ctrl.StartRecording(), S_OK);
    for (unsigned i = 0; i < c.recorded; ++i) ctrl.RecordPacket(kVideo, NumberedPacket(kVideo, i).data());
    ctrl.FlushRecording();
    const int restarts = owner.restarts.load();
    pin.bSearching.store(0);
    ASSERT_EQ(ctrl.StartPlayback(c.position), S_OK);
    EXPECT_TRUE(ctrl.Holding());
    ASSERT_TRUE(WaitFor([&] { return !ctrl.Playing() && !ctrl.HasPlaybackThread(); }));
    EXPECT_EQ(pin.Log(), Range(c.firstPlayed, c.recorded - c.firstPlayed));
    EXPECT_EQ(g_events[kTimeshiftPlaybackEnded].load(), 1);
    EXPECT_EQ(pin.bSearching.load(), 1) << "the seek cleared the parser";
    EXPECT_GE(owner.restarts.load(), restarts + 1) << "the seek restarted the graph";
    EXPECT_FALSE(ctrl.Holding()) << "live delivery resumes";
    EXPECT_FALSE(ctrl.Recording()) << "the recording ends with its playback";
    EXPECT_TRUE(Exists(path_)) << "a recording started through the interface is kept";
    ctrl.Shutdown();
  }
}

// The reference pin is video, or audio while video has no PID; a full
// reference queue holds playback back until it drains.
TEST_F(TimeshiftEngine, PlaybackIsPacedByTheReferencePinsQueue) {
  struct Case {
    const char* what;
    WORD videoPid;
    AvQueue* filled;
    bool held;
  };
  const Case cases[] = {
      {"video queue full", kVideo, &videoQueue, true},
      {"audio queue full, video leads", kVideo, &audioQueue, false},
      {"audio queue full, no video PID", CTsPacketParser::kNoPid, &audioQueue, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    video.wPid.store(c.videoPid);
    c.filled->nBytesInQ.store(c.filled->nBufLen * 6 / 10);
    CTimeshiftCtrl ctrl{nullptr};
    LoggingPin<CAudioPesPacketParser> pin{kAudio};
    ctrl.SetOwner(&owner, {&video, &video, &videoQueue}, {&pin, &pin, &audioQueue}, &dataPins);
    ASSERT_EQ(ctrl.SetTimeshiftFile(Wide(path_).c_str()), S_OK);
    ASSERT_EQ(ctrl.StartRecording(), S_OK);
    for (unsigned i = 0; i < 10; ++i) ctrl.RecordPacket(kAudio, NumberedPacket(kAudio, i).data());
    ctrl.FlushRecording();
    ASSERT_EQ(ctrl.StartPlayback(0), S_OK);
    if (c.held) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_TRUE(pin.Log().empty()) << "less than half free: no pump";
      EXPECT_TRUE(ctrl.Playing());
      c.filled->nBytesInQ.store(0);
    }
    ASSERT_TRUE(WaitFor([&] { return !ctrl.HasPlaybackThread(); }));
    EXPECT_EQ(pin.Log(), Range(0, 10));
    c.filled->nBytesInQ.store(0);
    ctrl.Shutdown();
  }
  video.wPid.store(kVideo);
}

// Pause from live records from the pause on and holds live delivery back;
// run plays from the first packet held back, into the pins and the data pin
// buffers, then returns to live at the end of the data.
TEST_F(TimeshiftEngine, PauseRecordsAndHoldsRunPlaysFromThePausePoint) {
  MakeFile(path_, Packet(1) + Packet(2));
  engine.DisableTimeshift();  // setting the file name enabled it
  engine.OnFilterPause();
  EXPECT_FALSE(engine.Recording()) << "not enabled: the hooks do nothing";
  EXPECT_EQ(Receive(0, 3), 0);

  engine.EnableTimeshift();
  engine.OnFilterPause();
  EXPECT_TRUE(engine.Recording());
  EXPECT_TRUE(engine.Holding());
  EXPECT_EQ(Contents(path_), "") << "the file is emptied before recording";
  EXPECT_EQ(Receive(100, 20), 20);
  EXPECT_EQ(Receive(200, 5, kData), 5);
  EXPECT_TRUE(video.Log().empty());

  engine.OnFilterRun();
  ASSERT_TRUE(WaitForPlaybackEnd());
  EXPECT_EQ(video.Log(), Range(100, 20));
  EXPECT_EQ(dataPins.Buffer(0)->Available(), 5u * 188);
  EXPECT_EQ(owner.restarts.load(), 0) << "no seek, and the recording ran to the end of playback";
  EXPECT_FALSE(engine.Holding());
  EXPECT_FALSE(engine.Recording());
  EXPECT_FALSE(Exists(path_)) << "a recording the pause started is deleted at its end";
  EXPECT_EQ(Receive(300, 3), 0);
}

// A stop returns to live from every state; the file of a recording that a
// pause started is deleted when deleteOnStop is set, one that StartRecording
// started is kept.
TEST_F(TimeshiftEngine, StopAndStopRecordingReturnToLiveAndKeepOrDeleteTheFile) {
  struct Case {
    const char* what;
    bool explicitStart;
    ULONG deleteOnStop;
    bool kept;
  };
  const Case cases[] = {
      {"pause-started, delete on stop", false, 1, false},
      {"pause-started, keep", false, 0, true},
      {"StartRecording-started, delete on stop", true, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool viaStop : {false, true}) {
      SCOPED_TRACE(viaStop ? "filter stop" : "StopRecording");
      ASSERT_EQ(engine.SetTimeshiftAttribute(0, &c.deleteOnStop), S_OK);
      if (c.explicitStart) {
        ASSERT_EQ(engine.StartRecording(), S_OK);
      } else {
        engine.OnFilterPause();
      }
      ASSERT_TRUE(engine.Recording());
      Receive(0, 3);
      if (viaStop) {
        engine.OnFilterRun();  // playing, or live recording
        engine.OnFilterStop();
      } else {
        ASSERT_EQ(engine.StopRecording(), S_OK);
        engine.OnFilterStop();
      }
      EXPECT_FALSE(engine.Recording());
      EXPECT_FALSE(engine.Holding());
      EXPECT_FALSE(engine.Playing());
      EXPECT_FALSE(engine.HasPlaybackThread());
      EXPECT_EQ(Exists(path_), c.kept);
      EXPECT_EQ(Receive(10, 2), 0) << "live again";
      std::filesystem::remove(path_);
    }
  }
}

// Packets recorded since the last piece ended are in the recorded size and
// in the file once a recording stops; none is lost on the way.
TEST_F(TimeshiftEngine, PacketsNotYetWrittenAreCountedAndWrittenWhenTheRecordingStops) {
  ASSERT_EQ(engine.StartRecording(), S_OK);
  for (unsigned i = 0; i < 10; ++i) engine.RecordPacket(kVideo, NumberedPacket(kVideo, i).data());
  ULONGLONG size = 0;
  ASSERT_EQ(engine.GetRecordedSize(&size), S_OK);
  EXPECT_EQ(size, 188u * 10);
  for (unsigned i = 10; i < 15; ++i) engine.RecordPacket(kVideo, NumberedPacket(kVideo, i).data());
  ASSERT_EQ(engine.StopRecording(), S_OK);
  std::string expected;
  for (unsigned i = 0; i < 15; ++i) {
    const auto p = NumberedPacket(kVideo, i);
    expected.append(reinterpret_cast<const char*>(p.data()), p.size());
  }
  EXPECT_EQ(Contents(path_), expected);
  EXPECT_EQ(g_events[kTimeshiftRecordingFailed].load(), 0);
}

// A piece that the file size limit cuts: what reached the file is what the
// failure reports as recorded.
TEST_F(TimeshiftEngine, AWriteCutShortByTheLimitReportsTheBytesThatReachedTheFile) {
  ASSERT_EQ(engine.StartRecording(), S_OK);
  {
    ScopedFileSizeLimit limit(188 * 4 + 100);
    Receive(0, 6);
  }
  EXPECT_EQ(g_events[kTimeshiftRecordingFailed].load(), 1);
  EXPECT_FALSE(engine.Recording());
  EXPECT_EQ(engine.LastWriteFailure().recordedBytes, 188u * 4 + 100);
  EXPECT_EQ(Contents(path_).size(), 188u * 4 + 100);
}

// A write past the file size limit: event 1 once, the recording ends, holding
// ends after a graph restart, and the failure is kept for the application.
TEST_F(TimeshiftEngine, AFailedWriteEndsTheRecordingAndResumesLiveDelivery) {
  engine.EnableTimeshift();
  engine.OnFilterPause();
  ASSERT_TRUE(engine.Holding());
  {
    ScopedFileSizeLimit limit(188 * 4);
    EXPECT_EQ(Receive(0, 4), 4);
    EXPECT_EQ(g_events[kTimeshiftRecordingFailed].load(), 0);
    Receive(4, 3);
  }
  EXPECT_EQ(g_events[kTimeshiftRecordingFailed].load(), 1);
  EXPECT_FALSE(engine.Recording());
  EXPECT_FALSE(engine.Holding());
  EXPECT_EQ(owner.restarts.load(), 1);
  const CTimeshiftBase::WriteFailure failure = engine.LastWriteFailure();
  EXPECT_EQ(failure.result, HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE));
  EXPECT_EQ(failure.name, Wide(path_));
  EXPECT_EQ(failure.recordedBytes, 188u * 4);
  EXPECT_EQ(Receive(10, 2), 0) << "live again";
}

}  // namespace
