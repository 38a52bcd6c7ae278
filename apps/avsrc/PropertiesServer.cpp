#include "apps/avsrc/PropertiesServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>

namespace avsrc {

namespace {

constexpr const char* kLoopback = "127.0.0.1";
constexpr int kBacklog = 128;
// Complete requests waiting for a worker; beyond this the watcher answers 503 instead of letting
// the queue grow.
constexpr size_t kQueuedJobs = 64;
// Bounds one blocked send, not the whole answer.
constexpr int kSendTimeoutMs = 2000;
// The watcher reads at most this much from a connection per round; poll reports the rest again, so
// a longer request is gathered over several rounds.
constexpr size_t kReadChunk = 4096;

// The steady clock is used because deadlines must not move when the system time is set.
long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Compares without stopping at the first difference.
bool SameToken(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  // Differences are collected with OR, so one unequal byte leaves a bit set to the end of the
  // loop.
  for (size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

HttpAnswer Refusal(int status, const std::string& reason) {
  HttpAnswer answer;
  answer.status = status;
  answer.body = reason + "\n";
  return answer;
}

// Without no-store a browser could answer a later poll from its cache and show an old state.
HttpAnswer Json(const nlohmann::json& body) {
  HttpAnswer answer;
  answer.contentType = "application/json";
  answer.headers.emplace_back("Cache-Control", "no-store");
  answer.body = body.dump();
  return answer;
}

// On loopback every user's address is 127.0.0.1: the kernel's socket table
// tells whose socket is at the other end.
long LocalUserOf(const sockaddr_in& peer) {
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, "%08X:%04X", static_cast<unsigned>(peer.sin_addr.s_addr), ntohs(peer.sin_port));
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    char local[64];
    char remote[64];
    char state[8];
    char queues[64];
    char timer[64];
    unsigned long retransmits = 0;
    long uid = -1;
    // Seven is the number of stored fields; the row number read by %*d is skipped and not counted.
    // The widths of 63 and 7 leave room for the ending zero in the buffers.
    if (std::sscanf(line.c_str(), " %*d: %63s %63s %7s %63s %63s %lx %ld", local, remote, state, queues, timer,
                    &retransmits, &uid) == 7 &&
        std::strcmp(local, wanted) == 0)
      return uid;
  }
  // Connections whose owner was not found share this value and so count as one user against the
  // per-user limit.
  return -1;
}

// For the watching thread, which must never wait on a client: one try, then closed.
void RefuseNow(int fd, const HttpAnswer& answer) {
  const std::string text = HttpAnswerText(answer);
  (void)!::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::close(fd);
}

void SetBlockingWithTimeout(int fd) {
  // The watcher needs the socket non-blocking, but a worker may wait for a slow reader, up to the
  // timeout set here.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // Split into seconds and microseconds: 2000 ms gives 2 and 0, and 2500 would give 2 and 500000.
  timeval timeout{kSendTimeoutMs / 1000, (kSendTimeoutMs % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

}  // namespace

CPropertiesServer::CPropertiesServer(CPropertiesSession* session) : CPropertiesServer(session, Limits{}) {}

CPropertiesServer::CPropertiesServer(CPropertiesSession* session, const Limits& limits)
    : session_(session), limits_(limits), token_(NewToken()) {}

CPropertiesServer::~CPropertiesServer() { Stop(); }

// Four 32-bit draws, each padded to eight hexadecimal digits, make a token of 32 characters. The
// padding keeps the length fixed: 0x2a becomes "0000002a".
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

// Port 0 lets the system choose, and the number is read back from the socket for Address and the
// host check. The threads start last, when the listener and the wake pipe are ready; a failure
// before that closes the listener and leaves no thread behind.
StepResult CPropertiesServer::Start(int port) {
  const std::string where = port == 0 ? std::string("opening a local port for the page")
                                      : "listening on 127.0.0.1:" + std::to_string(port);
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listener_ < 0) return StepResult::Check(ResultFromErrno(errno), where);
  // SO_REUSEADDR only: a port in use by another listener stays refused.
  const int on = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, kBacklog) != 0) {
    // Saved before close, which may overwrite errno.
    const int error = errno;
    ::close(listener_);
    listener_ = -1;
    if (error == EADDRINUSE) return StepResult::Finding(where, "port in use (another program listens there; give another --port)");
    return StepResult::Check(ResultFromErrno(error), where);
  }
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // The watcher sleeps in poll, which a condition variable can't end; a byte in this pipe can.
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    const int error = errno;
    ::close(listener_);
    listener_ = -1;
    return StepResult::Check(ResultFromErrno(error), where);
  }
  stopping_ = false;
  for (size_t i = 0; i < limits_.workers; ++i) workers_.emplace_back([this] { Work(); });
  watcher_ = std::thread([this] { Watch(); });
  return {};
}

