// The frame queue on its own: copies into the ring, the full-ring rule,
// rollback and consume, and the overflow report.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "avpath/AvQueue.h"
#include "platform/win32/DebugOutput.h"

namespace {

constexpr LONG kRing = AvQueue::kAudioBufLen;

struct Positions {
  LONG head, tail, inQueue, committed;
};

void Place(AvQueue& q, Positions p) {
  q.nHead = p.head;
  q.nTail = p.tail;
  q.nBytesInQ = p.inQueue;
  q.nCommitted = p.committed;
}

std::vector<BYTE> Counting(size_t n) {
  std::vector<BYTE> v(n);
  std::iota(v.begin(), v.end(), BYTE{1});
  return v;
}

TEST(AvQueue, ResetAllocatesOnceAndEmpties) {
  AvQueue q;
  ASSERT_EQ(q.Reset(kRing), S_OK);
  BYTE* ring = q.pBuf;
  ASSERT_NE(ring, nullptr);
  Place(q, {10, 5, 5, 8});
  q.dwFlags = AvQueue::kOverflowHoldOff;
  ASSERT_EQ(q.Reset(AvQueue::kVideoBufLen), S_OK);
  EXPECT_EQ(q.pBuf, ring);
  EXPECT_EQ(q.nBufLen, kRing);
  EXPECT_EQ(q.nHead, 0);
  EXPECT_EQ(q.nTail, 0);
  EXPECT_EQ(q.nBytesInQ, 0);
  EXPECT_EQ(q.nCommitted, 0);
  EXPECT_EQ(q.dwFlags, 0u);
}

struct CopyCase {
  const char* name;
  LONG head;
  LONG count;
  LONG bytesAtEnd;  // how many land before the ring's end
  LONG headAfter;
};

TEST(AvQueue, CopySplitsWhereTheRingWraps) {
  const CopyCase cases[] = {
      {"middle", 1000, 100, 100, 1100},
      {"ends exactly at the end", kRing - 100, 100, 100, 0},
      {"wraps 40 + 60", kRing - 40, 100, 40, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AvQueue q;
    ASSERT_EQ(q.Reset(kRing), S_OK);
    Place(q, {c.head, c.head, 0, c.head});
    std::fill(q.pBuf, q.pBuf + kRing, BYTE{0});
    const auto data = Counting(static_cast<size_t>(c.count));
    EXPECT_EQ(AvCopyMemoryToQueue(2, c.head, c.count, data.data(), q.pBuf + c.head, &q), 0);
    EXPECT_EQ(q.nHead, c.headAfter);
    EXPECT_EQ(q.nBytesInQ, c.count);
    EXPECT_EQ(q.bWriterBusy, 0u);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + c.bytesAtEnd, q.pBuf + c.head));
    EXPECT_TRUE(std::equal(data.begin() + c.bytesAtEnd, data.end(), q.pBuf));
  }
}

TEST(AvQueue, CopyResultsForMissingBuffersAndEmptyCopies) {
  AvQueue q;
  ASSERT_EQ(q.Reset(kRing), S_OK);
  BYTE byte = 1;
  EXPECT_EQ(AvCopyMemoryToQueue(2, 0, 0, nullptr, nullptr, &q), 0);
  EXPECT_EQ(AvCopyMemoryToQueue(2, 0, 1, nullptr, q.pBuf, &q), 101);
  EXPECT_EQ(AvCopyMemoryToQueue(2, 0, 1, &byte, nullptr, &q), 101);
  EXPECT_EQ(q.nHead, 0);
  // A staging copy that would run past its area is refused, not wrapped.
  std::vector<BYTE> staging(AvStagingRingSize(2));
  EXPECT_EQ(AvCopyMemoryToQueue(2, 0x20000 - 1, 2, &byte, staging.data() + 0x20000 - 1, nullptr), 101);
  EXPECT_EQ(AvCopyMemoryToQueue(2, 0x20000 - 1, 1, &byte, staging.data() + 0x20000 - 1, nullptr), 0);
  EXPECT_EQ(staging.back(), 1);
}

