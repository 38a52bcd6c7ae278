/*
 * Carries out socket calls on native BSD sockets and reports each outcome as a Winsock error
 * number, or 0 for success. Option names and 32-bit values are turned into native levels, names
 * and ints on the way in; errno, socket types and pending errors are turned back on the way out.
 * No state is kept between calls: the descriptor from OpenSocket is handed to the other functions
 * and stays the caller's until Close.
 */
#include "platform/net/BsdSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/net/WinsockErrors.h"

namespace platform::bsd {
namespace {

// Several errno values share one result, so the mapping cannot be reversed, and an unlisted value
// becomes WSAEINVAL. GetOption also uses it for the pending error, where 0 must stay 0.
int WsaErrorFromErrno(int err) {
  switch (err) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    case EBADF: return WSAENOTSOCK;
    case EACCES:
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
#if EAGAIN != EWOULDBLOCK
    // Compiled only where the two constants differ; where they are equal, a second label with the
    // same value would not compile.
    case EWOULDBLOCK:
#endif
    case EAGAIN:
    // Winsock reports a non-blocking connect under way as WSAEWOULDBLOCK, so EINPROGRESS belongs
    // here.
    case EINPROGRESS: return WSAEWOULDBLOCK;
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EDESTADDRREQ:
    case ENOTCONN: return WSAENOTCONN;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EPFNOSUPPORT: return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case EPIPE:
    case ECONNRESET: return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return WSAEINVAL;
  }
}

// Call it straight after the failing call, before anything else can change errno.
int LastError() { return WsaErrorFromErrno(errno); }

struct NativeOption {
  int level;
  int name;
};

NativeOption NativeOptionFor(SocketOption option) {
  switch (option) {
    case SocketOption::ReuseAddress: return {SOL_SOCKET, SO_REUSEADDR};
    case SocketOption::Broadcast: return {SOL_SOCKET, SO_BROADCAST};
    case SocketOption::SendBuffer: return {SOL_SOCKET, SO_SNDBUF};
    case SocketOption::ReceiveBuffer: return {SOL_SOCKET, SO_RCVBUF};
    case SocketOption::Type: return {SOL_SOCKET, SO_TYPE};
    case SocketOption::Error: return {SOL_SOCKET, SO_ERROR};
    case SocketOption::MulticastInterface: return {IPPROTO_IP, IP_MULTICAST_IF};
    case SocketOption::MulticastTtl: return {IPPROTO_IP, IP_MULTICAST_TTL};
    case SocketOption::MulticastLoop: return {IPPROTO_IP, IP_MULTICAST_LOOP};
    case SocketOption::AddMembership: return {IPPROTO_IP, IP_ADD_MEMBERSHIP};
    case SocketOption::DropMembership: return {IPPROTO_IP, IP_DROP_MEMBERSHIP};
    // With a value of 1316, one send of 13160 bytes leaves as ten datagrams.
    case SocketOption::SendMessageSize: return {IPPROTO_UDP, UDP_SEGMENT};
  }
  // Reached only by a value outside the enumerators; the system call then refuses the level.
  return {-1, -1};
}

bool IsAddressOption(SocketOption option) {
  return option == SocketOption::MulticastInterface || option == SocketOption::AddMembership ||
         option == SocketOption::DropMembership;
}

std::size_t ValueSize(SocketOption option) {
  return option == SocketOption::AddMembership || option == SocketOption::DropMembership ? kMembershipSize
                                                                                         : kOptionValueSize;
}

std::int32_t TypeValue(int nativeType) {
  switch (nativeType) {
    case SOCK_STREAM: return static_cast<std::int32_t>(SocketType::Stream);
    case SOCK_DGRAM: return static_cast<std::int32_t>(SocketType::Datagram);
    default: return static_cast<std::int32_t>(SocketType::Raw);
  }
}

}  // namespace

