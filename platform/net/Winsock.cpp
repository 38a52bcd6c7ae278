/*
 * Carries out the Winsock calls by checking arguments the Windows way, translating constants and
 * passing the work to the BSD layer. A call on a socket first goes through Find, which turns the
 * handle into a shared entry, and then uses the entry's descriptor. The BSD layer's results are
 * stored as the last error unchanged, so they must already be Winsock error numbers. The socket
 * table holds the start count and the handles; the thread's last error is the other state in play.
 */
#include "platform/net/Winsock.h"

#include <cstring>
#include <memory>
#include <optional>

#include "platform/net/BsdSocket.h"
#include "platform/net/SocketTable.h"
#include "platform/win32/WinError.h"

namespace platform {

void FailWinsockStartup(int count, int error) { SocketTable::Instance().FailStartups(count, error); }

namespace winsock {
namespace {

constexpr WORD kHighestVersion = MAKEWORD(2, 2);

// Stores the error before returning the failure value, so callers can write it as one return
// statement.
int Fail(int error) {
  WSASetLastError(error);
  return SOCKET_ERROR;
}

SOCKET FailSocket(int error) {
  WSASetLastError(error);
  return INVALID_SOCKET;
}

// The socket behind a handle, or null with the last error set.
std::shared_ptr<SocketTable::Entry> Find(SOCKET s) {
  SocketTable& table = SocketTable::Instance();
  // Tested before the lookup: the last WSACleanup empties the table, so a leftover handle would
  // otherwise report WSAENOTSOCK.
  if (!table.IsStarted()) {
    WSASetLastError(WSANOTINITIALISED);
    return nullptr;
  }
  auto entry = table.Lookup(s);
  if (!entry) WSASetLastError(WSAENOTSOCK);
  // The caller must hold this reference while it uses the descriptor; it keeps another thread's
  // closesocket from closing it midway.
  return entry;
}

// Windows answers an unknown level with WSAEINVAL and an unknown option with WSAENOPROTOOPT.
std::optional<bsd::SocketOption> OptionFor(int level, int optname, int* error) {
  using bsd::SocketOption;
  if (level == SOL_SOCKET) {
    switch (optname) {
      case SO_REUSEADDR: return SocketOption::ReuseAddress;
      case SO_BROADCAST: return SocketOption::Broadcast;
      case SO_SNDBUF: return SocketOption::SendBuffer;
      case SO_RCVBUF: return SocketOption::ReceiveBuffer;
      case SO_TYPE: return SocketOption::Type;
      case SO_ERROR: return SocketOption::Error;
    }
  } else if (level == IPPROTO_IP) {
    switch (optname) {
      case IP_MULTICAST_IF: return SocketOption::MulticastInterface;
      case IP_MULTICAST_TTL: return SocketOption::MulticastTtl;
      case IP_MULTICAST_LOOP: return SocketOption::MulticastLoop;
      case IP_ADD_MEMBERSHIP: return SocketOption::AddMembership;
      case IP_DROP_MEMBERSHIP: return SocketOption::DropMembership;
    }
  } else if (level == IPPROTO_UDP) {
    if (optname == UDP_SEND_MSG_SIZE) return SocketOption::SendMessageSize;
  } else {
    *error = WSAEINVAL;
    return std::nullopt;
  }
  *error = WSAENOPROTOOPT;
  return std::nullopt;
}

// Maps the BSD layer's type numbers back to the SOCK_ values, the reverse of the switch in
// socket(). A number outside the enumeration is reported as SOCK_RAW.
int WindowsSocketType(std::int32_t type) {
  switch (static_cast<bsd::SocketType>(type)) {
    case bsd::SocketType::Stream: return SOCK_STREAM;
    case bsd::SocketType::Datagram: return SOCK_DGRAM;
    case bsd::SocketType::Raw: return SOCK_RAW;
  }
  return SOCK_RAW;
}

}  // namespace

// Returns its error directly and leaves the last error alone, unlike the other calls here.
int WSAStartup(WORD versionRequested, WSADATA* data) {
  if (data == nullptr) return WSAEFAULT;
  if (LOBYTE(versionRequested) < 1) return WSAVERNOTSUPPORTED;
  // Comes after the argument checks, so a refused request does not raise the start count, and
  // before data is filled, so a failed start leaves the caller's record untouched.
  int error = SocketTable::Instance().Startup();
  if (error != 0) return error;
  std::memset(data, 0, sizeof *data);
  // The low byte is the major version and the high byte the minor. A request for 1.1 (0x0101) is
  // granted as asked, while 2.3 (0x0302) and 3.0 (0x0003) both come back as 2.2 (0x0202).
  bool above = LOBYTE(versionRequested) > 2 || (LOBYTE(versionRequested) == 2 && HIBYTE(versionRequested) > 2);
  data->wVersion = above ? kHighestVersion : versionRequested;
  data->wHighVersion = kHighestVersion;
  std::strcpy(data->szDescription, "Winsock over BSD sockets");
  std::strcpy(data->szSystemStatus, "Running");
  return 0;
}

int WSACleanup() { return SocketTable::Instance().Cleanup() ? 0 : Fail(WSANOTINITIALISED); }

int WSAGetLastError() { return static_cast<int>(GetLastError()); }

void WSASetLastError(int error) { SetLastError(static_cast<DWORD>(error)); }

SOCKET socket(int af, int type, int protocol) {
  SocketTable& table = SocketTable::Instance();
  if (!table.IsStarted()) return FailSocket(WSANOTINITIALISED);
  if (af != AF_INET) return FailSocket(WSAEAFNOSUPPORT);
  bsd::SocketType kind;
  switch (type) {
    case SOCK_STREAM: kind = bsd::SocketType::Stream; break;
    case SOCK_DGRAM: kind = bsd::SocketType::Datagram; break;
    case SOCK_RAW: kind = bsd::SocketType::Raw; break;
    default: return FailSocket(WSAESOCKTNOSUPPORT);
  }
  int fd = -1;
  int error = bsd::OpenSocket(kind, protocol, &fd);
  if (error != 0) return FailSocket(error);
  // From here the table's entry owns the descriptor and closes it.
  return table.Add(fd);
}

int closesocket(SOCKET s) {
  // The reference is dropped at the end of this condition, so it does not delay the close. Another
  // thread may remove the handle before the next line, which is why Remove's result is checked as
  // well.
  if (!Find(s)) return SOCKET_ERROR;
  return SocketTable::Instance().Remove(s) ? 0 : Fail(WSAENOTSOCK);
}

int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) {
  auto entry = Find(s);
  if (!entry) return SOCKET_ERROR;
  int error = 0;
  auto option = OptionFor(level, optname, &error);
  if (!option) return Fail(error);
  // A negative length would become a huge size_t in the cast below.
  if (optlen < 0) return Fail(WSAEFAULT);
  error = bsd::SetOption(entry->Fd(), *option, optval, static_cast<std::size_t>(optlen));
  return error == 0 ? 0 : Fail(error);
}

int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen) {
  auto entry = Find(s);
  if (!entry) return SOCKET_ERROR;
  int error = 0;
  auto option = OptionFor(level, optname, &error);
  if (!option) return Fail(error);
  if (optlen == nullptr || *optlen < 0) return Fail(WSAEFAULT);
  // Goes in as the room in optval and comes back as the length to report; *optlen is written on
  // success alone.
  std::size_t length = static_cast<std::size_t>(*optlen);
  error = bsd::GetOption(entry->Fd(), *option, optval, &length);
  if (error != 0) return Fail(error);
  // The BSD layer answers with its own type number, which callers must not see. The copies through
  // memcpy work for a buffer of any alignment.
  if (*option == bsd::SocketOption::Type) {
    std::int32_t type;
    std::memcpy(&type, optval, sizeof type);
    type = WindowsSocketType(type);
    std::memcpy(optval, &type, sizeof type);
  }
  *optlen = static_cast<int>(length);
  return 0;
}

