// How fast the card plays: in real time from the stream's PCRs, or as fast
// as the ring is drained. Both compare stream time (from the PCRs of the
// delivered packets) with wall time, with wide margins.
#include <gtest/gtest.h>

#include "tests/support/NuboTestSupport.h"

namespace nubo_test {
namespace {

using Clock = std::chrono::steady_clock;

// Sums the PCR steps of the video PID over the delivered packets, so that a
// jump of the PCR (a marked loop) adds nothing.
class StreamClock {
 public:
  void Add(const std::vector<BYTE>& packets) {
    for (size_t at = 0; at < packets.size(); at += kTsPacketSize) {
      ULONGLONG pcr;
      if (TsPacketPid(&packets[at]) != kVideoPid || !PcrOf(&packets[at], &pcr)) continue;
      if (have_ && pcr > last_ && pcr - last_ < 27000000) ticks_ += pcr - last_;
      last_ = pcr;
      have_ = true;
    }
  }
  double Seconds() const { return static_cast<double>(ticks_) / 27e6; }

 private:
  bool have_ = false;
  ULONGLONG last_ = 0;
  ULONGLONG ticks_ = 0;
};

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

TEST(PacingTest, PcrPacingDeliversAboutOneSecondOfStreamPerSecond) {
  CardSession card({AdapterPlaying("mpeg2-mp2.ts", NuboPacing::kPcr)});
  RingDrainer ring(card.StartTs({kVideoPid}));
  StreamClock stream;
  std::vector<BYTE> first = DrainPackets(ring, 1);
  ASSERT_FALSE(first.empty());
  stream.Add(first);
  const Clock::time_point start = Clock::now();
  // One second of wall time, drained as the filter's reader would.
  while (Since(start) < 1.0) {
    std::vector<BYTE> got;
    ring.Drain(&got);
    stream.Add(got);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<BYTE> rest;
  ring.Drain(&rest);
  stream.Add(rest);
  const double wall = Since(start);
  EXPECT_GT(stream.Seconds(), 0.6);
  EXPECT_LT(stream.Seconds(), wall + 0.25);
}

TEST(PacingTest, UnpacedPlaysFasterThanRealTime) {
  CardSession card({AdapterPlaying("mpeg2-mp2.ts", NuboPacing::kUnpaced)});
  RingDrainer ring(card.StartTs({kNuboPidAll}));
  StreamClock stream;
  const Clock::time_point start = Clock::now();
  // Ten seconds of stream, three loops of the file and more.
  ASSERT_TRUE(WaitFor(
      [&] {
        std::vector<BYTE> got;
        ring.Drain(&got);
        stream.Add(got);
        return stream.Seconds() >= 10.0;
      },
      60000));
  EXPECT_LT(Since(start), 10.0);
}

}  // namespace
}  // namespace nubo_test
