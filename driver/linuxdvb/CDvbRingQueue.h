// The ring queue an adapter shares with the filter: a RingQueueHeader and a
// data area of whole packets in one block that stays put for the adapter's
// life. The DVR reader thread alone moves the write offset and the overflow
// count, the filter alone the read offset, each by single aligned atomic
// stores; nothing else here needs a lock.
#pragma once

#include <memory>

#include "driver/NuboStreamRecords.h"
#include "transport/TsPacket.h"

namespace linuxdvb {

class CDvbRingQueue {
 public:
  explicit CDvbRingQueue(DWORD packets);  // at least 2; throws std::bad_alloc

  RingQueueHeader* Header() { return reinterpret_cast<RingQueueHeader*>(memory_.get()); }
  // Both offsets and the overflow count back to 0; only while the reader thread does not run.
  void Reset();
  // Reader thread only. One slot always stays free, so a full ring never looks
  // empty; false (nothing written) when the packet does not fit.
  bool Append(const BYTE* packet);
  // Reader thread only: `packets` more lost for this ring (the count wraps).
  void CountOverflow(DWORD packets);

 private:
  struct FreeDeleter {
    void operator()(BYTE* p) const;
  };
  BYTE* Data() { return memory_.get() + sizeof(RingQueueHeader); }

  std::unique_ptr<BYTE[], FreeDeleter> memory_;
  const DWORD size_;
};

}  // namespace linuxdvb
