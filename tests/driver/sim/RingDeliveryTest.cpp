// The transport-stream path from the card's side: what reaches the ring, in
// what order, and what happens when the ring is full.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include <unistd.h>

#include "tests/support/NuboTestSupport.h"

namespace nubo_test {
namespace {

std::set<WORD> PidsIn(const std::vector<BYTE>& packets) {
  std::set<WORD> pids;
  for (size_t at = 0; at < packets.size(); at += kTsPacketSize) pids.insert(TsPacketPid(&packets[at]));
  return pids;
}

bool AllWhole(const std::vector<BYTE>& packets) {
  for (size_t at = 0; at < packets.size(); at += kTsPacketSize)
    if (packets[at] != 0x47) return false;
  return packets.size() % kTsPacketSize == 0;
}

// The default card plays mpeg2-mp2.ts in real time; the filter's opening
// sequence with one PID, drained by hand, yields exactly that PID's packets
// of the file, whole and in order.
TEST(RingDeliveryTest, OnePidOfTheSampleStreamArrivesWholeAndInOrder) {
  CardSession card(NuboControlDefaultConfig());
  RingDrainer ring(card.StartTs({kAudioPid}));
  const std::vector<BYTE> got = DrainPackets(ring, 150);
  ASSERT_EQ(got.size(), 150 * kTsPacketSize);
  EXPECT_EQ(PidsIn(got), std::set<WORD>{kAudioPid});
  EXPECT_TRUE(IsCyclicRun(got, PacketsOfPid(SampleStream("mpeg2-mp2.ts"), kAudioPid)));
}

std::vector<BYTE> PacketsOfPids(const std::vector<BYTE>& packets, const std::set<WORD>& pids) {
  std::vector<BYTE> out;
  for (size_t at = 0; at < packets.size(); at += kTsPacketSize)
    if (pids.count(TsPacketPid(&packets[at]))) out.insert(out.end(), packets.begin() + at, packets.begin() + at + kTsPacketSize);
  return out;
}

// mpeg2-mp2.ts unpaced: the mask decides which PIDs reach the ring, and
// those arrive as the file holds them.
TEST(RingDeliveryTest, OnlyMaskedPidsArriveAndTheAllPidPassesEverything) {
  const std::vector<BYTE> file = SampleStream("mpeg2-mp2.ts");
  const ULONGLONG filePackets = file.size() / kTsPacketSize;
  struct Case {
    std::vector<WORD> mask;
    std::set<WORD> expected;
  } cases[] = {
      {{kVideoPid}, {kVideoPid}},
      {{kAudioPid, kPmtPid}, {kAudioPid, kPmtPid}},
      {{0x0777}, {}},
      {{kNuboPidAll}, PidsIn(file)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mask.size() << " PIDs, first " << c.mask[0]);
    CardSession card({AdapterPlaying("mpeg2-mp2.ts", NuboPacing::kUnpaced)});
    RingDrainer ring(card.StartTs(c.mask));
    std::vector<BYTE> got;
    ASSERT_TRUE(WaitFor([&] {
      ring.Drain(&got);
      return NuboControlPacketCounts(0).ullRead >= 2 * filePackets;
    }));
    ring.Drain(&got);
    EXPECT_EQ(PidsIn(got), c.expected);
    if (!c.expected.empty()) {
      EXPECT_TRUE(IsCyclicRun(got, PacketsOfPids(file, c.expected)));
    }
  }
}

TEST(RingDeliveryTest, RemovingAPidStopsItAndTheMaskReadsBack) {
  CardSession card({AdapterPlaying("mpeg2-mp2.ts", NuboPacing::kUnpaced)});
  RingDrainer ring(card.StartTs({kVideoPid, kAudioPid}));
  EXPECT_EQ(NuboControlPidMask(0), (std::vector<WORD>{kVideoPid, kAudioPid}));
  ASSERT_EQ(card.Mask(false, {kVideoPid}), 0);
  EXPECT_EQ(NuboControlPidMask(0), std::vector<WORD>{kAudioPid});
  // Whatever was queued before the removal is drained first.
  std::vector<BYTE> stale;
  ring.Drain(&stale);
  std::vector<BYTE> got = DrainPackets(ring, 100);
  ring.Drain(&got);
  EXPECT_EQ(PidsIn(got), std::set<WORD>{kAudioPid});
}

// Unpaced into a 7-packet ring, drained 3 packets at a time: the ring wraps
// again and again and not one packet is lost, doubled or torn.
TEST(RingDeliveryTest, UnpacedDeliveryWrapsTheRingWithoutLoss) {
  CardSession card({AdapterPlaying("mpeg2-mp2.ts", NuboPacing::kUnpaced, 7)});
  RingQueueHeader* header = card.StartTs({kNuboPidAll});
  EXPECT_EQ(header->dwSize, 7 * kTsPacketSize);
  EXPECT_EQ(header->dwDataOffset % 4, 0u);
  RingDrainer ring(header);
  std::vector<BYTE> got;
  ASSERT_TRUE(WaitFor([&] {
    ring.Drain(&got, 3);
    return got.size() >= 600 * kTsPacketSize;
  }));
  EXPECT_TRUE(IsCyclicRun(got, SampleStream("mpeg2-mp2.ts")));
  EXPECT_EQ(NuboControlPacketCounts(0).ullDropped, 0u);
}

// The header gives the ring's size in 32 bits: 22845572 packets would wrap
// it to 240 bytes, a ring the card writes past.
TEST(RingDeliveryTest, ARingTooLargeForItsHeaderIsRefused) {
  ASSERT_EQ(NuboControlConfigure({AdapterPlaying("mpeg2-mp2.ts", NuboPacing::kPcr)}), 0);
  EXPECT_EQ(NuboControlConfigure({AdapterPlaying("mpeg2-mp2.ts", NuboPacing::kUnpaced, 22845572)}),
            kNuboErrorInvalidArgument);
  DWORD count = 0;
  NuboGetNumAvailAdapters(&count);
  EXPECT_EQ(count, 1u) << "a refused configuration changes nothing";
  NuboControlReset();
}

// Paced at 40 Mbit/s into a 16-packet ring nobody drains: 15 packets fill it
// (one slot stays free), the rest are dropped and counted, and the 15 are
// still the consecutive packets they were.
TEST(RingDeliveryTest, AFullRingDropsAndCountsNewPacketsAndKeepsUnreadOnes) {
  NuboAdapterConfig adapter = AdapterPlaying("mpeg2-mp2.ts", NuboPacing::kBitRate, 16);
  adapter.transponders[0].dwBitRate = 40000000;
  CardSession card({adapter});
  RingDrainer ring(card.StartTs({kNuboPidAll}));
  ASSERT_TRUE(WaitFor([] { return NuboControlPacketCounts(0).ullDropped >= 100; }));
  EXPECT_EQ(NuboControlPacketCounts(0).ullDelivered, 15u);
  // The reader sees the same loss in the ring's header.
  RingQueueHeader* header = card.Ring();
  ASSERT_TRUE(WaitFor([&] {
    const NuboPacketCounts counts = NuboControlPacketCounts(0);
    const DWORD overflow = std::atomic_ref<DWORD>(header->dwOverflowCount).load(std::memory_order_acquire);
    return overflow >= 100 && overflow <= counts.ullDropped &&
           overflow == std::atomic_ref<DWORD>(header->dwOverflowCount).load(std::memory_order_acquire) &&
           counts.ullDropped == NuboControlPacketCounts(0).ullDropped && overflow == counts.ullDropped;
  }));
  EXPECT_EQ(ring.WriteOffset(), 15 * kTsPacketSize);
  EXPECT_EQ(ring.ReadOffset(), 0u);
  std::vector<BYTE> got;
  EXPECT_EQ(ring.Drain(&got), 15u);
  EXPECT_TRUE(IsCyclicRun(got, SampleStream("mpeg2-mp2.ts")));
  // Room again: delivery resumes.
  ASSERT_TRUE(NuboControlWaitDelivered(0, 30, kWaitMs));
}

// A copy of mpeg2-mp2.ts with junk between packets (1 byte of 0x00, 100 of
// 0xFF, 187 of sync-like 0x47, 50 of 0x47 at the end): the card resynchronises and delivers
// every packet of the file whole, as if the junk were not there.
TEST(RingDeliveryTest, AStreamThatLosesSyncIsResynchronised) {
  const std::vector<BYTE> file = SampleStream("mpeg2-mp2.ts");
  std::vector<BYTE> broken;
  const size_t packets = file.size() / kTsPacketSize;
  for (size_t i = 0; i < packets; ++i) {
    broken.insert(broken.end(), file.begin() + i * kTsPacketSize, file.begin() + (i + 1) * kTsPacketSize);
    if (i == 10) broken.insert(broken.end(), 1, 0x00);
    if (i == 500) broken.insert(broken.end(), 100, 0xFF);
    if (i == 900) broken.insert(broken.end(), 187, 0x47);
  }
  broken.insert(broken.end(), 50, 0x47);  // a torn packet at the end
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("nubo-resync-" + std::to_string(::getpid()) + ".ts");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(broken.data()),
                                              static_cast<std::streamsize>(broken.size()));
  {
    CardSession card({AdapterPlaying(path.string(), NuboPacing::kUnpaced)});
    RingDrainer ring(card.StartTs({kNuboPidAll}));
    const std::vector<BYTE> got = DrainPackets(ring, packets + 500);
    ASSERT_EQ(got.size(), (packets + 500) * kTsPacketSize);
    EXPECT_TRUE(AllWhole(got));
    EXPECT_TRUE(IsCyclicRun(got, file));
  }
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace nubo_test
