/*
 * Collects PES bytes in staging and publishes them to the queue as finished packets. A TS packet
 * first tries the plain append; failing that, CheckTsHeader sorts it and the video or audio store
 * step stages its bytes, flushing the previous packet where a new one begins. Audio without a
 * frame sync waits in the second half of staging, then moves behind its PES header. Apart from a
 * failed random-access check, which restarts the search on the same packet, a failed store ends in
 * ResetParser, which rolls back the queue and searches again.
 */
#include "avpath/CPesPacketParser.h"

#include <cstring>

#include "avpath/VideoAccessUnit.h"

#include "platform/win32/DebugOutput.h"

namespace {

constexpr DWORD kPesHeaderSize = 9;
// Video packets that are cut carry this length: 65536 bytes less the first six.
constexpr LONG kVideoPieceLength = 0xFFFA;

// AAC in LATM/LOAS: a frame begins with the 11-bit sync word 0x2B7; a
// decoder can start from one whose AudioMuxElement carries the
// StreamMuxConfig (useSameStreamMux, the first bit after the length, is 0).
bool IsLoasSync(const BYTE* frame) { return frame[0] == 0x56 && (frame[1] & 0xE0) == 0xE0; }
bool CarriesStreamMuxConfig(const BYTE* frame) { return (frame[3] & 0x80) == 0; }

bool IsVideoPesWithPts(const BYTE* staged, DWORD fill) {
  return fill >= 8 && staged[0] == 0 && staged[1] == 0 && staged[2] == 1 && staged[3] >= 0xE0 &&
         staged[3] <= 0xEF && (staged[7] & 0x80) != 0;
}

}  // namespace

