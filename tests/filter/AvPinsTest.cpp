// The "Video" and "Audio" pins through a graph on the simulated card: each
// connected to a recording sink, the card playing mpeg2-mp2.ts (video 0x100,
// audio 0x101) in real time, looping with continuous times. What the pins
// deliver is compared with the PES packets read from the file itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "filter/CAudioSourceStream.h"
#include "filter/CVideoSourceStream.h"
#include "tests/support/FilterTestSupport.h"
#include "tests/filter/PesReference.h"

namespace {

using filter_test::FilterOnCard;
using filter_test::PinGraph;
using filter_test::PesPacket;

constexpr size_t kSamples = 40;
// One 90 kHz tick in 100-ns units, rounded up: the slack of (PTS - base) x 1000 / 9.
constexpr REFERENCE_TIME kTick = 112;

std::vector<PesPacket> Reference(const char* stream, WORD pid) {
  return filter_test::PesPacketsOfPid(nubo_test::SampleStream(stream), pid);
}

// The position in the looping reference at which the received payloads
// begin, as a packet index; -1 when they are no run of whole reference packets.
long AlignedStart(const std::vector<RecordedSample>& samples, const std::vector<PesPacket>& reference) {
  for (size_t start = 0; start < reference.size(); ++start) {
    bool all = true;
    for (size_t i = 0; all && i < samples.size(); ++i) {
      all = samples[i].bytes == reference[(start + i) % reference.size()].payload;
    }
    if (all) return static_cast<long>(start);
  }
  return -1;
}

// Each sample is one PES payload of the file, in order; a sample with a PTS
// is a sync point timed (PTS - base) x 1000 / 9 with stop = start + 1, the
// others carry no time. The card's loops move the PTS on by the file's
// duration, so times are checked as differences within one pass.
void ExpectSamplesMatch(const std::vector<RecordedSample>& samples, const std::vector<PesPacket>& reference) {
  ASSERT_FALSE(samples.empty());
  const long start = AlignedStart(samples, reference);
  ASSERT_GE(start, 0) << "the payloads are the file's PES payloads, whole and in order";
  const RecordedSample* anchor = nullptr;
  std::uint64_t anchorPts = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    const size_t index = (static_cast<size_t>(start) + i) % reference.size();
    const PesPacket& pes = reference[index];
    const RecordedSample& sample = samples[i];
    EXPECT_EQ(sample.syncPoint, pes.hasPts) << i;
    EXPECT_EQ(sample.hasStart, pes.hasPts) << i;
    if (!pes.hasPts) continue;
    EXPECT_EQ(sample.stop, sample.start + 1) << i;
    if (index == 0) anchor = nullptr;  // a new pass of the file
    if (anchor == nullptr) {
      anchor = &sample;
      anchorPts = pes.pts;
      continue;
    }
    const REFERENCE_TIME expected = static_cast<REFERENCE_TIME>(pes.pts - anchorPts) * 1000 / 9;
    EXPECT_LE(std::llabs(sample.start - anchor->start - expected), kTick) << i;
  }
}

using AvPins = filter_test::AvPinsOnCard;

TEST_F(AvPins, DeliverTheFilesPesPayloadsTimedFromTheirPts) {
  ASSERT_EQ(graph.control->Run(), S_OK);
  ASSERT_TRUE(video->WaitForSamples(kSamples, nubo_test::kWaitMs));
  ASSERT_TRUE(audio->WaitForSamples(kSamples, nubo_test::kWaitMs));
  ASSERT_EQ(graph.control->Stop(), S_OK);

  const auto videoSamples = video->Samples();
  const auto audioSamples = audio->Samples();
  EXPECT_TRUE(videoSamples.front().discontinuity);
  EXPECT_TRUE(audioSamples.front().discontinuity);
  ExpectSamplesMatch(videoSamples, Reference("mpeg2-mp2.ts", 0x100));
  ExpectSamplesMatch(audioSamples, Reference("mpeg2-mp2.ts", 0x101));
  // The shared base: both streams' first times lie within a second of 0.
  EXPECT_LT(std::llabs(videoSamples.front().start), 10'000'000);
  EXPECT_LT(std::llabs(audioSamples.front().start), 10'000'000);
}

