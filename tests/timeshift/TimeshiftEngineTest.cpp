// The timeshift engine on its own: packets handed to RecordPacket and
// FlushRecording a piece at a time as the dispatcher hands them, two
// stand-in A/V pins that log the packets of their PID (each packet carries
// its sequence number in bytes 184 to 187), a data pin buffer, real A/V
// queues whose fill paces playback, an empty graph whose restarts are
// counted, and for the disk, the real file or one whose writes are held up.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "avpath/CAudioPesPacketParser.h"
#include "avpath/CVideoPesPacketParser.h"
#include "platform/com/ComRef.h"
#include "platform/media/CFilterGraph.h"
#include "tests/timeshift/RecFileFixture.h"
#include "tests/timeshift/ScopedFileSizeLimit.h"
#include "timeshift/CTimeshiftCtrl.h"
#include "transport/TsPacket.h"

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
  for (int i = 0; i < 4; ++i) p[184 + i] = static_cast<BYTE>(sequence >> (8 * i));
  return p;
}

// The same, starting a PES packet with a PTS (90 kHz).
std::vector<BYTE> TimedPacket(WORD pid, unsigned sequence, ULONGLONG pts) {
  std::vector<BYTE> p = NumberedPacket(pid, sequence);
  p[1] |= 0x40;
  const BYTE header[] = {0,
                         0,
                         1,
                         0xE0,
                         0,
                         0,
                         0x80,
                         0x80,
                         5,
                         static_cast<BYTE>(0x21 | ((pts >> 29) & 0x0E)),
                         static_cast<BYTE>(pts >> 22),
                         static_cast<BYTE>(0x01 | ((pts >> 14) & 0xFE)),
                         static_cast<BYTE>(pts >> 7),
                         static_cast<BYTE>(0x01 | ((pts << 1) & 0xFE))};
  std::copy(std::begin(header), std::end(header), p.begin() + 4);
  return p;
}

using Packets = std::vector<std::vector<BYTE>>;

Packets Numbered(WORD pid, unsigned first, unsigned count) {
  Packets packets;
  for (unsigned i = first; i < first + count; ++i) packets.push_back(NumberedPacket(pid, i));
  return packets;
}

// The packets as one piece, through the dispatcher's calls; true when the
// engine holds the piece back from live delivery.
bool RecordPiece(CTimeshiftBase& engine, const Packets& packets) {
  PacketPiece piece;
  for (const auto& p : packets) engine.RecordPacket(TsPacketPid(p.data()), p.data(), &piece);
  engine.FlushRecording(&piece);
  return engine.IsHolding() == S_OK;
}

unsigned SequenceOf(const BYTE* packet) {
  unsigned sequence = 0;
  for (int i = 0; i < 4; ++i) sequence |= static_cast<unsigned>(packet[184 + i]) << (8 * i);
  return sequence;
}

template <typename Parser>
class LoggingPin : public Parser, public IPacketParser {
 public:
  explicit LoggingPin(WORD pid) { this->wPid.store(pid); }
  STDMETHODIMP ParsePacket(WORD pid, const BYTE* packet) override {
    if (pid != this->wPid.load()) return S_FALSE;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      log_.push_back(SequenceOf(packet));
    }
    if (onPacket) onPacket(SequenceOf(packet));
    return S_OK;
  }
  // Called after each packet is logged, on the thread that delivered it; set before delivery begins.
  std::function<void(unsigned)> onPacket;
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

