// One HTTP/1.1 request of the properties page, read from the bytes a
// connection has delivered so far, within fixed limits on the head and the
// body; and the text of an answer. Plain functions, no state of their own.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace avsrc {

struct HttpRequest {
  std::string method;
  std::string path;   // without the query
  std::string query;  // after '?', still encoded
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  // Empty when absent.
  std::string Header(const std::string& lowerName) const;
  // The query parameter, decoded; empty when absent.
  std::string Param(const std::string& name) const;
};

struct HttpLimits {
  size_t headBytes = 8192;  // request line and headers, with the blank line
  size_t bodyBytes = 16384;
};

enum class HttpParse { kIncomplete, kComplete, kRefused };

// kRefused sets *status (400, 411, 413, 431 or 501) and *reason.
HttpParse ParseHttpRequest(const std::string& bytes, const HttpLimits& limits, HttpRequest* request, int* status,
                           std::string* reason);

struct HttpAnswer {
  int status = 200;
  std::string contentType = "text/plain; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The whole answer, closing the connection after it.
std::string HttpAnswerText(const HttpAnswer& answer);

}  // namespace avsrc
