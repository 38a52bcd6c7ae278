// Whole video and audio paths: TS packets through the parser into the queue on
// one thread, GetData on another (as the intake thread and a pin worker do),
// payloads concatenated and compared with the elementary stream they carry.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include <unistd.h>

#include "TsFixture.h"
#include "avpath/AudioSrc.h"
#include "avpath/CAudioPesPacketParser.h"
#include "avpath/CVideoPesPacketParser.h"
#include "avpath/VideoSrc.h"
#include "transport/TsPacket.h"

namespace {

using namespace avtest;
namespace fs = std::filesystem;

// The writer waits for room instead of overflowing, so nothing is lost; the
// reader drains until the writer is done and nothing committed is left.
Bytes RunWriterAndReader(CPesPacketParser& parser, DataSource& source, const std::vector<Packet>& packets) {
  AvQueue& queue = *source.queue;
  source.bActive = 1;
  std::atomic<bool> writerDone{false};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::thread writer([&] {
    for (const auto& p : packets) {
      while (queue.BytesInQueue() > queue.nBufLen - 0x30000 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
      }
      parser.ParseTsPacket(p.data(), &queue);
    }
    writerDone = true;
  });
  Bytes out;
  std::vector<BYTE> sample(0xA0000);
  while (std::chrono::steady_clock::now() < deadline) {
    const bool done = writerDone.load();
    LONG length = static_cast<LONG>(sample.size());
    PesTimestamps ts;
    if (source.GetData(sample.data(), &length, &ts) == S_OK) {
      out.insert(out.end(), sample.begin(), sample.begin() + length);
    } else if (done && queue.CommittedBytes() == 0) {
      break;
    } else {
      std::this_thread::yield();
    }
  }
  writer.join();
  return out;
}

// Scenario: 300 video PES packets of 1 to 150000 bytes (long ones are cut),
// ending with the start of one more, enough to wrap the 2 MiB ring several times.
TEST(StreamPath, HandMadeVideoArrivesWholeAcrossThreads) {
  AvStartState state;
  VideoSrc video(&state);
  ASSERT_EQ(video.FullReset(), S_OK);
  CVideoPesPacketParser parser;
  std::vector<Packet> packets;
  Bytes expected;
  std::uint8_t cc = 0;
  std::uint32_t size = 12;
  for (int i = 0; i <= 300; ++i) {
    size = i < 300 ? (size * 7919 + 13) % 150000 + 12 : 100;  // the last one only flushes the others
    Bytes payload = Filler(size, static_cast<std::uint8_t>(i % 200 + 1));
    const Bytes seq = SequenceHeader();
    std::copy(seq.begin(), seq.end(), payload.begin());
    const Bytes pes = MakePes({.hasPts = true, .pts = 9000u + 3600u * static_cast<unsigned>(i)}, payload);
    if (i < 300) expected.insert(expected.end(), payload.begin(), payload.end());
    const auto more = (i % 3 == 0) ? PacketizeStream(kVideoPid, {pes}, cc) : Packetize(kVideoPid, pes, cc);
    packets.insert(packets.end(), more.begin(), more.end());
  }
  const Bytes out = RunWriterAndReader(parser, video, packets);
  EXPECT_EQ(out.size(), expected.size());
  EXPECT_TRUE(out == expected);
}

struct SampleStream {
  fs::path file;
  std::vector<Packet> video, audio;
};

// Every bundled sample stream, split into the packets of PIDs 0x100 and 0x101.
std::vector<SampleStream> LoadSampleStreams() {
  std::vector<SampleStream> streams;
  std::error_code ec;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(fs::path(AVSRC_STREAMS_DIR), ec)) {
    if (e.path().extension() == ".ts") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    const Bytes all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SampleStream s{f, {}, {}};
    for (std::size_t at = 0; at + kTsPacketSize <= all.size() && all[at] == kTsSyncByte; at += kTsPacketSize) {
      const WORD pid = TsPacketPid(&all[at]);
      Packet p(all.begin() + static_cast<long>(at), all.begin() + static_cast<long>(at + kTsPacketSize));
      if (pid == kVideoPid) s.video.push_back(std::move(p));
      if (pid == kAudioPid) s.audio.push_back(std::move(p));
    }
    if (!s.video.empty() && !s.audio.empty()) streams.push_back(std::move(s));
  }
  return streams;
}