std::atomic<int> g_events[3];
LONG CountEvent(ULONG event) {
  if (event < 3) g_events[event].fetch_add(1);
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

// An engine whose disk can be held up: while the gate is shut, the
// recording's writes wait (one at a time, as the writer makes them), then go
// to the file as usual.
class GatedEngine : public CTimeshiftCtrl {
 public:
  GatedEngine() : CTimeshiftCtrl(nullptr) {}
  // The writer calls in here until it has ended.
  ~GatedEngine() override {
    Open();
    Shutdown();
  }
  void Shut() {
    std::lock_guard<std::mutex> lock(mutex_);
    shut_ = true;
  }
  void Open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      shut_ = false;
    }
    changed_.notify_all();
  }
  // Whether a write is waiting at the gate.
  bool WriteHeld() {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_;
  }

 protected:
  HRESULT WriteRecording(const BYTE* bytes, DWORD count, DWORD* written) override {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      held_ = shut_;
      changed_.wait(lock, [&] { return !shut_; });
      held_ = false;
    }
    return CTimeshiftCtrl::WriteRecording(bytes, count, written);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool shut_ = false;
  bool held_ = false;
};

std::string Concat(const Packets& packets) {
  std::string bytes;
  for (const auto& p : packets) bytes.append(reinterpret_cast<const char*>(p.data()), p.size());
  return bytes;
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
  // Another engine on the same file, pins and callback.
  void Prepare(CTimeshiftCtrl& ctrl, IPacketParser* pin, CPesPacketParser* parser) {
    ctrl.SetOwner(&owner, {pin, parser, &videoQueue}, {&audio, &audio, &audioQueue}, &dataPins);
    ASSERT_EQ(ctrl.SetTimeshiftFile(Wide(path_).c_str()), S_OK);
    ctrl.SetTimeshiftCallback(&CountEvent);
  }

  // Packets 0..count-1 of the video PID as one piece through the
  // dispatcher's calls; returns how many were held back from live delivery.
  int Receive(unsigned first, unsigned count, WORD pid = kVideo) {
    return RecordPiece(engine, Numbered(pid, first, count)) ? static_cast<int>(count) : 0;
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
    std::filesystem::remove(path_);  // the last case's recording, kept
    LoggingPin<CVideoPesPacketParser> pin{kVideo};
    CTimeshiftCtrl ctrl{nullptr};
    ctrl.SetOwner(&owner, {&pin, &pin, &videoQueue}, {&audio, &audio, &audioQueue}, &dataPins);
    ASSERT_EQ(ctrl.SetTimeshiftFile(Wide(path_).c_str()), S_OK);
    ctrl.SetTimeshiftCallback(&CountEvent);
    ASSERT_EQ(ctrl.StartRecording(), S_OK);
    RecordPiece(ctrl, Numbered(kVideo, 0, c.recorded));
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
      {"audio queue full, no video PID", kNullPid, &audioQueue, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    video.wPid.store(c.videoPid);
    c.filled->nBytesInQ.store(c.filled->nBufLen * 6 / 10);
    std::filesystem::remove(path_);
    CTimeshiftCtrl ctrl{nullptr};
    LoggingPin<CAudioPesPacketParser> pin{kAudio};
    ctrl.SetOwner(&owner, {&video, &video, &videoQueue}, {&pin, &pin, &audioQueue}, &dataPins);
    ASSERT_EQ(ctrl.SetTimeshiftFile(Wide(path_).c_str()), S_OK);
    ASSERT_EQ(ctrl.StartRecording(), S_OK);
    RecordPiece(ctrl, Numbered(kAudio, 0, 10));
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
  engine.DisableTimeshift();  // setting the file name enabled it
  engine.OnFilterPause();
  EXPECT_FALSE(engine.Recording()) << "not enabled: the hooks do nothing";
  EXPECT_EQ(Receive(0, 3), 0);
  EXPECT_FALSE(Exists(path_));

  engine.EnableTimeshift();
  engine.OnFilterPause();
  EXPECT_TRUE(engine.Recording());
  EXPECT_TRUE(engine.Holding());
  EXPECT_EQ(Contents(path_), "") << "a new file";
  EXPECT_EQ(engine.RecordingFileName(), Wide(path_));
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

// What the reader handed over is in the recorded size once the writer has
// it on disk, and all of it is in the file before a stop returns, however far
// behind the disk is: the stop waits for the writer, the reader never does.
TEST_F(TimeshiftEngine, EverythingHandedOverIsInTheFileBeforeAStopReturns) {
  ASSERT_EQ(engine.StartRecording(), S_OK);
  Receive(0, 10);
  ULONGLONG size = 0;
  ASSERT_EQ(engine.GetRecordedSize(&size), S_OK);
  EXPECT_EQ(size, 188u * 10);
  ASSERT_EQ(engine.StopRecording(), S_OK);
  EXPECT_EQ(Contents(path_), Concat(Numbered(kVideo, 0, 10)));

  for (const bool filterStop : {false, true}) {
    SCOPED_TRACE(filterStop ? "the filter stops a pause's recording" : "StopRecording");
    std::filesystem::remove(path_);
    GatedEngine gated;
    Prepare(gated, &video, &video);
    const ULONG keep = 0;
    gated.SetTimeshiftAttribute(0, &keep);
    if (filterStop) {
      gated.OnFilterPause();
    } else {
      ASSERT_EQ(gated.StartRecording(), S_OK);
    }
    ASSERT_TRUE(gated.Recording());
    gated.Shut();
    for (unsigned piece = 0; piece < 8; ++piece) RecordPiece(gated, Numbered(kVideo, piece * 512, 512));
    ASSERT_TRUE(WaitFor([&] { return gated.WriteHeld(); }));
    std::atomic<bool> stopped{false};
    std::thread application([&] {
      if (filterStop) {
        gated.OnFilterStop();
      } else {
        gated.StopRecording();
      }
      stopped.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(stopped.load()) << "the disk has not taken the recording yet";
    gated.Open();
    application.join();
    EXPECT_FALSE(gated.Recording());
    EXPECT_EQ(Contents(path_), Concat(Numbered(kVideo, 0, 8 * 512)));
    EXPECT_EQ(gated.RecordingLostPackets(), 0u);
  }
  EXPECT_EQ(g_events[kTimeshiftRecordingFailed].load(), 0);
}

// A piece that the file size limit cuts: what reached the file is what the
// failure reports as recorded, and the packets it left unwritten are lost.
TEST_F(TimeshiftEngine, AWriteCutShortByTheLimitReportsTheBytesThatReachedTheFile) {
  ASSERT_EQ(engine.StartRecording(), S_OK);
  {
    ScopedFileSizeLimit limit(188 * 4 + 100);
    Receive(0, 6);
    ASSERT_EQ(engine.StopRecording(), S_OK);
  }
  EXPECT_EQ(g_events[kTimeshiftRecordingFailed].load(), 1);
  EXPECT_FALSE(engine.Recording());
  EXPECT_EQ(engine.LastWriteFailure().recordedBytes, 188u * 4 + 100);
  EXPECT_EQ(Contents(path_).size(), 188u * 4 + 100);
  EXPECT_EQ(engine.RecordingLostPackets(), 2u) << "the packet cut short and the one after it";
  EXPECT_EQ(engine.DroppedPackets(), 2u);
}

// A write past the file size limit, on the writer's thread: the packets it
// left are counted lost; the reader's next piece tells event 1 once, ends
// the recording and, after a graph restart, holding; that piece goes live;
// the failure is kept for the application.
TEST_F(TimeshiftEngine, AFailedWriteEndsTheRecordingAndResumesLiveDelivery) {
  engine.EnableTimeshift();
  engine.OnFilterPause();
  ASSERT_TRUE(engine.Holding());
  {
    ScopedFileSizeLimit limit(188 * 4);
    EXPECT_EQ(Receive(0, 4), 4);
    EXPECT_EQ(Receive(4, 3), 3);
    ASSERT_TRUE(WaitFor([&] { return engine.RecordingLostPackets() == 3; })) << engine.RecordingLostPackets();
    EXPECT_EQ(g_events[kTimeshiftRecordingFailed].load(), 0) << "told by the reader";
    EXPECT_EQ(Receive(7, 2), 0);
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
  EXPECT_EQ(engine.DroppedPackets(), 3u);
}

// A disk that stops taking the recording while the pins are held: the
// reader goes on without waiting, the writer's ring fills, and what does not
// fit is lost, counted, until half the ring is free again. Playback plays
// what the file holds and starts its parsers over where the gap lies, in the
// file or where live takes over, so that no PES packet joins its two sides.
TEST_F(TimeshiftEngine, AFullWriteRingLosesCountedPacketsAndPlaybackStartsOverAtTheGap) {
  constexpr unsigned kRing = CTimeshiftWriter::kDefaultRingPackets;
  constexpr unsigned kPiece = 512;
  constexpr unsigned kSent = kRing + 8 * kPiece;
  for (const bool gapInFile : {true, false}) {
    SCOPED_TRACE(gapInFile ? "packets recorded after the gap" : "the gap where live takes over");
    LoggingPin<CVideoPesPacketParser> pin{kVideo};
    std::vector<unsigned> cleared;  // packets the parser was found started over at
    pin.onPacket = [&](unsigned sequence) {
      if (pin.bSearching.exchange(0) != 0) cleared.push_back(sequence);
    };
    GatedEngine gated;
    Prepare(gated, &pin, &pin);
    gated.OnFilterPause();
    ASSERT_TRUE(gated.Holding());
    gated.Shut();
    std::atomic<bool> received{false};
    std::thread reader([&] {
      for (unsigned first = 0; first < kSent; first += kPiece)
        EXPECT_TRUE(RecordPiece(gated, Numbered(kVideo, first, kPiece)));
      received.store(true);
    });
    const bool neverWaited = WaitFor([&] { return received.load(); });
    EXPECT_TRUE(neverWaited) << "the reader waits for the disk";
    EXPECT_EQ(gated.RecordingLostPackets(), kSent - kRing);
    gated.Open();
    reader.join();
    // The disk is back: once the ring is written, the next piece is kept.
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::file_size(path_) == ULONGLONG{kRing} * 188; }));
    if (gapInFile) {
      EXPECT_TRUE(RecordPiece(gated, Numbered(kVideo, kSent, 100)));
    }
    EXPECT_EQ(gated.RecordingLostPackets(), kSent - kRing);

    pin.bSearching.store(0);
    gated.OnFilterRun();
    ASSERT_TRUE(WaitFor([&] { return !gated.Holding() && !gated.HasPlaybackThread(); }));
    if (!gapInFile) {
      EXPECT_FALSE(RecordPiece(gated, Numbered(kVideo, kSent, 100)));
      for (const auto& p : Numbered(kVideo, kSent, 100)) pin.ParsePacket(kVideo, p.data());
    }
    std::vector<unsigned> expected = Range(0, kRing);
    const std::vector<unsigned> after = Range(kSent, 100);
    expected.insert(expected.end(), after.begin(), after.end());
    EXPECT_EQ(pin.Log(), expected);
    EXPECT_EQ(cleared, std::vector<unsigned>{kSent}) << "started over at the gap, and only there";
  }
  EXPECT_EQ(engine.DroppedPackets(), 0u) << "counted by the engine that lost them";
}

// The return to live with the disk behind: live takes over only once the
// file holds every packet held back, so that none is lost or repeated; until
// then the pins stay on the file.
TEST_F(TimeshiftEngine, LiveTakesOverOnlyOnceTheFileHoldsEveryPacketHeldBack) {
  LoggingPin<CVideoPesPacketParser> pin{kVideo};
  GatedEngine gated;
  Prepare(gated, &pin, &pin);
  gated.OnFilterPause();
  gated.Shut();
  EXPECT_TRUE(RecordPiece(gated, Numbered(kVideo, 0, 300)));
  gated.OnFilterRun();
  ASSERT_TRUE(WaitFor([&] { return gated.WriteHeld(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(gated.Holding()) << "the file is empty yet";
  EXPECT_TRUE(RecordPiece(gated, Numbered(kVideo, 300, 200))) << "still held back";
  EXPECT_TRUE(pin.Log().empty());
  gated.Open();
  ASSERT_TRUE(WaitFor([&] { return !gated.Holding() && !gated.HasPlaybackThread(); }));
  EXPECT_FALSE(RecordPiece(gated, Numbered(kVideo, 500, 10)));
  for (const auto& p : Numbered(kVideo, 500, 10)) pin.ParsePacket(kVideo, p.data());
  EXPECT_EQ(pin.Log(), Range(0, 510));
  EXPECT_EQ(gated.RecordingLostPackets(), 0u);
}

// A recording only ever makes a new file: a name that is taken, or a folder
// that cannot take one, is refused, told (event 2 and the reason kept for
// the application) and left as it was; the pins stay live.
TEST_F(TimeshiftEngine, APauseThatCannotRecordIsToldAndChangesNothing) {
  const std::string victim = dir_ + "/victim.ts";
  struct Case {
    const char* what;
    std::string name;
    std::function<void()> arrange;
    HRESULT expected;
  };
  const Case cases[] = {
      {"an existing file", path_, [&] { MakeFile(path_, Packet(1)); }, HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)},
      {"a link", path_, [&] { std::filesystem::create_symlink(victim, path_); },
       HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)},
      {"a folder's name", dir_, [] {}, HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)},
      {"a missing folder", dir_ + "/missing/rec.ts", [] {}, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (auto& e : g_events) e.store(0);
    std::filesystem::remove(path_);
    MakeFile(victim, Packet(7));
    c.arrange();
    CTimeshiftCtrl ctrl{nullptr};
    ctrl.SetOwner(&owner, {&video, &video, &videoQueue}, {&audio, &audio, &audioQueue}, &dataPins);
    ASSERT_EQ(ctrl.SetTimeshiftFile(Wide(c.name).c_str()), S_OK);
    ctrl.SetTimeshiftCallback(&CountEvent);
    ctrl.OnFilterPause();
    EXPECT_FALSE(ctrl.Recording());
    EXPECT_FALSE(ctrl.Holding());
    EXPECT_EQ(g_events[kTimeshiftRecordingNotStarted].load(), 1);
    EXPECT_EQ(ctrl.LastStartFailure().result, c.expected);
    EXPECT_EQ(ctrl.LastStartFailure().name, Wide(c.name));
    EXPECT_EQ(Contents(victim), Packet(7));
    if (c.name == path_ && std::filesystem::symlink_status(path_).type() == std::filesystem::file_type::regular) {
      EXPECT_EQ(Contents(path_), Packet(1));
    }
    EXPECT_FALSE(RecordPiece(ctrl, Numbered(kVideo, 1, 1))) << "live";
    ctrl.Shutdown();
  }
}

// Sets an environment variable for the scope and restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    had_ = getenv(name) != nullptr;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

// Two sessions on the default name at once: each records into a file of its
// own in the private folder, sees only its own packets and deletes only its own file.
TEST_F(TimeshiftEngine, TheDefaultNameGivesEachSessionAFileOfItsOwn) {
  std::filesystem::create_directories(dir_ + "/run");
  ScopedEnv runtime("XDG_RUNTIME_DIR", dir_ + "/run");
  LoggingPin<CVideoPesPacketParser> otherPin{kVideo};
  CTimeshiftCtrl other{nullptr};
  other.SetOwner(&owner, {&otherPin, &otherPin, &videoQueue}, {&audio, &audio, &audioQueue}, &dataPins);
  const std::u16string folder = Wide(dir_ + "/run/vexlor-avsrc/");
  for (CTimeshiftCtrl* session : {&engine, &other}) {
    ASSERT_EQ(session->SetTimeshiftFile(CTimeShiftRecFile::kDefaultFileName), S_OK);
    EXPECT_EQ(session->RecordingFileName(), folder) << "before a recording: where its file will go";
    session->OnFilterPause();
    ASSERT_TRUE(session->Recording());
  }
  const std::u16string mine = engine.RecordingFileName();
  const std::u16string theirs = other.RecordingFileName();
  EXPECT_NE(mine, theirs);
  EXPECT_EQ(mine.compare(0, folder.size(), folder), 0);
  EXPECT_EQ(theirs.compare(0, folder.size(), folder), 0);
  Receive(0, 10);
  RecordPiece(other, Numbered(kVideo, 100, 5));
  engine.OnFilterRun();
  other.OnFilterRun();
  ASSERT_TRUE(WaitForPlaybackEnd());
  ASSERT_TRUE(WaitFor([&] { return !other.HasPlaybackThread(); }));
  EXPECT_EQ(video.Log(), Range(0, 10));
  EXPECT_EQ(otherPin.Log(), Range(100, 5));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ + "/run/vexlor-avsrc"),
                          std::filesystem::directory_iterator()),
            0)
      << "each deleted its own";
  other.Shutdown();
}

// A reader thread that delivers packets as the dispatcher does: a piece of
// `piece` packets at a time is recorded, then given to the video pin unless
// it is held back; `rate` packets a second.
class LiveFeed {
 public:
  LiveFeed(CTimeshiftCtrl& engine, IPacketParser& pin, unsigned piece, double rate)
      : engine_(engine), pin_(pin), piece_(piece), rate_(rate), thread_([this] { Run(); }) {}
  ~LiveFeed() { Stop(); }
  void Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  unsigned Sent() const { return sent_.load(); }

 private:
  void Run() {
    const auto start = std::chrono::steady_clock::now();
    unsigned sequence = 0;
    while (!stop_.load()) {
      const Packets packets = Numbered(kVideo, sequence, piece_);
      if (!RecordPiece(engine_, packets)) {
        for (const auto& p : packets) pin_.ParsePacket(kVideo, p.data());
      }
      sequence += piece_;
      sent_.store(sequence);
      std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<long long>(sequence * 1e6 / rate_)));
    }
  }

  CTimeshiftCtrl& engine_;
  IPacketParser& pin_;
  const unsigned piece_;
  const double rate_;
  std::atomic<bool> stop_{false};
  std::atomic<unsigned> sent_{0};
  std::thread thread_;
};