int connect(SOCKET s, const sockaddr* name, int namelen) {
  auto entry = Find(s);
  if (!entry) return SOCKET_ERROR;
  // Longer addresses are accepted, and just the first 16 bytes are read.
  if (name == nullptr || namelen < static_cast<int>(sizeof(sockaddr_in))) return Fail(WSAEFAULT);
  sockaddr_in remote;
  // Copied out because name may point to a buffer of any alignment. Address and port stay in
  // network order all the way down.
  std::memcpy(&remote, name, sizeof remote);
  if (remote.sin_family != AF_INET) return Fail(WSAEAFNOSUPPORT);
  // Windows refuses the any-address as a destination, where Linux would mean this host.
  if (remote.sin_addr.s_addr == INADDR_ANY) return Fail(WSAEADDRNOTAVAIL);
  int error = bsd::Connect(entry->Fd(), remote.sin_addr.s_addr, remote.sin_port);
  return error == 0 ? 0 : Fail(error);
}

int send(SOCKET s, const char* buf, int len, int flags) {
  auto entry = Find(s);
  if (!entry) return SOCKET_ERROR;
  // A null buffer is accepted for an empty send.
  if (len < 0 || (buf == nullptr && len > 0)) return Fail(WSAEFAULT);
  // Flags that cannot be passed on are refused rather than dropped silently.
  if ((flags & ~(MSG_OOB | MSG_DONTROUTE)) != 0) return Fail(WSAEOPNOTSUPP);
  std::size_t sent = 0;
  int error = bsd::Send(entry->Fd(), buf, static_cast<std::size_t>(len), (flags & MSG_OOB) != 0,
                        (flags & MSG_DONTROUTE) != 0, &sent);
  return error == 0 ? static_cast<int>(sent) : Fail(error);
}

int ioctlsocket(SOCKET s, LONG cmd, ULONG* argp) {
  auto entry = Find(s);
  if (!entry) return SOCKET_ERROR;
  if (argp == nullptr) return Fail(WSAEFAULT);
  if (cmd != FIONBIO) return Fail(WSAEINVAL);
  // Any nonzero value turns non-blocking mode on, and 0 turns it off.
  int error = bsd::SetNonBlocking(entry->Fd(), *argp != 0);
  return error == 0 ? 0 : Fail(error);
}

}  // namespace winsock
}  // namespace platform