TEST(AvQueue, FullQueueRefusesTheWholeCopyAndReportsNineLines) {
  AvQueue q;
  ASSERT_EQ(q.Reset(kRing), S_OK);
  Place(q, {0x100, 0x10A, kRing - 10, 0x100});
  const auto data = Counting(11);
  q.pBuf[0x100] = 0xEE;
  platform::DebugOutputCapture capture;
  EXPECT_EQ(AvCopyMemoryToQueue(2, 0x100, 11, data.data(), q.pBuf + 0x100, &q), 1001);
  EXPECT_EQ(q.nHead, 0x100);
  EXPECT_EQ(q.nBytesInQ, kRing - 10);
  EXPECT_EQ(q.pBuf[0x100], 0xEE);
  const std::vector<std::string> expected = {
      "*************Error_1001: AvCopyMemoryToQueue().\n",
      "                       : dwStreamType         = 0x00000002.\n",
      "                       : pDstQueue->nBufLen   = 0x00100000(1048576).\n",
      "                       : pDstQueue->nHead     = 0x00000100(256).\n",
      "                       : pDstQueue->nTail     = 0x0000010A(266).\n",
      "                       : pDstQueue->nBytesInQ = 0x000FFFF6(1048566).\n",
      "----------------------------------------------------------------.\n",
      "                       : NEW BYTES TO ADD     = 0x0000000B(11).\n",
      "----------------------------------------------------------------.\n",
  };
  EXPECT_EQ(capture.Lines(), expected);
  // Exactly full still fits.
  EXPECT_EQ(AvCopyMemoryToQueue(2, 0x100, 10, data.data(), q.pBuf + 0x100, &q), 0);
  EXPECT_EQ(q.nBytesInQ, kRing);
}

TEST(AvQueue, CommittedBytesCountAFullRingOnlyAboveOnePacket) {
  struct Case {
    Positions at;
    LONG committed;
    LONG plain;
  };
  const Case cases[] = {
      {{500, 100, 400, 300}, 200, 200},
      {{50, kRing - 100, 150, 20}, 120, 120},           // committed data wraps
      {{700, 700, 65536, 700}, 0, 0},                   // one packet being written
      {{700, 700, 65537, 700}, kRing, 0},               // the ring is full of committed data
  };
  for (const auto& c : cases) {
    AvQueue q;
    ASSERT_EQ(q.Reset(kRing), S_OK);
    Place(q, c.at);
    EXPECT_EQ(q.CommittedBytes(), c.committed) << c.at.inQueue;
    EXPECT_EQ(q.CommittedBytesPlain(), c.plain) << c.at.inQueue;
  }
}

TEST(AvQueue, RollbackDropsOnlyTheUncommittedBytes) {
  struct Case {
    Positions at;
    LONG inQueueAfter;
  };
  const Case cases[] = {
      {{900, 100, 800, 600}, 500},
      {{30, kRing - 500, 530, kRing - 70}, 430},  // head wrapped: kRing - committed + head = 100 dropped
      {{600, 100, 500, 600}, 500},                // nothing uncommitted
  };
  for (const auto& c : cases) {
    AvQueue q;
    ASSERT_EQ(q.Reset(kRing), S_OK);
    Place(q, c.at);
    q.Rollback();
    EXPECT_EQ(q.nHead, c.at.committed);
    EXPECT_EQ(q.nBytesInQ, c.inQueueAfter);
    EXPECT_EQ(q.bWriterBusy, 0u);
  }
}

TEST(AvQueue, ConsumeWrapsTheTailAndStopsAtZero) {
  AvQueue q;
  ASSERT_EQ(q.Reset(kRing), S_OK);
  Place(q, {100, kRing - 50, 150, 100});
  q.Consume(80);
  EXPECT_EQ(q.nTail, 30);
  EXPECT_EQ(q.nBytesInQ, 70);
  q.Consume(100);
  EXPECT_EQ(q.nBytesInQ, 0);
}

}  // namespace
