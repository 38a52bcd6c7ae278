// The recording's writer on its own: packets appended and published as the
// engine does for the reader, into a small ring, written by the writer's
// thread to a stand-in disk that keeps every byte in order, can let a given
// number of writes through at a time, and can fail one write part way.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/WinError.h"
#include "timeshift/CTimeshiftWriter.h"

namespace {

constexpr DWORD kWaitMs = 10000;
constexpr DWORD kRing = 8;

std::vector<BYTE> Packet(unsigned sequence) {
  std::vector<BYTE> p(188, static_cast<BYTE>(sequence));
  p[0] = 0x47;
  return p;
}

std::string Bytes(const std::vector<unsigned>& sequences) {
  std::string bytes;
  for (unsigned s : sequences) {
    const auto p = Packet(s);
    bytes.append(p.begin(), p.end());
  }
  return bytes;
}

class StandInDisk : public CTimeshiftWriter::Target {
 public:
  HRESULT WriteRecording(const BYTE* bytes, DWORD count, DWORD* written) override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++arrivals_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return permits_ != 0; });
    if (permits_ > 0) --permits_;
    EXPECT_EQ(count % 188, 0u) << "whole packets only";
    EXPECT_LE(count, kRing * 188);
    ++writes_;
    DWORD take = count;
    HRESULT hr = S_OK;
    if (writes_ == failingWrite_) {
      take = failAfter_;
      hr = HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    }
    file_.append(reinterpret_cast<const char*>(bytes), take);
    *written = take;
    changed_.notify_all();
    return hr;
  }
  // -1: every write goes through; otherwise that many more.
  void Allow(int writes) {
    std::lock_guard<std::mutex> lock(mutex_);
    permits_ = writes;
    changed_.notify_all();
  }
  // Until the writer has come to its n-th write (and so is done with the one before).
  bool WaitForArrival(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return arrivals_ >= n; });
  }
  void FailWrite(int write, DWORD after) {
    std::lock_guard<std::mutex> lock(mutex_);
    failingWrite_ = write;
    failAfter_ = after;
  }
  std::string File() {
    std::lock_guard<std::mutex> lock(mutex_);
    return file_;
  }
  int Writes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int permits_ = -1;
  int arrivals_ = 0;
  int writes_ = 0;
  int failingWrite_ = 0;
  DWORD failAfter_ = 0;
  std::string file_;
};

class TimeshiftWriter : public ::testing::Test {
 protected:
  CTimeshiftWriter::Appended Append(unsigned sequence) { return writer.Append(Packet(sequence).data()); }

  StandInDisk disk;
  CTimeshiftWriter writer{&disk, kRing};
};

using Appended = CTimeshiftWriter::Appended;

// Pieces of three packets go round the ring of eight again and again, and
// reach the disk whole and in order; a second recording goes on from where
// the ring stands.
TEST_F(TimeshiftWriter, PublishedPacketsReachTheDiskInOrderAroundTheRing) {
  ASSERT_EQ(writer.Start(), S_OK);
  EXPECT_EQ(writer.Start(), E_UNEXPECTED) << "one thread at a time";
  std::vector<unsigned> sent;
  for (unsigned piece = 0; piece < 20; ++piece) {
    for (unsigned i = 0; i < 3; ++i) {
      const unsigned sequence = piece * 3 + i;
      ASSERT_EQ(Append(sequence), Appended::kStored) << sequence;
      sent.push_back(sequence);
    }
    writer.Publish();
    ASSERT_TRUE(writer.WaitWritten(kWaitMs));
  }
  EXPECT_EQ(disk.File(), Bytes(sent));
  EXPECT_EQ(writer.FileBytes(), 60u * 188);
  writer.Stop();

  ASSERT_EQ(writer.Start(), S_OK);
  EXPECT_EQ(writer.FileBytes(), 0u) << "a new recording";
  for (unsigned sequence = 60; sequence < 65; ++sequence) {
    ASSERT_EQ(Append(sequence), Appended::kStored);
    sent.push_back(sequence);
  }
  writer.Publish();
  writer.Stop();
  EXPECT_EQ(disk.File(), Bytes(sent)) << "a stop writes what was published";
  EXPECT_EQ(writer.LostPackets(), 0u);
}