void CPropertiesServer::Stop() {
  // A joinable watcher means the server is running, so a second Stop, or the destructor's after an
  // explicit one, does nothing.
  if (!watcher_.joinable()) return;
  const char stop = 1;
  (void)!::write(wake_[1], &stop, 1);
  watcher_.join();
  {
    std::lock_guard<std::mutex> lock(jobsMutex_);
    // Set under the mutex, so a worker that has just tested the condition but is not yet waiting
    // can't miss the notice.
    stopping_ = true;
  }
  jobsReady_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
  // Workers empty the queue before they return, so a job is left here only if there were no
  // workers.
  for (Job& job : jobs_) ::close(job.fd);
  jobs_.clear();
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
  listener_ = wake_[0] = wake_[1] = -1;
}

// Accepts until the non-blocking listener has nothing more to give; that error is the normal way
// out.
void CPropertiesServer::AcceptAll(std::vector<Connection>* open) {
  for (;;) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int fd = ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors, the waiting connection stays readable: the oldest waiting one makes room,
      // rather than the watcher spinning on it.
      if ((errno == EMFILE || errno == ENFILE) && !open->empty()) {
        auto oldest = std::min_element(open->begin(), open->end(), [](const Connection& a, const Connection& b) {
          return a.acceptedMs < b.acceptedMs;
        });
        ::close(oldest->fd);
        open->erase(oldest);
        continue;
      }
      return;
    }
    Connection connection;
    connection.fd = fd;
    connection.acceptedMs = NowMs();
    // Fixed at acceptance and not moved when bytes arrive, so a client that sends slowly still has
    // this much time in all.
    connection.deadlineMs = connection.acceptedMs + limits_.requestMs;
    connection.uid = LocalUserOf(peer);
    // Over a bound, the oldest waiting connection (of that user, or of all) makes room.
    auto closeOldest = [open](auto&& matches) {
      auto oldest = open->end();
      for (auto it = open->begin(); it != open->end(); ++it)
        if (matches(*it) && (oldest == open->end() || it->acceptedMs < oldest->acceptedMs)) oldest = it;
      if (oldest == open->end()) return;
      ::close(oldest->fd);
      open->erase(oldest);
    };
    const long uid = connection.uid;
    // Counted before the new connection is added: with a limit of 8 and 8 waiting, the user's
    // oldest is closed and the new one makes 8 again.
    if (static_cast<size_t>(std::count_if(open->begin(), open->end(), [uid](const Connection& c) {
          return c.uid == uid;
        })) >= limits_.perUser)
      closeOldest([uid](const Connection& c) { return c.uid == uid; });
    if (open->size() >= limits_.connections) closeOldest([](const Connection&) { return true; });
    open->push_back(std::move(connection));
  }
}

void CPropertiesServer::Watch() {
  std::vector<Connection> open;
  std::vector<pollfd> polled;
  for (;;) {
    const long long now = NowMs();
    // With no connection open, poll wakes after a minute at the latest; otherwise at the nearest
    // deadline. The clamp to zero below matters because poll takes a negative timeout as waiting
    // without end.
    long long next = now + 60000;
    for (const Connection& c : open) next = std::min(next, c.deadlineMs);
    // The pipe and the listener take the first two places, so open[i] is found at polled[i + 2].
    polled.assign({{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}});
    for (const Connection& c : open) polled.push_back({c.fd, POLLIN, 0});
    const int ready = ::poll(polled.data(), polled.size(), static_cast<int>(std::max(0LL, next - now)));
    if (ready < 0 && errno != EINTR) break;
    if (polled[0].revents != 0) break;
    // Connections first, by their place in `polled`, before accepting changes `open`.
    std::vector<Connection> kept;
    const long long after = NowMs();
    for (size_t i = 0; i < open.size(); ++i) {
      Connection& c = open[i];
      bool closeIt = false;
      bool done = false;
      // Hang-ups and errors come this way too; recv then tells whether data, the end or a failure
      // is there.
      if (polled[i + 2].revents != 0) {
        char chunk[kReadChunk];
        const ssize_t got = ::recv(c.fd, chunk, sizeof chunk, 0);
        if (got > 0) {
          c.bytes.append(chunk, static_cast<size_t>(got));
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
          closeIt = true;
        }
      }
      if (!closeIt && !c.bytes.empty()) {
        HttpRequest request;
        int status = 0;
        std::string reason;
        // Parses all bytes gathered so far from the start. A request that is neither refused nor
        // complete stays in the list for another round.
        const HttpParse parse = ParseHttpRequest(c.bytes, limits_.http, &request, &status, &reason);
        if (parse == HttpParse::kRefused) {
          RefuseNow(c.fd, Refusal(status, "refused: " + reason));
          done = true;
        } else if (parse == HttpParse::kComplete) {
          std::unique_lock<std::mutex> lock(jobsMutex_);
          if (jobs_.size() >= kQueuedJobs) {
            lock.unlock();
            RefuseNow(c.fd, Refusal(503, "refused: too many requests at once"));
          } else {
            // The descriptor now belongs to the job: the worker's Reply closes it, and this thread
            // must not touch it again.
            jobs_.push_back({c.fd, std::move(request)});
            lock.unlock();
            jobsReady_.notify_one();
          }
          done = true;
        }
      }
      if (!closeIt && !done && after >= c.deadlineMs) {
        RefuseNow(c.fd, Refusal(408, "refused: the request did not arrive in time"));
        done = true;
      }
      // A connection marked done has been closed by RefuseNow or handed to a worker, so closing it
      // here could hit a descriptor number already in use again.
      if (closeIt) ::close(c.fd);
      if (!closeIt && !done) kept.push_back(std::move(c));
    }
    open = std::move(kept);
    if (polled[1].revents != 0) AcceptAll(&open);
  }
  // Requests still arriving when the server stops are dropped without an answer.
  for (const Connection& c : open) ::close(c.fd);
}

