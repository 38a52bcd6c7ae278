// The local web server of `avsrc properties`: listens on 127.0.0.1 only, on a
// port of the system's choosing unless one is given, and answers only
// requests that carry its random token and name the loopback address as their
// host; reads are GET, every change is a POST. Requests run on the server's
// own threads and reach the page through the session, which makes them take
// turns. Start and Stop on the main thread.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "apps/avsrc/FailureLine.h"
#include "apps/avsrc/PropertiesSession.h"

namespace httplib {
class Server;
}

namespace avsrc {

class CPropertiesServer {
 public:
  explicit CPropertiesServer(CPropertiesSession* session);
  ~CPropertiesServer();  // stops
  CPropertiesServer(const CPropertiesServer&) = delete;
  CPropertiesServer& operator=(const CPropertiesServer&) = delete;

  // port 0: the system chooses. Serves on a thread of its own from then on.
  StepResult Start(int port);
  void Stop();
  // "http://127.0.0.1:PORT/?token=TOKEN"
  std::string Address() const;

  // True when `host` is the loopback address, with or without this port.
  static bool IsLoopbackHost(const std::string& host, int port);
  // 32 hexadecimal digits from the system's random source.
  static std::string NewToken();

 private:
  void Routes();

  CPropertiesSession* session_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::string token_;
  int port_ = 0;
};

}  // namespace avsrc
