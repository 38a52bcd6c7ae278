// The far ends for socket tests, on plain BSD sockets so that they do not
// share a fault with the layer under test: a receiver joined to a multicast
// group on the loopback interface, and a TCP listener that never reads.
// No system socket header leaks out of here, so Winsock.h can sit beside it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace nettest {

struct ReceivedDatagram {
  std::vector<std::uint8_t> bytes;
  int ttl = -1;  // from the IP header
  std::string source;  // dotted decimal
};

class LoopbackGroupReceiver {
 public:
  // Binds the group address on an ephemeral port and joins the group on 127.0.0.1.
  explicit LoopbackGroupReceiver(const std::string& group);
  ~LoopbackGroupReceiver();
  LoopbackGroupReceiver(const LoopbackGroupReceiver&) = delete;
  LoopbackGroupReceiver& operator=(const LoopbackGroupReceiver&) = delete;

  // Empty when ready, else what failed.
  const std::string& Error() const { return error_; }
  std::uint16_t Port() const { return port_; }
  // Waits up to timeoutMs for one datagram.
  std::optional<ReceivedDatagram> Receive(int timeoutMs = 10000);

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::string error_;
};

class LoopbackTcpListener {
 public:
  // Listens on 127.0.0.1 with a small receive buffer and never accepts.
  LoopbackTcpListener();
  ~LoopbackTcpListener();
  LoopbackTcpListener(const LoopbackTcpListener&) = delete;
  LoopbackTcpListener& operator=(const LoopbackTcpListener&) = delete;

  const std::string& Error() const { return error_; }
  std::uint16_t Port() const { return port_; }
  // Closes the listener after timeoutMs unless destroyed first, which resets
  // its pending connections: a sender that wrongly blocks fails, not hangs.
  void ResetAfter(int timeoutMs);

 private:
  int fd_ = -1;  // the watchdog closes it; read elsewhere only after the join
  std::uint16_t port_ = 0;
  std::string error_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool destroyed_ = false;  // guarded by mutex_
  std::thread watchdog_;
};

// A group in 239.255/16 of this process and salt, so that test processes
// running side by side do not count each other's memberships.
std::string TestGroupAddress(int salt);
// Members of the group on the loopback interface (/proc/net/igmp); -1 when unreadable.
int LoopbackGroupUsers(const std::string& group);
// A loopback TCP port that nothing listens on.
std::uint16_t ClosedLoopbackPort();

}  // namespace nettest
