// The muxing sink behind a source that pushes the bundled streams' video and
// audio PES payloads through a real filter graph; what it wrote is read back
// with ffprobe and decoded with ffmpeg.
#include <gtest/gtest.h>

#include <ostream>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <future>
#include <thread>

#include "apps/muxsink/CMuxingSink.h"
#include "apps/muxsink/PayloadInspection.h"
#include "tests/apps/muxsink/ContainerProbe.h"
#include "tests/apps/muxsink/SampleStreams.h"
#include "tests/platform/media/TestGraph.h"

namespace {

struct MuxGraph : TestGraph<ElementarySource, CMuxingSink> {
  MuxGraph() : TestGraph(MakeSource(), MakeSink()) {}
  static ElementarySource* MakeSource() {
    HRESULT hr = S_OK;
    return new ElementarySource(&hr);
  }
  static CMuxingSink* MakeSink() {
    HRESULT hr = S_OK;
    return new CMuxingSink(nullptr, &hr);
  }
  void Load(const SampleStreams& streams) {
    source->video->type = streams.video.type;
    source->video->samples = streams.video.samples;
    source->audio->type = streams.audio.type;
    source->audio->samples = streams.audio.samples;
  }
  HRESULT ConnectVideo() { return graph->ConnectDirect(source->video, sink->Pin(MuxStream::Video), nullptr); }
  HRESULT ConnectAudio() { return graph->ConnectDirect(source->audio, sink->Pin(MuxStream::Audio), nullptr); }
  // Both streams into a file, run to their end: the event that ended the run,
  // or 0 when a step before it failed.
  LONG PlayBothInto(const SampleStreams& streams, const std::string& path) {
    Load(streams);
    const bool ready = CheckStep(sink->SetOutput(path), "SetOutput") && CheckStep(ConnectVideo(), "ConnectVideo") &&
                       CheckStep(ConnectAudio(), "ConnectAudio");
    return ready ? RunToCompletion() : 0;
  }
  static bool CheckStep(HRESULT hr, const char* step) {
    EXPECT_EQ(hr, S_OK) << step;
    return hr == S_OK;
  }
};

std::string TempPath(const std::string& name) {
  return ::testing::TempDir() + "muxsink_" + std::to_string(getpid()) + "_" + name;
}

// A pipe whose reading end a thread drains, as a player on standard output
// would; Collect closes the writing end and files what came as `name`.
class CPipeReader {
 public:
  CPipeReader() {
    ok_ = pipe(fds_) == 0;
    if (ok_) reader_ = std::thread([this] {
      char buffer[65536];
      ssize_t n = 0;
      while ((n = read(fds_[0], buffer, sizeof buffer)) > 0) received_.append(buffer, static_cast<size_t>(n));
    });
  }
  ~CPipeReader() { Collect(""); }
  bool ok() const { return ok_; }
  int WriteEnd() const { return fds_[1]; }
  // The file's path.
  std::string Collect(const std::string& name) {
    if (!reader_.joinable()) return {};
    close(fds_[1]);
    reader_.join();
    close(fds_[0]);
    if (name.empty()) return {};
    const std::string path = TempPath(name);
    std::ofstream out(path, std::ios::binary);
    out.write(received_.data(), static_cast<std::streamsize>(received_.size()));
    return path;
  }

