/*
 * Builds a steady time line out of 32-bit clock values that wrap and jump, and searches it in both
 * directions. Note moves lastTime_ by the signed distance from the previous PTS and keeps only
 * some of the results as entries; liveTime_ holds the highest. Because entries rise in time and
 * offset alike, TimeAt and OffsetAt can both use a binary search on the same vector.
 */
#include "timeshift/CTimeshiftIndex.h"

#include <algorithm>

#include "transport/TsPacket.h"

bool CTimeshiftIndex::PesStartPts(const BYTE* packet, DWORD* pts, bool* sequenceHeader) {
  if (packet[0] != kTsSyncByte || !TsPacketUnitStart(packet) || !TsPacketHasPayload(packet)) return false;
  const size_t at = TsPayloadOffset(packet);
  // The PES header has nine fixed bytes, then five for the PTS; one that runs past this packet is
  // reported as having none.
  if (at + 14 > kTsPacketSize) return false;
  const BYTE* pes = packet + at;
  if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || (pes[7] & 0x80) == 0) return false;
  // The 33 bits lie in groups of 3, 15 and 15 with marker bits between, which the shifts drop.
  // Bytes 21 00 05 BF 21 give 65536 + 24448 + 16 = 90000.
  const ULONGLONG full = (static_cast<ULONGLONG>((pes[9] >> 1) & 7) << 30) | (static_cast<ULONGLONG>(pes[10]) << 22) |
                         (static_cast<ULONGLONG>(pes[11] >> 1) << 15) | (static_cast<ULONGLONG>(pes[12]) << 7) |
                         (static_cast<ULONGLONG>(pes[13]) >> 1);
  *pts = static_cast<DWORD>(full);
  *sequenceHeader = false;
  // pes[8] is the length of the optional header fields, so the search starts at the first payload
  // byte; a length reaching past the packet just skips the loop.
  for (DWORD i = at + 9 + pes[8]; i + 4 <= kTsPacketSize && !*sequenceHeader; ++i) {
    *sequenceHeader = packet[i] == 0 && packet[i + 1] == 0 && packet[i + 2] == 1 && packet[i + 3] == 0xB3;
  }
  return true;
}

void CTimeshiftIndex::Reset() {
  std::lock_guard<std::mutex> lock(lock_);
  entries_.clear();
  gaps_.clear();
  known_ = false;
  lastPts_ = 0;
  lastTime_ = 0;
  liveTime_ = 0;
}

LONGLONG CTimeshiftIndex::Near(LONGLONG time, DWORD pts, DWORD seen) {
  // The signed difference survives a wrap: from FFFFFFF0 to 00000010 is 32 ticks. Exactly ten
  // seconds still counts as time passing.
  const LONGLONG step = PtsDistance(pts, seen);
  return step > kJump || step < -kJump ? time : time + step;
}

void CTimeshiftIndex::Note(DWORD pts, ULONGLONG offset, bool sequenceHeader) {
  std::lock_guard<std::mutex> lock(lock_);
  // The first PTS defines time 0. After a jump the time stands still, but lastPts_ takes the new
  // value, so later steps are measured on the new clock.
  lastTime_ = known_ ? Near(lastTime_, lastPts_, pts) : 0;
  if (lastTime_ < 0) lastTime_ = 0;
  lastPts_ = pts;
  known_ = true;
  liveTime_ = std::max(liveTime_, lastTime_);
  // An empty index counts as a full spacing, so the first PTS gets an entry. After an entry at
  // 90000, a sequence header at 110000 gets one, while other pictures wait until 135000.
  const LONGLONG since = entries_.empty() ? kEntrySpacing : lastTime_ - entries_.back().time;
  if (since >= kEntrySpacing || (sequenceHeader && since >= kHeaderSpacing)) {
    // Rising in time as in offset: a picture shown before the last entry's adds nothing.
    entries_.push_back(Entry{lastTime_, pts, offset});
  }
}

bool CTimeshiftIndex::Known() const {
  std::lock_guard<std::mutex> lock(lock_);
  return known_;
}

LONGLONG CTimeshiftIndex::LiveTime() const {
  std::lock_guard<std::mutex> lock(lock_);
  return liveTime_;
}

LONGLONG CTimeshiftIndex::TimeAt(ULONGLONG offset, DWORD pts) const {
  std::lock_guard<std::mutex> lock(lock_);
  if (entries_.empty()) return -1;
  auto after = std::upper_bound(entries_.begin(), entries_.end(), offset,
                                [](ULONGLONG at, const Entry& entry) { return at < entry.offset; });
  const Entry& before = after == entries_.begin() ? entries_.front() : *(after - 1);
  return std::max<LONGLONG>(0, Near(before.time, before.pts, pts));
}

LONGLONG CTimeshiftIndex::TimeNearLive(DWORD pts) const {
  std::lock_guard<std::mutex> lock(lock_);
  if (!known_) return -1;
  return std::max<LONGLONG>(0, Near(lastTime_, lastPts_, pts));
}

ULONGLONG CTimeshiftIndex::OffsetAt(LONGLONG time) const {
  std::lock_guard<std::mutex> lock(lock_);
  if (entries_.empty()) return 0;
  auto after = std::upper_bound(entries_.begin(), entries_.end(), time,
                                [](LONGLONG at, const Entry& entry) { return at < entry.time; });
  return after == entries_.begin() ? entries_.front().offset : (after - 1)->offset;
}

void CTimeshiftIndex::NoteGap(ULONGLONG offset) {
  std::lock_guard<std::mutex> lock(lock_);
  // Repeated or lower offsets are ignored, which keeps the list sorted for the search in NextGap.
  if (gaps_.empty() || gaps_.back() < offset) gaps_.push_back(offset);
}

ULONGLONG CTimeshiftIndex::NextGap(ULONGLONG offset) const {
  std::lock_guard<std::mutex> lock(lock_);
  // A gap exactly at the offset is found again, so a caller moving past one must ask from beyond
  // it.
  const auto next = std::lower_bound(gaps_.begin(), gaps_.end(), offset);
  return next == gaps_.end() ? kNoGap : *next;
}