bool HaveFfmpeg() { return std::system("ffmpeg -version >/dev/null 2>&1") == 0; }

// What ffmpeg's stream copy extracts of the first video or audio stream.
Bytes ReferenceStream(const fs::path& file, const std::string& map) {
  const fs::path out =
      fs::temp_directory_path() / ("avpath_ref_" + std::to_string(::getpid()) + "_" + map[2] + ".bin");
  const std::string cmd =
      "ffmpeg -v error -y -i '" + file.string() + "' -map " + map + " -c copy -f data '" + out.string() + "'";
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream in(out, std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(out);
  return bytes;
}

// Our output lies inside the reference: only what precedes the lock-on and
// the last PES (never followed by another start) may be missing.
void ExpectInsideReference(const Bytes& out, const Bytes& reference) {
  ASSERT_FALSE(reference.empty());
  ASSERT_FALSE(out.empty());
  const auto at =
      std::search(reference.begin(), reference.end(), std::boyer_moore_searcher(out.begin(), out.end()));
  ASSERT_NE(at, reference.end()) << "the payloads are not a piece of the elementary stream";
  EXPECT_GT(out.size(), reference.size() * 8 / 10);
}

TEST(StreamPath, SampleStreamPayloadsEqualTheElementaryStreams) {
  const auto streams = LoadSampleStreams();
  if (streams.empty()) GTEST_SKIP() << "no sample stream with PIDs 0x100 and 0x101 in " << AVSRC_STREAMS_DIR;
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed; it makes the reference elementary streams";
  for (const auto& s : streams) {
    SCOPED_TRACE(s.file.filename().string());
    AvStartState state;
    VideoSrc video(&state);
    ASSERT_EQ(video.FullReset(), S_OK);
    CVideoPesPacketParser videoParser;
    ExpectInsideReference(RunWriterAndReader(videoParser, video, s.video), ReferenceStream(s.file, "0:v:0"));
    AudioSrc audio(&state);
    ASSERT_EQ(audio.Reset(), S_OK);
    CAudioPesPacketParser audioParser;
    ExpectInsideReference(RunWriterAndReader(audioParser, audio, s.audio), ReferenceStream(s.file, "0:a:0"));
  }
}

// Scenario: the audio of every sample stream, two of which cross the 32-bit
// and the 33-bit wrap of their time stamps halfway.
TEST(StreamPath, SampleAudioMediaTimesRunOnAcrossTimeStampWraps) {
  const auto streams = LoadSampleStreams();
  if (streams.empty()) GTEST_SKIP() << "no sample stream with PIDs 0x100 and 0x101 in " << AVSRC_STREAMS_DIR;
  for (const auto& s : streams) {
    SCOPED_TRACE(s.file.filename().string());
    AvStartState state;
    AudioSrc audio(&state);
    ASSERT_EQ(audio.Reset(), S_OK);
    CAudioPesPacketParser parser;
    for (const auto& p : s.audio) parser.ParseTsPacket(p.data(), &audio.avQueue);
    std::vector<BYTE> sample(0x20000);
    std::vector<REFERENCE_TIME> times;
    for (;;) {
      LONG length = static_cast<LONG>(sample.size());
      PesTimestamps ts;
      if (audio.GetData(sample.data(), &length, &ts) != S_OK) break;
      ASSERT_EQ(ts.hasPts, 1u);
      times.push_back(audio.ToReferenceTime(static_cast<LONGLONG>(ts.pts)));
    }
    ASSERT_GT(times.size(), 20u);
    EXPECT_EQ(times.front(), 0);
    for (std::size_t i = 1; i < times.size(); ++i) {
      ASSERT_GT(times[i], times[i - 1]) << "sample " << i;
      ASSERT_LT(times[i] - times[i - 1], 10000000) << "sample " << i << ": more than a second later";
    }
    EXPECT_GT(times.back(), 20000000) << "the samples span at least two seconds";
  }
}

}  // namespace
