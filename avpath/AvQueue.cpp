/*
 * Moves bytes through the ring in two stages: AvCopyMemoryToQueue writes them at nHead as
 * uncommitted, then Publish hands them to the reader or Rollback takes them back. The reader looks
 * at CommittedBytes, copies from nTail and calls Consume to free the space. Positions wrap at
 * nBufLen, so copies may fall into two pieces. Reset has to succeed before the first write, since
 * it allocates the ring.
 */
#include "avpath/AvQueue.h"

#include <cstring>
#include <new>

#include "platform/win32/DebugOutput.h"

HRESULT AvQueue::Reset(LONG bufLen) {
  if (!storage_) {
    if (bufLen <= 0) return E_INVALIDARG;
    storage_.reset(new (std::nothrow) BYTE[static_cast<size_t>(bufLen)]);
    if (!storage_) return E_OUTOFMEMORY;
    pBuf = storage_.get();
    nBufLen = bufLen;
  }
  // The continuity counter, the pending discontinuity and the drop count are left as they are.
  // nBytesInQ is stored last, with release, so that a thread that reads this zero also sees the
  // positions reset.
  nHead.store(0, std::memory_order_relaxed);
  nTail.store(0, std::memory_order_relaxed);
  nUncommitted.store(0, std::memory_order_relaxed);
  dwFlags.store(0, std::memory_order_relaxed);
  nCommitted.store(0, std::memory_order_relaxed);
  nBytesInQ.store(0, std::memory_order_release);
  return S_OK;
}

namespace {

// Subtracts at most what is there, atomically against the writer's adds.
void SubtractClamped(std::atomic<LONG>& count, LONG bytes) {
  LONG current = count.load(std::memory_order_relaxed);
  LONG next;
  do {
    // Clamping keeps the count from going negative: 100 less 188 gives 0. A failed exchange
    // reloads current, so the result is worked out again from the writer's latest count.
    next = current > bytes ? current - bytes : 0;
  } while (!count.compare_exchange_weak(current, next, std::memory_order_acq_rel, std::memory_order_relaxed));
}

}  // namespace

void AvQueue::Consume(LONG bytes) {
  if (bytes <= 0 || nBufLen <= 0) return;
  // In a ring of 0x100000 bytes, a tail at 0xFFFF0 that moves by 0x20 lands on 0x10. The tail
  // moves before the count drops, so a writer that sees the freed space through the count also
  // sees the new tail.
  nTail.store((nTail.load(std::memory_order_relaxed) + bytes) % nBufLen, std::memory_order_release);
  SubtractClamped(nBytesInQ, bytes);
}

void AvQueue::Publish() {
  bWriterBusy.store(1, std::memory_order_relaxed);
  nCommitted.store(nHead.load(std::memory_order_relaxed), std::memory_order_release);
  const LONG written = nUncommitted.load(std::memory_order_relaxed);
  // Cleared before the bytes are added to nBytesInQ: another thread may briefly read a total that
  // is too low, but does not count them twice.
  nUncommitted.store(0, std::memory_order_relaxed);
  if (written > 0) nBytesInQ.fetch_add(written, std::memory_order_acq_rel);
  bWriterBusy.store(0, std::memory_order_release);
}

void AvQueue::Rollback() {
  if (nBufLen <= 0) return;
  bWriterBusy.store(1, std::memory_order_relaxed);
  // The dropped bytes were never in nBytesInQ.
  nUncommitted.store(0, std::memory_order_relaxed);
  // Goes back to the end of the last whole packet: with nCommitted at 0x1000 and two 188-byte
  // pieces written, nHead returns from 0x1178 to 0x1000.
  nHead.store(nCommitted.load(std::memory_order_relaxed), std::memory_order_relaxed);
  bWriterBusy.store(0, std::memory_order_release);
}

DWORD AvQueue::StartCodeAt(LONG position) const {
  // Each byte wraps separately, so a code split across the ring's end reads correctly; 00 00 01 E0
  // gives 0x000001E0.
  return (static_cast<DWORD>(ByteAt(position)) << 24) | (static_cast<DWORD>(ByteAt(position + 1)) << 16) |
         (static_cast<DWORD>(ByteAt(position + 2)) << 8) | ByteAt(position + 3);
}

void AvQueue::CopyOut(LONG position, BYTE* destination, LONG count) const {
  position = Wrap(position);
  // The first piece stops at the ring's end: 0x300 bytes from 0xFFF00 in a ring of 0x100000 are
  // 0x100 there and 0x200 from the start. The count must not exceed nBufLen.
  const LONG first = count < nBufLen - position ? count : nBufLen - position;
  std::memcpy(destination, pBuf + position, static_cast<size_t>(first));
  if (count > first) std::memcpy(destination + first, pBuf, static_cast<size_t>(count - first));
}