// Pause and run, again and again, while packets arrive: every packet reaches
// the pin once and in order, live or from the file, also at the handover back
// to live with packets still in the record buffer, and with a pause given
// just as playback meets live (it is held: the picture stays paused).
TEST_F(TimeshiftEngine, PauseAndRunRoundsLoseAndRepeatNoPacket) {
  struct Case {
    const char* what;
    unsigned piece;
    double rate;
  };
  const Case cases[] = {
      {"one packet a piece", 1, 5000},
      {"81 Mbit/s in 10 ms pieces", 539, 81e6 / 8 / 188},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoggingPin<CVideoPesPacketParser> pin{kVideo};
    CTimeshiftCtrl ctrl{nullptr};
    ctrl.SetOwner(&owner, {&pin, &pin, &videoQueue}, {&audio, &audio, &audioQueue}, &dataPins);
    ASSERT_EQ(ctrl.SetTimeshiftFile(Wide(path_).c_str()), S_OK);
    LiveFeed feed(ctrl, pin, c.piece, c.rate);
    for (unsigned round = 0; round < 20; ++round) {
      SCOPED_TRACE(round);
      const unsigned sent = feed.Sent();
      ASSERT_TRUE(WaitFor([&] { return feed.Sent() > sent + c.piece; }));
      ctrl.OnFilterPause();
      ASSERT_TRUE(ctrl.Holding());
      std::this_thread::sleep_for(std::chrono::milliseconds(5 + round % 4 * 5));
      ctrl.OnFilterRun();
      // Now and then a pause as playback catches up with live: it holds.
      if (round % 2 == 1) {
        std::this_thread::sleep_for(std::chrono::microseconds(round * 150));
        ctrl.OnFilterPause();
        EXPECT_TRUE(ctrl.Holding());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(ctrl.Holding()) << "a pause is held until the next run";
        ctrl.OnFilterRun();
      }
      ASSERT_TRUE(WaitFor([&] { return !ctrl.Holding() && !ctrl.HasPlaybackThread(); })) << "back to live";
    }
    feed.Stop();
    ctrl.OnFilterStop();
    const std::vector<unsigned> log = pin.Log();
    ASSERT_EQ(log.size(), feed.Sent());
    size_t wrong = 0;
    for (size_t i = 0; i < log.size() && wrong == 0; ++i)
      if (log[i] != i) wrong = i + 1;
    EXPECT_EQ(wrong, 0u) << "packet " << (wrong ? wrong - 1 : 0) << " is " << log[wrong ? wrong - 1 : 0];
    ctrl.Shutdown();
  }
}