 private:
  int fds_[2] = {-1, -1};
  bool ok_ = false;
  std::string received_;
  std::thread reader_;
};

// Each packet's time from the first one's, against the same in the source
// stream as ffprobe reads it there: a demuxer that splits audio packets into
// frames splits both alike.
void ExpectTimesOfSource(const ProbedStream& probed, const ProbedStream& source, const char* what) {
  ASSERT_EQ(probed.packets.size(), source.packets.size()) << what;
  for (size_t i = 0; i < source.packets.size(); ++i) {
    const double expected = source.packets[i].pts - source.packets[0].pts;
    const double got = probed.packets[i].pts - probed.packets[0].pts;
    ASSERT_NEAR(got, expected, 0.0011) << what << " packet " << i;
  }
}

// The same against the PTS of the samples sent, where each is one packet.
void ExpectTimesOfSamples(const ProbedStream& probed, const std::vector<int64_t>& pts, const char* what) {
  ASSERT_EQ(probed.packets.size(), pts.size()) << what;
  for (size_t i = 0; i < pts.size(); ++i) {
    const double expected = static_cast<double>(pts[i] - pts[0]) / 90000.0;
    const double got = probed.packets[i].pts - probed.packets[0].pts;
    ASSERT_NEAR(got, expected, 0.0011) << what << " packet " << i;
  }
}

struct ContainerCase {
  const char* stream;
  const char* container;
  const char* extension;
  const char* audioCodec;
  const char* formatName;
};
// What ctest shows for the case, in place of its bytes.
void PrintTo(const ContainerCase& c, std::ostream* os) { *os << c.stream << " into " << c.container; }

class MuxedSampleStream : public ::testing::TestWithParam<ContainerCase> {};

TEST_P(MuxedSampleStream, HoldsBothStreamsWithTheirTimes) {
  const ContainerCase& c = GetParam();
  const SampleStreams streams = LoadSampleStreams(c.stream);
  ASSERT_TRUE(streams.loaded);
  const std::string path = TempPath(std::string(c.audioCodec) + "." + c.extension);
  {
    MuxGraph g;
    g.Load(streams);
    ASSERT_EQ(g.sink->SetOutput(path, c.container), S_OK) << g.sink->LastError();
    ASSERT_EQ(g.ConnectVideo(), S_OK);
    ASSERT_EQ(g.ConnectAudio(), S_OK);
    ASSERT_EQ(g.RunToCompletion(), EC_COMPLETE) << g.sink->LastError();
    const MuxCounters counters = g.sink->Counters();
    EXPECT_EQ(counters.Stream(MuxStream::Video).samples, streams.video.samples.size());
    EXPECT_EQ(counters.Stream(MuxStream::Audio).samples, streams.audio.samples.size());
    EXPECT_EQ(counters.Stream(MuxStream::Video).DroppedTotal(), 0u);
    EXPECT_EQ(counters.Stream(MuxStream::Audio).DroppedTotal(), 0u);
    EXPECT_EQ(counters.rebases, 0);
    const REFERENCE_TIME lastVideo =
        (*std::max_element(streams.video.pts.begin(), streams.video.pts.end()) - streams.video.pts.front()) * 1000 / 9;
    EXPECT_NEAR(counters.Stream(MuxStream::Video).lastTime - streams.video.samples.front().start, lastVideo, 1);
    EXPECT_EQ(g.sink->LastError(), "");
    EXPECT_FALSE(g.sink->OutputClosed());
  }
  const ProbedContainer probed = ProbeContainer(path);
  ASSERT_TRUE(probed.read);
  EXPECT_EQ(probed.formatName, c.formatName);
  ASSERT_EQ(probed.streams.size(), 2u);
  const ProbedStream* video = probed.Find("video");
  const ProbedStream* audio = probed.Find("audio");
  ASSERT_NE(video, nullptr);
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(video->codecName, "mpeg2video");
  EXPECT_EQ(video->width, 720);
  EXPECT_EQ(video->height, 576);
  EXPECT_EQ(video->displayAspect, "4:3");
  EXPECT_EQ(audio->codecName, c.audioCodec);
  EXPECT_EQ(audio->sampleRate, 48000);
  EXPECT_EQ(audio->channels, 2);
  // Video packets are pictures, one per sample.
  ExpectTimesOfSamples(*video, streams.video.pts, "video");
  const ProbedContainer original = ProbeContainer(std::string(AVSRC_STREAMS_DIR) + "/" + c.stream);
  ASSERT_TRUE(original.read);
  ASSERT_NE(original.Find("audio"), nullptr);
  if (audio->packets.size() == streams.audio.pts.size()) {
    ExpectTimesOfSamples(*audio, streams.audio.pts, "audio");
  } else {
    ExpectTimesOfSource(*audio, *original.Find("audio"), "audio");
  }
  EXPECT_TRUE(video->packets.front().key);
  // Audio and video keep their distance from the source.
  const double sourceSkew = static_cast<double>(streams.audio.pts.front() - streams.video.pts.front()) / 90000.0;
  EXPECT_NEAR(audio->packets.front().pts - video->packets.front().pts, sourceSkew, 0.0011);
  EXPECT_EQ(DecodeComplaints(path), "");
  std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Containers, MuxedSampleStream,
                         ::testing::Values(ContainerCase{"mpeg2-mp2.ts", "matroska", "mkv", "mp2", "matroska,webm"},
                                           ContainerCase{"mpeg2-ac3.ts", "matroska", "mkv", "ac3", "matroska,webm"},
                                           ContainerCase{"mpeg2-mp2.ts", "mpegts", "ts", "mp2", "mpegts"},
                                           ContainerCase{"mpeg2-ac3.ts", "mpegts", "ts", "ac3", "mpegts"}),
                         [](const auto& info) {
                           return std::string(info.param.audioCodec) + "_" + info.param.extension;
                         });

TEST(MuxingSink, VideoAloneMakesOneStream) {
  const SampleStreams streams = LoadSampleStreams("mpeg2-mp2.ts");
  ASSERT_TRUE(streams.loaded);
  const std::string path = TempPath("video.mkv");
  {
    MuxGraph g;
    g.Load(streams);
    ASSERT_EQ(g.sink->SetOutput(path), S_OK);
    ASSERT_EQ(g.ConnectVideo(), S_OK);
    ASSERT_EQ(g.RunToCompletion(), EC_COMPLETE) << g.sink->LastError();
    EXPECT_FALSE(g.sink->Counters().Stream(MuxStream::Audio).connected);
  }
  const ProbedContainer probed = ProbeContainer(path);
  ASSERT_EQ(probed.streams.size(), 1u);
  EXPECT_EQ(probed.streams[0].codecName, "mpeg2video");
  EXPECT_EQ(probed.streams[0].packets.size(), streams.video.samples.size());
  EXPECT_EQ(DecodeComplaints(path), "");
  std::remove(path.c_str());
}

// Both pins end before any sample: the sink says that nothing was written
// rather than reporting success, and an earlier file stays as it was.
TEST(MuxingSink, RunWithoutSamplesWarns) {
  const SampleStreams streams = LoadSampleStreams("mpeg2-mp2.ts");
  ASSERT_TRUE(streams.loaded);
  const std::string path = TempPath("empty.mkv");
  const std::string earlier = "an earlier recording";
  std::ofstream(path) << earlier;
  {
    MuxGraph g;
    g.source->video->type = streams.video.type;
    g.source->audio->type = streams.audio.type;
    ASSERT_EQ(g.sink->SetOutput(path), S_OK);
    ASSERT_EQ(g.ConnectVideo(), S_OK);
    ASSERT_EQ(g.ConnectAudio(), S_OK);
    ASSERT_EQ(g.RunToCompletion(), EC_COMPLETE);
    EXPECT_EQ(g.sink->LastResult(), S_FALSE);
    EXPECT_EQ(g.sink->LastError(), "no packet was written to " + path + ": no sample arrived");
    // One output serves one run.
    EXPECT_EQ(g.control->Stop(), S_OK);
    EXPECT_EQ(g.control->Run(), VFW_E_WRONG_STATE);
    EXPECT_EQ(g.sink->LastError(), "the output " + path + " is finished: set an output for a new run");
  }
  std::ifstream kept(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), earlier);
  std::remove(path.c_str());
}