// A disk that holds up: the producer never waits; a full ring drops and
// counts, one gap beginning at the first drop; it keeps dropping while more
// than half the ring is in use, and takes packets again once less is.
TEST_F(TimeshiftWriter, AFullRingDropsAndCountsUntilHalfOfItIsFree) {
  ASSERT_EQ(writer.Start(), S_OK);
  disk.Allow(0);
  for (unsigned s = 0; s < 2; ++s) ASSERT_EQ(Append(s), Appended::kStored);
  writer.Publish();
  ASSERT_TRUE(disk.WaitForArrival(1)) << "the first write, of two packets, waits at the disk";
  for (unsigned s = 2; s < 8; ++s) ASSERT_EQ(Append(s), Appended::kStored);
  writer.Publish();
  EXPECT_EQ(Append(8), Appended::kGapBegins);
  EXPECT_EQ(Append(9), Appended::kDropped);
  EXPECT_EQ(writer.LostPackets(), 2u);
  EXPECT_FALSE(writer.WaitWritten(0));

  disk.Allow(1);
  ASSERT_TRUE(disk.WaitForArrival(2));
  // Six of eight still in use: not yet.
  EXPECT_EQ(Append(10), Appended::kDropped);
  disk.Allow(-1);
  ASSERT_TRUE(writer.WaitWritten(kWaitMs));
  EXPECT_EQ(Append(11), Appended::kStored);
  EXPECT_EQ(Append(12), Appended::kStored);
  writer.Publish();
  writer.Stop();
  EXPECT_EQ(disk.File(), Bytes({0, 1, 2, 3, 4, 5, 6, 7, 11, 12}));
  EXPECT_EQ(writer.LostPackets(), 3u);
  EXPECT_EQ(writer.RecordingLostPackets(), 3u);
}

// A write that fails part way: the failure and the bytes that reached the
// disk are kept; the packets it did not write whole, and everything
// published after it, are discarded without another write and counted. A new
// recording starts without the failure; the loss count since construction stays.
TEST_F(TimeshiftWriter, AFailedWriteIsKeptAndWhatItLeftIsCountedLost) {
  ASSERT_EQ(writer.Start(), S_OK);
  disk.FailWrite(2, 100);
  for (unsigned s = 0; s < 3; ++s) Append(s);
  writer.Publish();
  ASSERT_TRUE(writer.WaitWritten(kWaitMs));
  EXPECT_EQ(writer.Failure(), S_OK);
  for (unsigned s = 3; s < 6; ++s) Append(s);
  writer.Publish();
  ASSERT_TRUE(writer.WaitWritten(kWaitMs));
  EXPECT_EQ(writer.Failure(), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
  EXPECT_EQ(writer.FileBytes(), 3u * 188 + 100);
  EXPECT_EQ(writer.LostPackets(), 3u);
  for (unsigned s = 6; s < 8; ++s) Append(s);
  writer.Publish();
  ASSERT_TRUE(writer.WaitWritten(kWaitMs));
  EXPECT_EQ(disk.Writes(), 2) << "nothing more is written";
  EXPECT_EQ(writer.LostPackets(), 5u);
  writer.Stop();
  EXPECT_EQ(disk.File(), Bytes({0, 1, 2}) + Bytes({3}).substr(0, 100));

  ASSERT_EQ(writer.Start(), S_OK);
  EXPECT_EQ(writer.Failure(), S_OK);
  EXPECT_EQ(writer.RecordingLostPackets(), 0u);
  EXPECT_EQ(writer.LostPackets(), 5u);
  writer.Stop();
}

}  // namespace
