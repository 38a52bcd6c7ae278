#include "tests/support/LoopbackPeers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace nettest {
namespace {

// Reads errno, so it must run directly after the failing call, before another call can overwrite
// the value.
std::string Failure(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

std::uint16_t BoundPort(int fd) {
  sockaddr_in local{};
  socklen_t size = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) return 0;
  return ntohs(local.sin_port);
}

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

LoopbackGroupReceiver::LoopbackGroupReceiver(const std::string& group) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd_ < 0) {
    error_ = Failure("socket");
    return;
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  // Binding the group address instead of INADDR_ANY keeps out datagrams sent to other addresses on
  // the same port.
  local.sin_addr.s_addr = ::inet_addr(group.c_str());
  ip_mreq membership{};
  membership.imr_multiaddr.s_addr = local.sin_addr.s_addr;
  membership.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
  int on = 1;
  int bigBuffer = 1 << 20;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) error_ = Failure("bind");
  else if (::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0)
    error_ = Failure("IP_ADD_MEMBERSHIP on 127.0.0.1");
  else if (::setsockopt(fd_, IPPROTO_IP, IP_RECVTTL, &on, sizeof on) != 0) error_ = Failure("IP_RECVTTL");
  else if (::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bigBuffer, sizeof bigBuffer) != 0) error_ = Failure("SO_RCVBUF");
  port_ = BoundPort(fd_);
}

LoopbackGroupReceiver::~LoopbackGroupReceiver() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<ReceivedDatagram> LoopbackGroupReceiver::Receive(int timeoutMs) {
  if (fd_ < 0) return std::nullopt;
  pollfd p{fd_, POLLIN, 0};
  // A timeout gives 0 and a failed poll gives -1; both come back as no datagram.
  if (::poll(&p, 1, timeoutMs) != 1) return std::nullopt;
  ReceivedDatagram datagram;
  // Larger than any UDP payload over IPv4 (65507 bytes), so recvmsg cannot cut a datagram short;
  // the vector shrinks to the real length afterwards.
  datagram.bytes.resize(70000);
  sockaddr_in from{};
  alignas(cmsghdr) char control[64];
  iovec io{datagram.bytes.data(), datagram.bytes.size()};
  msghdr message{};
  message.msg_name = &from;
  message.msg_namelen = sizeof from;
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t n = ::recvmsg(fd_, &message, 0);
  if (n < 0) return std::nullopt;
  datagram.bytes.resize(static_cast<std::size_t>(n));
  // The TTL arrives as a control message because the constructor turned on IP_RECVTTL; without
  // one, ttl keeps its -1.
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c))
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) std::memcpy(&datagram.ttl, CMSG_DATA(c), sizeof(int));
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
  datagram.source = text;
  return datagram;
}

LoopbackTcpListener::LoopbackTcpListener() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd_ < 0) {
    error_ = Failure("socket");
    return;
  }
  // Set before listen, since connections take their receive window from the listener. The kernel
  // completes handshakes from the backlog without an accept, so a peer connects, fills this small
  // buffer and then stalls.
  int smallBuffer = 4096;
  sockaddr_in local = Loopback(0);
  if (::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &smallBuffer, sizeof smallBuffer) != 0) error_ = Failure("SO_RCVBUF");
  else if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) error_ = Failure("bind");
  else if (::listen(fd_, 4) != 0) error_ = Failure("listen");
  port_ = BoundPort(fd_);
}

LoopbackTcpListener::~LoopbackTcpListener() {
  {
    // Setting the flag under the mutex means the watchdog cannot miss the wake-up between testing
    // it and going to sleep. The join must come before fd_ is read, as the watchdog may have
    // closed it and stored -1.
    std::lock_guard<std::mutex> lock(mutex_);
    destroyed_ = true;
  }
  done_.notify_all();
  if (watchdog_.joinable()) watchdog_.join();
  if (fd_ >= 0) ::close(fd_);
}

// Call at most once per object: assigning to a std::thread that is still joinable terminates the
// program.
void LoopbackTcpListener::ResetAfter(int timeoutMs) {
  watchdog_ = std::thread([this, timeoutMs] {
    std::unique_lock<std::mutex> lock(mutex_);
    if (done_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return destroyed_; })) return;
    ::close(fd_);
    fd_ = -1;
  });
}

std::string TestGroupAddress(int salt) {
  // Eight consecutive ids per process keep salts 0 to 7 apart. The result lies in 256 to 65255, so
  // the third octet runs from 1 to 254. Process 1000 with salt 3 gives 8003 + 256 = 8259, which is
  // 239.255.32.67.
  unsigned id = (static_cast<unsigned>(::getpid()) * 8u + static_cast<unsigned>(salt)) % 65000u + 256u;
  std::ostringstream text;
  text << "239.255." << (id >> 8) << '.' << (id & 0xff);
  return text.str();
}

int LoopbackGroupUsers(const std::string& group) {
  std::ifstream igmp("/proc/net/igmp");
  if (!igmp) return -1;
  // The kernel prints each group as its network-order word in hexadecimal.
  std::uint32_t wanted = ::inet_addr(group.c_str());
  bool onLoopback = false;
  std::string line;
  std::getline(igmp, line);
  while (std::getline(igmp, line)) {
    std::istringstream fields(line);
    // Device lines start with an index and group lines with tabs, so each group belongs to the
    // last device line seen.
    if (line[0] != '\t') {
      std::string index, device;
      fields >> index >> device;
      onLoopback = device == "lo";
      continue;
    }
    std::string hex;
    int users = 0;
    fields >> hex >> users;
    if (onLoopback && static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16)) == wanted) return users;
  }
  return 0;
}

std::uint16_t ClosedLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  sockaddr_in local = Loopback(0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
  // The socket was bound but never put into listening, so connections to this port are refused. A
  // failed socket call ends up here as port 0.
  std::uint16_t port = BoundPort(fd);
  ::close(fd);
  return port;
}

}  // namespace nettest