void CPropertiesServer::Work() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(jobsMutex_);
      jobsReady_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // An empty queue after the wait means stopping_ is set. Testing the queue and not the flag
      // lets requests already accepted be answered first.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    Reply(job.fd, Answer(job.request));
  }
}

void CPropertiesServer::Reply(int fd, const HttpAnswer& answer) {
  SetBlockingWithTimeout(fd);
  const std::string text = HttpAnswerText(answer);
  size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    // A timeout or a vanished client ends the sending; the rest of the answer is given up and the
    // socket closed.
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

// Runs on a worker thread. Each check returns its refusal at once, and the session is reached only
// after those that apply to the request have passed. A successful change returns the new state, so
// the page can redraw from the same answer.
HttpAnswer CPropertiesServer::Answer(const HttpRequest& request) {
  // The host and the token before anything else, so a request without them reaches nothing.
  if (!IsLoopbackHost(request.Header("host"), port_))
    return Refusal(403, "refused: the Host header must be 127.0.0.1:" + std::to_string(port_));
  if (!SameToken(request.Param("token"), token_))
    return Refusal(403, "refused: the request lacks the page's token (use the address avsrc printed)");

  // Known before the method is looked at, so a GET on one of these gets 405 and a POST elsewhere
  // gets 404.
  const bool change = request.path == "/api/event" || request.path == "/api/apply" || request.path == "/api/ok" ||
                      request.path == "/api/cancel";
  if (request.method == "GET" || request.method == "HEAD") {
    if (change) {
      HttpAnswer refused = Refusal(405, "refused: changes are POST requests");
      refused.headers.emplace_back("Allow", "POST");
      return refused;
    }
    if (request.path == "/") {
      HttpAnswer page;
      page.contentType = "text/html; charset=utf-8";
      // The policy allows inline script and style because the page carries both within itself, and
      // connections to its own origin for the script's calls. No referrer is sent, since the
      // page's address contains the token.
      page.headers = {{"Cache-Control", "no-store"},
                      {"Referrer-Policy", "no-referrer"},
                      {"Content-Security-Policy",
                       "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; connect-src 'self'; "
                       "frame-ancestors 'none'"}};
      page.body = session_->PageHtml();
      return page;
    }
    if (request.path == "/api/state") return Json(session_->State());
    if (request.path == "/api/status") return Json(session_->Report());
    return Refusal(404, "no such page");
  }
  if (request.method != "POST") return Refusal(405, "refused: the page takes GET and POST");
  if (!change) return Refusal(404, "no such page");

  // A page of another site can post to this port with the token it guessed or
  // saw; a browser names the posting page's origin, and only a same-origin
  // script can send JSON without asking first.
  const std::string origin = request.Header("origin");
  // An empty header passes, as a client other than a browser need not send one.
  if (!origin.empty() && origin != "http://127.0.0.1:" + std::to_string(port_))
    return Refusal(403, "refused: a change from another origin (" + origin + ")");
  const std::string site = request.Header("sec-fetch-site");
  // Browsers send "none" when the user started the request and not a page.
  if (!site.empty() && site != "same-origin" && site != "none")
    return Refusal(403, "refused: a change from another site (" + site + ")");
  const std::string type = request.Header("content-type");
  // Compares the beginning only, so "application/json; charset=utf-8" is accepted too.
  if (type.rfind("application/json", 0) != 0)
    return Refusal(415, "refused: a change is sent as application/json");

  if (request.path == "/api/event") {
    // With exceptions switched off, text that is not JSON gives a discarded value, which is tested
    // below, instead of a throw that would end the worker thread and the program.
    const nlohmann::json event = nlohmann::json::parse(request.body, nullptr, false);
    std::string error;
    if (event.is_discarded()) return Refusal(400, "the event is not JSON");
    if (!session_->Event(event, &error)) return Refusal(400, error);
  } else if (request.path == "/api/apply") {
    session_->Apply();
  } else if (request.path == "/api/ok") {
    session_->Ok();
  } else {
    session_->Cancel();
  }
  return Json(session_->State());
}

}  // namespace avsrc