std::vector<BYTE> AvQueue::CommittedSnapshot(LONG maxBytes) const {
  if (pBuf == nullptr || nBufLen <= 0 || maxBytes <= 0) return {};
  // Loaded once, so packets published during the copy do not change its size. Nothing is consumed:
  // the same bytes stay queued for the reader.
  const LONG committed = CommittedBytes();
  const LONG count = committed < maxBytes ? committed : maxBytes;
  std::vector<BYTE> bytes(static_cast<size_t>(count));
  if (count > 0) CopyOut(nTail.load(std::memory_order_relaxed), bytes.data(), count);
  return bytes;
}

namespace {

void ReportOverflow(DWORD streamType, const AvQueue& queue, LONG count) {
  const LONG head = queue.nHead.load(std::memory_order_relaxed);
  const LONG tail = queue.nTail.load(std::memory_order_relaxed);
  const LONG inQueue = queue.BytesInQueue();
  OutputDebugStringA("*************Error_1001: AvCopyMemoryToQueue().\n");
  platform::DebugPrintf("                       : dwStreamType         = 0x%08X.\n", streamType);
  platform::DebugPrintf("                       : pDstQueue->nBufLen   = 0x%08X(%d).\n", queue.nBufLen, queue.nBufLen);
  platform::DebugPrintf("                       : pDstQueue->nHead     = 0x%08X(%d).\n", head, head);
  platform::DebugPrintf("                       : pDstQueue->nTail     = 0x%08X(%d).\n", tail, tail);
  platform::DebugPrintf("                       : pDstQueue->nBytesInQ = 0x%08X(%d).\n", inQueue, inQueue);
  OutputDebugStringA("----------------------------------------------------------------.\n");
  platform::DebugPrintf("                       : NEW BYTES TO ADD     = 0x%08X(%d).\n", count, count);
  OutputDebugStringA("----------------------------------------------------------------.\n");
}

// Only the writer changes this count: no read-modify-write is needed.
void AddUncommitted(AvQueue& queue, LONG count) {
  queue.nUncommitted.store(queue.nUncommitted.load(std::memory_order_relaxed) + count, std::memory_order_relaxed);
}

}  // namespace

int AvCopyMemoryToQueue(DWORD dwStreamType, LONG position, LONG count, const BYTE* source, BYTE* destination,
                        AvQueue* queue) {
  // An empty copy succeeds before the pointers are looked at, so they may be null.
  if (count == 0) return kAvCopyOk;
  if (source == nullptr || destination == nullptr || count < 0) return kAvCopyMissingBuffer;
  LONG ring = AvStagingRingSize(dwStreamType);
  if (queue != nullptr) {
    // Widened so that a huge count cannot wrap the comparison into a fit.
    if (static_cast<LONGLONG>(queue->BytesInQueue()) + count > queue->nBufLen) {
      ReportOverflow(dwStreamType, *queue, count);
      return kAvCopyQueueFull;
    }
    ring = queue->nBufLen;
  }
  if (position < 0 || position > ring) return kAvCopyMissingBuffer;
  if (position + count <= ring) {
    std::memmove(destination, source, static_cast<size_t>(count));  // staging moves may overlap
    if (queue != nullptr) {
      queue->bWriterBusy.store(1, std::memory_order_relaxed);
      LONG head = queue->nHead.load(std::memory_order_relaxed) + count;
      // A head that reaches the end exactly returns to 0, which keeps it a valid index.
      if (head >= ring) head -= ring;
      queue->nHead.store(head, std::memory_order_relaxed);
      AddUncommitted(*queue, count);
      queue->bWriterBusy.store(0, std::memory_order_release);
    }
    return kAvCopyOk;
  }
  if (queue == nullptr) return kAvCopyMissingBuffer;  // a staging copy that would leave its area
  // With a queue, position must equal nHead, because the new head is derived from it here. A
  // position equal to the ring size makes this piece empty and puts the whole copy at the start.
  const LONG first = ring - position;
  std::memcpy(destination, source, static_cast<size_t>(first));
  std::memcpy(queue->pBuf, source + first, static_cast<size_t>(count - first));
  queue->bWriterBusy.store(1, std::memory_order_relaxed);
  AddUncommitted(*queue, count);
  // The head moves only after both pieces are in place. The bytes stay hidden from the reader
  // until Publish.
  queue->nHead.store(count - first, std::memory_order_relaxed);
  queue->bWriterBusy.store(0, std::memory_order_release);
  return kAvCopyOk;
}
