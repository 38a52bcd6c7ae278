// The multicast sender's socket, against a BSD-socket receiver joined to the
// group on the loopback interface. Every sending socket here sends from
// 127.0.0.1, so no datagram leaves the machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "multicast/CMulticastSocket.h"
#include "platform/win32/DebugOutput.h"
#include "tests/support/LoopbackPeers.h"

namespace {

std::vector<BYTE> Pattern(size_t length) {
  std::vector<BYTE> bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<BYTE>(i * 31 + 7);
  return bytes;
}

TEST(MulticastSocket, SendsWholeDatagramsToTheGroupFromTheInterfaceWithTtl5) {
  const std::string group = nettest::TestGroupAddress(1);
  nettest::LoopbackGroupReceiver receiver(group);
  ASSERT_EQ(receiver.Error(), "") << "the receiver needs IP_ADD_MEMBERSHIP on 127.0.0.1";
  CMulticastSocket s;
  ASSERT_EQ(s.Create("127.0.0.1", group.c_str(), receiver.Port()), 0);
  ASSERT_TRUE(s.Capabilities() & CIPSocket::kMaySend);

  // Seven packets, one byte, and the largest datagram IPv4 can carry.
  for (size_t length : {size_t{1316}, size_t{1}, size_t{65507}}) {
    SCOPED_TRACE(length);
    std::vector<BYTE> payload = Pattern(length);
    ASSERT_EQ(s.Send(payload.data(), static_cast<DWORD>(length)), static_cast<int>(length));
    auto datagram = receiver.Receive();
    ASSERT_TRUE(datagram.has_value());
    EXPECT_EQ(datagram->bytes, payload);
    EXPECT_EQ(datagram->ttl, 5);
    EXPECT_EQ(datagram->source, "127.0.0.1");
  }
}

TEST(MulticastSocket, LengthsFromTheMaximumMessageOnAreNotAttempted) {
  const std::string group = nettest::TestGroupAddress(2);
  nettest::LoopbackGroupReceiver receiver(group);
  ASSERT_EQ(receiver.Error(), "");
  CMulticastSocket s;
  ASSERT_EQ(s.Create("127.0.0.1", group.c_str(), receiver.Port()), 0);
  std::vector<BYTE> large = Pattern(70000);

  // Attempted: too long for an IPv4 datagram, so the platform refuses it.
  WSASetLastError(0);
  EXPECT_EQ(s.Send(large.data(), 65519), -1);
  EXPECT_EQ(WSAGetLastError(), WSAEMSGSIZE);
  // Not attempted at all: the last error stays as it was.
  for (DWORD length : {DWORD{65520}, DWORD{65521}, DWORD{70000}, DWORD{0}}) {
    WSASetLastError(0);
    EXPECT_EQ(s.Send(large.data(), length), 0) << length;
    EXPECT_EQ(WSAGetLastError(), 0) << length;
  }
  EXPECT_EQ(s.Send(nullptr, 10), 0);

  // Nothing of the refused sends arrived: the next datagram is the marker.
  ASSERT_EQ(s.Send("marker", 6), 6);
  auto datagram = receiver.Receive();
  ASSERT_TRUE(datagram.has_value());
  EXPECT_EQ(std::string(datagram->bytes.begin(), datagram->bytes.end()), "marker");
}

TEST(MulticastSocket, AnUnusableGroupLeavesASocketThatSendsNothing) {
  for (const char* group : {"255.255.255.255", "239.1.1.256", "not.a.group", ""}) {
    SCOPED_TRACE(group);
    CMulticastSocket s;
    EXPECT_EQ(s.Create("127.0.0.1", group, 5000), 0);
    EXPECT_NE(s.Socket(), INVALID_SOCKET);
    EXPECT_EQ(s.RemoteAddress().sin_family, 0);
    EXPECT_FALSE(s.Capabilities() & CIPSocket::kMaySend);
    EXPECT_EQ(s.Send("x", 1), 0);
  }
}

TEST(MulticastSocket, JoinsTheGroupOnTheInterfaceAndLeavesItWhenDestroyed) {
  const std::string group = nettest::TestGroupAddress(3);
  int before = nettest::LoopbackGroupUsers(group);
  ASSERT_GE(before, 0) << "needs /proc/net/igmp to see memberships";
  {
    CMulticastSocket s;
    ASSERT_EQ(s.Create("127.0.0.1", group.c_str(), 5000), 0);
    EXPECT_EQ(nettest::LoopbackGroupUsers(group), before + 1);
    CMulticastSocket second;
    ASSERT_EQ(second.Create("127.0.0.1", group.c_str(), 5001), 0);
    EXPECT_EQ(nettest::LoopbackGroupUsers(group), before + 2);
    second.DropMCGroup();
    EXPECT_EQ(nettest::LoopbackGroupUsers(group), before + 1);
  }
  EXPECT_EQ(nettest::LoopbackGroupUsers(group), before);
}

TEST(MulticastSocket, LibraryThatWillNotStartIsReportedOnTheDebugChannelOnly) {
  platform::DebugOutputCapture debug;
  testing::internal::CaptureStdout();
  platform::FailWinsockStartup(1, WSASYSNOTREADY);
  {
    CMulticastSocket s;
    EXPECT_EQ(s.Create("127.0.0.1", "239.255.0.1", 5000), 1);
    EXPECT_EQ(s.Socket(), INVALID_SOCKET);
    EXPECT_EQ(s.Send("x", 1), 0);
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "standard output may carry a recorded stream";
  EXPECT_EQ(debug.Lines(), (std::vector<std::string>{"Error at WSAStartup()\n", "Error at socket(): 10093\n"}));

  // The failed start was not counted: a release now finds nothing to release.
  EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
}

}  // namespace
