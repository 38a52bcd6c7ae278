// The A/V frame queue: the byte ring that carries whole PES packets from one
// parser (the only writer, on the intake or playback thread, no lock) to its
// data source (the only reader, a pin worker under the source's read lock).
// No lock guards it: the writer brackets every change of nHead, nCommitted and
// nBytesInQ with bWriterBusy, publishes nCommitted (release) after the bytes
// are in place, and both sides change nBytesInQ with atomic add and subtract.
#pragma once

#include <atomic>
#include <memory>

#include "platform/com/HResult.h"
#include "platform/win32/WinTypes.h"

struct AvQueue {
  static constexpr LONG kVideoBufLen = 0x200000;
  static constexpr LONG kAudioBufLen = 0x100000;
  // dwFlags bit: the parser holds off after a full queue until it drains.
  static constexpr DWORD kOverflowHoldOff = 0x2000;
  // nLastCC value meaning "no continuity counter accepted yet".
  static constexpr DWORD kNoCC = 16;
  // More bytes than this with nCommitted == nTail means the ring is full of
  // committed data (no packet being written is longer).
  static constexpr LONG kMaxPacketInWriting = 0x10000;

  std::atomic<LONG> nHead{0};        // writer: where the next byte goes
  std::atomic<LONG> nTail{0};        // reader: first byte not yet consumed
  std::atomic<LONG> nBytesInQ{0};    // both: committed and uncommitted bytes
  LONG nBufLen = 0;                  // set by the first Reset, then constant
  BYTE* pBuf = nullptr;              // set by the first Reset, then constant
  std::atomic<DWORD> bWriterBusy{0}; // writer: 1 while it moves positions
  std::atomic<DWORD> dwFlags{0};     // writer (and Reset): kOverflowHoldOff
  std::atomic<DWORD> nLastCC{kNoCC}; // writer: last accepted continuity counter
  std::atomic<LONG> nCommitted{0};   // writer, release: end of the last whole packet
  std::atomic<DWORD> bDiscontinuityPending{0};  // writer: mark the next commit
  std::atomic<ULONGLONG> nDroppedPackets{0};    // writer: TS packets dropped for a full queue; never reset

  AvQueue() = default;
  AvQueue(const AvQueue&) = delete;
  AvQueue& operator=(const AvQueue&) = delete;

  // Empties the queue; allocates bufLen bytes of ring the first time and keeps
  // them afterwards (a later bufLen is ignored). E_OUTOFMEMORY leaves no ring.
  HRESULT Reset(LONG bufLen);

  // Reader side. Committed bytes from nTail with the full-ring rule.
  LONG CommittedBytes() const;
  // Committed bytes from nTail without the full-ring rule (the fill query).
  LONG CommittedBytesPlain() const;
  // Advances nTail by bytes and takes them off nBytesInQ, never below 0.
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

 private:
  std::unique_ptr<BYTE[]> storage_;
};

// Result codes of AvCopyMemoryToQueue.
constexpr int kAvCopyOk = 0;
constexpr int kAvCopyMissingBuffer = 101;
constexpr int kAvCopyQueueFull = 1001;

// Ring size of a parser staging area, by stream type (1 = video).
constexpr LONG AvStagingRingSize(DWORD streamType) { return streamType == 1 ? 0xA0000 : 0x20000; }

// Copies count bytes from source into a ring at position. With a queue, the
// ring is the queue's (destination is its byte at nHead) and nHead and
// nBytesInQ advance; a copy that does not fit is refused whole (1001) and
// reported on the debug output. Without one, destination lies in a staging
// area and the caller guarantees the copy fits. Writer thread only.
int AvCopyMemoryToQueue(DWORD dwStreamType, LONG position, LONG count, const BYTE* source, BYTE* destination,
                        AvQueue* queue);
