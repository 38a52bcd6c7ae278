// Options, connect, send and non-blocking mode with Windows values, against
// BSD-socket peers on the loopback interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/net/Winsock.h"
#include "tests/support/LoopbackPeers.h"

namespace {

// Calls the socket functions as a Windows program would and checks return values, Windows error
// codes and what really arrives at loopback peers. The fixture starts the library and opens one
// UDP socket for each test, then closes the socket before it cleans up the library, so options and
// connections do not carry over between tests. The static helpers hide the casts and the byte
// order. TCP tests open and close a socket of their own. WSAGetLastError is read straight after
// the call that failed, since a later call may replace the value.
class WinsockSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data_), 0);
    udp_ = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    ASSERT_NE(udp_, INVALID_SOCKET);
  }
  void TearDown() override {
    closesocket(udp_);
    WSACleanup();
  }

  static int SetInt(SOCKET s, int level, int option, int value) {
    return setsockopt(s, level, option, reinterpret_cast<const char*>(&value), sizeof value);
  }
  // -12345 is both the starting value and the failure result. It matches no value the tests
  // expect, so a failed call or an untouched buffer cannot pass for a real option.
  static int GetInt(SOCKET s, int level, int option) {
    int value = -12345, length = sizeof value;
    if (getsockopt(s, level, option, reinterpret_cast<char*>(&value), &length) != 0) return -12345;
    EXPECT_EQ(length, static_cast<int>(sizeof value));
    return value;
  }
  // The port comes in host order and is swapped here. inet_addr already returns network order, so
  // the address must not be swapped again.
  static SOCKADDR_IN Address(const char* text, USHORT port) {
    SOCKADDR_IN address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = inet_addr(text);
    return address;
  }
  static int Connect(SOCKET s, const SOCKADDR_IN& address) {
    return connect(s, reinterpret_cast<const SOCKADDR*>(&address), sizeof address);
  }

  WSADATA data_{};
  // Starts invalid because TearDown also runs when SetUp stops early, and closesocket must not
  // then get an arbitrary handle.
  SOCKET udp_ = INVALID_SOCKET;
};

TEST_F(WinsockSocket, OptionsTakeWindowsLevelsAndNames) {
  struct Case {
    int level, option, value;
  };
  // The message size is set to 1316 and then to 0, which shows that it can be cleared as well as
  // set.
  for (const Case& c : {Case{SOL_SOCKET, SO_REUSEADDR, 1}, Case{SOL_SOCKET, SO_BROADCAST, 1},
                        Case{IPPROTO_IP, IP_MULTICAST_TTL, 5}, Case{IPPROTO_IP, IP_MULTICAST_LOOP, 0},
                        Case{IPPROTO_UDP, UDP_SEND_MSG_SIZE, 1316}, Case{IPPROTO_UDP, UDP_SEND_MSG_SIZE, 0}}) {
    SCOPED_TRACE(c.option);
    EXPECT_EQ(SetInt(udp_, c.level, c.option, c.value), 0);
    EXPECT_EQ(GetInt(udp_, c.level, c.option), c.value);
  }
  EXPECT_EQ(GetInt(udp_, SOL_SOCKET, SO_TYPE), SOCK_DGRAM);
  EXPECT_EQ(GetInt(udp_, SOL_SOCKET, SO_ERROR), 0);

  // The interface is named by its address in network order, so the inet_addr result is passed as
  // it is.
  ULONG loopback = inet_addr("127.0.0.1"), readBack = 0;
  int length = sizeof readBack;
  EXPECT_EQ(setsockopt(udp_, IPPROTO_IP, IP_MULTICAST_IF, reinterpret_cast<const char*>(&loopback), 4), 0);
  EXPECT_EQ(getsockopt(udp_, IPPROTO_IP, IP_MULTICAST_IF, reinterpret_cast<char*>(&readBack), &length), 0);
  EXPECT_EQ(readBack, loopback);
}

