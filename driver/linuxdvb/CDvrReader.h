// The thread that drains an adapter's DVR device into its ring queue: whole
// 188-byte packets are appended, a packet that does not fit is dropped and
// counted in the ring's overflow count, a kernel overflow (EOVERFLOW: the
// kernel flushed its full DVR buffer) is counted as that buffer's packets,
// the least it lost, and a device that went away ends the
// thread and is reported once through `onRemoved`. The counts are atomics
// read by any thread; Start and Stop come from the adapter, under its lock.
#pragma once

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "driver/linuxdvb/CDvbRingQueue.h"

namespace linuxdvb {

struct DvrCounts {
  std::atomic<ULONGLONG> read{0};         // packets read from the DVR device
  std::atomic<ULONGLONG> errored{0};      // of those, with the transport error indicator
  std::atomic<ULONGLONG> delivered{0};    // appended to the ring
  std::atomic<ULONGLONG> ringDropped{0};  // did not fit into the ring
  std::atomic<ULONGLONG> overflows{0};    // EOVERFLOW answers of the DVR device
  std::atomic<ULONGLONG> overflowLost{0}; // packets they stand for, at the least
  std::atomic<ULONGLONG> skippedBytes{0}; // bytes dropped to find the next sync byte
};

class CDvrReader {
 public:
  // dvrFd: open, non-blocking; stays the caller's. bufferPackets: the size of
  // the kernel's DVR buffer. onRemoved(errno) runs on the reader thread, which
  // then ends.
  CDvrReader(int dvrFd, DWORD bufferPackets, CDvbRingQueue* ring, DvrCounts* counts, std::function<void(int)> onRemoved);
  ~CDvrReader();  // stops the thread
  CDvrReader(const CDvrReader&) = delete;
  CDvrReader& operator=(const CDvrReader&) = delete;

  // False (with errno) when the thread or its wake-up could not be made.
  bool Start();
  void Stop();

 private:
  void Run(std::stop_token stop);
  void Take(const BYTE* bytes, size_t length);
  void Deliver(const BYTE* packet);

  const int dvrFd_;
  const DWORD bufferPackets_;
  CDvbRingQueue* const ring_;
  DvrCounts* const counts_;
  const std::function<void(int)> onRemoved_;
  int wakeFd_ = -1;  // eventfd that Stop writes to end a poll
  std::vector<BYTE> carry_;  // reader thread only: bytes of a packet cut by a read
  std::jthread thread_;
};

}  // namespace linuxdvb
