// An application playing a channel: the module registered in a store of its
// own, the filter created by class identifier, recording sinks on "Video" and
// "Audio", the PIDs (video 0x100, audio 0x101) applied through IAVSrcCtrl on
// the simulated card playing a bundled stream in real time. The payloads are
// compared with what ffmpeg extracts from the same file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "include/VexlorAVSrc.h"
#include "driver/sim/NuboControl.h"
#include "platform/com/CoCreate.h"
#include "platform/media/CFilterGraph.h"
#include "tests/support/CRecordingSink.h"
#include "platform/media/MediaClasses.h"
#include "platform/media/PageInterfaces.h"
#include "platform/registry/ScopedRegistryStore.h"
#include "tests/e2e/ModuleUnderTest.h"

namespace {

constexpr DWORD kWaitMs = 10000;

std::vector<BYTE> ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<BYTE>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The elementary stream ffmpeg copies out of a bundled stream.
std::vector<BYTE> FfmpegElementaryStream(const std::string& stream, const char* map, const char* format) {
  char folder[] = "/tmp/avsrc-es-XXXXXX";
  if (mkdtemp(folder) == nullptr) return {};
  const std::string out = std::string(folder) + "/es";
  const std::string command = "ffmpeg -v error -nostdin -y -i '" + NuboControlStreamsDirectory() + "/" + stream +
                              "' -map " + map + " -c copy -f " + format + " '" + out + "'";
  std::vector<BYTE> bytes;
  if (std::system(command.c_str()) == 0) bytes = ReadFile(out);
  std::remove(out.c_str());
  rmdir(folder);
  return bytes;
}

std::vector<BYTE> Payloads(const std::vector<RecordedSample>& samples) {
  std::vector<BYTE> bytes;
  for (const RecordedSample& sample : samples) bytes.insert(bytes.end(), sample.bytes.begin(), sample.bytes.end());
  return bytes;
}

// The card loops its file, so what the pins gave is a run of the reference
// repeated.
bool IsRunOfLoopedReference(const std::vector<BYTE>& got, const std::vector<BYTE>& reference) {
  if (got.empty() || reference.empty()) return false;
  std::vector<BYTE> looped;
  while (looped.size() < got.size() + reference.size()) looped.insert(looped.end(), reference.begin(), reference.end());
  return std::search(looped.begin(), looped.end(), got.begin(), got.end()) != looped.end();
}

class PlayingAChannel : public e2e::ModuleGraphTest {
 protected:
  void Play(const std::string& stream, WORD audioPid = 0x101) { PlayFirstOf({{11778000, stream}}, audioPid); }

  // A card of these transponders (frequency in kHz, stream), playing the first.
  void PlayFirstOf(const std::vector<std::pair<DWORD, std::string>>& transponders, WORD audioPid = 0x101) {
    NuboControlReset();
    NuboAdapterConfig adapter;
    for (const auto& [frequencyKHz, stream] : transponders) {
      NuboTransponderConfig transponder;
      transponder.dwFrequencyKHz = frequencyKHz;
      transponder.stream = stream;
      adapter.transponders.push_back(transponder);
    }
    ASSERT_EQ(NuboControlConfigure({adapter}), 0);
    ASSERT_NO_FATAL_FAILURE(CreateFilter());
    ASSERT_EQ(e2e::Query<IAVSrcPvtCtrl2>(filter_.Get(), IID_IAVSrcPvtCtrl2)->OpenDefaultAdapter(), S_OK);
    const WORD pids[2] = {0x100, audioPid};
    ASSERT_EQ(e2e::Query<IAVSrcCtrl>(filter_.Get(), IID_IAVSrcCtrl)->SetAvPids(pids, 1), S_OK);

    ASSERT_NO_FATAL_FAILURE(ConnectToSinks(u"Video", u"Audio"));
    ASSERT_EQ(control_->Run(), S_OK);
  }

  void Record(size_t video, size_t audio) {
    ASSERT_TRUE(sinks_[0]->WaitForSamples(video, kWaitMs));
    ASSERT_TRUE(sinks_[1]->WaitForSamples(audio, kWaitMs));
    ASSERT_EQ(control_->Stop(), S_OK);
  }