TEST_F(WinsockSocket, OptionErrorsAreWindowsErrors) {
  int one = 1;
  const char* value = reinterpret_cast<const char*>(&one);
  struct Case {
    int level, option;
    const char* value;
    int length, error;
  };
  // An unknown level gives WSAEINVAL, while an unknown or read-only option at a known level gives
  // WSAENOPROTOOPT. Bad lengths and null pointers give WSAEFAULT. The two membership rows have a
  // valid pointer, but 4 bytes are too few for the two addresses of a membership request.
  const Case cases[] = {
      {99, SO_REUSEADDR, value, 4, WSAEINVAL},
      {SOL_SOCKET, 0x7777, value, 4, WSAENOPROTOOPT},
      {IPPROTO_IP, 0x7777, value, 4, WSAENOPROTOOPT},
      {SOL_SOCKET, SO_TYPE, value, 4, WSAENOPROTOOPT},
      {SOL_SOCKET, SO_REUSEADDR, value, 2, WSAEFAULT},
      {SOL_SOCKET, SO_REUSEADDR, value, -4, WSAEFAULT},
      {SOL_SOCKET, SO_REUSEADDR, nullptr, 4, WSAEFAULT},
      {IPPROTO_IP, IP_ADD_MEMBERSHIP, value, 4, WSAEFAULT},
      {IPPROTO_IP, IP_DROP_MEMBERSHIP, value, 4, WSAEFAULT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    EXPECT_EQ(setsockopt(udp_, c.level, c.option, c.value, c.length), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), c.error);
  }
  // Two bytes of room cannot take an int result.
  int small = 0, smallLength = 2;
  EXPECT_EQ(getsockopt(udp_, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&small), &smallLength), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
  EXPECT_EQ(getsockopt(udp_, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&small), nullptr), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
}

