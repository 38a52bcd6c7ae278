/*
 * Checks a TS packet's header and reports in TsPacketInfo where its PES data lies. While
 * searching, audio locks on a matching stream id; video needs a sequence header or leading
 * parameter sets in the same packet, or collects bytes from the first start code until a sequence
 * header turns up. Once locked, it checks continuity and splits packets at a new PES prefix.
 * bSearching is cleared here just for a collected sequence header; otherwise the caller clears it
 * after storing.
 */
#include "avpath/CTsPacketParser.h"

#include <cstring>
#include <new>

#include "avpath/VideoAccessUnit.h"

namespace {

bool IsPrefixAt(const BYTE* packet, DWORD offset) {
  return packet[offset] == 0 && packet[offset + 1] == 0 && packet[offset + 2] == 1;
}

// First offset in [from, end) where 00 00 01 begins and the id byte after it passes accept.
template <class Accept>
DWORD FindCode(const BYTE* packet, DWORD from, DWORD end, Accept accept) {
  // Reads up to q + 3, so end may be at most 185 in a 188-byte packet.
  for (DWORD q = from; q < end; ++q) {
    if (IsPrefixAt(packet, q) && accept(packet[q + 3])) return q;
  }
  return end;
}

bool HasSequenceHeader(const BYTE* data, DWORD fill) {
  // The code must begin before fill - 4.
  for (DWORD i = 0; i + 4 < fill; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB3) return true;
  }
  return false;
}

}  // namespace

CTsPacketParser::CTsPacketParser(DWORD streamType) : dwStreamType(streamType) {
  // A failed allocation leaves pStaging null, which the store steps report as an error code
  // instead of an exception.
  staging_.reset(new (std::nothrow) BYTE[streamType == kNuboStreamVideo ? kVideoStagingSize : kAudioStagingSize]);
  pStaging = staging_.get();
}

int CTsPacketParser::CheckTsHeader(const BYTE* packet, AvQueue* queue, TsPacketInfo* info) {
  *info = TsPacketInfo{};
  const bool searching = bSearching.load(std::memory_order_relaxed) != 0;
  // A search accepts any counter; the packet that locks on sets the first one to compare with.
  if (searching) queue->nLastCC.store(AvQueue::kNoCC, std::memory_order_relaxed);
  if (packet[0] != kTsSyncByte) return kNoSyncByte;

  const DWORD cc = TsPacketContinuity(packet);
  if (!searching) {
    const DWORD last = queue->nLastCC.load(std::memory_order_relaxed);
    // Packets without payload do not advance the counter, so in a locked stream they normally
    // leave here too.
    if (cc == last) return kRepeatedPacket;
    queue->nLastCC.store(cc, std::memory_order_relaxed);
    if (cc != ((last + 1) & 0x0F)) return kContinuityGap;
  }

  const DWORD afc = TsAdaptationControl(packet);
  if (afc == 0) return kReservedAdaptation;
  if (afc == 2) return kNothingToStore;
  DWORD p = 4;
  if (afc == 3) {
    const DWORD adaptationLength = packet[4];
    if (adaptationLength >= 184) return kNothingToStore;
    // Skips the length byte and the field: length 7 puts the payload at 12, leaving 176 bytes.
    p = adaptationLength + 5;
  }
  const DWORD n = kTsPacketSize - p;

  if (TsPacketUnitStart(packet)) {
    if (searching && IsVideo()) nStagingFill.store(0, std::memory_order_relaxed);
    info->bUnitStart = 1;
    if (FindPesStart(p, packet, info)) {
      if (searching) queue->nLastCC.store(cc, std::memory_order_relaxed);
      // FindPesStart also returns true when there is no prefix at all; nOffset2 is then still 0.
      return info->nOffset2 != 0 ? kPayload : kNothingToStore;
    }
    if (IsVideo() && searching) {
      nPayloadSeen.fetch_add(n, std::memory_order_relaxed);
      if (info->nParts != 0 && pStaging != nullptr) {
        // Keep the bytes from the first start-code prefix on: the sequence header may follow.
        std::memcpy(pStaging, packet + info->nOffset1, info->nLength1);
        nStagingFill.store(info->nLength1, std::memory_order_relaxed);
        return kNothingToStore;
      }
    }
    return kNoPesStart;
  }

  if (!searching) {
    info->nOffset1 = info->nOffset2 = p;
    info->nLength1 = info->nLength2 = n;
    info->nParts = 1;
    return kPayload;
  }

  nPayloadSeen.fetch_add(n, std::memory_order_relaxed);
  if (!IsVideo()) return kNothingToStore;
  DWORD fill = nStagingFill.load(std::memory_order_relaxed);
  // An empty staging buffer means no start code has been kept yet, so there is nothing to extend.
  if (fill == 0 || pStaging == nullptr) return kNothingToStore;
  std::memcpy(pStaging + fill, packet + p, n);
  fill += n;
  nStagingFill.store(fill, std::memory_order_relaxed);
  // The whole collection is searched, so a code split between packets is found.
  if (HasSequenceHeader(pStaging, fill)) {
    bVideoCodec.store(static_cast<BYTE>(VideoCodec::kMpeg2), std::memory_order_relaxed);
    bSearching.store(0, std::memory_order_relaxed);
    queue->nLastCC.store(cc, std::memory_order_relaxed);
    // This packet's bytes are already staged. Returning kPayload would make the store step add
    // them a second time.
    return kNothingToStore;
  }
  if (fill <= kSequenceHeaderWindow) return kNothingToStore;
  // No sequence header within the window: the collection is dropped and starts anew at a later
  // unit start.
  nStagingFill.store(0, std::memory_order_relaxed);
  return kNoPesStart;
}