TEST_F(AvPins, AfterAStopTheFirstSamplesAreMarkedAgain) {
  ASSERT_EQ(graph.control->Run(), S_OK);
  ASSERT_TRUE(video->WaitForSamples(5, nubo_test::kWaitMs));
  ASSERT_TRUE(audio->WaitForSamples(5, nubo_test::kWaitMs));
  ASSERT_EQ(graph.control->Stop(), S_OK);
  const size_t videoBefore = video->SampleCount();
  const size_t audioBefore = audio->SampleCount();
  ASSERT_EQ(graph.control->Run(), S_OK);
  ASSERT_TRUE(video->WaitForSamples(videoBefore + 5, nubo_test::kWaitMs));
  ASSERT_TRUE(audio->WaitForSamples(audioBefore + 5, nubo_test::kWaitMs));
  ASSERT_EQ(graph.control->Stop(), S_OK);
  const auto videoSamples = video->Samples();
  const auto audioSamples = audio->Samples();
  EXPECT_TRUE(videoSamples[videoBefore].discontinuity);
  EXPECT_TRUE(audioSamples[audioBefore].discontinuity);
  EXPECT_FALSE(videoSamples[videoBefore + 1].discontinuity);
  // The run starts over: fresh lock-on, fresh base.
  EXPECT_LT(std::llabs(videoSamples[videoBefore].start), 10'000'000);
}

// A video PES packet with a PTS and `payload` bytes; stream id 0xF0 carries
// the parser's discontinuity mark.
std::vector<BYTE> VideoPes(BYTE streamId, ULONGLONG pts, size_t payload) {
  std::vector<BYTE> pes = {0x00, 0x00, 0x01, streamId, 0, 0, 0x80, 0x80, 0x05,
                           static_cast<BYTE>(0x21 | ((pts >> 29) & 0x0E)), static_cast<BYTE>(pts >> 22),
                           static_cast<BYTE>(0x01 | ((pts >> 14) & 0xFE)), static_cast<BYTE>(pts >> 7),
                           static_cast<BYTE>(0x01 | ((pts << 1) & 0xFE))};
  pes.resize(pes.size() + payload, 0x5A);
  const size_t length = pes.size() - 6;
  pes[4] = static_cast<BYTE>(length >> 8);
  pes[5] = static_cast<BYTE>(length);
  return pes;
}

// Scenario: the video queue gets a packet, then a marked packet that carries
// no payload (never delivered), then a plain one: the mark is not lost.
TEST(AvPinsMarks, AMarkOfAnEmptyPacketGoesToTheNextSample) {
  FilterOnCard filter;
  PinGraph graph(filter.filter);
  CRecordingSink* video = graph.Attach(filter->VideoPin());
  ASSERT_NE(video, nullptr);
  ASSERT_EQ(graph.control->Run(), S_OK);
  AvQueue& queue = filter->VideoSource().avQueue;
  for (const auto& pes : {VideoPes(0xE0, 9000, 100), VideoPes(0xF0, 12600, 0), VideoPes(0xE0, 16200, 100),
                          VideoPes(0xE0, 19800, 100)}) {
    const LONG head = queue.nHead.load();
    ASSERT_EQ(AvCopyMemoryToQueue(1, head, static_cast<LONG>(pes.size()), pes.data(), queue.pBuf + head, &queue), 0);
    queue.Publish();
  }
  ASSERT_TRUE(video->WaitForSamples(3, nubo_test::kWaitMs));
  ASSERT_EQ(graph.control->Stop(), S_OK);
  const auto samples = video->Samples();
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_TRUE(samples[0].discontinuity) << "the first of the run";
  EXPECT_TRUE(samples[1].discontinuity) << "the mark of the empty packet before it";
  EXPECT_FALSE(samples[2].discontinuity);
}

TEST(AvPinsQuality, NotifyChangesNothing) {
  FilterOnCard filter;
  Quality quality{};
  EXPECT_EQ(filter->VideoPin()->Notify(filter.filter, quality), S_OK);
  EXPECT_EQ(filter->AudioPin()->Notify(filter.filter, quality), S_OK);
  EXPECT_EQ(filter->TsSource().DataPin(0)->Notify(filter.filter, quality), S_OK);
  EXPECT_EQ(filter->VideoSource().pPin, static_cast<CSourceStream*>(filter->VideoPin()));
  EXPECT_EQ(filter->AudioSource().pPin, static_cast<CSourceStream*>(filter->AudioPin()));
}

}  // namespace