void CPesPacketParser::ParseTsPacket(const BYTE* packet, AvQueue* queue) {
  if (packet == nullptr || queue == nullptr || queue->pBuf == nullptr) return;
  // After an overflow the parser waits for a mostly empty ring. With 1000 bytes of ring, 101
  // queued bytes give 89 percent free and the packet is dropped; at 100 queued bytes storing
  // resumes.
  if (queue->dwFlags.load(std::memory_order_relaxed) & AvQueue::kOverflowHoldOff) {
    const LONGLONG free = queue->nBufLen - queue->BytesInQueue();
    if (free * 100 / queue->nBufLen < 90) {
      queue->nDroppedPackets.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    queue->dwFlags.fetch_and(~AvQueue::kOverflowHoldOff, std::memory_order_relaxed);
  }
  if (AppendPlainPayload(packet, queue)) return;
  TsPacketInfo info;
  const int r = CheckTsHeader(packet, queue, &info);
  // Read after the header check, which clears bSearching itself when collected bytes reveal a
  // sequence header. A PES start found there leaves it set until the store step succeeds.
  const bool searching = bSearching.load(std::memory_order_relaxed) != 0;
  if (r == kPayload) {
    const int s = IsVideo() ? StoreVideoData(packet, info, queue) : StoreAudioData(packet, info, searching, queue);
    if (s == kStored) {
      if (searching) bSearching.store(0, std::memory_order_relaxed);
      return;
    }
    if (s == kNoRandomAccess) {
      // Search on from this very packet, which may begin the next access unit.
      bSearching.store(1, std::memory_order_relaxed);
      bRandomAccessPending.store(0, std::memory_order_relaxed);
      nStagingFill.store(0, std::memory_order_relaxed);
      // Recurses once at most: staging is now empty, and FlushVideoPes tests for random access
      // only when bytes are staged. The test precedes the first queue write after locking, so no
      // rollback is needed here.
      ParseTsPacket(packet, queue);
      return;
    }
    if (s == kAvCopyQueueFull) {
      queue->dwFlags.fetch_or(AvQueue::kOverflowHoldOff, std::memory_order_relaxed);
      queue->nDroppedPackets.fetch_add(1, std::memory_order_relaxed);
    }
    ResetParser(queue);
    return;
  }
  // While searching there is no locked packet to drop, and a repeated packet holds payload that
  // was already handled. What remains is a header or continuity failure in a locked stream.
  if (r == kNothingToStore || searching || r == kRepeatedPacket) return;
  ResetParser(queue);
}

bool CPesPacketParser::AppendPlainPayload(const BYTE* packet, AvQueue* queue) {
  constexpr DWORD kPayloadBytes = kTsPacketSize - 4;
  // All tests come before the first store, because after a false result ParseTsPacket runs the
  // full path on the same packet.
  if (bSearching.load(std::memory_order_relaxed) != 0 || pStaging == nullptr || packet[0] != kTsSyncByte ||
      TsPacketUnitStart(packet) || TsAdaptationControl(packet) != 1) {
    return false;
  }
  const DWORD cc = TsPacketContinuity(packet);
  const DWORD last = queue->nLastCC.load(std::memory_order_relaxed);
  // The range test keeps a missing counter from matching once masked to four bits. Counter 15 is
  // followed by 0.
  if (last >= AvQueue::kNoCC || cc != ((last + 1) & 0x0F)) return false;
  const DWORD fill = nStagingFill.load(std::memory_order_relaxed);
  // Where the header check and the store step would do more than append.
  if (IsVideo() ? fill > kMaxVideoPiece : nPendingFill.load(std::memory_order_relaxed) != 0 ||
                                               fill + kPayloadBytes > kAudioHalf) {
    return false;
  }
  // CheckTsHeader is bypassed on this path, so the counter has to be stored here or the next
  // packet would look like a gap.
  queue->nLastCC.store(cc, std::memory_order_relaxed);
  std::memcpy(pStaging + fill, packet + 4, kPayloadBytes);
  nStagingFill.store(fill + kPayloadBytes, std::memory_order_relaxed);
  return true;
}

void CPesPacketParser::ResetParser(AvQueue* queue) {
  if (queue != nullptr) {
    // MarkAndCommit puts this mark into the next video packet it publishes, telling the reader
    // that data was lost in between.
    if (IsVideo()) queue->bDiscontinuityPending.store(1, std::memory_order_relaxed);
    queue->Rollback();
  }
  bSearching.store(1, std::memory_order_relaxed);
  bRandomAccessPending.store(0, std::memory_order_relaxed);
  nStagingFill.store(0, std::memory_order_relaxed);
  nPendingFill.store(0, std::memory_order_relaxed);
  nPayloadSeen.store(0, std::memory_order_relaxed);
}

void CPesPacketParser::ClearParserState() {
  bSearching.store(1, std::memory_order_relaxed);
  bRandomAccessPending.store(0, std::memory_order_relaxed);
  // ResetParser leaves bKindsSeen alone, so the codec kinds seen add up across errors until this
  // clear.
  bKindsSeen.store(0, std::memory_order_relaxed);
  nPayloadSeen.store(0, std::memory_order_relaxed);
  nStagingFill.store(0, std::memory_order_relaxed);
  nPendingFill.store(0, std::memory_order_relaxed);
}

// position counts from area, so the pending half has its own positions starting at 0.
int CPesPacketParser::CopyToStaging(BYTE* area, DWORD position, const BYTE* source, DWORD count) {
  return AvCopyMemoryToQueue(dwStreamType, static_cast<LONG>(position), static_cast<LONG>(count), source,
                             area + position, nullptr);
}

int CPesPacketParser::CopyToQueue(const BYTE* source, DWORD count, AvQueue* queue) {
  // The bytes go in at nHead, beyond nCommitted, and count as a packet only after Publish. Until
  // then a reset can roll them back.
  const LONG head = queue->nHead.load(std::memory_order_relaxed);
  return AvCopyMemoryToQueue(dwStreamType, head, static_cast<LONG>(count), source, queue->pBuf + head, queue);
}

void CPesPacketParser::MarkAndCommit(AvQueue* queue, LONG length, bool onlyIfZero) {
  // The header is edited in the ring after the copy, at the packet's start, through ByteAt and
  // SetByteAt rather than through pBuf.
  const LONG start = queue->nCommitted.load(std::memory_order_relaxed);
  if (queue->bDiscontinuityPending.load(std::memory_order_relaxed)) {
    // The discontinuity mark is a bit of the stream id byte: 0xE0 becomes 0xF0.
    queue->SetByteAt(start + 3, static_cast<BYTE>(queue->ByteAt(start + 3) | 0x10));
    queue->bDiscontinuityPending.store(0, std::memory_order_relaxed);
  }
  // With onlyIfZero, a length the stream supplied is kept and just an open one of 0 is filled in.
  // A cut packet passes false, because its old length no longer holds. Length 300 is written as 01
  // 2C.
  if (!onlyIfZero || (queue->ByteAt(start + 4) == 0 && queue->ByteAt(start + 5) == 0)) {
    queue->SetByteAt(start + 4, static_cast<BYTE>(length >> 8));
    queue->SetByteAt(start + 5, static_cast<BYTE>(length));
  }
  // Publishing comes last, since a reader may take the packet from then on.
  queue->Publish();
}

int CPesPacketParser::StoreVideoData(const BYTE* packet, const TsPacketInfo& info, AvQueue* queue) {
  if (info.nOffset1 < 4 || info.nOffset1 > 187) return kNoPayload;
  if (pStaging == nullptr) return kVideoStagingMissing;
  int r;
  // A PES that begins at the payload completes the staged one, which must leave staging before the
  // new bytes go in. On the locking packet the flag is 0, but the header check has already emptied
  // staging.
  if (info.bStartsAtPayload && (r = FlushVideoPes(Flush::kFinal, queue)) != kStored) return r;
  // The cut waits until staging exceeds 65536 bytes, so one more payload can stand beyond that: at
  // most 65536 + 184 = 65720 bytes.
  if (nStagingFill.load(std::memory_order_relaxed) > kMaxVideoPiece &&
      (r = FlushVideoPes(Flush::kPartial, queue)) != kStored) {
    return r;
  }
  DWORD fill = nStagingFill.load(std::memory_order_relaxed);
  if ((r = CopyToStaging(pStaging, fill, packet + info.nOffset1, info.nLength1)) != kStored) return r;
  nStagingFill.store(fill + info.nLength1, std::memory_order_relaxed);
  // The first part was the tail of the old packet and is staged by now. Flushing before the second
  // copy keeps the new header from overwriting unsent bytes.
  if (info.nParts == 2) {
    if ((r = FlushVideoPes(Flush::kFinal, queue)) != kStored) return r;
    queue->Publish();
    if ((r = CopyToStaging(pStaging, 0, packet + info.nOffset2, info.nLength2)) != kStored) return r;
    nStagingFill.store(info.nLength2, std::memory_order_relaxed);
  }
  return kStored;
}

bool CPesPacketParser::StagedRandomAccessUnit(DWORD fill) const {
  if (fill < kPesHeaderSize) return false;
  // Nine fixed bytes plus the header length in byte 8. With a length of 5 the payload begins at
  // 14, so at least 15 staged bytes are needed.
  const DWORD header = kPesHeaderSize + pStaging[8];
  if (header >= fill) return false;
  const auto codec = static_cast<VideoCodec>(bVideoCodec.load(std::memory_order_relaxed));
  return IsRandomAccessUnit(codec, pStaging + header, fill - header);
}

int CPesPacketParser::FlushVideoPes(Flush mode, AvQueue* queue) {
  const DWORD fill = nStagingFill.load(std::memory_order_relaxed);
  BYTE* staged = pStaging;
  int r;
  // Checked once per lock, at the first flush, when far more of the access unit is staged than the
  // single TS packet that was locked on.
  if (fill > 0 && bRandomAccessPending.load(std::memory_order_relaxed) != 0) {
    if (!StagedRandomAccessUnit(fill)) return kNoRandomAccess;
    bRandomAccessPending.store(0, std::memory_order_relaxed);
  }
  // A whole packet with a PTS goes out unchanged. Partial flushes skip this branch, as
  // StoreVideoData asks for them only above 65536 bytes.
  if (fill <= kMaxVideoPiece && IsVideoPesWithPts(staged, fill)) {
    if ((r = CopyToQueue(staged, fill, queue)) != kStored) {
      platform::DebugPrintf("Video PES -> QUEUE ... Error code: %d\n", r);
      return r;
    }
    MarkAndCommit(queue, static_cast<LONG>(fill) - 6, true);
    nStagingFill.store(0, std::memory_order_relaxed);
    return kStored;
  }

  // Template for what follows the first piece: same stream id, no PTS and no optional fields, so
  // the time stamp stays with the first piece alone.
  BYTE header[kPesHeaderSize] = {0, 0, 1, 0, 0, 0, 0, 0, 0};
  if (fill >= kMaxVideoPiece) {
    header[3] = staged[3];
    header[6] = static_cast<BYTE>(staged[6] & ~0x08);
  }
  DWORD done = 0;
  bool wrotePiece = false;
  // The first piece holds 65536 staged bytes including its own header; a later one is 9 template
  // bytes plus 65527 staged ones. Both are 65536 bytes long, which is what kVideoPieceLength
  // states.
  while (fill - done >= kMaxVideoPiece) {
    DWORD dataBytes = kMaxVideoPiece;
    if (wrotePiece) {
      if ((r = CopyToQueue(header, kPesHeaderSize, queue)) != kStored) return r;
      dataBytes -= kPesHeaderSize;
    }
    if ((r = CopyToQueue(staged + done, dataBytes, queue)) != kStored) {
      platform::DebugPrintf("Failed to copy PES packet to QUEUE (2) ... Error code: %d\n", r);
      return r;
    }
    done += dataBytes;
    wrotePiece = true;
    MarkAndCommit(queue, kVideoPieceLength, false);
  }

  const DWORD remaining = fill - done;
  if (mode == Flush::kPartial) {
    if (!wrotePiece) return kStored;  // nothing was cut, keep staging as it is
    // From 65720 staged bytes, 184 remain and move to offset 9, making 193 with the template.
    // Having no PTS flag, this rest later goes through the uncut branch below, which writes its
    // real length.
    if ((r = CopyToStaging(staged, kPesHeaderSize, staged + done, remaining)) != kStored) return r;
    for (DWORD i = 0; i < kPesHeaderSize; ++i) staged[i] = header[i];
    nStagingFill.store(remaining + kPesHeaderSize, std::memory_order_relaxed);
    return kStored;
  }
  if (remaining > 0) {
    LONG length;
    if (!wrotePiece) {
      // Fewer bytes than a length field needs are no packet; their length
      // bytes would land beyond them in the ring.
      if (remaining >= 6) {
        if ((r = CopyToQueue(staged, remaining, queue)) != kStored) return r;
        length = static_cast<LONG>(remaining) - 6;
        MarkAndCommit(queue, length, false);
      }
    } else {
      if ((r = CopyToQueue(header, kPesHeaderSize, queue)) != kStored) return r;
      if ((r = CopyToQueue(staged + done, remaining, queue)) != kStored) return r;
      // The 9 template bytes count, the first 6 do not: 184 remaining bytes give length 187.
      length = static_cast<LONG>(remaining) + 3;
      MarkAndCommit(queue, length, false);
    }
  }
  nStagingFill.store(0, std::memory_order_relaxed);
  return kStored;
}

// The result is relative to start, and length itself means no sync. Callers pass either a part of
// a TS packet that begins with a PES header or the collected pending bytes.
DWORD CPesPacketParser::FindAudioFrameStart(const BYTE* buffer, DWORD start, DWORD length) {
  const DWORD end = start + length;
  DWORD j = start;
  if (length >= 4 && buffer[start] == 0 && buffer[start + 1] == 0 && buffer[start + 2] == 1 &&
      (buffer[start + 3] & 0xC0) == 0xC0) {
    if (length < kPesHeaderSize) return length;
    const DWORD k = start + kPesHeaderSize + buffer[start + 8];
    if (k + 1 < end && buffer[k] == 0xFF && (buffer[k + 1] & 0xF0) == 0xF0) return k - start;
    if (k + 3 < end && IsLoasSync(buffer + k)) return CarriesStreamMuxConfig(buffer + k) ? k - start : length;
    // No sync right behind the PES header: the scan goes on from there, so header bytes are not
    // mistaken for one. A header reaching past the end skips the loop and yields length.
    j = k;
  }
  // The rest of a LOAS frame is no place to look for an MPEG audio sync.
  if (j == start && length >= 4 && IsLoasSync(buffer + start)) return CarriesStreamMuxConfig(buffer + start) ? 0 : length;
  for (; j + 1 < end; ++j) {
    // FF FF is passed over, so in FF FF FD the second FF is the sync. An FF in the last place is
    // not matched; when pending bytes are rescanned with the next payload, it can be.
    if (buffer[j] == 0xFF && buffer[j + 1] >= 0xF0 && buffer[j + 1] != 0xFF) return j - start;
  }
  return length;
}

int CPesPacketParser::StartAudioPacket(const BYTE* packet, DWORD offset, DWORD length) {
  // A header that claims more bytes than the part holds cannot be staged.
  if (length < kPesHeaderSize) return kShortAudioStart;
  const DWORD h = kPesHeaderSize + packet[offset + 8];
  if (h > length) return kShortAudioStart;
  int r;
  if ((r = CopyToStaging(pStaging, 0, packet + offset, h)) != kStored) return r;
  const DWORD s = FindAudioFrameStart(packet, offset, length);
  // Without a sync only the header is staged and the payload waits in the pending half. A nonzero
  // nPendingFill thus marks a packet that is still unsynced.
  if (s == length) {
    if ((r = CopyToStaging(pStaging + kAudioHalf, 0, packet + offset + h, length - h)) != kStored) return r;
    nPendingFill.store(length - h, std::memory_order_relaxed);
    nStagingFill.store(h, std::memory_order_relaxed);
    return kStored;
  }
  // Bytes between header and sync are dropped: with h 14, s 20 and length 184, staging holds 14 +
  // 164 = 178 bytes.
  if ((r = CopyToStaging(pStaging, h, packet + offset + s, length - s)) != kStored) return r;
  nPendingFill.store(0, std::memory_order_relaxed);
  nStagingFill.store(h + length - s, std::memory_order_relaxed);
  return kStored;
}

int CPesPacketParser::CommitAudioPacket(AvQueue* queue) {
  const DWORD fill = nStagingFill.load(std::memory_order_relaxed);
  const LONG length = static_cast<LONG>(fill) - 6;
  // The length field cannot say more; a cut packet would hand out a cut payload.
  if (length > 0xFFFF) return kAudioPacketTooLong;
  // The stream's own length is replaced, as bytes before the sync may have been dropped. A fill of
  // 1000 gives 994, written as 03 E2.
  pStaging[4] = static_cast<BYTE>(length >> 8);
  pStaging[5] = static_cast<BYTE>(length);
  const int r = CopyToQueue(pStaging, fill, queue);
  if (r == kStored) queue->Publish();
  return r;
}

// nPendingFill is not updated here. The caller stores total when there is still no sync, or
// MovePendingFromSync sets it to 0.
int CPesPacketParser::AppendPending(const BYTE* source, DWORD count, DWORD* total) {
  const DWORD pending = nPendingFill.load(std::memory_order_relaxed);
  const int r = CopyToStaging(pStaging + kAudioHalf, pending, source, count);
  *total = pending + count;
  return r;
}

int CPesPacketParser::MovePendingFromSync(DWORD total, DWORD sync) {
  const DWORD fill = nStagingFill.load(std::memory_order_relaxed);
  if (fill + (total - sync) > kAudioHalf) return kMoveOverflow;
  // With total 500 and sync 120, the last 380 bytes go behind the header and the first 120 are
  // dropped.
  const int r = CopyToStaging(pStaging, fill, pStaging + kAudioHalf + sync, total - sync);
  if (r != kStored) return r;
  nStagingFill.store(fill + total - sync, std::memory_order_relaxed);
  nPendingFill.store(0, std::memory_order_relaxed);
  return kStored;
}

int CPesPacketParser::StartNextAudioPacket(const BYTE* packet, const TsPacketInfo& info, AvQueue* queue) {
  int r;
  // Both packets use staging from position 0, so the old one must be in the queue before the new
  // one is copied. The new one is staged whole, with no sync search.
  if ((r = CommitAudioPacket(queue)) != kStored) return r;
  if ((r = CopyToStaging(pStaging, 0, packet + info.nOffset2, info.nLength2)) != kStored) return r;
  nStagingFill.store(info.nLength2, std::memory_order_relaxed);
  return kStored;
}

int CPesPacketParser::StoreAudioData(const BYTE* packet, const TsPacketInfo& info, bool searching,
                                     AvQueue* queue) {
  if (info.nOffset1 < 4 || info.nOffset1 > 187) return kNoPayload;
  if (pStaging == nullptr) return kAudioStagingMissing;
  const BYTE* first = packet + info.nOffset1;
  const DWORD firstLength = info.nLength1;
  int r;

  if (searching) {
    // Private-stream data is staged as it comes, without looking for an MPEG or LOAS sync, so
    // nothing is left pending.
    if (info.bPrivateStream) {
      if (firstLength < 8) return kShortPrivateStart;
      if ((r = CopyToStaging(pStaging, 0, first, firstLength)) != kStored) return r;
      nStagingFill.store(firstLength, std::memory_order_relaxed);
      nPendingFill.store(0, std::memory_order_relaxed);
      return kStored;
    }
    if (firstLength < 17) return kShortAudioStart;
    return StartAudioPacket(packet, info.nOffset1, firstLength);
  }

  const DWORD fill = nStagingFill.load(std::memory_order_relaxed);
  const DWORD pending = nPendingFill.load(std::memory_order_relaxed);
  DWORD total = 0;

  if (!info.bUnitStart) {
    if (pending == 0) {
      if (fill + firstLength > kAudioHalf) return kStagingOverflow;
      if ((r = CopyToStaging(pStaging, fill, first, firstLength)) != kStored) return r;
      nStagingFill.store(fill + firstLength, std::memory_order_relaxed);
      return kStored;
    }
    if (pending + firstLength > kAudioHalf) return kPendingOverflow;
    if ((r = AppendPending(first, firstLength, &total)) != kStored) return r;
    // All pending bytes are searched again, which finds a sync split between two TS packets.
    const DWORD sync = FindAudioFrameStart(pStaging + kAudioHalf, 0, total);
    if (sync == total) {
      nPendingFill.store(total, std::memory_order_relaxed);
      return kStored;
    }
    return MovePendingFromSync(total, sync);
  }

  if (info.nParts == 1) {
    if (pending != 0) return StartAudioPacket(packet, info.nOffset1, firstLength);  // the old packet never synced
    // StartNextAudioPacket reads the second part, so the single part is handed over as that.
    TsPacketInfo whole = info;
    whole.nOffset2 = info.nOffset1;
    whole.nLength2 = firstLength;
    return StartNextAudioPacket(packet, whole, queue);
  }

  // The old packet is synced: its tail is added first, then it is committed and the second part
  // takes its place.
  if (pending == 0) {
    if (fill + firstLength > kAudioHalf) return kStagingOverflowAtStart;
    if ((r = CopyToStaging(pStaging, fill, first, firstLength)) != kStored) return r;
    nStagingFill.store(fill + firstLength, std::memory_order_relaxed);
    return StartNextAudioPacket(packet, info, queue);
  }
  if (pending + firstLength > kAudioHalf) return kPendingOverflowAtStart;
  if ((r = AppendPending(first, firstLength, &total)) != kStored) return r;
  const DWORD sync = FindAudioFrameStart(pStaging + kAudioHalf, 0, total);
  if (sync == total) return StartAudioPacket(packet, info.nOffset2, info.nLength2);  // dropped unsynced
  // The tail brought the sync at last, so the old packet can still be completed and committed
  // before the new one starts.
  if ((r = MovePendingFromSync(total, sync)) != kStored) return r;
  return StartNextAudioPacket(packet, info, queue);
}
