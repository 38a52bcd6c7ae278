// The local web server of `avsrc properties`: listens on 127.0.0.1 only, on a
// port of the system's choosing unless one is given (a port another program
// holds is refused, never shared), and answers only requests that carry its
// random token and name the loopback address as their host; reads are GET,
// every change is a same-origin JSON POST. One thread of its own watches every
// connection without blocking on any, gives each request a deadline and a
// size bound and each local user a bounded share of the connections, so
// that idle or slow clients cannot starve a real one; complete requests go to
// a few worker threads, which reach the page through the session (which
// makes them take turns). Start and Stop on the main thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "apps/avsrc/FailureLine.h"
#include "apps/avsrc/HttpRequest.h"
#include "apps/avsrc/PropertiesSession.h"

namespace avsrc {

class CPropertiesServer {
 public:
  // How the connections are bounded; the defaults are what avsrc uses.
  struct Limits {
    int requestMs = 2000;        // from accepting a connection to its whole request
    size_t connections = 256;    // open and not yet answered, in all
    size_t perUser = 32;         // of those, from one local user
    size_t workers = 4;
    HttpLimits http;
  };

  explicit CPropertiesServer(CPropertiesSession* session);
  CPropertiesServer(CPropertiesSession* session, const Limits& limits);
  ~CPropertiesServer();  // stops
  CPropertiesServer(const CPropertiesServer&) = delete;
  CPropertiesServer& operator=(const CPropertiesServer&) = delete;

  // port 0: the system chooses. Serves on threads of its own from then on.
  StepResult Start(int port);
  void Stop();
  int Port() const { return port_; }
  // "http://127.0.0.1:PORT/?token=TOKEN"
  std::string Address() const;

  // The answer to one complete request; called on a worker thread.
  HttpAnswer Answer(const HttpRequest& request);

  // True when `host` is the loopback address, with or without this port.
  static bool IsLoopbackHost(const std::string& host, int port);
  // 32 hexadecimal digits from the system's random source.
  static std::string NewToken();

 private:
  struct Connection {
    int fd = -1;
    std::string bytes;
    long long deadlineMs = 0;
    long long acceptedMs = 0;
    long uid = -1;  // the local user at the other end, -1 when unknown
  };
  struct Job {
    int fd;
    HttpRequest request;
  };

  void Watch();    // the watching thread
  void Work();     // a worker thread
  void AcceptAll(std::vector<Connection>* open);
  void Reply(int fd, const HttpAnswer& answer);  // blocking, bounded, then closes fd

  CPropertiesSession* session_;
  const Limits limits_;
  std::string token_;
  int port_ = 0;
  int listener_ = -1;
  int wake_[2] = {-1, -1};  // a byte on wake_[1] stops the watching thread
  std::thread watcher_;
  std::vector<std::thread> workers_;
  std::mutex jobsMutex_;  // guards jobs_, stopping_
  std::condition_variable jobsReady_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
};

}  // namespace avsrc
