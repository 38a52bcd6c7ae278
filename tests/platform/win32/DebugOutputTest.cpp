// The debug output channel: silent by default, captured while a capture lives,
// and free to be written from inside a sink.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/DebugOutput.h"

namespace {

// A channel that deadlocks cannot be recovered within the process: fail it
// loudly instead of hanging the run.
void FinishesWithin10Seconds(const char* what, const std::function<void()>& body) {
  // The body runs on its own thread because a blocked call cannot be interrupted; the future gives
  // this thread something to wait on with a limit.
  std::packaged_task<void()> task(body);
  std::future<void> done = task.get_future();
  std::thread runner(std::move(task));
  if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    std::fprintf(stderr, "%s: still blocked after 10 s\n", what);
    // _Exit runs no destructors. An ordinary return would destroy a thread that is still joinable,
    // which calls std::terminate.
    std::_Exit(EXIT_FAILURE);
  }
  runner.join();
}

TEST(DebugOutput, CaptureSeesLinesAndRestoresThePreviousSink) {
  std::vector<std::string> outer;
  auto previous = platform::SetDebugOutputSink([&](std::string_view t) { outer.emplace_back(t); });
  {
    platform::DebugOutputCapture capture;
    OutputDebugStringA("first line\n");
    platform::DebugPrintf("value %d", 17);
    // A null text adds no line: the list below holds just the two lines written before it.
    OutputDebugStringA(nullptr);
    EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"first line\n", "value 17"}));
    // Matches part of a line, since "17" occurs only within "value 17".
    EXPECT_TRUE(capture.Contains("17"));
  }
  // The capture has ended, so this line reaches the outer sink, which saw none of the three calls
  // made during the capture.
  OutputDebugStringA("after");
  EXPECT_EQ(outer, std::vector<std::string>{"after"});
  // The outer sink refers to a local vector, so it has to be taken out before the test returns.
  platform::SetDebugOutputSink(std::move(previous));
}

TEST(DebugOutput, ASinkMayWriteDebugOutputOnItsOwnThreadOrWaitForAnotherThreadsLine) {
  platform::DebugOutputCapture capture;
  std::vector<std::string> seen;
  // This takes the place of the capture's sink, which is kept in previous and put back while the
  // capture still lives.
  auto previous = platform::SetDebugOutputSink([&](std::string_view text) {
    seen.emplace_back(text);
    if (text == "nested") {
      OutputDebugStringA("from inside the sink");
    } else if (text == "cross-thread") {
      std::thread other([] { OutputDebugStringA("from a thread the sink waits for"); });
      // The sink cannot return until the other thread's line has passed through this same sink. A
      // lock held across sink calls would block here for good.
      other.join();
    }
  });
  FinishesWithin10Seconds("a sink writing debug output", [] { OutputDebugStringA("nested"); });
  FinishesWithin10Seconds("a sink waiting for another thread's line", [] { OutputDebugStringA("cross-thread"); });
  // Each inner line follows the one that caused it, as the outer call records its text before it
  // writes again.
  EXPECT_EQ(seen, (std::vector<std::string>{"nested", "from inside the sink", "cross-thread",
                                            "from a thread the sink waits for"}));
  platform::SetDebugOutputSink(std::move(previous));
  EXPECT_TRUE(capture.Lines().empty()) << "the capture's sink was replaced meanwhile";
}

// A capture goes while another thread writes: its sink must not run after
// the capture is gone (AddressSanitizer sees it when it does).
TEST(DebugOutput, ReplacingASinkWaitsForItsRunningCalls) {
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop.load()) OutputDebugStringA("busy");
  });
  // Many short captures give the writer many chances to be inside a sink call just as that sink is
  // replaced.
  for (int i = 0; i < 2000; ++i) {
    platform::DebugOutputCapture capture;
    OutputDebugStringA("mine");
    // Looks for one line rather than comparing the list, because "busy" lines may be mixed in.
    EXPECT_TRUE(capture.Contains("mine"));
  }
  stop.store(true);
  writer.join();
}

TEST(DebugOutput, ASinkMayReplaceItselfWhileItRuns) {
  std::vector<std::string> later;
  platform::DebugOutputSink replacement = [&](std::string_view text) { later.emplace_back(text); };
  platform::DebugOutputSink original;
  auto previous = platform::SetDebugOutputSink([&](std::string_view) {
    // The swap happens inside a call of the sink being swapped out. Waiting for running calls must
    // therefore leave out the caller's own, or this would wait for itself.
    original = platform::SetDebugOutputSink(replacement);
  });
  FinishesWithin10Seconds("a sink replacing itself", [] { OutputDebugStringA("switch"); });
  OutputDebugStringA("after the switch");
  // "switch" went to the old sink alone; the replacement takes effect from the next line.
  EXPECT_EQ(later, std::vector<std::string>{"after the switch"});
  EXPECT_TRUE(static_cast<bool>(original)) << "the replaced sink is handed back";
  platform::SetDebugOutputSink(std::move(previous));
}

}  // namespace
