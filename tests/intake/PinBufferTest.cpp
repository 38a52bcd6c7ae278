// The data pin ring: capacity, dropping when full, reads in whole packets that
// never cross the end of the storage, and packet order across a wrap.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "intake/CPinBuffer.h"
#include "tests/intake/TsTestPackets.h"

namespace {

constexpr DWORD kFullPackets = 5120;

void StorePackets(CPinBuffer& buffer, DWORD first, DWORD count) {
  for (DWORD i = 0; i < count; ++i) {
    const TsPacketBytes p = MakeTsPacket(0x100, first + i);
    buffer.Store(p.data());
  }
}

// Reads everything currently readable and returns the sequence numbers in order.
std::vector<DWORD> DrainSequences(CPinBuffer& buffer, DWORD readLength) {
  std::vector<DWORD> sequences;
  std::vector<BYTE> out(readLength);
  for (;;) {
    DWORD length = readLength;
    buffer.Read(out.data(), &length);
    if (length == 0) return sequences;
    for (DWORD at = 0; at < length; at += kTsPacketSize) sequences.push_back(TsPacketSequence(&out[at]));
  }
}

TEST(PinBuffer, WithoutStorageDropsAndReadsNothing) {
  CPinBuffer buffer;
  EXPECT_FALSE(buffer.HasStorage());
  EXPECT_EQ(buffer.Capacity(), 188u * 1024u);
  StorePackets(buffer, 0, 3);
  EXPECT_EQ(buffer.Available(), 0u);
  EXPECT_EQ(buffer.DroppedPackets(), 3u);
  BYTE out[188 * 2];
  DWORD length = sizeof out;
  buffer.Read(out, &length);
  EXPECT_EQ(length, 0u);
}

TEST(PinBuffer, AcceptsExactly5120PacketsThenDropsUntilRead) {
  CPinBuffer buffer;
  ASSERT_NE(buffer.Allocate(CPinBuffer::kStorageSize), nullptr);
  StorePackets(buffer, 0, kFullPackets);
  EXPECT_EQ(buffer.Available(), 962560u);
  EXPECT_EQ(buffer.DroppedPackets(), 0u);
  StorePackets(buffer, kFullPackets, 10);  // dropped
  EXPECT_EQ(buffer.Available(), 962560u);
  EXPECT_EQ(buffer.DroppedPackets(), 10u);

  // A read of one packet frees one slot: the next store fits, the one after does not.
  BYTE one[188];
  DWORD length = sizeof one;
  buffer.Read(one, &length);
  ASSERT_EQ(length, 188u);
  EXPECT_EQ(TsPacketSequence(one), 0u);
  StorePackets(buffer, 9000, 2);
  EXPECT_EQ(buffer.DroppedPackets(), 11u);
  const std::vector<DWORD> sequences = DrainSequences(buffer, 65424);
  ASSERT_EQ(sequences.size(), kFullPackets);
  EXPECT_EQ(sequences.front(), 1u);
  EXPECT_EQ(sequences[kFullPackets - 2], kFullPackets - 1);
  EXPECT_EQ(sequences.back(), 9000u);
  EXPECT_EQ(buffer.Available(), 0u);
}

TEST(PinBuffer, ReadsWholePacketsOnly) {
  struct Case {
    DWORD stored;
    DWORD length;
    DWORD expected;
  };
  const Case cases[] = {
      {10, 1000, 940},  // five packets fit
      {10, 187, 0},     // not one packet fits
      {0, 1880, 0},     // nothing stored
      {1, 65536, 188},
  };
  for (const Case& c : cases) {
    CPinBuffer buffer;
    buffer.Allocate(CPinBuffer::kStorageSize);
    StorePackets(buffer, 0, c.stored);
    std::vector<BYTE> out(c.length + 1);
    DWORD length = c.length;
    buffer.Read(out.data(), &length);
    EXPECT_EQ(length, c.expected) << c.stored << " stored, read " << c.length;
    EXPECT_EQ(buffer.Available(), c.stored * 188 - c.expected);
  }
}

TEST(PinBuffer, WrappedContentComesInTwoReadsInOrder) {
  CPinBuffer buffer;
  buffer.Allocate(188 * 8);
  StorePackets(buffer, 0, 6);
  EXPECT_EQ(DrainSequences(buffer, 188 * 5).size(), 6u);  // read offset now at packet 6
  StorePackets(buffer, 6, 5);                              // packets 6, 7 at the end, 8..10 wrapped

  std::vector<BYTE> out(188 * 8);
  DWORD length = static_cast<DWORD>(out.size());
  buffer.Read(out.data(), &length);
  ASSERT_EQ(length, 188u * 2);  // up to the end of the storage only
  EXPECT_EQ(TsPacketSequence(&out[0]), 6u);
  EXPECT_EQ(TsPacketSequence(&out[188]), 7u);
  EXPECT_EQ(DrainSequences(buffer, 188 * 8), (std::vector<DWORD>{8, 9, 10}));
}

TEST(PinBuffer, FullBufferWithEqualOffsetsIsNotEmptiedByATooShortRead) {
  CPinBuffer buffer;
  buffer.Allocate(188 * 4);
  StorePackets(buffer, 0, 4);
  BYTE out[100];
  DWORD length = sizeof out;
  buffer.Read(out, &length);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(buffer.Available(), 188u * 4);
}

TEST(PinBuffer, AllocateKeepsStorageOfTheSameSizeAndCutsToWholePackets) {
  CPinBuffer buffer;
  BYTE* storage = buffer.Allocate(CPinBuffer::kStorageSize);
  StorePackets(buffer, 0, 2);
  EXPECT_EQ(buffer.Allocate(CPinBuffer::kStorageSize), storage);
  EXPECT_EQ(buffer.Available(), 188u * 2);  // packets kept

  CPinBuffer odd;
  odd.Allocate(200);
  EXPECT_EQ(odd.Capacity(), 188u);
  StorePackets(odd, 0, 3);
  EXPECT_EQ(odd.Available(), 188u);
}

}  // namespace

