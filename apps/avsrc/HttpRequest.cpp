/*
 * Reads one HTTP request out of the bytes received so far and writes the text of an answer.
 * ParseHttpRequest keeps nothing between calls: on kIncomplete the caller passes the whole buffer
 * again once more bytes are in, and parsing restarts at the first byte. The request is filled on
 * kComplete alone, the status and reason on kRefused alone. Header and Param then look values up
 * in the parsed request.
 */
#include "apps/avsrc/HttpRequest.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace avsrc {

namespace {

std::string Lower(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char above 0x7F can be.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  // A blank value ends here; the subtraction below needs a first character that exists.
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "a%20b+c" gives "a b c". An escape that is cut short or not hexadecimal, such as "%4" or "%zz",
// stays in the text as it is.
std::string Decode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

const char* StatusText(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

}  // namespace

std::string HttpRequest::Header(const std::string& lowerName) const {
  // Keys are stored in lower case and compared exactly, so a name with a capital letter is never
  // found.
  const auto it = headers.find(lowerName);
  return it == headers.end() ? std::string() : it->second;
}

std::string HttpRequest::Param(const std::string& name) const {
  size_t at = 0;
  // With "a=1&b=2" the pairs start at 0 and 4, then at becomes 8, past the size of 7, and the loop
  // ends. Equality is let in for an empty query or a trailing '&', where substr gives an empty
  // pair.
  while (at <= query.size()) {
    size_t end = query.find('&', at);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(at, end - at);
    const size_t equals = pair.find('=');
    // Splitting comes before decoding, so an encoded "%26" or "%3D" in a value does not cut it.
    // The first pair of that name wins, and a name without '=' reads like an absent one.
    if (Decode(pair.substr(0, equals)) == name) return equals == std::string::npos ? "" : Decode(pair.substr(equals + 1));
    at = end + 1;
  }
  return {};
}

HttpParse ParseHttpRequest(const std::string& bytes, const HttpLimits& limits, HttpRequest* request, int* status,
                           std::string* reason) {
  auto refuse = [&](int code, const char* why) {
    *status = code;
    *reason = why;
    return HttpParse::kRefused;
  };
  const size_t headEnd = bytes.find("\r\n\r\n");
  if (headEnd == std::string::npos) {
    // Without a blank line yet, the size alone decides, so a head that never ends cannot make the
    // caller collect bytes without bound.
    if (bytes.size() > limits.headBytes) return refuse(431, "the request's head is too large");
    return HttpParse::kIncomplete;
  }
  if (headEnd + 4 > limits.headBytes) return refuse(431, "the request's head is too large");

  HttpRequest parsed;
  size_t lineEnd = bytes.find("\r\n");
  const std::string requestLine = bytes.substr(0, lineEnd);
  // The first and the last space delimit the target: in "GET / HTTP/1.1" they are at 3 and 5,
  // which leaves "/". A single space is found by both searches and is refused.
  const size_t space1 = requestLine.find(' ');
  const size_t space2 = requestLine.rfind(' ');
  if (space1 == std::string::npos || space2 == space1) return refuse(400, "the request line is not HTTP");
  parsed.method = requestLine.substr(0, space1);
  const std::string target = requestLine.substr(space1 + 1, space2 - space1 - 1);
  const std::string version = requestLine.substr(space2 + 1);
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return refuse(400, "the request line is not HTTP");
  if (target.empty() || target[0] != '/') return refuse(400, "the request's target is not a path");
  const size_t question = target.find('?');
  parsed.path = target.substr(0, question);
  if (question != std::string::npos) parsed.query = target.substr(question + 1);

  size_t at = lineEnd + 2;
  while (at < headEnd) {
    // This search cannot fail: the last header's line ends at headEnd, where the blank line's
    // "\r\n\r\n" begins. at then becomes headEnd + 2 and the loop stops.
    lineEnd = bytes.find("\r\n", at);
    const std::string line = bytes.substr(at, lineEnd - at);
    at = lineEnd + 2;
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return refuse(400, "a header line has no name");
    const std::string name = Lower(line.substr(0, colon));
    // A repeated header that decides something is ambiguous.
    if (parsed.headers.count(name) && (name == "content-length" || name == "host" || name == "origin"))
      return refuse(400, "a header is given twice");
    parsed.headers[name] = Trim(line.substr(colon + 1));
  }
  // The body is measured by Content-Length alone, so any other framing has to be turned down
  // before the length is read.
  if (!parsed.Header("transfer-encoding").empty()) return refuse(501, "chunked bodies are not taken");

  size_t length = 0;
  const std::string lengthText = parsed.Header("content-length");
  if (!lengthText.empty()) {
    // Digits only, because strtoul would also take a sign or leading blanks. Nine digits give at
    // most 999999999, which fits an unsigned long of 32 bits.
    if (lengthText.find_first_not_of("0123456789") != std::string::npos || lengthText.size() > 9)
      return refuse(400, "the Content-Length is not a number");
    length = static_cast<size_t>(std::strtoul(lengthText.c_str(), nullptr, 10));
  } else if (parsed.method == "POST") {
    return refuse(411, "a POST gives its Content-Length");
  }
  if (length > limits.bodyBytes) return refuse(413, "the request's body is too large");
  const size_t bodyStart = headEnd + 4;
  // The limit was checked first, so an oversized body is refused from its announced length without
  // waiting for it. Bytes after the body are ignored.
  if (bytes.size() < bodyStart + length) return HttpParse::kIncomplete;
  parsed.body = bytes.substr(bodyStart, length);
  *request = std::move(parsed);
  return HttpParse::kComplete;
}

std::string HttpAnswerText(const HttpAnswer& answer) {
  std::string text = "HTTP/1.1 " + std::to_string(answer.status) + " " + StatusText(answer.status) + "\r\n";
  text += "Content-Type: " + answer.contentType + "\r\n";
  // The length counts bytes, not characters, which is what a UTF-8 body needs.
  text += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
  text += "Connection: close\r\n";
  text += "X-Content-Type-Options: nosniff\r\n";
  for (const auto& [name, value] : answer.headers) text += name + ": " + value + "\r\n";
  text += "\r\n";
  return text + answer.body;
}

}  // namespace avsrc
