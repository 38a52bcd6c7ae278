// Library start and release, and the socket handles that depend on it.
#include <gtest/gtest.h>

#include "platform/net/Winsock.h"
#include "platform/win32/WinError.h"

namespace {

// Needs a start count of zero in this process, so the other tests here release each start that
// succeeded.
TEST(WinsockLibrary, CallsBeforeStartFailAsNotInitialised) {
  EXPECT_EQ(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  // The missing start is reported ahead of the bad handle; with the library running this would be
  // WSAENOTSOCK.
  EXPECT_EQ(closesocket(0x100), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

TEST(WinsockLibrary, StartNegotiatesTheVersionAndRefusesBadRequests) {
  struct Case {
    WORD requested;
    int result;
    WORD version;
  };
  // MAKEWORD takes the major version first, in the low byte. Requests above 2.2, such as 2.9 or
  // 3.0, are answered with 2.2, a supported lower one is granted as asked, and 0.5 lies below
  // anything supported.
  const Case cases[] = {
      {MAKEWORD(2, 2), 0, MAKEWORD(2, 2)},
      {MAKEWORD(1, 1), 0, MAKEWORD(1, 1)},
      {MAKEWORD(3, 0), 0, MAKEWORD(2, 2)},
      {MAKEWORD(2, 9), 0, MAKEWORD(2, 2)},
      {MAKEWORD(0, 5), WSAVERNOTSUPPORTED, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requested);
    WSADATA data{};
    ASSERT_EQ(WSAStartup(c.requested, &data), c.result);
    // A refused start holds no count, so there is nothing to release and no version to compare.
    if (c.result != 0) continue;
    EXPECT_EQ(data.wVersion, c.version);
    EXPECT_EQ(data.wHighVersion, MAKEWORD(2, 2));
    EXPECT_EQ(WSACleanup(), 0);
  }
  EXPECT_EQ(WSAStartup(MAKEWORD(2, 2), nullptr), WSAEFAULT);
  EXPECT_EQ(WSACleanup(), SOCKET_ERROR) << "a refused start must not count";
}

TEST(WinsockLibrary, InjectedStartFailuresAreReturnedAndNotCounted) {
  // Makes the next two starts fail with the given code; the third one below goes through without
  // any reset.
  platform::FailWinsockStartup(2, WSASYSNOTREADY);
  WSADATA data{};
  EXPECT_EQ(WSAStartup(MAKEWORD(2, 2), &data), WSASYSNOTREADY);
  EXPECT_EQ(WSAStartup(MAKEWORD(2, 2), &data), WSASYSNOTREADY);
  // Fails because neither injected failure raised the count.
  EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  EXPECT_EQ(WSACleanup(), 0);
}

TEST(WinsockLibrary, StartsAreCountedAndTheLastReleaseClosesEverySocket) {
  WSADATA data{};
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  // The first socket is closed between the two releases, the second is left for the last release
  // to close.
  SOCKET kept = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  SOCKET left = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  ASSERT_NE(kept, INVALID_SOCKET);
  ASSERT_NE(left, INVALID_SOCKET);
  EXPECT_NE(kept, left);

  ASSERT_EQ(WSACleanup(), 0);
  EXPECT_EQ(closesocket(kept), 0) << "one start is still outstanding";
  ASSERT_EQ(WSACleanup(), 0);

  // A new start is needed before the old handle can be tested; otherwise closesocket would report
  // WSANOTINITIALISED and say nothing about the handle.
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  EXPECT_EQ(closesocket(left), SOCKET_ERROR) << "the last release closed it";
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  EXPECT_EQ(WSACleanup(), 0);
}

TEST(WinsockLibrary, SocketHandlesAreCheckedAndNeverReused) {
  WSADATA data{};
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  struct Refused {
    int af, type;
    int error;
  };
  for (const Refused& r : {Refused{AF_UNSPEC, SOCK_DGRAM, WSAEAFNOSUPPORT}, Refused{23, SOCK_STREAM, WSAEAFNOSUPPORT},
                           Refused{AF_INET, 77, WSAESOCKTNOSUPPORT}}) {
    EXPECT_EQ(socket(r.af, r.type, 0), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), r.error);
  }
  // Both values are valid alone, but a stream socket cannot carry UDP, so the protocol is what
  // gets blamed.
  EXPECT_EQ(socket(AF_INET, SOCK_STREAM, IPPROTO_UDP), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSAEPROTONOSUPPORT);

  SOCKET first = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_NE(first, INVALID_SOCKET);
  EXPECT_EQ(closesocket(first), 0);
  EXPECT_EQ(closesocket(first), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  // Opened right after the close, when a reused handle value would be most likely to show up.
  SOCKET second = socket(AF_INET, SOCK_DGRAM, 0);
  EXPECT_NE(second, first);
  // The closed handle must still be refused while the second socket is open, so a stale handle
  // cannot reach a newer socket.
  for (SOCKET bogus : {SOCKET{0}, INVALID_SOCKET, first}) {
    int value = 0, length = sizeof value;
    EXPECT_EQ(getsockopt(bogus, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&value), &length), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    EXPECT_EQ(send(bogus, "x", 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  }
  EXPECT_EQ(closesocket(second), 0);
  EXPECT_EQ(WSACleanup(), 0);
}

// Needs no start: both calls work on the per-thread error value, which GetLastError reads too.
TEST(WinsockLibrary, LastErrorIsTheThreadsWin32LastError) {
  WSASetLastError(WSAEWOULDBLOCK);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(WSAEWOULDBLOCK));
}

}  // namespace