namespace {

// Scenario: a writer stores 3000 packets as pieces of 500 into a 5120-packet
// buffer that nobody reads: the store that passes half full (2560) says so,
// once; what the pieces stored comes out whole and in order.
TEST(PinBuffer, PiecesStoreInOrderAndTellWhenTheBufferPassesHalf) {
  CPinBuffer buffer;
  ASSERT_NE(buffer.Allocate(CPinBuffer::kStorageSize), nullptr);
  std::vector<DWORD> halfAt;
  for (DWORD first = 0; first < 3000; first += 500) {
    bool held = false;
    for (DWORD i = first; i < first + 500; ++i) {
      const TsPacketBytes p = MakeTsPacket(0x100, i);
      if (buffer.StoreInPiece(p.data(), &held)) halfAt.push_back(i);
      EXPECT_TRUE(held);
    }
    buffer.EndPiece(&held);
    EXPECT_FALSE(held);
  }
  EXPECT_EQ(halfAt, std::vector<DWORD>{2559});
  const std::vector<DWORD> got = DrainSequences(buffer, 188 * 348);
  ASSERT_EQ(got.size(), 3000u);
  for (DWORD i = 0; i < 3000; ++i) EXPECT_EQ(got[i], i);
}

// Scenario: one pin takes a whole fast stream, so the reader's piece goes to
// one buffer. The writer stores 2600 packets of a piece it has not ended;
// the store of packet 2559 passed half full and woke the pin, whose read on
// its own thread gets packets 0 to 2559 at once, not at the piece's end. The
// piece goes on with 5000 more: they fit only in the room the pin freed, and
// none is dropped.
TEST(PinBuffer, APinReadsAPieceInProgressFromTheHalfMarkOn) {
  CPinBuffer buffer;
  ASSERT_NE(buffer.Allocate(CPinBuffer::kStorageSize), nullptr);
  bool held = false;
  for (DWORD i = 0; i < 2600; ++i) buffer.StoreInPiece(MakeTsPacket(0x100, i).data(), &held);
  std::packaged_task<std::vector<DWORD>()> read([&buffer] { return DrainSequences(buffer, 188 * 348); });
  std::future<std::vector<DWORD>> got = read.get_future();
  std::thread pin(std::move(read));
  const bool readDuringPiece = got.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (!readDuringPiece) buffer.EndPiece(&held);  // lets a blocked read finish
  pin.join();
  ASSERT_TRUE(readDuringPiece) << "the pin's read waited for the writer's piece to end";
  const std::vector<DWORD> first = got.get();
  ASSERT_EQ(first.size(), 2560u);
  for (DWORD i = 0; i < first.size(); ++i) EXPECT_EQ(first[i], i);

  for (DWORD i = 2600; i < 7600; ++i) buffer.StoreInPiece(MakeTsPacket(0x100, i).data(), &held);
  buffer.EndPiece(&held);
  EXPECT_EQ(buffer.DroppedPackets(), 0u);
  const std::vector<DWORD> rest = DrainSequences(buffer, 188 * 348);
  ASSERT_EQ(rest.size(), 5040u);
  for (DWORD i = 0; i < rest.size(); ++i) EXPECT_EQ(rest[i], 2560 + i);
}

}  // namespace
