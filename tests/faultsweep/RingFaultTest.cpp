// A card that hands out bad ring offsets and sizes. The adapter is untuned,
// so the card itself writes nothing: the test plays the card's side of the
// ring header, writing packets and moving the write offset, then corrupts the
// write offset and the size. The reader skips the ring while anything is out
// of range, counts each such pass, reads nothing outside the data area (the
// sanitizer presets see any stray read), and reads on once the card is sane.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "include/IAVSrcIntakeStats.h"
#include "tests/faultsweep/LeakCheck.h"
#include "tests/support/FilterTestSupport.h"

namespace {

using filter_test::FilterOnCard;
using filter_test::WaitFor;

std::atomic_ref<DWORD> Field(DWORD& field) { return std::atomic_ref<DWORD>(field); }

AvSrcIntakeStats Stats(CAVSrcFilter& filter) {
  AvSrcIntakeStats stats{};
  EXPECT_EQ(filter.GetIntakeStats(&stats), S_OK);
  return stats;
}

class RingFault : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<NuboAdapterConfig> adapters = NuboControlDefaultConfig();
    adapters.resize(1);
    adapters[0].lInitialTransponder = -1;  // untuned: the card delivers nothing
    ASSERT_EQ(NuboControlConfigure(adapters), 0);
    ASSERT_EQ(filter_->OpenAdapter(0), S_OK);
    ASSERT_TRUE(filter_->Streaming());
    ASSERT_EQ(NuboAdapterGetRing3QueueAddr(filter_->AdapterHandle(), CAVSrcFilter::kRingQueueNumber, &header_), 0);
    data_ = reinterpret_cast<BYTE*>(header_) + header_->dwDataOffset;
    size_ = Field(header_->dwSize).load();
    ASSERT_GE(size_, 188u * 64);
  }
  void TearDown() override {
    Field(header_->dwSize).store(size_);
    EXPECT_EQ(filter_->CloseAdapter(), S_OK);
  }

  // Writes packets at the current write offset and moves it past them.
  void Deliver(int packets) {
    DWORD write = Field(header_->dwWriteOffset).load();
    for (int i = 0; i < packets; ++i) {
      const auto packet = filter_test::Packet(0x100, static_cast<BYTE>(i), 0xA5);
      std::memcpy(data_ + write, packet.data(), packet.size());
      write = write + 188 == size_ ? 0 : write + 188;
    }
    Field(header_->dwWriteOffset).store(write, std::memory_order_release);
  }
  bool ReadUpTo(ULONGLONG packets) {
    return WaitFor([&] { return Stats(*filter_.filter).ullPacketsRead >= packets; });
  }
  bool BadPassesAbove(ULONGLONG count) {
    return WaitFor([&] { return Stats(*filter_.filter).ullRingBadOffsets > count; });
  }

  FilterOnCard filter_;
  RingQueueHeader* header_ = nullptr;
  BYTE* data_ = nullptr;
  DWORD size_ = 0;
};

TEST_F(RingFault, AWriteOffsetOutsideTheDataAreaStallsTheRingUntilItIsBack) {
  Deliver(10);
  ASSERT_TRUE(ReadUpTo(10));
  const DWORD sane = Field(header_->dwWriteOffset).load();
  const AvSrcIntakeStats before = Stats(*filter_.filter);

  for (const DWORD bad : {size_, size_ + 188, 0xFFFFFFFFu}) {
    Field(header_->dwWriteOffset).store(bad, std::memory_order_release);
    const ULONGLONG passes = Stats(*filter_.filter).ullRingBadOffsets;
    EXPECT_TRUE(BadPassesAbove(passes)) << bad;
    EXPECT_EQ(Field(header_->dwReadOffset).load(), sane) << "nothing taken at write offset " << bad;
  }
  EXPECT_EQ(Stats(*filter_.filter).ullPacketsRead, before.ullPacketsRead);

  Field(header_->dwWriteOffset).store(sane, std::memory_order_release);
  Deliver(5);
  EXPECT_TRUE(ReadUpTo(before.ullPacketsRead + 5));
}

TEST_F(RingFault, ASizeTheCardChangesIsNotBelieved) {
  Deliver(4);
  ASSERT_TRUE(ReadUpTo(4));
  const AvSrcIntakeStats before = Stats(*filter_.filter);

  // Zero, and a size past the data area that the write offset then runs into.
  Field(header_->dwSize).store(0, std::memory_order_relaxed);
  EXPECT_TRUE(BadPassesAbove(before.ullRingBadOffsets));
  Field(header_->dwSize).store(size_ + 188 * 1000, std::memory_order_relaxed);
  const ULONGLONG passes = Stats(*filter_.filter).ullRingBadOffsets;
  Field(header_->dwWriteOffset).store(size_ + 188 * 500, std::memory_order_release);
  EXPECT_TRUE(BadPassesAbove(passes));
  EXPECT_EQ(Stats(*filter_.filter).ullPacketsRead, before.ullPacketsRead);

  Field(header_->dwSize).store(size_, std::memory_order_relaxed);
  Field(header_->dwWriteOffset).store(Field(header_->dwReadOffset).load(), std::memory_order_release);
  Deliver(3);
  EXPECT_TRUE(ReadUpTo(before.ullPacketsRead + 3));
}

}  // namespace
