// The "Video" and "Audio" pins under what live broadcasts do, through a graph
// on the simulated card: PIDs changed and a retune on a running graph, a
// clock that steps back at each marked loop, a partner pin that is missing,
// AC-3 data that looks like MPEG audio, and a graph stopping while the
// filter pauses. Unless a test says otherwise the card plays mpeg2-mp2.ts
// (video 0x100, MPEG audio 0x101) in real time on 11778 MHz and mpeg2-ac3.ts
// (AC-3 on 0x101) on 11836 MHz.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "filter/CAudioSourceStream.h"
#include "filter/CVideoSourceStream.h"
#include "platform/media/MediaClasses.h"
#include "tests/support/FilterTestSupport.h"

namespace {

using filter_test::FilterOnCard;
using filter_test::PinGraph;
using nubo_test::kWaitMs;

using LiveChanges = filter_test::AvPinsOnCard;

constexpr REFERENCE_TIME kReorderSlack = 2'000'000;  // 200 ms: B-frames come before the picture they follow

using filter_test::MaskHas;

// What breaks rising times in a pin's samples: audio must rise sample by
// sample; video, which carries presentation times, may go back only by a
// reordered picture or two below the latest.
std::string TimeFaults(const std::vector<RecordedSample>& samples, bool video) {
  REFERENCE_TIME latest = 0;
  bool any = false;
  for (size_t i = 0; i < samples.size(); ++i) {
    if (!samples[i].hasStart) continue;
    const REFERENCE_TIME t = samples[i].start;
    if (any && (video ? t < latest - kReorderSlack : t <= latest)) {
      return "sample " + std::to_string(i) + " at " + std::to_string(t) + " after " + std::to_string(latest);
    }
    latest = any ? std::max(latest, t) : t;
    any = true;
  }
  return "";
}

size_t MarkedFrom(const std::vector<RecordedSample>& samples, size_t from) {
  for (size_t i = from; i < samples.size(); ++i)
    if (samples[i].discontinuity) return i;
  return samples.size();
}

bool IsAc3Frame(const std::vector<BYTE>& payload) { return payload.size() >= 2 && payload[0] == 0x0B && payload[1] == 0x77; }
bool IsMpegAudioFrame(const std::vector<BYTE>& payload) {
  return payload.size() >= 2 && payload[0] == 0xFF && (payload[1] & 0xE0) == 0xE0;
}

TEST_F(LiveChanges, PidsSetTenTimesOnARunningGraphKeepThePicture) {
  ASSERT_EQ(graph.control->Run(), S_OK);
  ASSERT_TRUE(video->WaitForSamples(5, kWaitMs));
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    const size_t videoBefore = video->SampleCount();
    const size_t audioBefore = audio->SampleCount();
    ASSERT_EQ(filter->SetAudioVideoPids(nubo_test::kAudioPid, nubo_test::kVideoPid), S_OK) << "S_OK: data flows";
    EXPECT_TRUE(MaskHas(nubo_test::kVideoPid) && MaskHas(nubo_test::kAudioPid));
    ASSERT_TRUE(video->WaitForSamples(videoBefore + 5, kWaitMs)) << "delivery goes on";
    ASSERT_TRUE(audio->WaitForSamples(audioBefore + 5, kWaitMs));
    // Each change is a new stream: its first sample of each pin is marked.
    EXPECT_LT(MarkedFrom(video->Samples(), videoBefore), video->SampleCount());
    EXPECT_LT(MarkedFrom(audio->Samples(), audioBefore), audio->SampleCount());
  }
  ASSERT_EQ(graph.control->Stop(), S_OK);
  EXPECT_EQ(TimeFaults(video->Samples(), true), "");
  EXPECT_EQ(TimeFaults(audio->Samples(), false), "");
  for (const auto& s : video->Samples()) EXPECT_FALSE(s.typeChanged) << "the same stream keeps its type";
}

TEST(LiveChangesPids, DeletedPidsComeBackIntoTheMaskWhenSetAgain) {
  FilterOnCard filter;
  ASSERT_EQ(filter->OpenDefaultAdapter(), S_OK);
  ASSERT_EQ(filter->SetAudioVideoPids(0x101, 0x100), S_OK);
  ASSERT_EQ(filter->DeleteAudioVideoPids(1, 1), S_OK);
  EXPECT_FALSE(MaskHas(0x100) || MaskHas(0x101));
  ASSERT_EQ(filter->SetAudioVideoPids(0x101, 0x100), S_OK);
  EXPECT_TRUE(MaskHas(0x100));
  EXPECT_TRUE(MaskHas(0x101));
  EXPECT_EQ(filter->VideoPin()->wPid.load(), 0x100);
  EXPECT_EQ(filter->AudioPin()->wPid.load(), 0x101);
}

