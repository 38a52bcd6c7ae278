// The properties page's HTTP side without a page behind it: how a request is
// read within its bounds, which requests are refused before they reach the
// page, and that a port in use is refused rather than shared.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "apps/avsrc/HttpRequest.h"
#include "apps/avsrc/PropertiesServer.h"
#include "tests/apps/avsrc/LoopbackConnect.h"

namespace avsrc {
namespace {

TEST(AvsrcHttpRequest, RequestsAreReadWithinTheirBounds) {
  struct Case {
    const char* what;
    std::string bytes;
    HttpParse parse;
    int status;  // when refused
  };
  const HttpLimits limits{256, 64};
  const Case cases[] = {
      {"a GET", "GET /api/state?token=a%62c HTTP/1.1\r\nHost: 127.0.0.1:80\r\n\r\n", HttpParse::kComplete, 0},
      {"a head not yet ended", "GET / HTTP/1.1\r\nHost: 1", HttpParse::kIncomplete, 0},
      {"a body not yet all there", "POST /api/ok HTTP/1.1\r\nContent-Length: 10\r\n\r\n{}", HttpParse::kIncomplete, 0},
      {"a whole POST", "POST /api/ok HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", HttpParse::kComplete, 0},
      {"a head over its bound, ended", "GET / HTTP/1.1\r\nX: " + std::string(300, 'a') + "\r\n\r\n", HttpParse::kRefused, 431},
      {"a head over its bound, not ended", "GET / HTTP/1.1\r\nX: " + std::string(300, 'a'), HttpParse::kRefused, 431},
      {"a body over its bound", "POST /api/event HTTP/1.1\r\nContent-Length: 65\r\n\r\n", HttpParse::kRefused, 413},
      {"a huge length", "POST /api/event HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", HttpParse::kRefused, 400},
      {"a POST without a length", "POST /api/ok HTTP/1.1\r\n\r\n", HttpParse::kRefused, 411},
      {"a chunked body", "POST /api/ok HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", HttpParse::kRefused, 501},
      {"two lengths", "POST /a HTTP/1.1\r\nContent-Length: 1\r\ncontent-length: 2\r\n\r\n", HttpParse::kRefused, 400},
      {"not HTTP", "HELLO\r\n\r\n", HttpParse::kRefused, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpRequest request;
    int status = 0;
    std::string reason;
    EXPECT_EQ(ParseHttpRequest(c.bytes, limits, &request, &status, &reason), c.parse);
    if (c.parse == HttpParse::kRefused) {
      EXPECT_EQ(status, c.status);
      EXPECT_FALSE(reason.empty());
    }
  }
  HttpRequest request;
  int status = 0;
  std::string reason;
  ASSERT_EQ(ParseHttpRequest("POST /api/event?x=1&token=a%62c HTTP/1.1\r\nHOST: h\r\nContent-Length: 2\r\n\r\n{}zz",
                             limits, &request, &status, &reason),
            HttpParse::kComplete);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/api/event");
  EXPECT_EQ(request.Param("token"), "abc");
  EXPECT_EQ(request.Param("none"), "");
  EXPECT_EQ(request.Header("host"), "h");
  EXPECT_EQ(request.body, "{}");
}

// Every request here carries the token and the loopback host; each is
// refused before the page (there is none: the session is null) is asked.
TEST(AvsrcPropertiesServer, ChangesFromAnotherOriginOrNotAsJsonAreRefused) {
  CPropertiesServer server(nullptr);
  const std::string address = server.Address();
  const std::string token = address.substr(address.find("token=") + 6);
  struct Case {
    const char* what;
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  };
  const std::vector<std::pair<std::string, std::string>> json{{"content-type", "application/json"}};
  const Case cases[] = {
      {"a text/plain POST from another origin", "POST", "/api/event",
       {{"origin", "http://evil.example"}, {"content-type", "text/plain"}}, 403},
      {"a JSON POST from another origin", "POST", "/api/apply",
       {{"origin", "http://evil.example"}, {"content-type", "application/json"}}, 403},
      {"a POST another site made", "POST", "/api/ok",
       {{"sec-fetch-site", "cross-site"}, {"content-type", "application/json"}}, 403},
      {"a same-origin text/plain POST", "POST", "/api/cancel",
       {{"origin", "http://127.0.0.1:0"}, {"content-type", "text/plain"}}, 415},
      {"a POST with no type", "POST", "/api/apply", {}, 415},
      {"a change by GET", "GET", "/api/apply", json, 405},
      {"another method", "PUT", "/api/apply", json, 405},
      {"no such page", "GET", "/etc/passwd", {}, 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpRequest request;
    request.method = c.method;
    request.path = c.path;
    request.query = "token=" + token;
    request.headers = {{"host", "127.0.0.1:0"}};
    for (const auto& [name, value] : c.headers) request.headers[name] = value;
    EXPECT_EQ(server.Answer(request).status, c.status);
  }
}

TEST(AvsrcPropertiesServer, APortInUseIsRefused) {
  CPropertiesServer first(nullptr);
  ASSERT_FALSE(first.Start(0).Failed());
  CPropertiesServer second(nullptr);
  const StepResult r = second.Start(first.Port());
  ASSERT_TRUE(r.Failed());
  EXPECT_EQ(FormatFailureLine(r), "avsrc: listening on 127.0.0.1:" + std::to_string(first.Port()) +
                                      ": port in use (another program listens there; give another --port)");
  // A port held by a listener that shares (as a server with SO_REUSEPORT would) is refused too.
  const int other = ::socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  ::setsockopt(other, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(other, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(other, reinterpret_cast<sockaddr*>(&address), &length);
  CPropertiesServer third(nullptr);
  EXPECT_TRUE(third.Start(ntohs(address.sin_port)).Failed());
  ::close(other);
}


// With its descriptors used up by idle connections, the server still takes
// a new one (the oldest idle one makes room) and answers it. In a child
// process, whose descriptor limit is lowered to what it holds, one spare,
// eight client ends and eight server ends; the idle connections would wait a
// minute for their requests.
TEST(AvsrcPropertiesServer, IdleConnectionsThatUseUpTheDescriptorsMakeRoomForANewOne) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CPropertiesServer::Limits limits;
    limits.requestMs = 60000;
    CPropertiesServer server(nullptr, limits);
    if (server.Start(0).Failed()) ::_exit(2);
    const int spare = ::open("/dev/null", O_RDONLY);
    // New descriptors take the lowest free numbers: the limit leaves exactly sixteen of them.
    int below = 0;
    for (int free = 0; free < 8 + 8; ++below)
      if (::fcntl(below, F_GETFD) == -1) ++free;
    const rlimit limit{static_cast<rlim_t>(below), static_cast<rlim_t>(below)};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(3);
    for (int i = 0; i < 8; ++i)
      if (avsrc_test::ConnectToLoopback(server.Port()) < 0) ::_exit(4);
    ::close(spare);
    const int real = avsrc_test::ConnectToLoopback(server.Port());
    if (real < 0) ::_exit(5);
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n\r\n";
    (void)!::send(real, request.data(), request.size(), MSG_NOSIGNAL);
    timeval wait{20, 0};
    ::setsockopt(real, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char answer[64] = {};
    const ssize_t got = ::recv(real, answer, sizeof answer - 1, 0);
    // Refused for want of the token, but answered.
    ::_exit(got > 0 && std::string(answer).rfind("HTTP/1.1 403 ", 0) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace avsrc
