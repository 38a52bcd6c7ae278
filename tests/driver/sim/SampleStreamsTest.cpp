// The bundled sample streams hold what streams/README.md promises: whole
// packets, PAT, PMT 0x1000, video 0x100, audio 0x101, and for the two wrap
// streams video time stamps that pass 2^32 and 2^33 ticks.
#include <gtest/gtest.h>

#include <set>

#include "tests/support/NuboTestSupport.h"

namespace nubo_test {
namespace {

// The PTS of each video PES that starts in the stream, in order.
std::vector<ULONGLONG> VideoPts(const std::vector<BYTE>& file) {
  std::vector<ULONGLONG> pts;
  for (size_t at = 0; at + kTsPacketSize <= file.size(); at += kTsPacketSize) {
    const BYTE* p = &file[at];
    if (TsPacketPid(p) != kVideoPid || !TsPacketUnitStart(p)) continue;
    const size_t payload = TsPayloadOffset(p);
    const BYTE* pes = p + payload;
    if (payload + 14 > kTsPacketSize || pes[0] || pes[1] || pes[2] != 1 || !(pes[7] & 0x80)) continue;
    pts.push_back((ULONGLONG(pes[9] & 0x0E) << 29) | (ULONGLONG(pes[10]) << 22) | (ULONGLONG(pes[11] & 0xFE) << 14) |
                  (ULONGLONG(pes[12]) << 7) | (pes[13] >> 1));
  }
  return pts;
}

TEST(SampleStreamsTest, EveryStreamHoldsTheDocumentedPids) {
  for (const char* name : {"mpeg2-mp2.ts", "mpeg2-ac3.ts", "wrap32-mp2.ts", "wrap33-mp2.ts"}) {
    SCOPED_TRACE(name);
    const std::vector<BYTE> file = SampleStream(name);
    ASSERT_EQ(file.size() % kTsPacketSize, 0u);
    std::set<WORD> pids;
    for (size_t at = 0; at < file.size(); at += kTsPacketSize) {
      ASSERT_EQ(file[at], 0x47);
      pids.insert(TsPacketPid(&file[at]));
    }
    for (WORD pid : {WORD{0}, kPmtPid, kVideoPid, kAudioPid}) EXPECT_TRUE(pids.count(pid)) << pid;
  }
}

TEST(SampleStreamsTest, TheWrapStreamsPassTheirWrapInTheMiddle) {
  const std::vector<ULONGLONG> low = VideoPts(SampleStream("wrap32-mp2.ts"));
  ASSERT_GT(low.size(), 50u);
  EXPECT_LT(low.front(), 1ull << 32);
  EXPECT_GT(low.back(), 1ull << 32);
  EXPECT_LT(low.back(), (1ull << 32) + 5 * 90000);

  const std::vector<ULONGLONG> high = VideoPts(SampleStream("wrap33-mp2.ts"));
  ASSERT_GT(high.size(), 50u);
  EXPECT_GT(high.front(), (1ull << 33) - 5 * 90000);
  EXPECT_LT(high.back(), 5 * 90000u) << "the 33-bit time stamp has wrapped to a small value";
}

}  // namespace
}  // namespace nubo_test