// Audio samples without a time: one before the first timed sample, which
// has nowhere to go, and two later ones, placed after the one before them.
TEST(MuxingSink, UntimedSamplesFollowTheirPredecessor) {
  SampleStreams streams = LoadSampleStreams("mpeg2-mp2.ts");
  ASSERT_TRUE(streams.loaded);
  for (size_t i : {size_t{0}, size_t{6}, size_t{7}}) streams.audio.samples[i].hasTime = false;
  const std::string path = TempPath("untimed.mkv");
  {
    MuxGraph g;
    ASSERT_EQ(g.PlayBothInto(streams, path), EC_COMPLETE) << g.sink->LastError();
    const MuxStreamCounters audio = g.sink->Counters().Stream(MuxStream::Audio);
    EXPECT_EQ(audio.Dropped(MuxDropReason::NoTimeYet), 1u);
    EXPECT_EQ(audio.DroppedTotal(), 1u);
    EXPECT_EQ(audio.samples, streams.audio.samples.size() - 1);
  }
  const ProbedContainer probed = ProbeContainer(path);
  ASSERT_NE(probed.Find("audio"), nullptr);
  // The 192 kbit/s bit rate gives each sample's length: the untimed ones
  // land where their PTS would have put them.
  ExpectTimesOfSamples(*probed.Find("audio"),
                       std::vector<int64_t>(streams.audio.pts.begin() + 1, streams.audio.pts.end()), "audio");
  EXPECT_EQ(DecodeComplaints(path), "");
  std::remove(path.c_str());
}

