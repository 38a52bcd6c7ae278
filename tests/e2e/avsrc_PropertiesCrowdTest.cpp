// avsrc properties among clients that never finish a request: 100 that
// connect and send nothing, 10 that drip a byte at a time. The page still
// answers a real request at once, and the server ends each idle or slow
// connection itself, with a 408, rather than waiting on it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/apps/avsrc/LoopbackConnect.h"
#include "tests/e2e/avsrc_Process.h"

namespace avsrc_e2e {
namespace {


// Everything the server sends until it closes, or until the bound.
std::string ReadUntilClosed(int fd, std::chrono::milliseconds bound) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return text + "<still open>";
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return text;
    text.append(chunk, static_cast<size_t>(n));
  }
}

TEST(AvsrcPropertiesCrowd, IdleAndSlowClientsDoNotStarveARealOne) {
  AvsrcProcess avsrc;
  ASSERT_EQ(avsrc.Run({"register"}).status, 0);
  std::vector<std::string> failures;
  bool tried = false;
  const AvsrcResult r = avsrc.RunAndInterrupt({"properties"}, [&] {
    std::smatch match;
    const std::string out = avsrc.OutputSoFar();
    if (!std::regex_search(out, match, std::regex(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+))"))) return false;
    tried = true;
    const int port = std::stoi(match[1]);
    const std::string token = match[2];
    std::vector<int> idle;
    for (int i = 0; i < 100; ++i) idle.push_back(avsrc_test::ConnectToLoopback(port));
    std::vector<int> slow;
    for (int i = 0; i < 10; ++i) {
      slow.push_back(avsrc_test::ConnectToLoopback(port));
      (void)!::send(slow.back(), "G", 1, MSG_NOSIGNAL);
    }
    const int real = avsrc_test::ConnectToLoopback(port);
    const std::string request = "GET /api/state?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                std::to_string(port) + "\r\n\r\n";
    (void)!::send(real, request.data(), request.size(), MSG_NOSIGNAL);
    // Generous: the server answers at once; one that waits on the crowd takes far longer.
    const std::string answer = ReadUntilClosed(real, std::chrono::seconds(10));
    if (answer.rfind("HTTP/1.1 200 OK\r\n", 0) != 0) failures.push_back("the real request got: " + answer.substr(0, 200));
    ::close(real);
    // The slow ones keep dripping; the server still ends them.
    for (int round = 0; round < 5; ++round)
      for (int fd : slow) (void)!::send(fd, "E", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    for (int fd : slow) {
      const std::string text = ReadUntilClosed(fd, std::chrono::seconds(20));
      if (text.rfind("HTTP/1.1 408 ", 0) != 0) failures.push_back("a slow client got: " + text.substr(0, 80));
      ::close(fd);
    }
    // Idle connections over one user's share were ended to make room, the rest timed out.
    int ended = 0;
    for (int fd : idle) {
      const std::string text = ReadUntilClosed(fd, std::chrono::seconds(20));
      if (text.find("<still open>") == std::string::npos) ++ended;
      ::close(fd);
    }
    if (ended != 100) failures.push_back(std::to_string(ended) + " of 100 idle connections ended");
    return true;
  });
  EXPECT_TRUE(tried) << r.err;
  for (const std::string& f : failures) ADD_FAILURE() << f;
  EXPECT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
}

// --open with a browser that notes what it was given: its command line holds
// no token, and the file it is pointed at is this user's alone and leads to
// the page's address.
TEST(AvsrcPropertiesCrowd, TheBrowserIsOpenedWithoutTheTokenOnItsCommandLine) {
  AvsrcProcess avsrc;
  ASSERT_EQ(avsrc.Run({"register"}).status, 0);
  const std::string browser = avsrc.PathOf("browser.sh");
  const std::string noted = avsrc.PathOf("browser.noted");
  std::ofstream(browser) << "#!/bin/sh\n"
                            "f=${1#file://}\n"
                            "{ echo \"args: $*\"; stat -c 'mode: %a' \"$f\"; cat \"$f\"; } > '" << noted << ".part'\n"
                            "mv '" << noted << ".part' '" << noted << "'\n";
  ::chmod(browser.c_str(), 0755);
  ::setenv("BROWSER", browser.c_str(), 1);
  const AvsrcResult r = avsrc.RunAndInterrupt({"properties", "--open"}, [&] { return !ReadFile(noted).empty(); });
  ::unsetenv("BROWSER");
  EXPECT_EQ(r.status, 0) << r.err;
  std::smatch match;
  ASSERT_TRUE(std::regex_search(r.out, match, std::regex(R"(http://127\.0\.0\.1:\d+/\?token=([0-9a-f]+))"))) << r.out;
  const std::string token = match[1];
  const std::string text = ReadFile(noted);
  const std::string args = text.substr(0, text.find('\n'));
  EXPECT_EQ(args.find(token), std::string::npos) << args;
  EXPECT_EQ(args.rfind("args: file:///", 0), 0u) << args;
  EXPECT_NE(text.find("mode: 600\n"), std::string::npos) << text;
  EXPECT_NE(text.find(match[0].str()), std::string::npos) << text;
  // The file goes with the run.
  const std::string file = args.substr(std::string("args: file://").size());
  EXPECT_FALSE(std::ifstream(file).good()) << file;
}

}  // namespace
}  // namespace avsrc_e2e
