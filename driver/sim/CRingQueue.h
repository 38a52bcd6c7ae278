// The ring queue an adapter shares with the filter: a RingQueueHeader followed
// by a data area of whole packets. The card thread is the only writer of the
// write offset and of the overflow count, the filter the only writer of the
// read offset; each is published by single aligned atomic stores. The memory stays put for the
// adapter's life, so a late reader never touches freed memory.
#pragma once

#include <memory>

#include "driver/NuboStreamRecords.h"
#include "transport/TsPacket.h"

namespace nubo {

class CRingQueue {
 public:
  static constexpr DWORD kDataOffset = sizeof(RingQueueHeader);

  explicit CRingQueue(DWORD packets);  // at least 2

  RingQueueHeader* Header() { return reinterpret_cast<RingQueueHeader*>(memory_.get()); }
  BYTE* Data() { return memory_.get() + kDataOffset; }
  // Both offsets and the overflow count back to 0; only while no reader and
  // no writer runs.
  void Reset();
  // Card thread only. One slot always stays free, so a full ring never looks
  // empty; false (nothing written, the overflow count one up) when the packet
  // does not fit.
  bool HasRoom();
  bool Append(const BYTE* packet);

 private:
  struct FreeDeleter {
    void operator()(BYTE* p) const;
  };
  std::unique_ptr<BYTE[], FreeDeleter> memory_;
  DWORD size_;
};

}  // namespace nubo
