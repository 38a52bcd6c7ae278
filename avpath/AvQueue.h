// The A/V frame queue: the byte ring that carries whole PES packets from one
// parser (the only writer, on the intake or playback thread, no lock) to its
// data source (the only reader, a pin worker under the source's read lock).
// No lock guards it: the writer brackets every change of nHead, nCommitted and
// nBytesInQ with bWriterBusy, publishes nCommitted and then nBytesInQ
// (release) after the bytes are in place, and both sides change nBytesInQ with
// atomic add and subtract. The reader's view is nBytesInQ alone, one load, so
// it can never mistake bytes still being written for committed ones, nor a
// full ring for an empty one. The bytes written since the last publish are the
// writer's own count, nUncommitted, added to nBytesInQ when it publishes: a
// locked add for every TS packet would wait each time for the stores of the
// copy before it.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "driver/NuboStreamRecords.h"
#include "platform/com/HResult.h"
#include "platform/win32/WinTypes.h"

struct AvQueue {
  static constexpr LONG kVideoBufLen = 0x200000;
  static constexpr LONG kAudioBufLen = 0x100000;
  // dwFlags bit: the parser holds off after a full queue until it drains.
  static constexpr DWORD kOverflowHoldOff = 0x2000;
  // nLastCC value meaning "no continuity counter accepted yet".
  static constexpr DWORD kNoCC = 16;

  // The ring's address and size, the writer's fields, the reader's and the
  // shared counts lie on cache lines of their own: the writer touches its
  // line for every TS packet and must not lose it to the reader, which reads
  // the ring's address for every byte and changes its own fields at every
  // consume.
  alignas(64) LONG nBufLen = 0;            // set by the first Reset, then constant
  BYTE* pBuf = nullptr;                    // set by the first Reset, then constant
  alignas(64) std::atomic<LONG> nHead{0};  // writer: where the next byte goes
  std::atomic<LONG> nUncommitted{0};       // writer (and Reset): bytes written since the last Publish
  std::atomic<DWORD> bWriterBusy{0};       // writer: 1 while it moves positions
  std::atomic<DWORD> dwFlags{0};           // writer (and Reset): kOverflowHoldOff
  std::atomic<DWORD> nLastCC{kNoCC};       // writer: last accepted continuity counter
  std::atomic<DWORD> bDiscontinuityPending{0};  // writer: mark the next commit
  std::atomic<ULONGLONG> nDroppedPackets{0};    // writer: TS packets dropped for a full queue; never reset
  alignas(64) std::atomic<LONG> nTail{0};  // reader: first byte not yet consumed
  alignas(64) std::atomic<LONG> nBytesInQ{0};  // both: whole-packet bytes from nTail to nCommitted
  std::atomic<LONG> nCommitted{0};             // writer, release: end of the last whole packet

  AvQueue() = default;
  AvQueue(const AvQueue&) = delete;
  AvQueue& operator=(const AvQueue&) = delete;

  // Empties the queue; allocates bufLen bytes of ring the first time and keeps
  // them afterwards (a later bufLen is ignored). E_OUTOFMEMORY leaves no ring.
  HRESULT Reset(LONG bufLen);

  // Committed and uncommitted bytes: exact on the writer, a little behind it elsewhere.
  LONG BytesInQueue() const {
    return nBytesInQ.load(std::memory_order_acquire) + nUncommitted.load(std::memory_order_relaxed);
  }

  // Reader side. Whole-packet bytes waiting from nTail (a full ring counts nBufLen).
  LONG CommittedBytes() const { return nBytesInQ.load(std::memory_order_acquire); }
  // Advances nTail by bytes and takes them off both byte counts, never below 0.
  void Consume(LONG bytes);

  // Writer side. Publishes everything written so far as whole packets.
  void Publish();
  // Drops the bytes written since the last Publish.
  void Rollback();

  // Ring access; positions wrap at nBufLen. The reader uses them only on
  // committed bytes, the writer only on its own uncommitted ones.
  LONG Wrap(LONG position) const { return position >= nBufLen ? position - nBufLen : position; }
  LONG Distance(LONG from, LONG to) const { return to >= from ? to - from : to - from + nBufLen; }
  BYTE ByteAt(LONG position) const { return pBuf[Wrap(position)]; }
  void SetByteAt(LONG position, BYTE value) { pBuf[Wrap(position)] = value; }
  // Four bytes from position read big-endian.
  DWORD StartCodeAt(LONG position) const;
  // Copies count bytes from position out of the ring, in two pieces where it wraps.
  void CopyOut(LONG position, BYTE* destination, LONG count) const;
  // The first committed bytes from nTail, at most maxBytes, in one piece. The
  // caller keeps the reader (the pin worker) out while it copies.
  std::vector<BYTE> CommittedSnapshot(LONG maxBytes) const;

 private:
  std::unique_ptr<BYTE[]> storage_;
};

// Result codes of AvCopyMemoryToQueue.
constexpr int kAvCopyOk = 0;
constexpr int kAvCopyMissingBuffer = 101;
constexpr int kAvCopyQueueFull = 1001;

// Ring size of a parser staging area, by stream type (1 = video).
constexpr LONG AvStagingRingSize(DWORD streamType) { return streamType == kNuboStreamVideo ? 0xA0000 : 0x20000; }

// Copies count bytes from source into a ring at position. With a queue, the
// ring is the queue's (destination is its byte at nHead) and nHead and
// nBytesInQ advance; a copy that does not fit is refused whole (1001) and
// reported on the debug output. Without one, destination lies in a staging
// area and the caller guarantees the copy fits. Writer thread only.
int AvCopyMemoryToQueue(DWORD dwStreamType, LONG position, LONG count, const BYTE* source, BYTE* destination,
                        AvQueue* queue);
