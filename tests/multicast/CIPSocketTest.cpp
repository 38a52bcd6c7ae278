// The socket wrapper's state machine: each operation only where it makes sense.
#include <gtest/gtest.h>

#include "multicast/CIPSocket.h"
#include "tests/support/LoopbackPeers.h"

namespace {

// Drives one CIPSocket at a time through opening, addressing, connecting, sending, option access
// and closing, and checks what each step grants. The capability mask is the main evidence: a call
// whose bit is missing must change nothing, and Send then returns 0. Tests that need a peer use
// loopback ones, and some keep the raw handle to see whether the system still knows it after the
// object let go. This mask is what a fresh TCP, UDP or protocol 0 socket holds; creating is no
// longer in it and sending is not yet.
constexpr DWORD kCreated = CIPSocket::kMayClose | CIPSocket::kMayConnect | CIPSocket::kMaySetOptions |
                           CIPSocket::kMayReadOptions;

// Holds a library start of its own, so that a socket the object under test
// leaves behind is not swept away by the object's release of the library.
class IPSocket : public ::testing::Test {
 protected:
  // Winsock counts its startups, so it stays up after the object's own release, and a closed
  // handle still reports WSAENOTSOCK rather than an uninitialised library.
  void SetUp() override { ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data_), 0); }
  void TearDown() override { WSACleanup(); }

  static int SocketType(CIPSocket& s) {
    // A refused GetOption leaves the buffer alone, so -1 comes back when there is no socket to
    // ask.
    int type = -1, length = sizeof type;
    s.GetOption(SOL_SOCKET, SO_TYPE, &type, &length);
    return type;
  }

  WSADATA data_{};
};