// Both streams jump 2 s back at the second GOP, with the discontinuity flag
// on each stream's first sample after the jump, as after a seek; or, with
// markOnEmptySample, on an empty sample just before it, which the sink drops
// (as it drops pictures before one it can decode after a restart).
void ExpectJumpBackKeepsTimesRisingAndInStep(bool markOnEmptySample) {
  SampleStreams streams = LoadSampleStreams("mpeg2-mp2.ts");
  ASSERT_TRUE(streams.loaded);
  constexpr REFERENCE_TIME kJump = 20000000;
  // The second GOP's I picture.
  size_t jumpSample = 1;
  while (jumpSample < streams.video.samples.size() &&
         !IsMpeg2KeyFrame(streams.video.samples[jumpSample].bytes.data(),
                          streams.video.samples[jumpSample].bytes.size())) {
    ++jumpSample;
  }
  ASSERT_LT(jumpSample, streams.video.samples.size());
  const REFERENCE_TIME jumpAt = streams.video.samples[jumpSample].start;
  for (SampleStream* stream : {&streams.video, &streams.audio}) {
    size_t firstAfter = stream->samples.size();
    for (size_t i = 0; i < stream->samples.size(); ++i) {
      SourceSample& sample = stream->samples[i];
      if (stream == &streams.video ? i < jumpSample : sample.start < jumpAt) continue;
      sample.start -= kJump;
      if (firstAfter == stream->samples.size()) firstAfter = i;
    }
    if (firstAfter == stream->samples.size()) continue;
    if (markOnEmptySample) {
      SourceSample empty;
      empty.discontinuity = true;
      stream->samples.insert(stream->samples.begin() + static_cast<long>(firstAfter), empty);
      if (stream == &streams.video) ++jumpSample;
    } else {
      stream->samples[firstAfter].discontinuity = true;
    }
  }
  const std::string path = TempPath("jump.mkv");
  MuxCounters counters;
  {
    MuxGraph g;
    ASSERT_EQ(g.PlayBothInto(streams, path), EC_COMPLETE) << g.sink->LastError();
    counters = g.sink->Counters();
  }
  EXPECT_GE(counters.rebases, 1);
  const ProbedContainer probed = ProbeContainer(path);
  ASSERT_EQ(probed.streams.size(), 2u);
  double lastTime[kMuxStreamCount] = {};
  for (MuxStream which : {MuxStream::Video, MuxStream::Audio}) {
    const MuxStreamCounters& c = counters.Stream(which);
    const ProbedStream* stream = probed.Find(which == MuxStream::Video ? "video" : "audio");
    ASSERT_NE(stream, nullptr);
    // Only samples that would not follow the stream's own last time are
    // dropped: the open GOP's leading B pictures (shown before the picture
    // the video went on at, so counted as before a decodable one), an audio
    // overlap (and the empty samples that carried the mark).
    const ULONGLONG empty = markOnEmptySample ? 1 : 0;
    EXPECT_EQ(c.Dropped(MuxDropReason::Empty), empty);
    EXPECT_EQ(c.DroppedTotal() - empty,
              c.Dropped(MuxDropReason::TimeNotRising) + c.Dropped(MuxDropReason::BeforeKeyFrame));
    EXPECT_LE(c.DroppedTotal() - empty, 2u);
    ASSERT_EQ(stream->packets.size(), c.samples);
    std::vector<double> times;
    for (const ProbedPacket& packet : stream->packets) times.push_back(packet.pts);
    if (which == MuxStream::Audio) {
      for (size_t i = 1; i < times.size(); ++i) EXPECT_GT(times[i], times[i - 1]) << "audio packet " << i;
    }
    std::sort(times.begin(), times.end());
    // Video shown in order without a hole where the jump was (at most the
    // two dropped pictures), each time once. Audio PES packets are 120 ms:
    // none starts inside the one before, and the hole at the jump is less
    // than one packet (packets are written whole).
    const bool audio = which == MuxStream::Audio;
    for (size_t i = 1; i < times.size(); ++i) {
      EXPECT_GT(times[i], times[i - 1]) << "packet " << i;
      EXPECT_LE(times[i] - times[i - 1], audio ? 0.2401 : 0.1211) << "packet " << i;
      if (audio) {
        EXPECT_GE(times[i] - times[i - 1], 0.1199) << "packet " << i << " sounds over the one before";
      }
    }
    lastTime[static_cast<int>(which)] = times.back();
  }
  // One offset for both: the streams end as far apart as in the source.
  const REFERENCE_TIME videoEnd =
      std::max_element(streams.video.samples.begin() + jumpSample, streams.video.samples.end(),
                       [](const SourceSample& a, const SourceSample& b) { return a.start < b.start; })
          ->start;
  const double sourceSkew = static_cast<double>(streams.audio.samples.back().start - videoEnd) / 1e7;
  EXPECT_NEAR(lastTime[1] - lastTime[0], sourceSkew, 0.0011);
  if (!::testing::Test::HasFailure()) std::remove(path.c_str());
}

