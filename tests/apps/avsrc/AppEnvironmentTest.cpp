// What every command sets up before it touches the filter: the debug channel
// on standard error while --debug is in force, and the card configuration.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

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
  const std::string saved = before != nullptr ? before : "";
  // A configuration that is there, named relative to the working folder.
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("avsrc_env_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder / "some");
  std::ofstream(folder / "some/card.json") << R"({"adapters": []})";
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  CommandLine line;
  line.cardConfig = "some/card.json";
  {
    CAppEnvironment environment(line);
    EXPECT_FALSE(environment.Prepare(false).Failed());
  }
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(folder);
  const char* set = std::getenv("NUBO_CONFIG");
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(std::string(set), (folder / "some/card.json").string());
  if (before != nullptr)
    ::setenv("NUBO_CONFIG", saved.c_str(), 1);
  else
    ::unsetenv("NUBO_CONFIG");
}

}  // namespace
}  // namespace avsrc
