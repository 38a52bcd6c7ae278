/*
 * Passes packets from one writing thread to one reader without a lock. Append copies a packet
 * first and then publishes the new write offset with release order, so a reader that loads it with
 * acquire order sees whole packets. Equal offsets mean an empty ring.
 */
#include "driver/linuxdvb/CDvbRingQueue.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace linuxdvb {

namespace {

std::atomic_ref<DWORD> Field(DWORD& field) { return std::atomic_ref<DWORD>(field); }

}  // namespace

void CDvbRingQueue::FreeDeleter::operator()(BYTE* p) const { std::free(p); }

CDvbRingQueue::CDvbRingQueue(DWORD packets) : size_((packets < 2 ? 2 : packets) * kTsPacketSize) {
  // aligned_alloc wants a size that is a multiple of the alignment, so the sum is rounded up: 100
  // bytes would become 163 / 64 * 64 = 128.
  const size_t bytes = (sizeof(RingQueueHeader) + size_ + 63) / 64 * 64;
  memory_.reset(static_cast<BYTE*>(std::aligned_alloc(64, bytes)));
  if (!memory_) throw std::bad_alloc();
  std::memset(memory_.get(), 0, bytes);
  Header()->dwSize = size_;
  Header()->dwDataOffset = sizeof(RingQueueHeader);
}

void CDvbRingQueue::Reset() {
  Field(Header()->dwOverflowCount).store(0, std::memory_order_relaxed);
  Field(Header()->dwWriteOffset).store(0, std::memory_order_release);
  Field(Header()->dwReadOffset).store(0, std::memory_order_release);
}

bool CDvbRingQueue::Append(const BYTE* packet) {
  const DWORD write = Field(Header()->dwWriteOffset).load(std::memory_order_relaxed);
  const DWORD read = Field(Header()->dwReadOffset).load(std::memory_order_acquire);
  // A reader that wrote nonsense gets no room rather than overwritten data.
  if (read >= size_) return false;
  // The second case is a wrapped ring: with size 1880, read 1692 and write 188, used is 1880 -
  // 1692 + 188 = 376, two packets.
  const DWORD used = write >= read ? write - read : size_ - read + write;
  if (size_ - used <= kTsPacketSize) return false;
  std::memcpy(Data() + write, packet, kTsPacketSize);
  // The size is a multiple of the packet size, so a packet never straddles the end and one memcpy
  // is enough.
  const DWORD next = write + kTsPacketSize == size_ ? 0 : write + kTsPacketSize;
  Field(Header()->dwWriteOffset).store(next, std::memory_order_release);
  return true;
}

void CDvbRingQueue::CountOverflow(DWORD packets) {
  std::atomic_ref<DWORD> overflow = Field(Header()->dwOverflowCount);
  overflow.store(overflow.load(std::memory_order_relaxed) + packets, std::memory_order_release);
}

}  // namespace linuxdvb