TEST_F(WinsockSocket, MulticastDatagramReachesAGroupMemberOnLoopback) {
  const std::string group = nettest::TestGroupAddress(0);
  nettest::LoopbackGroupReceiver receiver(group);
  ASSERT_EQ(receiver.Error(), "") << "the receiver needs IP_ADD_MEMBERSHIP on 127.0.0.1";

  ULONG loopback = inet_addr("127.0.0.1");
  // Sends through the loopback interface, where the receiver joined the group. Otherwise the
  // system would choose the outgoing interface.
  ASSERT_EQ(setsockopt(udp_, IPPROTO_IP, IP_MULTICAST_IF, reinterpret_cast<const char*>(&loopback), 4), 0);
  // Differs from the multicast default of 1, so the TTL seen by the receiver proves that the
  // option took effect.
  ASSERT_EQ(SetInt(udp_, IPPROTO_IP, IP_MULTICAST_TTL, 3), 0);
  // A UDP socket has no destination for send until connect gives it one.
  EXPECT_EQ(send(udp_, "early", 5, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTCONN);
  ASSERT_EQ(Connect(udp_, Address(group.c_str(), receiver.Port())), 0);

  std::vector<BYTE> payload(1316);
  // The product wraps at 256, so byte 37 holds 259 - 256 = 3. A shifted or cut payload would not
  // compare equal.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<BYTE>(i * 7);
  ASSERT_EQ(send(udp_, reinterpret_cast<const char*>(payload.data()), 1316, 0), 1316);
  auto datagram = receiver.Receive();
  ASSERT_TRUE(datagram.has_value());
  EXPECT_EQ(datagram->bytes, payload);
  EXPECT_EQ(datagram->ttl, 3);
  EXPECT_EQ(datagram->source, "127.0.0.1");

  // 65535 less 20 bytes of IP header and 8 of UDP header leaves 65507, so this is one byte too
  // many.
  std::vector<char> tooLarge(65508);
  EXPECT_EQ(send(udp_, tooLarge.data(), 65508, 0), SOCKET_ERROR) << "above the largest IPv4 datagram";
  EXPECT_EQ(WSAGetLastError(), WSAEMSGSIZE);
  // One byte would fit, so the refusal comes from the flag.
  EXPECT_EQ(send(udp_, tooLarge.data(), 1, 0x8), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEOPNOTSUPP);
  EXPECT_EQ(send(udp_, nullptr, 1, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
}

// With a message size set, one send goes out as datagrams of that size, the
// last one shorter; each arrives whole and in order.
TEST_F(WinsockSocket, ASegmentedSendArrivesAsDatagramsOfTheMessageSize) {
  const std::string group = nettest::TestGroupAddress(1);
  nettest::LoopbackGroupReceiver receiver(group);
  ASSERT_EQ(receiver.Error(), "");
  ULONG loopback = inet_addr("127.0.0.1");
  ASSERT_EQ(setsockopt(udp_, IPPROTO_IP, IP_MULTICAST_IF, reinterpret_cast<const char*>(&loopback), 4), 0);
  ASSERT_EQ(Connect(udp_, Address(group.c_str(), receiver.Port())), 0);
  ASSERT_EQ(SetInt(udp_, IPPROTO_UDP, UDP_SEND_MSG_SIZE, 1316), 0);
  // 4048 bytes: three datagrams of 1316 and a last one of 100.
  std::vector<BYTE> payload(3 * 1316 + 100);
  // The four datagrams start with bytes 0, 37, 74 and 111, so one that is swapped or repeated is
  // noticed.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<BYTE>(i / 1316 + i);
  // The result is the length of the whole payload, not of one segment.
  ASSERT_EQ(send(udp_, reinterpret_cast<const char*>(payload.data()), static_cast<int>(payload.size()), 0),
            static_cast<int>(payload.size()));
  for (size_t at = 0; at < payload.size(); at += 1316) {
    auto datagram = receiver.Receive();
    ASSERT_TRUE(datagram.has_value()) << at;
    // At offset 3948 only 100 bytes remain.
    const size_t size = std::min<size_t>(1316, payload.size() - at);
    EXPECT_EQ(datagram->bytes, std::vector<BYTE>(payload.begin() + static_cast<long>(at),
                                                 payload.begin() + static_cast<long>(at + size)));
  }
}

TEST_F(WinsockSocket, ConnectRefusesWhatWindowsRefuses) {
  // Linux would take this address as the local host, so the refusal has to come from the layer in
  // between.
  SOCKADDR_IN any = Address("0.0.0.0", 5000);
  EXPECT_EQ(Connect(udp_, any), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEADDRNOTAVAIL);
  SOCKADDR_IN wrongFamily = Address("127.0.0.1", 5000);
  wrongFamily.sin_family = 23;
  EXPECT_EQ(Connect(udp_, wrongFamily), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
  SOCKADDR_IN loopback = Address("127.0.0.1", 5000);
  // Eight bytes are fewer than a SOCKADDR_IN takes, though the address itself is good.
  EXPECT_EQ(connect(udp_, reinterpret_cast<const SOCKADDR*>(&loopback), 8), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
  EXPECT_EQ(connect(udp_, nullptr, sizeof loopback), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);

  // TCP is needed here: connecting a UDP socket contacts no one and so cannot be refused by a
  // closed port.
  SOCKET tcp = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(tcp, INVALID_SOCKET);
  EXPECT_EQ(Connect(tcp, Address("127.0.0.1", nettest::ClosedLoopbackPort())), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
  closesocket(tcp);
}

TEST_F(WinsockSocket, NonBlockingSendSaysWouldBlockInsteadOfWaiting) {
  nettest::LoopbackTcpListener listener;
  ASSERT_EQ(listener.Error(), "");
  SOCKET tcp = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(tcp, INVALID_SOCKET);
  // A small send buffer makes the socket fill up sooner.
  ASSERT_EQ(SetInt(tcp, SOL_SOCKET, SO_SNDBUF, 4096), 0);
  ASSERT_EQ(Connect(tcp, Address("127.0.0.1", listener.Port())), 0);
  ULONG on = 1;
  EXPECT_EQ(ioctlsocket(tcp, 0x4004667F, &on), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
  EXPECT_EQ(ioctlsocket(tcp, FIONBIO, nullptr), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
  // Switched on only after connecting; a non-blocking connect could return before the connection
  // was made.
  ASSERT_EQ(ioctlsocket(tcp, FIONBIO, &on), 0);

  // The listener never reads, so the buffers on both sides fill up.
  listener.ResetAfter(30000);
  std::vector<char> chunk(65536, 'x');
  int result = 0;
  // A partial send is a positive count and the loop goes on. The bound ends the test if the socket
  // never fills, and the check below then fails.
  for (int i = 0; i < 100000 && result != SOCKET_ERROR; ++i)
    result = send(tcp, chunk.data(), static_cast<int>(chunk.size()), 0);
  EXPECT_EQ(result, SOCKET_ERROR);
  // Tells a full buffer from a connection that broke, which would also end the loop.
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  closesocket(tcp);
}

}  // namespace
