// The card's stream player on a clock of the test's own: which packets are
// due when, across a loop of the file and across the 33-bit PCR wrap.
#include <gtest/gtest.h>

#include "nubo/CTsSource.h"
#include "tests/nubo/NuboTestSupport.h"

namespace nubo_test {
namespace {

using nubo::CTsSource;
using Clock = CTsSource::Clock;
using std::chrono::milliseconds;

std::string SamplePath(const char* name) { return NuboControlStreamsDirectory() + "/" + name; }

// Plays the source on a simulated clock in 5 ms steps up to `until`, and
// checks that no PCR packet came before its time: its PCR distance from the
// first PCR, taken across wraps, never runs ahead of the simulated time.
struct Playback {
  size_t packets = 0;
  double streamSeconds = 0;  // PCR time covered, summed step by step
  double worstLeadSeconds = 0;
};

Playback Play(CTsSource& source, Clock::time_point start, milliseconds until) {
  Playback result;
  BYTE packet[kPacket];
  bool have = false;
  ULONGLONG last = 0;
  for (milliseconds t{0}; t <= until; t += milliseconds(5)) {
    while (source.TakeDue(start + t, packet)) {
      ++result.packets;
      ULONGLONG pcr;
      if (PidOf(packet) != kVideoPid || !PcrOf(packet, &pcr)) continue;
      if (have) {
        const ULONGLONG wrap = (1ull << 33) * 300;
        const ULONGLONG step = (pcr + wrap - last) % wrap;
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

TEST(TsSourceTest, PcrPacingReleasesPacketsInRealTimeAcrossTheWrapAndTheLoop) {
  for (const char* name : {"mpeg2-mp2.ts", "wrap33-mp2.ts"}) {
    SCOPED_TRACE(name);
    CTsSource source;
    const Clock::time_point start{};
    ASSERT_TRUE(source.Open(SamplePath(name), NuboPacing::kPcr, 0, start));
    // Ten seconds: past the wrap of wrap33-mp2.ts and two loops of either.
    const Playback played = Play(source, start, milliseconds(10000));
    EXPECT_LE(played.worstLeadSeconds, 1e-6) << "a packet came before its time";
    // Each loop restarts 40 ms after the file's last PCR.
    EXPECT_NEAR(played.streamSeconds, 10.0, 0.3);
    EXPECT_GT(played.packets, 2 * ReadFile(SamplePath(name)).size() / kPacket);
  }
}

TEST(TsSourceTest, BitRateAndUnpacedPacing) {
  const Clock::time_point start{};
  CTsSource paced;
  ASSERT_TRUE(paced.Open(SamplePath("mpeg2-mp2.ts"), NuboPacing::kBitRate, 188 * 8 * 1000, start));
  // 1000 packets a second: due at 0, 1, 2 ... ms.
  EXPECT_EQ(Play(paced, start, milliseconds(500)).packets, 501u);

  CTsSource unpaced;
  ASSERT_TRUE(unpaced.Open(SamplePath("mpeg2-mp2.ts"), NuboPacing::kUnpaced, 0, start));
  BYTE packet[kPacket];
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
  ASSERT_TRUE(source.Open(SamplePath("mpeg2-mp2.ts"), NuboPacing::kBitRate, packetsPerSecond * 188 * 8, start));
  const ULONGLONG due = 13ull * packetsPerSecond + 1;  // at 0 s, 1 us, ... 13 s
  BYTE packet[kPacket];
  ULONGLONG released = 0;
  while (released <= due && source.TakeDue(start + std::chrono::seconds(13), packet)) ++released;
  EXPECT_EQ(released, due);
}

TEST(TsSourceTest, FilesWithoutPacketsAreRefused) {
  CTsSource source;
  EXPECT_FALSE(source.Open("/nonexistent/file.ts", NuboPacing::kPcr, 0, Clock::now()));
  EXPECT_FALSE(source.Open(NUBO_EXAMPLE_CONFIG, NuboPacing::kPcr, 0, Clock::now())) << "no sync bytes";
  EXPECT_FALSE(source.IsOpen());
}

}  // namespace
}  // namespace nubo_test
