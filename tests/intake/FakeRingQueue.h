// A driver ring queue in test memory: the header record followed by the data
// area. Append plays the card: it copies whole packets and then publishes the
// write offset; it returns how many packets fitted (one slot stays free so
// that full never looks empty).
#pragma once

#include <atomic>
#include <cstring>
#include <vector>

#include "driver/NuboStreamRecords.h"
#include "transport/TsPacket.h"

class FakeRingQueue {
 public:
  explicit FakeRingQueue(DWORD packets) : memory_((sizeof(RingQueueHeader) + packets * kTsPacketSize) / 4, 0) {
    Header()->dwSize = packets * kTsPacketSize;
    Header()->dwDataOffset = sizeof(RingQueueHeader);
  }

  RingQueueHeader* Header() { return reinterpret_cast<RingQueueHeader*>(memory_.data()); }
  BYTE* Data() { return reinterpret_cast<BYTE*>(memory_.data()) + Header()->dwDataOffset; }
  DWORD Size() { return Header()->dwSize; }
  DWORD WriteOffset() { return Field(Header()->dwWriteOffset).load(); }
  DWORD ReadOffset() { return Field(Header()->dwReadOffset).load(); }
  void SetOffsets(DWORD write, DWORD read) {
    Field(Header()->dwWriteOffset).store(write);
    Field(Header()->dwReadOffset).store(read);
  }

  DWORD Append(const BYTE* packets, DWORD count) {
    const DWORD size = Size();
    DWORD w = Field(Header()->dwWriteOffset).load(std::memory_order_relaxed);
    const DWORD r = Field(Header()->dwReadOffset).load(std::memory_order_acquire);
    DWORD done = 0;
    for (; done < count; ++done) {
      const DWORD next = (w + kTsPacketSize) % size;
      if (next == r) break;
      std::memcpy(Data() + w, packets + done * kTsPacketSize, kTsPacketSize);
      w = next;
    }
    Field(Header()->dwWriteOffset).store(w, std::memory_order_release);
    return done;
  }

 private:
  static std::atomic_ref<DWORD> Field(DWORD& field) { return std::atomic_ref<DWORD>(field); }

  std::vector<DWORD> memory_;
};