bool CTsPacketParser::FindPesStart(DWORD p, const BYTE* packet, TsPacketInfo* info) {
  if (p > kTsPacketSize || kTsPacketSize - p < 4) return false;
  // A prefix may begin at 184 at the latest.
  const DWORD q = FindCode(packet, p, 185, [](BYTE) { return true; });
  if (q == 185) return true;

  DWORD s = q;
  // In a locked stream any prefix splits the packet, whatever its id. With p 4 and q 100, the
  // first 96 bytes end the old packet and 88 begin the next.
  if (!bSearching.load(std::memory_order_relaxed)) {
    info->nOffset1 = p;
    info->nOffset2 = q;
    info->nLength2 = kTsPacketSize - q;
    if (q == p) {
      info->nParts = 1;
      info->bStartsAtPayload = 1;
      info->nLength1 = kTsPacketSize - q;
    } else {
      info->nParts = 2;
      info->nLength1 = q - p;
    }
    return true;
  }

  if (IsVideo()) {
    s = FindCode(packet, q, 184, [](BYTE id) { return id >= 0xE0 && id <= 0xEF; });
    // The sequence header must follow in this packet. When s + 4 is beyond 179 the search returns
    // 179, which counts as not found.
    const bool found = s < 184 && FindCode(packet, s + 4, 179, [](BYTE id) { return id == 0xB3; }) < 179;
    if (found) {
      bVideoCodec.store(static_cast<BYTE>(VideoCodec::kMpeg2), std::memory_order_relaxed);
    } else if (s < 184 && LocksOnNalAccessUnit(packet, s)) {
      // Staged as a whole from its PES start; the store step checks the access unit.
    } else {
      // Returning false with a part filled in lets CheckTsHeader keep these bytes for its
      // collection.
      info->nOffset1 = info->nOffset2 = q;
      info->nLength1 = info->nLength2 = kTsPacketSize - q;
      info->nParts = 1;
      return false;
    }
  } else {
    // Ending at 179 leaves at least 10 bytes from s on, enough for the fixed PES header.
    s = FindCode(packet, q, 179, [](BYTE id) { return (id >= 0xC0 && id <= 0xDF) || id == 0xBD; });
    if (s == 179) return false;
    info->bPrivateStream = packet[s + 3] == 0xBD ? 1 : 0;
  }
  info->nOffset1 = info->nOffset2 = s;
  info->nLength1 = info->nLength2 = kTsPacketSize - s;
  info->nParts = 1;
  return true;
}

bool CTsPacketParser::LocksOnNalAccessUnit(const BYTE* packet, DWORD s) {
  constexpr DWORD kPesHeaderSize = 9;
  if (s + kPesHeaderSize > static_cast<DWORD>(kTsPacketSize)) return false;
  // With s 4 and a header length of 5, the payload begins at 18 and has 170 bytes.
  const DWORD payload = s + kPesHeaderSize + packet[s + 8];
  if (payload >= static_cast<DWORD>(kTsPacketSize)) return false;
  const DWORD length = kTsPacketSize - payload;
  const VideoCodec codec = ClassifyVideoPayload(packet + payload, length);
  if (codec == VideoCodec::kNone) return false;
  // Recorded before the parameter-set test, so a codec counts as seen even when this packet cannot
  // be locked on.
  bKindsSeen.fetch_or(static_cast<BYTE>(1u << static_cast<unsigned>(codec)), std::memory_order_relaxed);
  if (!HasParameterSetsFirst(codec, packet + payload, length)) return false;
  bVideoCodec.store(static_cast<BYTE>(codec), std::memory_order_relaxed);
  // One TS packet shows only the beginning of the access unit; this makes FlushVideoPes test the
  // staged unit before it is queued.
  bRandomAccessPending.store(1, std::memory_order_relaxed);
  return true;
}
