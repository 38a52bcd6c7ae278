// One data pin's packet ring: the reader thread (or timeshift playback) stores
// whole packets, the pin's worker thread reads them. writerLock_ lets one
// writer in at a time (held across a piece of stores) and guards the piece's
// own fields; lock_, taken after it and only briefly by a writer, guards
// storage, capacity, offsets and the empty flag, so the pin reads while a
// piece is being stored. The enabled flag is atomic and changed under the
// routing lock of CDataPinInBuffers; the drop count is atomic and read by
// any thread. The pin waits on the buffer's own signal, which the writer
// gives at the half mark and, for a piece that stored, at the end of its pass.
#pragma once

#include <atomic>
#include <memory>

#include "avpath/DataSignal.h"
#include "platform/win32/CriticalSection.h"
#include "platform/win32/WinTypes.h"
#include "transport/TsPacket.h"

class CPinBuffer {
 public:
  static constexpr DWORD kInitialCapacity = kTsPacketSize * 1024;
  // Room for 5120 packets: what a buffer gets on first use.
  static constexpr DWORD kStorageSize = kTsPacketSize * 5120;

  CPinBuffer() = default;
  virtual ~CPinBuffer() = default;
  CPinBuffer(const CPinBuffer&) = delete;
  CPinBuffer& operator=(const CPinBuffer&) = delete;

  // Frees storage of another size, then allocates when there is none (offsets
  // 0, empty). The size is cut to whole packets so that a store never runs past
  // the end. Returns the storage, or null when the allocation failed.
  BYTE* Allocate(DWORD size);
  bool HasStorage() const;
  DWORD Capacity() const;

  DWORD Available() const;
  // Copies as many whole packets as fit into *length bytes, never across the
  // end of the storage; *length becomes the number of bytes copied.
  void Read(BYTE* destination, DWORD* length);
  // Appends one packet; a full buffer or one without storage drops and counts it.
  void Store(const BYTE* packet);
  // Store for a writer that hands over a piece of packets at a time: the first
  // store of the piece takes the writer's lock and the free room, the packets
  // go into that room without lock_, and EndPiece makes them readable and
  // lets go. held is the writer's own flag for this buffer. True when this
  // packet filled the buffer past half its capacity: what the piece stored
  // so far is readable then, and the pin's worker should drain it now.
  // The analysis cannot follow a lock held from call to call by the flag.
  bool StoreInPiece(const BYTE* packet, bool* held) NO_THREAD_SAFETY_ANALYSIS;
  void EndPiece(bool* held) NO_THREAD_SAFETY_ANALYSIS;
  // The pin's news of data.
  DataSignal& Signal() { return signal_; }
  // Whether a piece made packets readable since the last call; the writer
  // signals the pin then. Writer thread.
  bool TakeNews() { return news_.exchange(false, std::memory_order_acq_rel); }
  // Packets Store dropped since construction.
  ULONGLONG DroppedPackets() const { return dropped_.load(std::memory_order_relaxed); }

  bool IsEnabled() const { return enabled_.load(std::memory_order_acquire); }
  void SetEnabled(bool enabled) { enabled_.store(enabled, std::memory_order_release); }

 private:
  DWORD AvailableLocked() const REQUIRES(lock_);
  // True when a packet stored onto `before` bytes takes the buffer past half
  // its capacity: the mark at which the pin is woken.
  bool PassesHalf(DWORD before) const {
    const DWORD half = capacity_ / 2;
    return before < half && before + kTsPacketSize >= half;
  }
  // Under lock_: the store itself; true when it passed the half mark.
  bool StoreLocked(const BYTE* packet) REQUIRES(lock_);
  // Under writerLock_ and lock_: the piece's packets become readable, and the
  // piece takes the free room as it is now.
  void PublishPieceLocked() REQUIRES(lock_, writerLock_);

  // Replaced under both locks, so either lock reads them: the pin under lock_,
  // a writer under writerLock_.
  std::unique_ptr<BYTE[]> storage_;
  DWORD capacity_ = kInitialCapacity;
  DWORD empty_ GUARDED_BY(lock_) = 1;  // tells empty from full when the offsets are equal
  DWORD write_ GUARDED_BY(lock_) = 0;
  DWORD read_ GUARDED_BY(lock_) = 0;
  mutable CCritSec lock_;
  CCritSec writerLock_;
  DWORD pieceWrite_ = 0;   // writerLock_: where the piece's next packet goes
  DWORD pieceStored_ = 0;  // writerLock_: bytes the piece stored and has not published
  DWORD pieceRoom_ = 0;    // writerLock_: free bytes left to the piece as last seen
  std::atomic<bool> enabled_{false};
  std::atomic<ULONGLONG> dropped_{0};
  std::atomic<bool> news_{false};
  DataSignal signal_;
};
