// The frame queue on its own: copies into the ring, what the reader sees,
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

// Everything between committed and head counts as written by the writer and not yet published.
void Place(AvQueue& q, Positions p) {
  q.nHead = p.head;
  q.nTail = p.tail;
  q.nCommitted = p.committed;
  const LONG uncommitted = q.Distance(p.committed, p.head);
  q.nUncommitted = uncommitted;
  q.nBytesInQ = p.inQueue - uncommitted;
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
  EXPECT_EQ(q.BytesInQueue(), 0);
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
    EXPECT_EQ(q.BytesInQueue(), c.count);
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
  EXPECT_EQ(q.BytesInQueue(), kRing - 10);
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
  EXPECT_EQ(q.BytesInQueue(), kRing);
}

// A writer that has copied a long packet but not published it yet, seen by
// the reader at every step: never a byte of it before the publish, and a ring
// filled to the last byte reads as full, not empty.
TEST(AvQueue, TheReaderSeesOnlyPublishedBytesUpToAFullRing) {
  AvQueue q;
  ASSERT_EQ(q.Reset(kRing), S_OK);
  const auto first = Counting(100);
  ASSERT_EQ(AvCopyMemoryToQueue(2, 0, 100, first.data(), q.pBuf, &q), 0);
  q.Publish();
  q.Consume(100);  // the tail is no longer at the ring's start
  const auto packet = Counting(70014);
  const LONG head = q.nHead;
  ASSERT_EQ(AvCopyMemoryToQueue(2, head, 70014, packet.data(), q.pBuf + head, &q), 0);
  EXPECT_EQ(q.BytesInQueue(), 70014);
  EXPECT_EQ(q.CommittedBytes(), 0) << "the packet is not published yet";
  EXPECT_TRUE(q.CommittedSnapshot(kRing).empty());
  q.Publish();
  EXPECT_EQ(q.CommittedBytes(), 70014);
  EXPECT_EQ(q.CommittedSnapshot(16), std::vector<BYTE>(packet.begin(), packet.begin() + 16));

  const auto rest = Counting(static_cast<size_t>(kRing - 70014));
  const LONG at = q.nHead;
  ASSERT_EQ(AvCopyMemoryToQueue(2, at, kRing - 70014, rest.data(), q.pBuf + at, &q), 0);
  q.Publish();
  EXPECT_EQ(q.nHead, q.nTail) << "head met tail: the ring is full";
  EXPECT_EQ(q.CommittedBytes(), kRing);
  q.Consume(70014);
  EXPECT_EQ(q.CommittedBytes(), kRing - 70014);
}

// The detection's snapshot starts at the tail and runs across the ring's end.
TEST(AvQueue, TheSnapshotStartsAtTheTailAndWraps) {
  AvQueue q;
  ASSERT_EQ(q.Reset(kRing), S_OK);
  Place(q, {kRing - 10, kRing - 10, 0, kRing - 10});
  const auto data = Counting(30);
  ASSERT_EQ(AvCopyMemoryToQueue(2, kRing - 10, 30, data.data(), q.pBuf + kRing - 10, &q), 0);
  q.Publish();
  EXPECT_EQ(q.CommittedSnapshot(100), data);
  EXPECT_EQ(q.CommittedSnapshot(12), std::vector<BYTE>(data.begin(), data.begin() + 12));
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
    EXPECT_EQ(q.BytesInQueue(), c.inQueueAfter);
    EXPECT_EQ(q.bWriterBusy, 0u);
  }
}

TEST(AvQueue, ConsumeWrapsTheTailAndStopsAtZero) {
  AvQueue q;
  ASSERT_EQ(q.Reset(kRing), S_OK);
  Place(q, {100, kRing - 50, 150, 100});
  q.Consume(80);
  EXPECT_EQ(q.nTail, 30);
  EXPECT_EQ(q.BytesInQueue(), 70);
  EXPECT_EQ(q.CommittedBytes(), 70);
  q.Consume(100);
  EXPECT_EQ(q.BytesInQueue(), 0);
}

}  // namespace
