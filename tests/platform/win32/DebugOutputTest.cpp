// The debug output channel: silent by default, captured while a capture lives.
#include <gtest/gtest.h>

#include "platform/win32/DebugOutput.h"

namespace {

TEST(DebugOutput, CaptureSeesLinesAndRestoresThePreviousSink) {
  std::vector<std::string> outer;
  auto previous = platform::SetDebugOutputSink([&](std::string_view t) { outer.emplace_back(t); });
  {
    platform::DebugOutputCapture capture;
    OutputDebugStringA("first line\n");
    platform::DebugPrintf("value %d", 17);
    OutputDebugStringA(nullptr);
    EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"first line\n", "value 17"}));
    EXPECT_TRUE(capture.Contains("17"));
  }
  OutputDebugStringA("after");
  EXPECT_EQ(outer, std::vector<std::string>{"after"});
  platform::SetDebugOutputSink(std::move(previous));
}

}  // namespace
