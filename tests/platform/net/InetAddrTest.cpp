// Address text and byte order as the Windows socket library reads and writes them.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "platform/net/Winsock.h"

namespace {

// The four address bytes as they lie in memory (network order).
std::array<BYTE, 4> Bytes(ULONG address) {
  std::array<BYTE, 4> b;
  std::memcpy(b.data(), &address, 4);
  return b;
}

TEST(InetAddr, ReadsEveryDottedForm) {
  struct Case {
    const char* text;
    std::array<BYTE, 4> bytes;
  };
  const Case cases[] = {
      {"127.0.0.1", {127, 0, 0, 1}},
      {"239.255.1.2", {239, 255, 1, 2}},
      {"0.0.0.0", {0, 0, 0, 0}},
      {"10.1.515", {10, 1, 2, 3}},           // last part fills two bytes
      {"127.1", {127, 0, 0, 1}},             // and three
      {"3232235777", {192, 168, 1, 1}},      // one part is the whole address
      {"0x7f.0.0.0x1", {127, 0, 0, 1}},
      {"010.0.0.017", {8, 0, 0, 15}},        // octal
      {"0XEF.0xFF.0.1", {239, 255, 0, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(Bytes(inet_addr(c.text)), c.bytes) << c.text;
}

TEST(InetAddr, RefusesAnythingElseAsNone) {
  for (const char* text : {"", "1.2.3.4.5", "256.1.1.1", "1.2.3.256", "1.2.65536", "1.16777216", "4294967296",
                           "1.2.3.4 ", " 1.2.3.4", "1..2.3", "1.2.3.", ".1.2.3", "abc", "1.2.3.a", "08.1.1.1",
                           "0x", "0x1g.0.0.1", "-1.2.3.4"})
    EXPECT_EQ(inet_addr(text), INADDR_NONE) << '"' << text << '"';
  EXPECT_EQ(inet_addr(nullptr), INADDR_NONE);
  // Indistinguishable from a refusal, as on Windows.
  EXPECT_EQ(inet_addr("255.255.255.255"), INADDR_NONE);
}

TEST(ByteOrder, NetworkOrderIsBigEndianInMemory) {
  USHORT port = htons(0x1234);
  BYTE portBytes[2];
  std::memcpy(portBytes, &port, 2);
  EXPECT_EQ(portBytes[0], 0x12);
  EXPECT_EQ(portBytes[1], 0x34);
  EXPECT_EQ(ntohs(port), 0x1234);
  EXPECT_EQ(Bytes(htonl(0x7f000001u)), (std::array<BYTE, 4>{127, 0, 0, 1}));
  EXPECT_EQ(ntohl(htonl(0xA1B2C3D4u)), 0xA1B2C3D4u);
  EXPECT_EQ(htonl(INADDR_LOOPBACK), inet_addr("127.0.0.1"));
}

}  // namespace
