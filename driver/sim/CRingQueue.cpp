/*
 * Passes packets from the card thread to a reader through shared memory, using two byte offsets
 * and no lock.
 */
#include "driver/sim/CRingQueue.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace nubo {

namespace {

std::atomic_ref<DWORD> Field(DWORD& field) { return std::atomic_ref<DWORD>(field); }

}  // namespace

void CRingQueue::FreeDeleter::operator()(BYTE* p) const { std::free(p); }

CRingQueue::CRingQueue(DWORD packets) : size_((packets < 2 ? 2 : packets) * kTsPacketSize) {
  // aligned_alloc wants a multiple of the alignment, so the total is rounded up to whole 64-byte
  // blocks.
  const size_t bytes = (kDataOffset + size_ + 63) / 64 * 64;
  memory_.reset(static_cast<BYTE*>(std::aligned_alloc(64, bytes)));
  if (!memory_) throw std::bad_alloc();
  std::memset(memory_.get(), 0, bytes);
  RingQueueHeader* header = Header();
  header->dwSize = size_;
  header->dwDataOffset = kDataOffset;
}

void CRingQueue::Reset() {
  Field(Header()->dwOverflowCount).store(0, std::memory_order_relaxed);
  Field(Header()->dwWriteOffset).store(0, std::memory_order_release);
  Field(Header()->dwReadOffset).store(0, std::memory_order_release);
}

bool CRingQueue::HasRoom() {
  const DWORD write = Field(Header()->dwWriteOffset).load(std::memory_order_relaxed);
  const DWORD read = Field(Header()->dwReadOffset).load(std::memory_order_acquire);
  // A reader that wrote nonsense gets no room rather than overwritten data.
  if (read >= size_) return false;
  // Once the writer has wrapped, the used part is in two pieces: of four slots, reading at 3 and
  // writing at 1 makes 4 - 3 + 1 = 2 used. With three used, exactly one packet's space is left,
  // and that counts as full.
  const DWORD used = write >= read ? write - read : size_ - read + write;
  return size_ - used > kTsPacketSize;
}

bool CRingQueue::Append(const BYTE* packet) {
  if (!HasRoom()) {
    // Only this thread writes the count; the reader sees each value whole.
    std::atomic_ref<DWORD> overflow = Field(Header()->dwOverflowCount);
    overflow.store(overflow.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    return false;
  }
  const DWORD write = Field(Header()->dwWriteOffset).load(std::memory_order_relaxed);
  std::memcpy(Data() + write, packet, kTsPacketSize);
  const DWORD next = write + kTsPacketSize == size_ ? 0 : write + kTsPacketSize;
  // Stored after the copy and with release order, so a reader that acquires the new offset also
  // sees the packet's bytes.
  Field(Header()->dwWriteOffset).store(next, std::memory_order_release);
  return true;
}

}  // namespace nubo
