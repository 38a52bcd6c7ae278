// The card's stream player on a clock of the test's own: which packets are
// due when, across loops of the file and across the 33-bit PCR wrap, what a
// loop does to time stamps and counters, and how flawed files are read.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "driver/sim/CStreamFile.h"
#include "driver/sim/CTsSource.h"
#include "driver/sim/TsPacketFields.h"
#include "tests/support/NuboTestSupport.h"

namespace nubo_test {
namespace {

using nubo::CStreamFile;
using nubo::CTsSource;
using Clock = CTsSource::Clock;
using std::chrono::milliseconds;

std::string SamplePath(const char* name) { return NuboControlStreamsDirectory() + "/" + name; }

std::shared_ptr<const CStreamFile> Load(const std::string& path) {
  std::string error;
  std::shared_ptr<const CStreamFile> file = CStreamFile::Load(path, &error);
  EXPECT_TRUE(file) << path << ": " << error;
  return file;
}

// Plays the source on a simulated clock in 5 ms steps up to `until`, and
// checks that no PCR packet came before its time: its PCR distance from the
// first PCR, taken across wraps, never runs ahead of the simulated time.
struct Playback {
  std::vector<BYTE> packets;
  double streamSeconds = 0;  // PCR time covered, summed step by step
  double worstLeadSeconds = 0;
};

Playback Play(CTsSource& source, Clock::time_point start, milliseconds until) {
  Playback result;
  BYTE packet[kTsPacketSize];
  bool have = false;
  ULONGLONG last = 0;
  for (milliseconds t{0}; t <= until; t += milliseconds(5)) {
    while (source.TakeDue(start + t, packet)) {
      result.packets.insert(result.packets.end(), packet, packet + kTsPacketSize);
      ULONGLONG pcr;
      if (TsPacketPid(packet) != kVideoPid || !PcrOf(packet, &pcr)) continue;
      if (have) {
        const ULONGLONG step = (pcr + nubo::ts::kPcrWrap - last) % nubo::ts::kPcrWrap;
        if (step < 2 * 27000000ull) result.streamSeconds += static_cast<double>(step) / 27e6;
      }
      have = true;
      last = pcr;
      const double lead = result.streamSeconds - std::chrono::duration<double>(t).count();
      result.worstLeadSeconds = std::max(result.worstLeadSeconds, lead);
    }
  }
  return result;
}

size_t PacketsIn(const Playback& p) { return p.packets.size() / kTsPacketSize; }

TEST(TsSourceTest, PcrPacingReleasesPacketsInRealTimeAcrossTheWrapAndTheLoop) {
  for (const char* name : {"mpeg2-mp2.ts", "wrap33-mp2.ts"}) {
    SCOPED_TRACE(name);
    CTsSource source;
    const Clock::time_point start{};
    source.Open(Load(SamplePath(name)), NuboPacing::kPcr, 0, NuboLoopMark::kContinuous, start);
    // Ten seconds: past the wrap of wrap33-mp2.ts and two loops of either.
    const Playback played = Play(source, start, milliseconds(10000));
    EXPECT_LE(played.worstLeadSeconds, 1e-6) << "a packet came before its time";
    EXPECT_NEAR(played.streamSeconds, 10.0, 0.1);
    EXPECT_GT(PacketsIn(played), 2 * ReadFile(SamplePath(name)).size() / kTsPacketSize);
  }
}

// Four passes of each sample stream, as fast as they come: one broadcast with
// rising PCR, PTS and DTS and no continuity error, each pass 3 s (or 4 s)
// after the one before, and the wrap streams still cross 2^32 and 2^33 on the
// first pass.
TEST(TsSourceTest, EveryLoopGoesOnAsOneBroadcast) {
  struct Case {
    const char* name;
    ULONGLONG loopTicks;
  } cases[] = {{"mpeg2-mp2.ts", 270000}, {"mpeg2-ac3.ts", 270000}, {"wrap32-mp2.ts", 360000}, {"wrap33-mp2.ts", 360000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<BYTE> file = ReadFile(SamplePath(c.name));
    const std::shared_ptr<const CStreamFile> loaded = Load(SamplePath(c.name));
    EXPECT_GE(loaded->LoopTicks(), c.loopTicks);
    EXPECT_LT(loaded->LoopTicks(), c.loopTicks + 90000 / 10) << "each loop within 100 ms of the file's length";
    CTsSource source;
    source.Open(loaded, NuboPacing::kUnpaced, 0, NuboLoopMark::kContinuous, Clock::time_point{});
    std::vector<BYTE> played(4 * file.size());
    for (size_t at = 0; at < played.size(); at += kTsPacketSize) ASSERT_TRUE(source.TakeDue(Clock::time_point{}, &played[at]));
    EXPECT_EQ(BroadcastFaults(played), "");
    EXPECT_TRUE(std::equal(file.begin(), file.end(), played.begin())) << "the first pass is the file itself";
    EXPECT_TRUE(IsCyclicRun(played, file)) << "only time stamps and counters change";
    // The first PCR of each pass, one loop after the one before.
    const size_t firstPcr = 3 * kTsPacketSize;
    ULONGLONG pcr0, pcr1;
    ASSERT_TRUE(PcrOf(&played[firstPcr], &pcr0));
    ASSERT_TRUE(PcrOf(&played[file.size() + firstPcr], &pcr1));
    EXPECT_EQ((pcr1 + nubo::ts::kPcrWrap - pcr0) % nubo::ts::kPcrWrap, loaded->LoopTicks() * 300);
  }
}

// With the loop marked instead: the times jump back to the file's, the PCR
// that starts each pass carries the discontinuity indicator, and the
// counters still go on.
TEST(TsSourceTest, AMarkedLoopJumpsBackAndSaysSo) {
  const std::vector<BYTE> file = SampleStream("mpeg2-mp2.ts");
  CTsSource source;
  source.Open(Load(SamplePath("mpeg2-mp2.ts")), NuboPacing::kUnpaced, 0, NuboLoopMark::kDiscontinuity,
              Clock::time_point{});
  std::vector<BYTE> played(2 * file.size());
  for (size_t at = 0; at < played.size(); at += kTsPacketSize) ASSERT_TRUE(source.TakeDue(Clock::time_point{}, &played[at]));
  const BYTE* firstPcr = &played[file.size() + 3 * kTsPacketSize];
  ULONGLONG pcr, filePcr;
  ASSERT_TRUE(PcrOf(firstPcr, &pcr));
  ASSERT_TRUE(PcrOf(&file[3 * kTsPacketSize], &filePcr));
  EXPECT_EQ(pcr, filePcr);
  EXPECT_TRUE(firstPcr[5] & 0x80) << "discontinuity indicator";
  EXPECT_FALSE(file[3 * kTsPacketSize + 5] & 0x80);
  const std::string faults = BroadcastFaults(played);
  EXPECT_NE(faults.find("PCR"), std::string::npos) << faults;
  int counter[0x2000];
  std::fill(std::begin(counter), std::end(counter), -1);
  for (size_t at = 0; at < played.size(); at += kTsPacketSize) {
    const BYTE* p = &played[at];
    int& last = counter[TsPacketPid(p)];
    const int expected = TsPacketHasPayload(p) ? (last + 1) & 0x0F : last;
    ASSERT_TRUE(last < 0 || TsPacketContinuity(p) == expected) << "packet " << at / kTsPacketSize;
    last = TsPacketContinuity(p);
  }
}

TEST(TsSourceTest, BitRateAndUnpacedPacing) {
  const Clock::time_point start{};
  CTsSource paced;
  paced.Open(Load(SamplePath("mpeg2-mp2.ts")), NuboPacing::kBitRate, 188 * 8 * 1000, NuboLoopMark::kContinuous,
             start);
  // 1000 packets a second: due at 0, 1, 2 ... ms.
  EXPECT_EQ(PacketsIn(Play(paced, start, milliseconds(500))), 501u);

  CTsSource unpaced;
  unpaced.Open(Load(SamplePath("mpeg2-mp2.ts")), NuboPacing::kUnpaced, 0, NuboLoopMark::kContinuous, start);
  BYTE packet[kTsPacketSize];
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(unpaced.TakeDue(start, packet));
}

// A card left running for hours at a fixed rate: a million packets a second
// for 13 s of stream passes 12.3 million packets, where packets x 1504 bits
// in nanoseconds no longer fits 64 bits. Past it the card must keep its pace
// instead of releasing everything at once.
TEST(TsSourceTest, BitRatePacingKeepsItsPaceAfterMillionsOfPackets) {
  const Clock::time_point start{};
  const DWORD packetsPerSecond = 1000000;
  CTsSource source;
  source.Open(Load(SamplePath("mpeg2-mp2.ts")), NuboPacing::kBitRate, packetsPerSecond * 188 * 8,
              NuboLoopMark::kContinuous, start);
  const ULONGLONG due = 13ull * packetsPerSecond + 1;  // at 0 s, 1 us, ... 13 s
  BYTE packet[kTsPacketSize];
  ULONGLONG released = 0;
  while (released <= due && source.TakeDue(start + std::chrono::seconds(13), packet)) ++released;
  EXPECT_EQ(released, due);
}

// Variants of mpeg2-mp2.ts (3295 packets, first PCR in packet 3): one packet
// of a torn file stays at its PCR rate; a file with one PCR left plays at the
// configured bit rate instead of all at once.
TEST(TsSourceTest, TornAndSinglePcrStreamsKeepTheirRate) {
  const std::vector<BYTE> file = SampleStream("mpeg2-mp2.ts");
  std::vector<BYTE> torn(file.begin(), file.begin() + kTsPacketSize + 90);  // packet 1 cut after 90 bytes
  torn.insert(torn.end(), file.begin() + 2 * kTsPacketSize, file.end());
  std::vector<BYTE> onePcr = file;
  for (size_t at = 4 * kTsPacketSize; at < onePcr.size(); at += kTsPacketSize)
    if (TsPacketHasAdaptation(&onePcr[at]) && onePcr[at + 4] >= 7) onePcr[at + 5] &= static_cast<BYTE>(~0x10);
  const TempFile tornFile("torn-before-pcr.ts", torn), onePcrFile("one-pcr.ts", onePcr);

  const Clock::time_point start{};
  CTsSource tornSource;
  tornSource.Open(Load(tornFile.Path()), NuboPacing::kPcr, 0, NuboLoopMark::kContinuous, start);
  const Playback tornPlayed = Play(tornSource, start, milliseconds(1000));
  EXPECT_NEAR(tornPlayed.streamSeconds, 1.0, 0.1);
  EXPECT_LT(PacketsIn(tornPlayed), file.size() / kTsPacketSize / 2) << "a second of a 3 s file";

  const std::shared_ptr<const CStreamFile> single = Load(onePcrFile.Path());
  EXPECT_EQ(single->PcrCount(), 1u);
  CTsSource singleSource;
  singleSource.Open(single, NuboPacing::kPcr, 188 * 8 * 1000, NuboLoopMark::kContinuous, start);
  EXPECT_FALSE(singleSource.PcrPaced());
  EXPECT_EQ(PacketsIn(Play(singleSource, start, milliseconds(500))), 501u);
}

// 188-, 192- and 204-byte packet files, junk and torn packets: what is
// played is the file's whole 188-byte packets, and what is not is counted.
TEST(TsSourceTest, PacketSizesAndFlawsAreReadOnThePacketGrid) {
  const std::vector<BYTE> file = SampleStream("mpeg2-mp2.ts");
  const size_t packets = file.size() / kTsPacketSize;
  auto framed = [&](size_t prefix, size_t suffix) {
    std::vector<BYTE> out;
    for (size_t i = 0; i < packets; ++i) {
      out.insert(out.end(), prefix, static_cast<BYTE>(i));
      out.insert(out.end(), file.begin() + i * kTsPacketSize, file.begin() + (i + 1) * kTsPacketSize);
      out.insert(out.end(), suffix, 0x00);
    }
    return out;
  };
  std::vector<BYTE> tornTail = file;
  tornTail.insert(tornTail.end(), file.begin(), file.begin() + 100);
  std::vector<BYTE> tornInside(file.begin(), file.begin() + 10 * kTsPacketSize + 50);
  tornInside.insert(tornInside.end(), file.begin() + 11 * kTsPacketSize, file.end());
  std::vector<BYTE> junkFirst(77, 0x47);
  junkFirst.insert(junkFirst.end(), file.begin(), file.end());
  struct Case {
    const char* name;
    std::vector<BYTE> bytes;
    size_t packetSize, packets;
    ULONGLONG dropped;
  } cases[] = {
      {"188.ts", file, 188, packets, 0},
      {"m2ts.ts", framed(4, 0), 192, packets, 0},
      {"204.ts", framed(0, 16), 204, packets, 0},
      {"torn-tail.ts", tornTail, 188, packets, 100},
      {"torn-inside.ts", tornInside, 188, packets - 1, 50},
      {"junk-first.ts", junkFirst, 188, packets, 77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempFile temp(c.name, c.bytes);
    const std::shared_ptr<const CStreamFile> loaded = Load(temp.Path());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->FilePacketSize(), c.packetSize);
    EXPECT_EQ(loaded->Packets(), c.packets);
    EXPECT_EQ(loaded->DroppedBytes(), c.dropped);
    for (size_t i = 0; i < loaded->Packets(); i += 97) {
      const size_t original = c.packets == packets || i < 10 ? i : i + 1;
      ASSERT_EQ(std::memcmp(loaded->Packet(i), &file[original * kTsPacketSize], kTsPacketSize), 0) << "packet " << i;
    }
    CTsSource source;
    source.Open(loaded, NuboPacing::kUnpaced, 0, NuboLoopMark::kContinuous, Clock::time_point{});
    BYTE packet[kTsPacketSize];
    for (size_t i = 0; i < 2 * c.packets; ++i) ASSERT_TRUE(source.TakeDue(Clock::time_point{}, packet));
    EXPECT_EQ(source.SkippedBytes(), 2 * c.dropped) << "counted on each pass";
  }
}

TEST(TsSourceTest, FilesThatCannotBePlayedAreRefusedWithAReason) {
  const TempFile empty("empty.ts", {}), folder("folder", {});
  std::filesystem::remove(folder.Path());
  std::filesystem::create_directory(folder.Path());
  std::vector<BYTE> text;
  for (int i = 0; i < 400; ++i) text.insert(text.end(), {'G', 'E', 'T', ' ', '/', 'a', ' ', 'H', 'T', 'T', 'P', '/', '1', '.', '1', ' ', 'a', 'b', '\n'});
  const TempFile textFile("text.ts", text);
  struct Case {
    std::string path;
    const char* says;
  } cases[] = {
      {"/nonexistent/file.ts", "does not exist"},
      {"/etc/hostname/file.ts", "cannot be read (Not a directory)"},
      {folder.Path(), "is a folder"},
      {empty.Path(), "is empty"},
      {NUBO_EXAMPLE_CONFIG, "is not a transport stream"},
      {textFile.Path(), "is not a transport stream"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(CStreamFile::Load(c.path, &error), nullptr) << c.path;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.path << " gave: " << error;
  }
}

}  // namespace
}  // namespace nubo_test