  AM_MEDIA_TYPE ConnectionType(int pin) {
    AM_MEDIA_TYPE type{};
    EXPECT_EQ(pins_[pin]->ConnectionMediaType(&type), S_OK);
    return type;
  }
};

TEST_F(PlayingAChannel, Mp2PayloadsAreWhatFfmpegExtracts) {
  Play("mpeg2-mp2.ts");
  Record(60, 60);
  AM_MEDIA_TYPE video = ConnectionType(0);
  EXPECT_EQ(video.subtype, MEDIASUBTYPE_MPEG2_VIDEO);
  FreeMediaType(video);
  AM_MEDIA_TYPE audio = ConnectionType(1);
  EXPECT_EQ(audio.majortype, MEDIATYPE_Audio);
  EXPECT_EQ(audio.cbFormat, 40u);
  FreeMediaType(audio);
  EXPECT_TRUE(IsRunOfLoopedReference(Payloads(sinks_[0]->Samples()),
                                     FfmpegElementaryStream("mpeg2-mp2.ts", "0:v", "mpeg2video")));
  EXPECT_TRUE(
      IsRunOfLoopedReference(Payloads(sinks_[1]->Samples()), FfmpegElementaryStream("mpeg2-mp2.ts", "0:a", "mp2")));
}

TEST_F(PlayingAChannel, Ac3PayloadsAreWhatFfmpegExtracts) {
  Play("mpeg2-ac3.ts");
  Record(40, 40);
  AM_MEDIA_TYPE audio = ConnectionType(1);
  EXPECT_EQ(audio.subtype, MEDIASUBTYPE_DOLBY_AC3);
  FreeMediaType(audio);
  EXPECT_TRUE(
      IsRunOfLoopedReference(Payloads(sinks_[1]->Samples()), FfmpegElementaryStream("mpeg2-ac3.ts", "0:a", "ac3")));
  EXPECT_TRUE(IsRunOfLoopedReference(Payloads(sinks_[0]->Samples()),
                                     FfmpegElementaryStream("mpeg2-ac3.ts", "0:v", "mpeg2video")));
}

// Today's codecs: the pins are typed from the streams, and what they
// deliver, video from its first sample (a keyframe with its parameter sets)
// on, is byte for byte what ffmpeg copies out as raw streams; the video
// sample times follow the PTS, decode order against presentation order aside.
struct ModernStream {
  const char* stream;
  const GUID* videoSubtype;
  const char* videoFormat;
  const GUID* audioSubtype;
  const char* audioFormat;  // "data": the packets as the demuxer reads them
  WORD audioPid;
  const char* audioMap;
};

class PlayingModernCodecs : public PlayingAChannel, public ::testing::WithParamInterface<ModernStream> {};

TEST_P(PlayingModernCodecs, PayloadsAreWhatFfmpegExtracts) {
  const ModernStream& c = GetParam();
  Play(c.stream, c.audioPid);
  Record(60, 60);
  AM_MEDIA_TYPE video = ConnectionType(0);
  EXPECT_EQ(video.subtype, *c.videoSubtype);
  EXPECT_EQ(video.formattype, FORMAT_MPEG2Video);
  FreeMediaType(video);
  AM_MEDIA_TYPE audio = ConnectionType(1);
  EXPECT_EQ(audio.subtype, *c.audioSubtype);
  EXPECT_EQ(audio.formattype, FORMAT_WaveFormatEx);
  FreeMediaType(audio);
  const auto samples = sinks_[0]->Samples();
  ASSERT_GE(samples.size(), 60u);
  EXPECT_TRUE(samples.front().syncPoint);
  EXPECT_TRUE(IsRunOfLoopedReference(Payloads(samples), FfmpegElementaryStream(c.stream, "0:v", c.videoFormat)));
  EXPECT_TRUE(IsRunOfLoopedReference(Payloads(sinks_[1]->Samples()),
                                     FfmpegElementaryStream(c.stream, c.audioMap, c.audioFormat)));
  // 25 fps: the times of the first 50 samples span 49 frames.
  REFERENCE_TIME lowest = INT64_MAX, highest = INT64_MIN;
  int timed = 0;
  for (size_t i = 0; i < 50; ++i) {
    if (!samples[i].hasStart) continue;
    ++timed;
    lowest = std::min(lowest, samples[i].start);
    highest = std::max(highest, samples[i].start);
  }
  EXPECT_EQ(timed, 50);
  EXPECT_NEAR(static_cast<double>(highest - lowest), 49 * 400000.0, 2 * 400000.0);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, PlayingModernCodecs,
    ::testing::Values(
        ModernStream{"h264-aac.ts", &MEDIASUBTYPE_H264, "h264", &MEDIASUBTYPE_MPEG_HEAAC, "adts", 0x101, "0:a"},
        ModernStream{"hevc-eac3.ts", &MEDIASUBTYPE_HEVC, "hevc", &MEDIASUBTYPE_DOLBY_DDPLUS, "eac3", 0x101, "0:a"},
        ModernStream{"h264-mp2-latm.ts", &MEDIASUBTYPE_H264, "h264", &MEDIASUBTYPE_MPEG_HEAAC, "data", 0x102, "0:a:1"}),
    [](const auto& info) {
      std::string name(info.param.stream, std::strlen(info.param.stream) - 3);
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

// Every identifier of the interface map answers through COM from the built
// module, each version of a family with the same interface.
TEST_F(PlayingAChannel, EveryIdentifierOfTheMapAnswers) {
  ASSERT_NO_FATAL_FAILURE(CreateFilter());
  const std::vector<std::vector<const IID*>> families = {
      {&IID_IAVSrcCtrl},
      {&IID_IAVSrcPvtCtrl2},
      {&IID_IFileSourceFilter},
      {&IID_IVexlorMPEG2DataCtrl, &IID_IVexlorMPEG2DataCtrl2, &IID_IVexlorMPEG2DataCtrl3, &IID_IVexlorMPEG2DataCtrl4,
       &IID_IVexlorMPEG2DataCtrl5, &IID_IVexlorMPEG2DataCtrl6},
      {&IID_IVexlorMPEG2TunerCtrl, &IID_IVexlorMPEG2TunerCtrl2, &IID_IVexlorMPEG2TunerCtrl3,
       &IID_IVexlorMPEG2TunerCtrl4},
      {&IID_IVexlorMPEG2AVCtrl, &IID_IVexlorMPEG2AVCtrl2, &IID_IVexlorMPEG2AVCtrl3},
      {&IID_ISpecifyPropertyPages},
      {&IID_IVexlorMPEG2MulticastCtrl},
      {&IID_IAVSrcIntakeStats},
      {&IID_IBaseFilter, &IID_IMediaFilter, &IID_IPersist},
  };
  for (const auto& family : families) {
    void* first = nullptr;
    for (const IID* iid : family) {
      void* got = nullptr;
      ASSERT_EQ(filter_->QueryInterface(*iid, &got), S_OK);
      if (first == nullptr) first = got;
      EXPECT_EQ(got, first);
      static_cast<IUnknown*>(got)->Release();
    }
  }
  EXPECT_EQ(filter_->AddRef(), 2u) << "every answer was released again";
  filter_->Release();
}

// A zap on a running graph through the module: from the MP2 transponder to
// the AC-3 one with IAVSrcCtrl::SetTuning, then the PIDs set again. The
// audio after the tune is AC-3, typed so with its first sample, byte for
// byte what ffmpeg extracts; times rise throughout.
TEST_F(PlayingAChannel, AZapOnARunningGraphTypesAndTimesTheNewStream) {
  ASSERT_NO_FATAL_FAILURE(PlayFirstOf({{11778000, "mpeg2-mp2.ts"}, {11836000, "mpeg2-ac3.ts"}}));
  const ComRef<IAVSrcCtrl> av = e2e::Query<IAVSrcCtrl>(filter_.Get(), IID_IAVSrcCtrl);
  const WORD pids[2] = {0x100, 0x101};
  ASSERT_TRUE(sinks_[1]->WaitForSamples(10, kWaitMs));

  const AvTuningRecord tuning{11836, 27500, 0, 0, 0, 0, 9750};
  EXPECT_EQ(av->SetTuning(&tuning), S_OK);
  size_t before = sinks_[1]->SampleCount();
  ASSERT_TRUE(sinks_[1]->WaitForSamples(before + 20, kWaitMs));
  before = sinks_[1]->SampleCount();
  EXPECT_EQ(av->SetAvPids(pids, 1), S_OK) << "on a running graph";
  ASSERT_TRUE(sinks_[1]->WaitForSamples(before + 20, kWaitMs));
  ASSERT_TRUE(sinks_[0]->WaitForSamples(sinks_[0]->SampleCount() + 10, kWaitMs));
  ASSERT_EQ(control_->Stop(), S_OK);

  const auto audio = sinks_[1]->Samples();
  const auto changed = std::find_if(audio.begin(), audio.end(), [](const RecordedSample& s) { return s.typeChanged; });
  ASSERT_NE(changed, audio.end());
  EXPECT_EQ(*changed->mediaType.Subtype(), MEDIASUBTYPE_DOLBY_AC3);
  EXPECT_EQ(std::count_if(audio.begin(), audio.end(), [](const RecordedSample& s) { return s.typeChanged; }), 1);
  const std::vector<RecordedSample> before_(audio.begin(), changed);
  const std::vector<RecordedSample> after(changed, audio.end());
  EXPECT_TRUE(IsRunOfLoopedReference(Payloads(before_), FfmpegElementaryStream("mpeg2-mp2.ts", "0:a", "mp2")));
  // The PIDs set again start the AC-3 stream over at a frame: each run is ffmpeg's.
  const auto again = std::find_if(changed + 1, audio.end(), [](const RecordedSample& s) { return s.discontinuity; });
  const std::vector<BYTE> reference = FfmpegElementaryStream("mpeg2-ac3.ts", "0:a", "ac3");
  EXPECT_TRUE(IsRunOfLoopedReference(Payloads(std::vector<RecordedSample>(changed, again)), reference));
  EXPECT_TRUE(IsRunOfLoopedReference(Payloads(std::vector<RecordedSample>(again, audio.end())), reference));
  REFERENCE_TIME last = -1;
  for (const RecordedSample& sample : audio) {
    if (!sample.hasStart) continue;
    EXPECT_GT(sample.start, last);
    last = sample.start;
  }
}

// The wrap streams' time stamps cross 2^32 and 2^33 about two seconds in:
// audio times keep rising, and video (presentation order differs from the
// decode order by a few frames) never falls back by more than that.
class AcrossAWrap : public PlayingAChannel, public ::testing::WithParamInterface<const char*> {};

TEST_P(AcrossAWrap, TimesKeepRising) {
  Play(GetParam());
  // Until audio is half a second past the wrap, in real time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool pastTheWrap = false;
  while (!pastTheWrap && std::chrono::steady_clock::now() < deadline) {
    sinks_[1]->WaitForSamples(sinks_[1]->SampleCount() + 1, kWaitMs);
    const auto samples = sinks_[1]->Samples();
    pastTheWrap = !samples.empty() && samples.back().hasStart && samples.back().start > 25'000'000;
  }
  ASSERT_TRUE(pastTheWrap);
  ASSERT_EQ(control_->Stop(), S_OK);
  REFERENCE_TIME last = -1;
  for (const RecordedSample& sample : sinks_[1]->Samples()) {
    if (!sample.hasStart) continue;
    EXPECT_GT(sample.start, last);
    last = sample.start;
  }
  EXPECT_GT(last, 20'000'000) << "past the wrap";
  REFERENCE_TIME highest = 0;
  for (const RecordedSample& sample : sinks_[0]->Samples()) {
    if (!sample.hasStart) continue;
    EXPECT_GT(sample.start, highest - 2'000'000);
    highest = std::max(highest, sample.start);
  }
}

INSTANTIATE_TEST_SUITE_P(WrapStreams, AcrossAWrap, ::testing::Values("wrap32-mp2.ts", "wrap33-mp2.ts"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param).substr(0, 6);
                         });

}  // namespace