// From the MP2 transponder to the AC-3 one and back, the graph running.
TEST_F(LiveChanges, ARetuneIsANewStreamWithItsOwnTypeAndRisingTimes) {
  ASSERT_EQ(graph.control->Run(), S_OK);
  ASSERT_TRUE(audio->WaitForSamples(5, kWaitMs));
  const AvTuningRecord ac3{11836, 27500, 0, 1, 0, 3, 9750};
  const AvTuningRecord mp2{11778, 27500, 0, 0, 0, 0, 9750};
  size_t audioBefore = audio->SampleCount();
  ASSERT_EQ(filter->SetTuning(&ac3), S_OK);
  ASSERT_TRUE(audio->WaitForSamples(audioBefore + 10, kWaitMs));
  EXPECT_EQ(*filter->AudioPin()->CurrentType().Subtype(), MEDIASUBTYPE_DOLBY_AC3);
  audioBefore = audio->SampleCount();
  ASSERT_EQ(filter->SetTuning(&mp2), S_OK);
  ASSERT_TRUE(audio->WaitForSamples(audioBefore + 10, kWaitMs));
  ASSERT_EQ(graph.control->Stop(), S_OK);

  // Every payload goes out under its own stream's type, and the type comes
  // with the first sample of the new stream.
  const auto samples = audio->Samples();
  GUID subtype = MEDIASUBTYPE_MPEG2_AUDIO;
  int changes = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    if (samples[i].typeChanged) {
      subtype = *samples[i].mediaType.Subtype();
      ++changes;
      EXPECT_TRUE(samples[i].discontinuity) << i;
    }
    if (samples[i].bytes.empty()) continue;
    if (subtype == MEDIASUBTYPE_DOLBY_AC3) {
      EXPECT_TRUE(IsAc3Frame(samples[i].bytes)) << "sample " << i << " under AC-3";
    } else {
      EXPECT_TRUE(IsMpegAudioFrame(samples[i].bytes)) << "sample " << i << " under MPEG audio";
    }
  }
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(TimeFaults(samples, false), "");
  EXPECT_EQ(TimeFaults(video->Samples(), true), "");
}

TEST(LiveChangesTypes, AnAc3PinKeepsItsTypeThroughARun) {
  FilterOnCard filter;
  ASSERT_EQ(NuboControlConfigure({nubo_test::AdapterPlaying("mpeg2-ac3.ts", NuboPacing::kUnpaced)}), 0);
  ASSERT_EQ(filter->OpenDefaultAdapter(), S_OK);
  ASSERT_EQ(filter->SetAudioVideoPids(0x101, 0x100), S_OK);
  PinGraph graph(filter.filter);
  CRecordingSink* audio = graph.Attach(filter->AudioPin());
  ASSERT_NE(audio, nullptr);
  ASSERT_EQ(graph.control->Run(), S_OK);
  // A whole pass of the file and more: it holds frames that look like MPEG audio headers.
  ASSERT_TRUE(audio->WaitForSamples(200, kWaitMs));
  ASSERT_EQ(graph.control->Stop(), S_OK);
  EXPECT_EQ(*filter->AudioPin()->CurrentType().Subtype(), MEDIASUBTYPE_DOLBY_AC3);
}

// Both PIDs are set, but only one pin is connected: it plays on its own.
TEST(LiveChangesPartners, APinWithoutItsPartnerPlaysAlone) {
  for (const bool videoPin : {true, false}) {
    SCOPED_TRACE(videoPin ? "video alone" : "audio alone");
    FilterOnCard filter;
    ASSERT_EQ(filter->OpenDefaultAdapter(), S_OK);
    ASSERT_EQ(filter->SetAudioVideoPids(0x101, 0x100), S_OK);
    PinGraph graph(filter.filter);
    CRecordingSink* sink =
        graph.Attach(videoPin ? static_cast<IPin*>(filter->VideoPin()) : static_cast<IPin*>(filter->AudioPin()));
    ASSERT_NE(sink, nullptr);
    ASSERT_EQ(graph.control->Run(), S_OK);
    EXPECT_TRUE(sink->WaitForSamples(20, kWaitMs));
    ASSERT_EQ(graph.control->Stop(), S_OK);
  }
}

// The first video sample of every run waits until audio has started, the
// second run too: there the application holds the audio source, so audio
// cannot start until it lets go.
TEST_F(LiveChanges, EveryRunsFirstVideoSampleWaitsForAudio) {
  ASSERT_EQ(graph.control->Run(), S_OK);
  ASSERT_TRUE(video->WaitForSamples(5, kWaitMs));
  ASSERT_TRUE(audio->WaitForSamples(5, kWaitMs));
  ASSERT_EQ(graph.control->Stop(), S_OK);
  const size_t before = video->SampleCount();
  // The lock is the application's, taken on a thread that takes no other.
  std::atomic<int> step{0};
  std::thread holder([&] {
    filter->LockAudioSource();
    step = 1;
    while (step.load() != 2) std::this_thread::yield();
    filter->UnlockAudioSource();
  });
  while (step.load() != 1) std::this_thread::yield();
  ASSERT_EQ(graph.control->Run(), S_OK);
  EXPECT_TRUE(nubo_test::WaitFor([&] { return filter->VideoPin()->bSearching.load() == 0; }));
  EXPECT_FALSE(video->WaitForSamples(before + 1, 500)) << "no video before audio has started";
  step = 2;
  holder.join();
  EXPECT_TRUE(video->WaitForSamples(before + 1, kWaitMs));
  ASSERT_EQ(graph.control->Stop(), S_OK);
}

