// The muxing sink's real-time pacing on its own: samples wait for their time
// relative to the first one, a jump re-anchors, a cancel lets every wait go.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "apps/muxsink/CSamplePacer.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsFor(CSamplePacer& pacer, REFERENCE_TIME start) {
  const auto begin = Clock::now();
  pacer.Wait(start);
  return std::chrono::duration<double>(Clock::now() - begin).count();
}

TEST(SamplePacer, ASampleWaitsForItsTimeAfterTheFirst) {
  CSamplePacer pacer;
  pacer.Wait(50'000'000);  // the anchor: due at once
  // 0.3 s of stream time later: never delivered before its time.
  EXPECT_GE(SecondsFor(pacer, 53'000'000), 0.29);
  // A time already past does not wait.
  EXPECT_LT(SecondsFor(pacer, 50'000'000), 0.29);
}

TEST(SamplePacer, AJumpAheadAndACancelDoNotHoldSamplesBack) {
  CSamplePacer pacer;
  pacer.Wait(0);
  // Sixty seconds ahead: a jump, taken as the new anchor instead of a wait.
  EXPECT_LT(SecondsFor(pacer, 600'000'000), 0.9);
  EXPECT_GE(SecondsFor(pacer, 603'000'000), 0.29) << "counted from the new anchor";

  // A waiting worker is let go by a cancel (a stop), and later waits pass.
  std::thread worker([&] { pacer.Wait(612'000'000); });
  pacer.Cancel();
  worker.join();
  EXPECT_LT(SecondsFor(pacer, 612'000'000), 0.9);
  pacer.Reanchor();
  pacer.Wait(700'000'000);
  EXPECT_GE(SecondsFor(pacer, 702'000'000), 0.19) << "paced again after a re-anchor";
}

}  // namespace