TEST(MuxingSink, JumpBackAtDiscontinuityKeepsTimesRisingAndInStep) { ExpectJumpBackKeepsTimesRisingAndInStep(false); }

TEST(MuxingSink, ADiscontinuityOnADroppedSampleStillReBases) { ExpectJumpBackKeepsTimesRisingAndInStep(true); }

// Standard output is a pipe: nothing can be sought back to, and what a
// reader gets must still be a whole stream.
TEST(MuxingSink, WritesAPlayableStreamIntoAPipe) {
  const SampleStreams streams = LoadSampleStreams("mpeg2-mp2.ts");
  ASSERT_TRUE(streams.loaded);
  CPipeReader pipe;
  ASSERT_TRUE(pipe.ok());
  {
    MuxGraph g;
    g.Load(streams);
    EXPECT_EQ(g.sink->SetOutputDescriptor(pipe.WriteEnd(), "standard output"), S_OK);
    EXPECT_EQ(g.ConnectVideo(), S_OK);
    EXPECT_EQ(g.ConnectAudio(), S_OK);
    EXPECT_EQ(g.RunToCompletion(), EC_COMPLETE) << g.sink->LastError();
    EXPECT_EQ(g.sink->LastError(), "");
  }
  const std::string path = pipe.Collect("piped.mkv");
  const ProbedContainer probed = ProbeContainer(path);
  ASSERT_EQ(probed.streams.size(), 2u);
  ASSERT_NE(probed.Find("video"), nullptr);
  EXPECT_EQ(probed.Find("video")->packets.size(), streams.video.samples.size());
  EXPECT_EQ(DecodeComplaints(path), "");
  std::remove(path.c_str());
}