TEST_F(IPSocket, NothingButCreatingIsAllowedBeforeASocketExists) {
  CIPSocket s;
  EXPECT_EQ(s.Socket(), INVALID_SOCKET);
  EXPECT_EQ(s.Capabilities(), CIPSocket::kMayCreate);
  EXPECT_EQ(s.MaximumMessage(), 0u);
  EXPECT_EQ(s.RemoteAddress().sin_family, 0);

  s.SetRemoteAddress("127.0.0.1", 9);
  s.Connect();
  DWORD one = 1;
  s.SetOption(SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  EXPECT_EQ(SocketType(s), -1);
  EXPECT_EQ(s.Send("x", 1, 0), 0);
  s.CloseSocket();
  s.ReadSocketParameter();
  EXPECT_EQ(s.Capabilities(), CIPSocket::kMayCreate);
  EXPECT_EQ(s.MaximumMessage(), 0u);
}

TEST_F(IPSocket, OpenGrantsByProtocol) {
  struct Case {
    int type, protocol, socketType;
  };
  for (const Case& c : {Case{SOCK_DGRAM, 0, SOCK_DGRAM}, Case{SOCK_DGRAM, IPPROTO_UDP, SOCK_DGRAM},
                        Case{SOCK_STREAM, 0, SOCK_STREAM}, Case{SOCK_STREAM, IPPROTO_TCP, SOCK_STREAM}}) {
    SCOPED_TRACE(c.protocol);
    CIPSocket s;
    s.OpenSocket(c.type, c.protocol);
    ASSERT_NE(s.Socket(), INVALID_SOCKET);
    EXPECT_EQ(s.Capabilities(), kCreated);
    EXPECT_EQ(s.Protocol(), static_cast<DWORD>(c.protocol));
    EXPECT_EQ(s.MaximumMessage(), 65520u);
    EXPECT_EQ(SocketType(s), c.socketType);
  }
  CIPSocket refused;
  // A stream socket cannot carry UDP, so the system refuses it. The object must stay as if never
  // opened, still able to create.
  refused.OpenSocket(SOCK_STREAM, IPPROTO_UDP);
  EXPECT_EQ(refused.Socket(), INVALID_SOCKET);
  EXPECT_EQ(refused.Capabilities(), CIPSocket::kMayCreate);
  EXPECT_EQ(refused.MaximumMessage(), 0u);
}

TEST_F(IPSocket, OpenOnlyWithoutASocketAndAgainAfterClose) {
  CIPSocket s;
  s.OpenSocket(SOCK_DGRAM, IPPROTO_UDP);
  SOCKET first = s.Socket();
  ASSERT_NE(first, INVALID_SOCKET);
  // Type and protocol both differ from the first call, so a replaced socket would show in the
  // handle or in Protocol().
  s.OpenSocket(SOCK_STREAM, IPPROTO_TCP);
  EXPECT_EQ(s.Socket(), first);
  EXPECT_EQ(s.Protocol(), static_cast<DWORD>(IPPROTO_UDP));

  s.CloseSocket();
  EXPECT_EQ(s.Socket(), INVALID_SOCKET);
  EXPECT_EQ(s.Capabilities(), CIPSocket::kMayCreate);
  EXPECT_EQ(s.Protocol(), 0u);
  // Closing the old handle again must fail: this shows that CloseSocket really closed it and did
  // not just forget it.
  EXPECT_EQ(closesocket(first), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);

  s.OpenSocket(SOCK_STREAM, IPPROTO_TCP);
  EXPECT_NE(s.Socket(), INVALID_SOCKET);
  EXPECT_EQ(s.Capabilities(), kCreated);
  EXPECT_EQ(SocketType(s), SOCK_STREAM);
}

TEST_F(IPSocket, AnotherProtocolCanNeverBeConnectedOrClosedButTheDestructorClosesIt) {
  // Protocols other than 0, TCP and UDP that the system may let us open.
  struct Candidate {
    int type, protocol;
  };
  SOCKET left = INVALID_SOCKET;
  {
    CIPSocket s;
    // The first candidate that opens is used. Trying the second relies on a failed open leaving
    // the object able to create.
    for (const Candidate& c : {Candidate{SOCK_RAW, IPPROTO_ICMP}, Candidate{SOCK_DGRAM, 136}}) {
      s.OpenSocket(c.type, c.protocol);
      if (s.Socket() != INVALID_SOCKET) break;
    }
    if (s.Socket() == INVALID_SOCKET)
      GTEST_SKIP() << "needs a raw ICMP socket (CAP_NET_RAW) or a UDP-Lite socket; the system allows neither";
    EXPECT_EQ(s.Capabilities(), CIPSocket::kMaySetOptions | CIPSocket::kMayReadOptions);
    EXPECT_EQ(s.MaximumMessage(), 65520u);
    s.SetRemoteAddress("127.0.0.1", 9);
    s.Connect();
    EXPECT_EQ(s.Send("x", 1, 0), 0);
    // Kept outside the object's scope, so that the handle can be tested once the destructor has
    // run.
    left = s.Socket();
    s.CloseSocket();
    EXPECT_EQ(s.Socket(), left);
    EXPECT_EQ(s.Capabilities(), CIPSocket::kMaySetOptions | CIPSocket::kMayReadOptions);
  }
  EXPECT_EQ(closesocket(left), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

TEST_F(IPSocket, RemoteAddressIsKeptInNetworkOrderOrClearedWhenItCannotBeUsed) {
  CIPSocket s;
  // The two bytes of this port differ, so a missing swap to network order would show.
  s.SetRemoteAddress("239.1.2.3", 0x1234);
  EXPECT_EQ(s.RemoteAddress().sin_family, AF_INET);
  EXPECT_EQ(s.RemoteAddress().sin_port, htons(0x1234));
  EXPECT_EQ(s.RemoteAddress().sin_addr.s_addr, inet_addr("239.1.2.3"));
  // The integer overload takes host order: 0x7f000001 must become 127.0.0.1.
  s.SetRemoteAddress(INADDR_LOOPBACK, 80);
  EXPECT_EQ(s.RemoteAddress().sin_addr.s_addr, inet_addr("127.0.0.1"));
  EXPECT_EQ(s.RemoteAddress().sin_port, htons(80));

  for (const char* unusable : {"255.255.255.255", "not an address", "239.1.2.256", "", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(unusable == nullptr ? "null" : unusable);
    // A good address goes in first, so the zeros below prove clearing and not merely that nothing
    // was stored.
    s.SetRemoteAddress("239.1.2.3", 1234);
    s.SetRemoteAddress(unusable, 1234);
    EXPECT_EQ(s.RemoteAddress().sin_family, 0);
    EXPECT_EQ(s.RemoteAddress().sin_port, 0);
    EXPECT_EQ(s.RemoteAddress().sin_addr.s_addr, 0u);
  }
  s.SetRemoteAddress(0xffffffffu, 1234);
  EXPECT_EQ(s.RemoteAddress().sin_family, 0);

  s.OpenSocket(SOCK_DGRAM, IPPROTO_UDP);
  s.Connect();
  EXPECT_EQ(s.Capabilities(), kCreated) << "Connect without a remote address must do nothing";
  EXPECT_EQ(s.Send("x", 1, 0), 0);
}

TEST_F(IPSocket, ConnectGrantsSendingAndKeepsConnectingOnlyForUdp) {
  nettest::LoopbackTcpListener listener;
  ASSERT_EQ(listener.Error(), "");
  struct Case {
    int type, protocol;
    USHORT port;
    DWORD connected;
  };
  // Port 9 needs no listener, because connecting a datagram socket only records its peer. Protocol
  // 0 loses kMayConnect even for a datagram socket; only an explicit IPPROTO_UDP keeps it.
  const Case cases[] = {
      {SOCK_DGRAM, IPPROTO_UDP, 9, kCreated | CIPSocket::kMaySend},
      {SOCK_DGRAM, 0, 9, (kCreated & ~CIPSocket::kMayConnect) | CIPSocket::kMaySend},
      {SOCK_STREAM, IPPROTO_TCP, listener.Port(), (kCreated & ~CIPSocket::kMayConnect) | CIPSocket::kMaySend},
  };
  for (const Case& c : cases) {
    // Gives each case its own number: 217 for UDP, 200 for a datagram with protocol 0, 106 for
    // TCP.
    SCOPED_TRACE(c.type * 100 + c.protocol);
    CIPSocket s;
    s.OpenSocket(c.type, c.protocol);
    s.SetRemoteAddress(INADDR_LOOPBACK, c.port);
    EXPECT_EQ(s.Send("x", 1, 0), 0) << "sending before Connect";
    s.Connect();
    EXPECT_EQ(s.Capabilities(), c.connected);
  }
}

TEST_F(IPSocket, AFailedConnectLeavesTheSocketUnableToSend) {
  CIPSocket s;
  s.OpenSocket(SOCK_STREAM, IPPROTO_TCP);
  s.SetRemoteAddress(INADDR_LOOPBACK, nettest::ClosedLoopbackPort());
  s.Connect();
  // The mask is unchanged, so kMayConnect is still there and kMaySend was not granted.
  EXPECT_EQ(s.Capabilities(), kCreated);
  EXPECT_EQ(s.Send("x", 1, 0), 0);
}

TEST_F(IPSocket, ConnectedSocketIsNonBlocking) {
  nettest::LoopbackTcpListener listener;
  ASSERT_EQ(listener.Error(), "");
  CIPSocket s;
  s.OpenSocket(SOCK_STREAM, IPPROTO_TCP);
  // A small send buffer fills sooner, so fewer sends are needed to reach the refusal.
  DWORD small = 4096;
  s.SetOption(SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  s.SetRemoteAddress(INADDR_LOOPBACK, listener.Port());
  s.Connect();
  ASSERT_TRUE(s.Capabilities() & CIPSocket::kMaySend);
  // The listener never reads: a blocking socket would wait here until the reset.
  listener.ResetAfter(30000);
  // One byte under the 65520 that MaximumMessage reports.
  std::vector<BYTE> chunk(65519, 0x47);
  int result = 0;
  // The count bounds the loop: if no send is ever refused, the test fails instead of running
  // forever. Here -1 is the system's refusal, unlike the 0 for a send the state does not allow.
  for (int i = 0; i < 100000 && result != -1; ++i) result = s.Send(chunk.data(), 65519, 0);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
}

TEST_F(IPSocket, OptionsNeedASocketABufferAndALength) {
  CIPSocket s;
  s.OpenSocket(SOCK_DGRAM, IPPROTO_UDP);
  DWORD one = 1;
  s.SetOption(SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  int value = -1, length = sizeof value;
  s.GetOption(SOL_SOCKET, SO_REUSEADDR, &value, &length);
  EXPECT_EQ(value, 1);
  s.SetOption(SOL_SOCKET, SO_REUSEADDR, nullptr, 4);
  s.SetOption(SOL_SOCKET, SO_REUSEADDR, &one, 0);
  s.GetOption(SOL_SOCKET, SO_REUSEADDR, nullptr, &length);
  s.GetOption(SOL_SOCKET, SO_REUSEADDR, &value, nullptr);
  int zero = 0;
  // A marker that this option would not return, so any write by the refused calls would show.
  value = -7;
  s.GetOption(SOL_SOCKET, SO_REUSEADDR, &value, &zero);
  EXPECT_EQ(value, -7);
  s.CloseSocket();
  // With a valid length again, the closed socket is the only reason left for the refusal.
  length = sizeof value;
  s.GetOption(SOL_SOCKET, SO_TYPE, &value, &length);
  EXPECT_EQ(value, -7);
}

}  // namespace
