// avsrc properties in a real browser: headless Chromium, driven through
// chromedriver by avsrc_properties_browser.py (Debian's python3-selenium),
// against the simulated card. The script's own lines say what it checked.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

constexpr int kSkipStatus = 77;

std::string SourceFile(const std::string& name) {
  // The streams folder sits at the top of the source tree.
  return std::string(AVSRC_STREAMS_DIR) + "/../tests/e2e/" + name;
}

// Debian's interpreter, where python3-selenium installs; else the first on PATH.
std::string Python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

TEST(AvsrcProperties, ThePageWorksInABrowserAndRefusesRequestsWithoutItsToken) {
  const std::string command = "timeout 240 " + Python() + " " + SourceFile("avsrc_properties_browser.py") +
                              " --avsrc " + AVSRC_PROGRAM + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr) << command;
  std::string output;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  if (WEXITSTATUS(status) == kSkipStatus) {
    const size_t at = output.find("SKIP:");
    GTEST_SKIP() << (at == std::string::npos ? output : output.substr(at));
  }
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_NE(output.find("ok: the tuner reports the new frequency"), std::string::npos) << output;
}

}  // namespace