TEST(MuxingSink, ReaderThatWentAwayEndsWritingQuietly) {
  signal(SIGPIPE, SIG_IGN);  // as avsrc does
  const SampleStreams streams = LoadSampleStreams("mpeg2-mp2.ts");
  ASSERT_TRUE(streams.loaded);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  MuxGraph g;
  g.Load(streams);
  ASSERT_EQ(g.sink->SetOutputDescriptor(fds[1], "standard output"), S_OK);
  ASSERT_EQ(g.ConnectVideo(), S_OK);
  ASSERT_EQ(g.ConnectAudio(), S_OK);
  EXPECT_EQ(g.RunToCompletion(), EC_COMPLETE);
  EXPECT_TRUE(g.sink->OutputClosed());
  EXPECT_EQ(g.sink->LastError(), "");
  const MuxCounters counters = g.sink->Counters();
  EXPECT_GT(counters.Stream(MuxStream::Video).Dropped(MuxDropReason::OutputClosed) +
                counters.Stream(MuxStream::Audio).Dropped(MuxDropReason::OutputClosed),
            0u);
  EXPECT_EQ(g.control->Stop(), S_OK);
  close(fds[1]);
}

// Every write fails with ENOSPC: the graph hears of it and the error says
// what was written where and why it failed.
TEST(MuxingSink, FailedWritesAbortWithTheSystemsReason) {
  const SampleStreams streams = LoadSampleStreams("mpeg2-mp2.ts");
  ASSERT_TRUE(streams.loaded);
  MuxGraph g;
  g.Load(streams);
  ASSERT_EQ(g.sink->SetOutput("/dev/full"), S_OK);
  ASSERT_EQ(g.ConnectVideo(), S_OK);
  ASSERT_EQ(g.ConnectAudio(), S_OK);
  ASSERT_EQ(g.control->Run(), S_OK);
  LONG_PTR param = 0;
  EXPECT_EQ(g.NextEvent(&param), EC_ERRORABORT);
  EXPECT_EQ(g.control->Stop(), S_OK);
  EXPECT_FALSE(g.sink->OutputClosed());
  EXPECT_TRUE(FAILED(g.sink->LastResult()));
  const std::string error = g.sink->LastError();
  // The first failure, not what closing the output said after it.
  EXPECT_EQ(error.find("writing a"), 0u) << error;
  EXPECT_NE(error.find("packet to /dev/full: No space left on device"), std::string::npos) << error;
  const MuxCounters counters = g.sink->Counters();
  EXPECT_GT(counters.Stream(MuxStream::Video).Dropped(MuxDropReason::WriteRefused) +
                counters.Stream(MuxStream::Audio).Dropped(MuxDropReason::WriteRefused),
            0u);
}

struct BadOutputCase {
  const char* target;
  const char* container;
  HRESULT result;
  const char* says;
};

TEST(MuxingSink, RefusedOutputSaysWhatAndWhy) {
  const BadOutputCase cases[] = {
      {"/nonexistent-dir/out.mkv", "matroska", E_FAIL,
       "cannot open /nonexistent-dir/out.mkv for writing: No such file or directory"},
      {"/proc/out.mkv", "mpegts", E_FAIL, "cannot open /proc/out.mkv for writing: "},
      {"out.avi", "avi", E_INVALIDARG, "unknown container \"avi\": matroska or mpegts"},
  };
  for (const BadOutputCase& c : cases) {
    HRESULT hr = S_OK;
    const auto sink = ComRef<CMuxingSink>::Share(new CMuxingSink(nullptr, &hr));
    EXPECT_EQ(sink->SetOutput(c.target, c.container), c.result) << c.target;
    EXPECT_NE(sink->LastError().find(c.says), std::string::npos) << sink->LastError();
    EXPECT_EQ(sink->LastResult(), c.result);
    // Without an output the graph cannot start, and says why.
    EXPECT_EQ(sink->Pause(), VFW_E_WRONG_STATE);
    EXPECT_EQ(sink->LastError(), "no output is set for the muxer");
  }
}