// A pause that comes while playback feeds the last packet of the file is
// held: the pins stay on the file, and the run goes on from there.
TEST_F(TimeshiftEngine, APauseAsPlaybackMeetsLiveIsHeld) {
  engine.OnFilterPause();
  Receive(0, 10);
  video.onPacket = [&](unsigned sequence) {
    if (sequence == 9) engine.OnFilterPause();
  };
  engine.OnFilterRun();
  ASSERT_TRUE(WaitFor([&] { return video.Log().size() == 10; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(engine.Holding());
  EXPECT_TRUE(engine.Playing());
  EXPECT_EQ(Receive(10, 5), 5) << "held back while paused";
  EXPECT_EQ(video.Log().size(), 10u);
  video.onPacket = nullptr;
  engine.OnFilterRun();
  ASSERT_TRUE(WaitForPlaybackEnd());
  EXPECT_EQ(video.Log(), Range(0, 15));
  EXPECT_FALSE(engine.Holding());
}

// Playback feeds no more than a second ahead of the picture the pin
// delivers, and "behind live" and seek positions are measured from that
// picture through the recording's index, not from how far the file has
// been read. A pin that stops delivering does not stop playback.
TEST_F(TimeshiftEngine, LeadBehindLiveAndSeeksFollowTheDeliveredPicture) {
  // 5 s at 25 pictures a second, each a timed packet and three more.
  constexpr ULONGLONG kFrame = 3600;
  constexpr ULONGLONG kBase = 900000;
  constexpr ULONGLONG kPicture = 4 * 188;
  engine.OnFilterPause();
  Packets pictures;
  for (unsigned picture = 0; picture < 125; ++picture) {
    const unsigned first = picture * 4;
    pictures.push_back(TimedPacket(kVideo, first, kBase + picture * kFrame));
    for (unsigned i = 1; i < 4; ++i) pictures.push_back(NumberedPacket(kVideo, first + i));
  }
  RecordPiece(engine, pictures);
  EXPECT_EQ(engine.BehindLive(), static_cast<LONGLONG>(124 * kFrame * 1000 / 9))
      << "paused: the picture shown is where the recording began";

  const auto settlesAt = [&](size_t packets) {
    const bool reached = WaitFor([&] { return video.Log().size() >= packets; });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return reached && video.Log().size() == packets;
  };
  engine.OnFilterRun();
  EXPECT_TRUE(settlesAt(25 * 4 + 1)) << "a second of pictures, up to picture 25's start: " << video.Log().size();
  engine.SampleDelivered(false, static_cast<DWORD>(kBase + 20 * kFrame));
  EXPECT_TRUE(settlesAt(25 * 4 + 1)) << "audio is not the reference";
  engine.SampleDelivered(true, static_cast<DWORD>(kBase + 20 * kFrame));
  EXPECT_TRUE(settlesAt(45 * 4 + 1)) << "picture 20 shown: on to picture 45: " << video.Log().size();

  EXPECT_EQ(engine.BehindLive(), static_cast<LONGLONG>((124 - 20) * kFrame * 1000 / 9));
  // Index entries every half second: pictures 0, 13, 26, 39, 52, 65, 78.
  EXPECT_EQ(engine.ShownOffset(), 13 * kPicture);
  ULONGLONG at = 1;
  EXPECT_EQ(engine.SeekOffset(-10'000'000, &at), S_OK);
  EXPECT_EQ(at, 0u) << "back past the start: the start";
  EXPECT_EQ(engine.SeekOffset(20'000'000, &at), S_OK);
  EXPECT_EQ(at, 65 * kPicture) << "2 s on from picture 20 is picture 70";
  EXPECT_EQ(engine.SeekOffset(5'000'000, &at), S_OK);
  EXPECT_EQ(at, 26 * kPicture);
  EXPECT_EQ(engine.SeekOffset(100'000'000, &at), S_FALSE) << "past live";
  EXPECT_EQ(engine.SeekOffset(0, nullptr), E_POINTER);

  // Nothing more is delivered: after a while the queue rule alone paces, to the end.
  ASSERT_TRUE(WaitForPlaybackEnd());
  EXPECT_EQ(video.Log(), Range(0, 500));
  ULONGLONG none = 1;
  EXPECT_EQ(engine.SeekOffset(0, &none), E_FAIL) << "the recording ended with its playback";
}

// A seek that a playback never applied (its thread was waiting for room when
// it stopped) has no say in the next playback: that one plays from its pause.
TEST_F(TimeshiftEngine, ASeekLeftPendingHasNoSayInTheNextPlayback) {
  engine.OnFilterPause();
  Receive(0, 10);
  videoQueue.nBytesInQ.store(videoQueue.nBufLen * 6 / 10);
  engine.OnFilterRun();
  ASSERT_TRUE(engine.Playing());
  ASSERT_EQ(engine.StartPlayback(188 * 1000), S_OK);
  engine.OnFilterStop();
  videoQueue.nBytesInQ.store(0);
  EXPECT_TRUE(video.Log().empty());

  engine.OnFilterPause();
  Receive(100, 20);
  engine.OnFilterRun();
  ASSERT_TRUE(WaitForPlaybackEnd());
  EXPECT_EQ(video.Log(), Range(100, 20));
}

// A seek while the graph is paused leaves it paused: the playback it begins
// waits for the run, and the graph restart of the seek comes back paused.
TEST_F(TimeshiftEngine, ASeekWhilePausedKeepsThePause) {
  ComRef<IMediaControl> control;
  ASSERT_EQ(owner.TimeshiftGraph()->QueryInterface(IID_IMediaControl, control.PutVoid()), S_OK);
  const auto state = [&] {
    OAFilterState s = -1;
    control->GetState(0, &s);
    return s;
  };
  ASSERT_EQ(control->Run(), S_OK);
  engine.OnFilterPause();
  ASSERT_EQ(control->Pause(), S_OK);
  Receive(0, 10);
  ASSERT_EQ(engine.StartPlayback(188 * 5), S_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(video.Log().empty()) << "paused";
  EXPECT_EQ(state(), State_Paused);
  EXPECT_TRUE(engine.Playing());

  // A restart while paused, as a seek applied as the application pauses.
  engine.RestartGraph();
  EXPECT_EQ(state(), State_Paused);

  ASSERT_EQ(control->Run(), S_OK);
  engine.OnFilterRun();
  ASSERT_TRUE(WaitForPlaybackEnd());
  EXPECT_EQ(video.Log(), Range(5, 5));
  EXPECT_EQ(state(), State_Running);
  control->Stop();
}

}  // namespace
