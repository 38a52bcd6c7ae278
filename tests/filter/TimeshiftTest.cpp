// Timeshift through a graph on the simulated card: the "Video" and "Audio"
// pins each into a recording sink, the card playing mpeg2-mp2.ts (video
// 0x100, audio 0x101) in real time, the timeshift file in a fresh folder.
// What the video pin delivers is compared with the file's own PES packets.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <random>
#include <thread>

#include "filter/CAudioSourceStream.h"
#include "filter/CVideoSourceStream.h"
#include "platform/win32/CodePage.h"
#include "platform/win32/WinError.h"
#include "tests/support/FilterTestSupport.h"
#include "tests/filter/PesReference.h"
#include "tests/timeshift/ScopedFileSizeLimit.h"

namespace {

using nubo_test::kWaitMs;
using nubo_test::WaitFor;

std::atomic<int> g_events[2];
LONG CountEvent(ULONG event) {
  if (event < 2) g_events[event].fetch_add(1);
  return 0;
}

// The first index at or after `from` where the samples stop being whole
// reference packets one after another (the looping reference), or the count.
size_t ContiguousUpTo(const std::vector<RecordedSample>& samples, const std::vector<filter_test::PesPacket>& reference,
                      size_t from) {
  size_t start = reference.size();
  for (size_t r = 0; r < reference.size(); ++r) {
    if (reference[r].payload == samples[from].bytes) {
      start = r;
      break;
    }
  }
  if (start == reference.size()) return from;
  size_t i = from;
  while (i < samples.size() && samples[i].bytes == reference[(start + i - from) % reference.size()].payload) ++i;
  return i;
}

class Timeshift : public filter_test::AvPinsOnCard {
 protected:
  void SetUp() override {
    for (auto& e : g_events) e.store(0);
    std::string pattern = "/tmp/timeshift.XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    AvPinsOnCard::SetUp();
    if (HasFatalFailure()) return;
    IUnknown* unknown = static_cast<IBaseFilter*>(filter.filter);
    ASSERT_EQ(unknown->QueryInterface(IID_IVexlorMPEG2TimeshiftCtrl, ctrl.PutVoid()), S_OK);
    const std::string path = dir_ + "/live.ts";
    WCHAR name[kTimeshiftNameUnits];
    ASSERT_GT(MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, name, kTimeshiftNameUnits), 0);
    ASSERT_EQ(ctrl->SetTimeshiftFile(name), S_OK);
    ASSERT_EQ(ctrl->SetTimeshiftCallback(&CountEvent), S_OK);
  }
  void TearDown() override {
    if (graph.control) graph.control->Stop();
    ctrl.Reset();
    std::filesystem::remove_all(dir_);
  }
  ULONGLONG RecordedSize() {
    ULONGLONG size = 0;
    ctrl->GetRecordedSize(&size);
    return size;
  }
  bool Live() {
    CTimeshiftCtrl& engine = filter->Timeshift();
    return !engine.Holding() && !engine.Playing() && !engine.HasPlaybackThread();
  }

  std::string dir_;
  ComRef<IVexlorMPEG2TimeshiftCtrl> ctrl;
};

// Pause live for 2 s of recording, run: the video goes on from the pause
// point, without a gap or a repeat, until playback meets live again.
TEST_F(Timeshift, PauseAndRunGoOnFromThePausePointThenBackToLive) {
  ASSERT_EQ(graph.control->Run(), S_OK);
  ASSERT_TRUE(video->WaitForSamples(20, kWaitMs));
  ASSERT_EQ(graph.control->Pause(), S_OK);
  ASSERT_TRUE(filter->Timeshift().Holding());
  // About 2 s of the stream into the file.
  ASSERT_TRUE(WaitFor([&] { return RecordedSize() > 188u * 2000; }));
  const size_t atRun = video->SampleCount();
  ASSERT_EQ(graph.control->Run(), S_OK);
  ASSERT_TRUE(WaitFor([&] { return g_events[kTimeshiftPlaybackEnded].load() == 1 && Live(); }));
  EXPECT_FALSE(filter->Timeshift().Recording());
  ASSERT_TRUE(video->WaitForSamples(video->SampleCount() + 20, kWaitMs)) << "live again";
  ASSERT_EQ(graph.control->Stop(), S_OK);

  const auto samples = video->Samples();
  const auto reference = filter_test::PesPacketsOfPid(nubo_test::SampleStream("mpeg2-mp2.ts"), 0x100);
  EXPECT_GT(samples.size(), atRun + 40) << "samples from the file came after the run, then live ones";
  // Live, the file, live again: nothing lost or repeated on the way, so no
  // parser reset either.
  for (size_t i = 1; i < samples.size(); ++i) EXPECT_FALSE(samples[i].discontinuity) << "sample " << i;
  EXPECT_EQ(ContiguousUpTo(samples, reference, 0), samples.size())
      << "one run of the file's PES packets across the pause and the return to live";
}

