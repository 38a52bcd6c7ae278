// What every command sets up before it touches the filter: the debug channel
// on standard error while --debug is in force, and the card configuration.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "apps/avsrc/CAppEnvironment.h"

namespace avsrc {
namespace {

TEST(AvsrcAppEnvironment, DebugShowsTheDebugChannelOnStandardErrorWhileItLives) {
  CommandLine line;
  line.debug = true;
  testing::internal::CaptureStderr();
  {
    CAppEnvironment environment(line);
    ASSERT_FALSE(environment.Prepare(false).Failed());
    OutputDebugStringA("a line without its end");
    OutputDebugStringA("a line with its end\n");
  }
  // Sent after the environment is destroyed, so it must be missing from the captured text. The
  // first line gains a line end, while the second, which has its own, gets no other.
  OutputDebugStringA("after the command\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "a line without its end\na line with its end\n");
}

// The line keeps its defaults here, so this also shows that debug is off unless asked for.
TEST(AvsrcAppEnvironment, WithoutDebugTheChannelStaysQuiet) {
  CommandLine line;
  testing::internal::CaptureStderr();
  {
    CAppEnvironment environment(line);
    ASSERT_FALSE(environment.Prepare(false).Failed());
    OutputDebugStringA("not shown\n");
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(AvsrcAppEnvironment, TheCardConfigurationReachesTheCardAsAnAbsolutePath) {
  const char* before = std::getenv("NUBO_CONFIG");
  // Copied, because the pointer from getenv may no longer be valid once the variable is changed.
  const std::string saved = before != nullptr ? before : "";
  CommandLine line;
  line.cardConfig = "some/card.json";
  {
    CAppEnvironment environment(line);
    ASSERT_FALSE(environment.Prepare(false).Failed());
  }
  // Read after the environment is destroyed: the variable outlives it, so the test has to put the
  // old state back itself.
  const char* set = std::getenv("NUBO_CONFIG");
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(std::string(set), (std::filesystem::current_path() / "some/card.json").string());
  // An unset variable is not the same as an empty one, so it is removed again and not set to "".
  if (before != nullptr)
    ::setenv("NUBO_CONFIG", saved.c_str(), 1);
  else
    ::unsetenv("NUBO_CONFIG");
}

}  // namespace
}  // namespace avsrc