// The MP2 stream with its audio type refreshed, same codec, at kSameAt; the
// AC-3 stream whose type the changes take at kChangeAt.
constexpr size_t kSameAt = 3, kChangeAt = 15;
struct CodecChange {
  CodecChange() : streams(LoadSampleStreams("mpeg2-mp2.ts")), ac3(LoadSampleStreams("mpeg2-ac3.ts")) {
    loaded = streams.loaded && ac3.loaded && streams.audio.samples.size() > kChangeAt;
    if (loaded) streams.audio.samples[kSameAt].newType = streams.audio.type;
  }
  SampleStreams streams;
  const SampleStreams ac3;
  bool loaded = false;
};

// A refreshed audio type with the same parameters is taken; a change to
// another codec after the header drops the samples from there on.
TEST(MuxingSink, CodecChangeAfterTheHeaderDropsAndSaysSo) {
  CodecChange change;
  ASSERT_TRUE(change.loaded);
  SampleStreams& streams = change.streams;
  streams.audio.samples[kChangeAt].newType = change.ac3.audio.type;
  const std::string path = TempPath("change.mkv");
  {
    MuxGraph g;
    ASSERT_EQ(g.PlayBothInto(streams, path), EC_COMPLETE);
    const MuxStreamCounters audio = g.sink->Counters().Stream(MuxStream::Audio);
    EXPECT_EQ(audio.typeChangesIgnored, 1u);
    EXPECT_EQ(audio.samples, kChangeAt);
    EXPECT_EQ(audio.Dropped(MuxDropReason::CodecChanged), streams.audio.samples.size() - kChangeAt);
    EXPECT_NE(g.sink->LastError().find("changed from MPEG audio layer II 48000 Hz 2 channels to AC-3 48000 Hz after"),
              std::string::npos)
        << g.sink->LastError();
  }
  const ProbedContainer probed = ProbeContainer(path);
  ASSERT_NE(probed.Find("audio"), nullptr);
  EXPECT_EQ(probed.Find("audio")->packets.size(), kChangeAt);
  std::remove(path.c_str());
}

// A channel change from MP2 to AC-3 audio, as the source says it: the first
// AC-3 sample carries its type and a discontinuity mark, and so does the
// video sample at the same time. With a next output the first file ends
// there and the next holds both streams from a picture that can be decoded
// on; a refreshed type of the same codec went on in the same file.
TEST(MuxingSink, ANewKindOfAudioGoesOnInTheNextOutput) {
  CodecChange change;
  ASSERT_TRUE(change.loaded);
  SampleStreams& streams = change.streams;
  const SampleStreams& ac3 = change.ac3;
  // AC-3 from kChangeAt on, on the MP2 stream's clock.
  const REFERENCE_TIME changeTime = streams.audio.samples[kChangeAt].start;
  streams.audio.samples.resize(kChangeAt);
  for (SourceSample sample : ac3.audio.samples) {
    sample.start += changeTime - ac3.audio.samples.front().start;
    streams.audio.samples.push_back(std::move(sample));
  }
  streams.audio.samples[kChangeAt].newType = ac3.audio.type;
  streams.audio.samples[kChangeAt].discontinuity = true;
  size_t videoAt = 0;
  while (streams.video.samples[videoAt].start < changeTime) ++videoAt;
  streams.video.samples[videoAt].discontinuity = true;
  // The pins run apart: the new channel's video waits for its audio's type.
  std::promise<void> changed;
  std::shared_future<void> changedSeen = changed.get_future().share();
  streams.video.samples[videoAt].beforeDelivery = [changedSeen] {
    changedSeen.wait_for(std::chrono::seconds(20));
  };

  const std::string first = TempPath("zap.mkv");
  const std::string second = TempPath("zap-2.mkv");
  std::vector<std::string> changes;
  {
    MuxGraph g;
    g.sink->SetNextOutput([&](const std::string& change, std::string* target) {
      changes.push_back(change);
      *target = second;
      changed.set_value();
      return true;
    });
    ASSERT_EQ(g.PlayBothInto(streams, first), EC_COMPLETE) << g.sink->LastError();
    EXPECT_EQ(g.sink->LastError(), "");
    const MuxCounters counters = g.sink->Counters();
    EXPECT_EQ(counters.outputs, 2);
    EXPECT_EQ(counters.Stream(MuxStream::Audio).typeChangesIgnored, 1u);
    EXPECT_EQ(counters.Stream(MuxStream::Audio).DroppedTotal(), 0u);
    EXPECT_EQ(counters.Stream(MuxStream::Audio).samples, kChangeAt + ac3.audio.samples.size());
    EXPECT_EQ(counters.Stream(MuxStream::Video).restarts, 2u);
  }
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0], "the audio stream changed from MPEG audio layer II 48000 Hz 2 channels to AC-3 48000 Hz");
  const ProbedContainer before = ProbeContainer(first);
  const ProbedContainer after = ProbeContainer(second);
  ASSERT_TRUE(before.read && after.read);
  ASSERT_NE(before.Find("audio"), nullptr);
  ASSERT_NE(after.Find("audio"), nullptr);
  ASSERT_NE(after.Find("video"), nullptr);
  EXPECT_EQ(before.Find("audio")->codecName, "mp2");
  EXPECT_EQ(before.Find("audio")->packets.size(), kChangeAt);
  EXPECT_EQ(after.Find("audio")->codecName, "ac3");
  EXPECT_TRUE(after.Find("video")->packets.front().key);
  // The next file's times go on from the first's.
  EXPECT_GT(after.Find("video")->packets.front().pts, before.Find("video")->packets.front().pts);
  EXPECT_EQ(DecodeComplaints(first), "");
  EXPECT_EQ(DecodeComplaints(second), "");
  std::remove(first.c_str());
  std::remove(second.c_str());
}