// Audio is requested on a PID that carries nothing, so audio never starts:
// the first video sample waits for it, and a stop ends that wait at once.
TEST(LiveChangesPartners, AStopEndsTheFirstVideoSamplesWaitForAudio) {
  FilterOnCard filter;
  ASSERT_EQ(filter->OpenDefaultAdapter(), S_OK);
  const WORD pids[2] = {0x100, 0x200};
  ASSERT_EQ(filter->SetAvPids(pids, 0), S_OK);
  PinGraph graph(filter.filter);
  CRecordingSink* video = graph.Attach(filter->VideoPin());
  ASSERT_NE(graph.Attach(filter->AudioPin()), nullptr);
  ASSERT_NE(video, nullptr);
  ASSERT_EQ(graph.control->Run(), S_OK);
  ASSERT_TRUE(nubo_test::WaitFor([&] { return filter->VideoPin()->bSearching.load() == 0; }));
  EXPECT_FALSE(video->WaitForSamples(1, 500)) << "no video before audio has started";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(graph.control->Stop(), S_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "not the 15 s wait";
}

// The card loops mpeg2-mp2.ts with its own time stamps, the discontinuity
// indicator set: the clock steps back 3 s at every loop.
TEST(LiveChangesClock, AClockSteppingBackAtEachLoopGivesRisingMarkedTimes) {
  FilterOnCard filter;
  NuboAdapterConfig adapter = nubo_test::AdapterPlaying("mpeg2-mp2.ts", NuboPacing::kUnpaced);
  adapter.transponders[0].loopMark = NuboLoopMark::kDiscontinuity;
  ASSERT_EQ(NuboControlConfigure({adapter}), 0);
  ASSERT_EQ(filter->OpenDefaultAdapter(), S_OK);
  ASSERT_EQ(filter->SetAudioVideoPids(0x101, 0x100), S_OK);
  PinGraph graph(filter.filter);
  CRecordingSink* video = graph.Attach(filter->VideoPin());
  CRecordingSink* audio = graph.Attach(filter->AudioPin());
  ASSERT_NE(video, nullptr);
  ASSERT_NE(audio, nullptr);
  ASSERT_EQ(graph.control->Run(), S_OK);
  // Four passes of the 75-picture file.
  ASSERT_TRUE(video->WaitForSamples(300, kWaitMs));
  ASSERT_TRUE(audio->WaitForSamples(400, kWaitMs));
  ASSERT_EQ(graph.control->Stop(), S_OK);
  const auto videoSamples = video->Samples();
  const auto audioSamples = audio->Samples();
  EXPECT_EQ(TimeFaults(videoSamples, true), "");
  EXPECT_EQ(TimeFaults(audioSamples, false), "");
  // Each loop follows the one before, never hours later. A step ahead is
  // taken as it comes when as much wall time passed, so a pin held up under
  // load while its queue overflowed may move on by that much: a minute
  // bounds it, where a wrap taken for the jump gives 47,720 s.
  REFERENCE_TIME latest = 0;
  for (size_t i = 0; i < videoSamples.size(); ++i) {
    if (!videoSamples[i].hasStart) continue;
    if (i > 0) {
      EXPECT_LT(videoSamples[i].start - latest, 600'000'000) << "sample " << i;
    }
    latest = std::max(latest, videoSamples[i].start);
  }
  const auto marks = [](const std::vector<RecordedSample>& samples) {
    return std::count_if(samples.begin() + 1, samples.end(), [](const RecordedSample& s) { return s.discontinuity; });
  };
  EXPECT_GE(marks(videoSamples), 3) << "each loop is marked";
  EXPECT_GE(marks(audioSamples), 3);
}

// The graph stops on one thread (its lock held, waiting for the filter's)
// while the filter is paused from stopped on another (which captions the
// graph's video window, asking the graph): a hundred rounds, no hang.
TEST_F(LiveChanges, PausingTheFilterWhileTheGraphStopsNeverHangs) {
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!done.load()) {
      std::fprintf(stderr, "the filter's Pause and the graph's Stop hang\n");
      std::_Exit(1);
    }
  });
  for (int round = 0; round < 100; ++round) {
    ASSERT_EQ(graph.control->Run(), S_OK);
    std::atomic<bool> go{false};
    std::thread graphStop([&] {
      while (!go.load()) std::this_thread::yield();
      graph.control->Stop();
    });
    std::thread filterPause([&] {
      while (!go.load()) std::this_thread::yield();
      filter->Stop();
      filter->Pause();
    });
    go = true;
    graphStop.join();
    filterPause.join();
    graph.control->Stop();
    filter->Stop();
  }
  done = true;
  watchdog.join();
}

}  // namespace