int OpenSocket(SocketType type, int protocol, int* fd) {
  int nativeType = type == SocketType::Stream ? SOCK_STREAM : type == SocketType::Datagram ? SOCK_DGRAM : SOCK_RAW;
  // SOCK_CLOEXEC applies from creation, so a program started by another thread cannot inherit the
  // descriptor in between.
  int s = ::socket(AF_INET, nativeType | SOCK_CLOEXEC, protocol);
  if (s < 0) return LastError();
  *fd = s;
  return 0;
}

int SetOption(int fd, SocketOption option, const void* value, std::size_t length) {
  // A longer buffer is accepted, but only the leading 4 or 8 bytes are used.
  if (value == nullptr || length < ValueSize(option)) return WSAEFAULT;
  if (option == SocketOption::Type || option == SocketOption::Error) return WSAENOPROTOOPT;
  NativeOption native = NativeOptionFor(option);
  int result;
  if (IsAddressOption(option)) {
    result = ::setsockopt(fd, native.level, native.name, value, static_cast<socklen_t>(ValueSize(option)));
  } else {
    std::int32_t v;
    // Copied because value may not be aligned for a 32-bit read.
    std::memcpy(&v, value, sizeof v);
    int nativeValue = v;
    result = ::setsockopt(fd, native.level, native.name, &nativeValue, sizeof nativeValue);
  }
  return result == 0 ? 0 : LastError();
}

int GetOption(int fd, SocketOption option, void* value, std::size_t* length) {
  if (value == nullptr || length == nullptr || *length < ValueSize(option)) return WSAEFAULT;
  NativeOption native = NativeOptionFor(option);
  if (IsAddressOption(option)) {
    unsigned char bytes[kMembershipSize] = {};
    socklen_t size = static_cast<socklen_t>(ValueSize(option));
    if (::getsockopt(fd, native.level, native.name, bytes, &size) != 0) return LastError();
    std::memcpy(value, bytes, ValueSize(option));
    *length = ValueSize(option);
    return 0;
  }
  // Multicast TTL and loop may come back as one byte: start from zero.
  int nativeValue = 0;
  socklen_t size = sizeof nativeValue;
  if (::getsockopt(fd, native.level, native.name, &nativeValue, &size) != 0) return LastError();
  std::int32_t v = nativeValue;
  if (option == SocketOption::Type) v = TypeValue(nativeValue);
  // Reading SO_ERROR also clears it, so a second read gives 0 unless a new error has come up.
  if (option == SocketOption::Error) v = WsaErrorFromErrno(nativeValue);
  std::memcpy(value, &v, sizeof v);
  *length = sizeof v;
  return 0;
}

int Connect(int fd, std::uint32_t address, std::uint16_t port) {
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  // No htons here, as the port already is in network order: port 80 arrives as 0x5000 on a
  // little-endian machine.
  remote.sin_port = port;
  remote.sin_addr.s_addr = address;
  // Tried once, unlike the loop in Send, because an interrupted connect goes on in the background.
  // On a non-blocking socket the result is WSAEWOULDBLOCK, and the outcome can be read later
  // through SocketOption::Error.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0) return 0;
  return LastError();
}

int Send(int fd, const void* bytes, std::size_t length, bool outOfBand, bool dontRoute, std::size_t* sent) {
  int flags = MSG_NOSIGNAL | (outOfBand ? MSG_OOB : 0) | (dontRoute ? MSG_DONTROUTE : 0);
  // EINTR means that no byte was taken, so repeating the send duplicates nothing. A stream socket
  // may take fewer bytes than length; the caller sends the rest, going by *sent.
  for (;;) {
    ssize_t n = ::send(fd, bytes, length, flags);
    if (n >= 0) {
      *sent = static_cast<std::size_t>(n);
      return 0;
    }
    if (errno != EINTR) return LastError();
  }
}

int SetNonBlocking(int fd, bool nonBlocking) {
  // Read first so that the other status flags survive F_SETFL, which replaces the whole set.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return LastError();
  flags = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return ::fcntl(fd, F_SETFL, flags) == 0 ? 0 : LastError();
}

// Not repeated on EINTR: Linux has released the descriptor by then, and a second close could hit
// one just opened by another thread.
int Close(int fd) { return ::close(fd) == 0 ? 0 : LastError(); }

}  // namespace platform::bsd