// The same change on a pipe in MPEG-TS: the next container follows on the
// same descriptor with new tables on PIDs of its own, so that a reader takes
// the AC-3 stream as AC-3.
TEST(MuxingSink, ANewKindGoesOnInANewContainerOnTheSamePipe) {
  CodecChange change;
  ASSERT_TRUE(change.loaded);
  SampleStreams& streams = change.streams;
  const REFERENCE_TIME changeTime = streams.audio.samples[kChangeAt].start;
  streams.audio.samples.resize(kChangeAt);
  for (SourceSample sample : change.ac3.audio.samples) {
    sample.start += changeTime - change.ac3.audio.samples.front().start;
    streams.audio.samples.push_back(std::move(sample));
  }
  streams.audio.samples[kChangeAt].newType = change.ac3.audio.type;
  streams.audio.samples[kChangeAt].discontinuity = true;
  CPipeReader pipe;
  ASSERT_TRUE(pipe.ok());
  {
    MuxGraph g;
    g.Load(streams);
    g.sink->SetNextOutput([](const std::string&, std::string* target) {
      *target = "-";
      return true;
    });
    EXPECT_EQ(g.sink->SetOutputDescriptor(pipe.WriteEnd(), "the pipe", "mpegts"), S_OK);
    EXPECT_EQ(g.ConnectVideo(), S_OK);
    EXPECT_EQ(g.ConnectAudio(), S_OK);
    EXPECT_EQ(g.RunToCompletion(), EC_COMPLETE) << g.sink->LastError();
    EXPECT_EQ(g.sink->Counters().outputs, 2);
  }
  const std::string path = pipe.Collect("piped-change.ts");
  std::vector<std::string> codecs;
  for (const ProbedStream& stream : ProbeContainer(path).streams) codecs.push_back(stream.codecName);
  EXPECT_NE(std::find(codecs.begin(), codecs.end(), "ac3"), codecs.end());
  EXPECT_NE(std::find(codecs.begin(), codecs.end(), "mp2"), codecs.end());
  EXPECT_EQ(DecodeComplaints(path), "");
  std::remove(path.c_str());
}

}  // namespace