// A seek back replays from the file after a graph restart, then returns to live.
TEST_F(Timeshift, ASeekBackReplaysAfterARestart) {
  ASSERT_EQ(ctrl->StartRecording(), S_OK);
  ASSERT_EQ(graph.control->Run(), S_OK);
  ASSERT_TRUE(WaitFor([&] { return RecordedSize() > 188u * 3000; }));
  ASSERT_TRUE(video->WaitForSamples(20, kWaitMs));
  const size_t before = video->SampleCount();
  ASSERT_EQ(ctrl->StartPlayback(0), S_OK);
  ASSERT_TRUE(WaitFor([&] { return g_events[kTimeshiftPlaybackEnded].load() == 1 && Live(); }));
  ASSERT_TRUE(video->WaitForSamples(video->SampleCount() + 10, kWaitMs));
  OAFilterState state = State_Stopped;
  EXPECT_EQ(graph.control->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Running);
  ASSERT_EQ(graph.control->Stop(), S_OK);

  // The first sample after the seek is marked, and what follows repeats
  // what had been delivered before it.
  const auto samples = video->Samples();
  size_t seam = before;
  while (seam < samples.size() && !samples[seam].discontinuity) ++seam;
  ASSERT_LT(seam + 1, samples.size());
  bool repeats = false;
  for (size_t i = 0; i < before && !repeats; ++i) repeats = samples[i].bytes == samples[seam + 1].bytes;
  EXPECT_TRUE(repeats);
}

// Stop returns to live from every state of the engine.
TEST_F(Timeshift, StopFromEveryStateReturnsToLive) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
  };
  const auto pause = [&] {
    ASSERT_EQ(graph.control->Pause(), S_OK);
    ASSERT_TRUE(filter->Timeshift().Holding());
  };
  const auto play = [&] {
    pause();
    ASSERT_TRUE(WaitFor([&] { return RecordedSize() > 188u * 500; }));
    ASSERT_EQ(graph.control->Run(), S_OK);
  };
  const Case cases[] = {
      {"live", [] {}},
      {"live, recording", [&] { ASSERT_EQ(ctrl->StartRecording(), S_OK); }},
      {"holding", pause},
      {"playing", play},
      {"playing, paused",
       [&] {
         play();
         ASSERT_EQ(graph.control->Pause(), S_OK);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(graph.control->Run(), S_OK);
    ASSERT_TRUE(video->WaitForSamples(video->SampleCount() + 5, kWaitMs));
    c.arrange();
    ASSERT_EQ(graph.control->Stop(), S_OK);
    EXPECT_TRUE(Live());
    EXPECT_FALSE(filter->Timeshift().Recording());
    ASSERT_EQ(graph.control->Run(), S_OK);
    EXPECT_TRUE(video->WaitForSamples(video->SampleCount() + 5, kWaitMs)) << "live delivery";
    ASSERT_EQ(graph.control->Stop(), S_OK);
    std::filesystem::remove(dir_ + "/live.ts");  // kept by a recording of the interface's
  }
}

// The file reaches the size limit while the graph is paused: event 1, the
// recording ends, and the picture goes on live.
TEST_F(Timeshift, AFullFileEndsTheRecordingAndLiveGoesOn) {
  ASSERT_EQ(graph.control->Run(), S_OK);
  ASSERT_TRUE(video->WaitForSamples(5, kWaitMs));
  {
    ScopedFileSizeLimit limit(188 * 1000);
    ASSERT_EQ(graph.control->Pause(), S_OK);
    ASSERT_TRUE(WaitFor([&] { return g_events[kTimeshiftRecordingFailed].load() == 1; }));
  }
  // The callback comes first; the recording ends right after it.
  EXPECT_TRUE(WaitFor([&] { return Live() && !filter->Timeshift().Recording(); }));
  EXPECT_EQ(filter->Timeshift().LastWriteFailure().result, HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE));
  // What an application reads of it through COM.
  ComRef<IAVSrcTimeshiftStatus> status;
  ASSERT_EQ(filter->QueryInterface(IID_IAVSrcTimeshiftStatus, status.PutVoid()), S_OK);
  AvSrcTimeshiftStatus got{};
  ASSERT_EQ(status->GetTimeshiftStatus(&got), S_OK);
  EXPECT_EQ(status->GetTimeshiftStatus(nullptr), E_POINTER);
  status.Reset();
  EXPECT_EQ(got.hrLastWriteFailure, HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE));
  EXPECT_FALSE(got.bRecording);
  EXPECT_FALSE(got.bHolding);
  EXPECT_GT(std::u16string(got.szFailedFile).size(), 0u) << "names the file";
  EXPECT_LE(got.ullBytesAtFailure, 188u * 1000);
  EXPECT_TRUE(video->WaitForSamples(video->SampleCount() + 10, kWaitMs)) << "live delivery goes on";
  EXPECT_EQ(g_events[kTimeshiftRecordingFailed].load(), 1);
}

// Pause, run, seek and stop from two threads at once; afterwards a stop
// leaves the filter live and nothing has crashed or raced.
TEST_F(Timeshift, PauseRunSeekAndStopFromTwoThreads) {
  ASSERT_EQ(graph.control->Run(), S_OK);
  std::atomic<bool> done{false};
  std::thread seeker([&] {
    std::mt19937 random(7);
    while (!done.load()) {
      ctrl->StartPlayback((random() % 4) * 188 * 100);
      ULONGLONG position = 0;
      ctrl->GetPlaybackPosition(&position);
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 20));
    }
  });
  std::mt19937 random(11);
  for (int i = 0; i < 30; ++i) {
    switch (random() % 3) {
      case 0: graph.control->Pause(); break;
      case 1: graph.control->Run(); break;
      default: graph.control->Stop(); break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 40));
  }
  done.store(true);
  seeker.join();
  ASSERT_EQ(graph.control->Stop(), S_OK);
  EXPECT_TRUE(WaitFor([&] { return Live(); }));
  ASSERT_EQ(graph.control->Run(), S_OK);
  EXPECT_TRUE(video->WaitForSamples(video->SampleCount() + 5, kWaitMs));
}

}  // namespace
