#include "intake/CPinBuffer.h"

#include <cstring>
#include <new>

#include "transport/TsPacket.h"

BYTE* CPinBuffer::Allocate(DWORD size) {
  size -= size % kTsPacketSize;
  CAutoLock writer(&writerLock_);  // no piece is under way
  CAutoLock lock(&lock_);
  if (size != capacity_) storage_.reset();
  if (!storage_) {
    capacity_ = size;
    write_ = 0;
    read_ = 0;
    empty_ = 1;
    storage_.reset(new (std::nothrow) BYTE[size]);
  }
  return storage_.get();
}

bool CPinBuffer::HasStorage() const {
  CAutoLock lock(&lock_);
  return storage_ != nullptr;
}

DWORD CPinBuffer::Capacity() const {
  CAutoLock lock(&lock_);
  return capacity_;
}

DWORD CPinBuffer::AvailableLocked() const {
  if (!storage_) return 0;
  // Equal offsets mean either empty or full, and the flag decides. Otherwise, with capacity 1880,
  // read 1504 and write 376, the result is 1880 - 1504 + 376 = 752, four packets.
  if (write_ == read_) return empty_ ? 0 : capacity_;
  if (write_ > read_) return write_ - read_;
  return capacity_ - read_ + write_;
}

DWORD CPinBuffer::Available() const {
  CAutoLock lock(&lock_);
  return AvailableLocked();
}

void CPinBuffer::Read(BYTE* destination, DWORD* length) {
  if (length == nullptr) return;
  CAutoLock lock(&lock_);
  const DWORD available = AvailableLocked();
  if (destination == nullptr || available < kTsPacketSize) {
    *length = 0;
    return;
  }
  // Stops at the end of the storage: in that example one call yields at most 376 bytes, and the
  // next call reads the rest from offset 0.
  const DWORD run = write_ > read_ ? available : capacity_ - read_;
  DWORD count = *length < run ? *length : run;
  count -= count % kTsPacketSize;
  std::memcpy(destination, storage_.get() + read_, count);
  *length = count;
  read_ += count;
  if (read_ >= capacity_) read_ = 0;
  if (count != 0 && read_ == write_) empty_ = 1;
}

void CPinBuffer::Store(const BYTE* packet) {
  // One hold for the whole store: a 188-byte copy is shorter than the extra
  // lock round trips, and a second writer (timeshift playback taking over from
  // the reader) can never be handed the same slot.
  CAutoLock writer(&writerLock_);
  CAutoLock lock(&lock_);
  StoreLocked(packet);
}

void CPinBuffer::PublishPieceLocked() {
  if (pieceStored_ != 0) {
    write_ = pieceWrite_;
    empty_ = 0;
    pieceStored_ = 0;
    news_.store(true, std::memory_order_release);
  }
  pieceWrite_ = write_;
  pieceRoom_ = storage_ ? capacity_ - AvailableLocked() : 0;
}

bool CPinBuffer::StoreInPiece(const BYTE* packet, bool* held) {
  if (!*held) {
    writerLock_.Lock();
    *held = true;
    CAutoLock lock(&lock_);
    PublishPieceLocked();
  }
  if (pieceRoom_ < kTsPacketSize) {
    // Full as last seen: the pin may have read since.
    CAutoLock lock(&lock_);
    PublishPieceLocked();
    if (pieceRoom_ < kTsPacketSize) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
  }
  // The room between the write and the read offset is the writer's alone.
  std::memcpy(storage_.get() + pieceWrite_, packet, kTsPacketSize);
  pieceWrite_ += kTsPacketSize;
  if (pieceWrite_ >= capacity_) pieceWrite_ -= capacity_;
  const DWORD before = capacity_ - pieceRoom_;
  pieceStored_ += kTsPacketSize;
  pieceRoom_ -= kTsPacketSize;
  if (!PassesHalf(before)) return false;
  CAutoLock lock(&lock_);
  PublishPieceLocked();
  return true;
}

void CPinBuffer::EndPiece(bool* held) {
  if (!*held) return;
  {
    CAutoLock lock(&lock_);
    PublishPieceLocked();
  }
  *held = false;
  writerLock_.Unlock();
}

bool CPinBuffer::StoreLocked(const BYTE* packet) {
  const DWORD before = AvailableLocked();
  if (!storage_ || capacity_ - before < kTsPacketSize) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  std::memcpy(storage_.get() + write_, packet, kTsPacketSize);
  write_ += kTsPacketSize;
  if (write_ >= capacity_) write_ -= capacity_;
  empty_ = 0;
  return PassesHalf(before);
}
