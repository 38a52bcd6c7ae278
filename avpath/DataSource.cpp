#include "avpath/DataSource.h"

HRESULT DataSource::Reset() {
  CAutoLock read(&readLock);  // never under a running GetData
  timeline_.Restart();
  bFirstPacket = 1;
  if (startState != nullptr) {
    CAutoLock lock(&startState->lock);
    startState->ForgetBaseLocked(false);
  }
  return S_OK;
}

bool DataSource::CommitMovedSinceLastLook() {
  if (queue == nullptr) return false;
  // Without the queue's locks, which a pin holds through a whole GetData: a
  // commit point that comes round to the same place within one pass (a whole
  // queue's worth) goes unseen, and the pin's wait times out instead.
  const LONG committed = queue->nCommitted.load(std::memory_order_acquire);
  if (committed == commitLooked_) return false;
  commitLooked_ = committed;
  return true;
}

REFERENCE_TIME DataSource::ToReferenceTime(LONGLONG pts) {
  PesTimestamps timestamps;
  timestamps.pts = static_cast<ULONGLONG>(pts);
  timestamps.hasPts = 1;
  timeline_.NoteTaken();
  return PlaceSample(timestamps).start;
}

void DataSource::Hold(bool held) {
  if (!held) {
    bHeld.store(false, std::memory_order_release);
    return;
  }
  CAutoLock read(&readLock);  // a GetData under way ends first
  bHeld.store(true, std::memory_order_release);
}

bool DataSource::HasCommittedMoreThan(LONG threshold) {
  if (queue == nullptr || queue->pBuf == nullptr) return false;
  CAutoLock read(&readLock);
  CAutoLock guard(&queueLock);
  return queue->CommittedBytes() > threshold;
}

LONG DataSource::FindStartCode(const AvQueue& q, LONG from, LONG count, StartCodeTest test) {
  for (LONG i = 0; i + 4 <= count; ++i) {
    if (test(q.StartCodeAt(from + i))) return q.Wrap(q.Wrap(from) + i);
  }
  return -1;
}

void DataSource::ExtractTimestamps(const AvQueue& q, LONG t, LONG headerSize, PesTimestamps* timestamps) {
  // The 33-bit stamp is cut to 32 bits, in step with the wrap that ToReferenceTime counts. The
  // bytes 21 00 05 BF 21 give 65536 + 24448 + 16 = 90000, one second.
  const auto stamp = [&q, t](LONG at) {
    const ULONGLONG value = (static_cast<ULONGLONG>((q.ByteAt(t + at) >> 1) & 0x07) << 30) |
                            (static_cast<ULONGLONG>(q.ByteAt(t + at + 1)) << 22) |
                            (static_cast<ULONGLONG>(q.ByteAt(t + at + 2) >> 1) << 15) |
                            (static_cast<ULONGLONG>(q.ByteAt(t + at + 3)) << 7) | (q.ByteAt(t + at + 4) >> 1);
    return value & 0xFFFFFFFFull;
  };
  const BYTE flags = q.ByteAt(t + 7);
  if ((flags & 0xC0) != 0 && headerSize >= 14) {
    timestamps->pts = stamp(9);
    if (timestamps->pts == 0) timestamps->pts = 1;
    timestamps->hasPts = 1;
  }
  if ((flags & 0x40) != 0 && headerSize >= 19) {
    timestamps->dts = stamp(14);
    timestamps->hasDts = 1;
  }
}

HRESULT DataSource::TakePesPacket(bool video, StartCheck startCheck, BYTE* destination, LONG* length,
                                  PesTimestamps* timestamps) {
  if (length == nullptr || timestamps == nullptr) return E_POINTER;
  *timestamps = PesTimestamps{};
  const LONG capacity = *length;
  *length = 0;
  if (capacity <= 0 || destination == nullptr) return video ? S_FALSE : S_OK;

  CAutoLock read(&readLock);
  if (queue == nullptr || queue->pBuf == nullptr || bHeld.load(std::memory_order_acquire)) return S_FALSE;
  AvQueue& q = *queue;
  CCritSec* snapshotLock = video ? &queueLock : nullptr;

  LONG t;
  LONG k;
  {
    CAutoLockIf snapshot(snapshotLock);
    t = q.nTail.load(std::memory_order_relaxed);
    k = q.CommittedBytes();
  }
  if (k == 0) return S_FALSE;

  const StartCodeTest startTest = video ? IsVideoStart : IsAudioStart;
  HRESULT hr = S_FALSE;
  LONG consumed = k;  // unless a packet is found, every committed byte goes
  LONG p = (k >= 4 && startTest(q.StartCodeAt(t))) ? t : FindStartCode(q, t, k, startTest);
  if (p >= 0) {
    const LONG skip = q.Distance(t, p) % q.nBufLen;
    const LONG available = k - skip;
    // A packet needs its nine header bytes committed before any of them is read.
    if (available >= 9) {
      const BYTE streamId = q.ByteAt(p + 3);
      LONG packetLength = (static_cast<LONG>(q.ByteAt(p + 4)) << 8) | q.ByteAt(p + 5);
      bool found = true;
      // A length that runs past the committed end would hand out, and consume, bytes still being written.
      if (packetLength == 0 || packetLength + 6 > available) {
        const StartCodeTest endTest = video ? IsVideoStart : (streamId == 0xBD ? IsPrivateStreamEnd : IsAudioStart);
        const LONG next = FindStartCode(q, p + 4, available - 4, endTest);
        found = next >= 0;
        if (found) {
          packetLength = q.Distance(p, next) - 6;
          if (packetLength >= 3) {
            q.SetByteAt(p + 4, static_cast<BYTE>(packetLength >> 8));
            q.SetByteAt(p + 5, static_cast<BYTE>(packetLength));
          }
        }
      }
      if (found) {
        const LONG packetSize = packetLength + 6;
        consumed = skip + packetSize;
        const LONG headerSize = 9 + q.ByteAt(p + 8);
        // Too short for its own header: the stream is wrong, drop the packet.
        if (packetSize >= 9 && headerSize <= packetSize) {
          if (video && (streamId & 0x10) != 0) {
            timestamps->discontinuity = 1;
            q.SetByteAt(p + 3, static_cast<BYTE>(streamId & ~0x10));
          }
          ExtractTimestamps(q, p, headerSize, timestamps);
          if (!bFirstPacket || startCheck(*this, *timestamps)) {
            const LONG n = capacity < packetSize - headerSize ? capacity : packetSize - headerSize;
            q.CopyOut(p + headerSize, destination, n);
            *length = n;
            hr = S_OK;
            timeline_.NoteTaken();
          }
        }
      }
    }
  }

  {
    CAutoLockIf snapshot(snapshotLock);
    q.Consume(consumed);
  }
  if (hr != S_OK) *timestamps = PesTimestamps{};
  return hr;
}
