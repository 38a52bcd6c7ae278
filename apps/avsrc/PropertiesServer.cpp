/*
 * Puts an HTTP front on the properties session: each request first passes a check of its host and
 * token, then its route makes one or two session calls and answers with HTML or JSON. Start
 * registers the routes, binds the port and only then launches the listening thread; Stop ends the
 * listening and joins that thread. The handlers read port_ and token_ without a lock, so both must
 * be final before the thread starts.
 */
#include "apps/avsrc/PropertiesServer.h"

#include <httplib.h>

#include <cerrno>
#include <cstdio>
#include <random>

namespace avsrc {

namespace {

constexpr const char* kLoopback = "127.0.0.1";

// Compares without stopping at the first difference.
bool SameToken(const std::string& a, const std::string& b) {
  // Also keeps b[i] in range in the loop below.
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  // XOR is nonzero where two bytes differ and OR keeps those bits, so a mismatch at any position
  // survives to the end.
  for (size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

void Refuse(httplib::Response& response, int status, const std::string& reason) {
  response.status = status;
  response.set_content(reason + "\n", "text/plain; charset=utf-8");
}

void Json(httplib::Response& response, const nlohmann::json& body) {
  // Reading the state empties its list of message boxes, so a cached answer would show old boxes
  // again.
  response.set_header("Cache-Control", "no-store");
  response.set_content(body.dump(), "application/json");
}

}  // namespace

CPropertiesServer::CPropertiesServer(CPropertiesSession* session)
    : session_(session), server_(std::make_unique<httplib::Server>()), token_(NewToken()) {}

CPropertiesServer::~CPropertiesServer() { Stop(); }

// Joins four 32-bit draws. The zero padding keeps the length fixed: a draw of 0x1f becomes
// "0000001f". Each piece needs eight digits and a terminator, hence digits[9].
std::string CPropertiesServer::NewToken() {
  std::random_device random;
  std::string token;
  char digits[9];
  for (int i = 0; i < 4; ++i) {
    std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(random()));
    token += digits;
  }
  return token;
}

bool CPropertiesServer::IsLoopbackHost(const std::string& host, int port) {
  return host == kLoopback || host == std::string(kLoopback) + ":" + std::to_string(port);
}

std::string CPropertiesServer::Address() const {
  return "http://" + std::string(kLoopback) + ":" + std::to_string(port_) + "/?token=" + token_;
}

// Binds on the caller's thread, so a port that can't be had comes back as a result instead of
// failing unseen on the server's thread.
StepResult CPropertiesServer::Start(int port) {
  Routes();
  if (port == 0) {
    port_ = server_->bind_to_any_port(kLoopback);
    if (port_ < 0) return StepResult::Check(ResultFromErrno(errno), "opening a local port for the page");
  } else {
    // errno may still be zero after a failed bind; EADDRINUSE then stands in, so the result
    // carries a cause.
    if (!server_->bind_to_port(kLoopback, port))
      return StepResult::Check(ResultFromErrno(errno ? errno : EADDRINUSE),
                               "listening on 127.0.0.1:" + std::to_string(port));
    port_ = port;
  }
  // Assigning to a thread that is still joinable ends the process, so a second Start needs a Stop
  // before it.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  return {};
}

void CPropertiesServer::Stop() {
  // Lets the destructor call Stop after an explicit one, or when Start never got as far as the
  // thread.
  if (!thread_.joinable()) return;
  server_->stop();
  thread_.join();
}

void CPropertiesServer::Routes() {
  // Before any route: the host and the token, so a request without them reaches nothing.
  server_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    if (!IsLoopbackHost(request.get_header_value("Host"), port_)) {
      Refuse(response, 403, "refused: the Host header must be 127.0.0.1:" + std::to_string(port_));
      return httplib::Server::HandlerResponse::Handled;
    }
    // A missing parameter reads as an empty string, which fails on length.
    if (!SameToken(request.get_param_value("token"), token_)) {
      Refuse(response, 403, "refused: the request lacks the page's token (use the address avsrc printed)");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server_->Get("/", [this](const httplib::Request&, httplib::Response& response) {
    response.set_header("Cache-Control", "no-store");
    // The page's script and styles are inline, and its script may connect only to this server's
    // own routes.
    response.set_header("Content-Security-Policy",
                        "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; connect-src 'self'");
    response.set_content(session_->PageHtml(), "text/html; charset=utf-8");
  });
  server_->Get("/api/state", [this](const httplib::Request&, httplib::Response& response) {
    Json(response, session_->State());
  });
  server_->Get("/api/status", [this](const httplib::Request&, httplib::Response& response) {
    Json(response, session_->Report());
  });

  server_->Post("/api/event", [this](const httplib::Request& request, httplib::Response& response) {
    // With exceptions turned off, bad JSON yields a discarded value rather than a throw.
    const nlohmann::json event = nlohmann::json::parse(request.body, nullptr, false);
    std::string error;
    if (event.is_discarded()) return Refuse(response, 400, "the event is not JSON");
    if (!session_->Event(event, &error)) return Refuse(response, 400, error);
    // The new state goes back in the same answer, along with the message boxes the event caused.
    Json(response, session_->State());
  });
  server_->Post("/api/apply", [this](const httplib::Request&, httplib::Response& response) {
    session_->Apply();
    Json(response, session_->State());
  });
  server_->Post("/api/ok", [this](const httplib::Request&, httplib::Response& response) {
    session_->Ok();
    Json(response, session_->State());
  });
  server_->Post("/api/cancel", [this](const httplib::Request&, httplib::Response& response) {
    session_->Cancel();
    Json(response, session_->State());
  });
  // Answers a GET on a changing route with 405 and the permitted method, without calling the
  // session.
  for (const char* change : {"/api/event", "/api/apply", "/api/ok", "/api/cancel"})
    server_->Get(change, [](const httplib::Request&, httplib::Response& response) {
      response.set_header("Allow", "POST");
      Refuse(response, 405, "refused: changes are POST requests");
    });
}

}  // namespace avsrc
