/*
 * Keeps PIDs and their buffers packed together in a fixed array of atomic words, beside a count of
 * the used ones. Add and Remove change the entry first and the count second, with release ordering
 * that pairs with the acquire loads in the lookups. BufferFor relies on that count to end its scan
 * early; the other scans do without it.
 */
#include "intake/PidMap.h"

#include "include/AVSrcResultCodes.h"
#include "transport/TsPacket.h"

PidMap::PidMap() {
  for (auto& entry : entries_) entry.store(kFreeEntry, std::memory_order_relaxed);
}

HRESULT PidMap::Add(WORD pid, LONG bufferIndex, LONG* entryIndex) {
  LONG ignored;
  if (entryIndex == nullptr) entryIndex = &ignored;
  if (Contains(pid)) {
    *entryIndex = -1;
    return AVSRC_S_PID_ALREADY_MAPPED;
  }
  for (LONG i = 0; i < kCapacity; ++i) {
    // Relaxed is enough here: with changes serialised by the caller, no other writer can take the
    // slot between this look and the store.
    if (IsFree(entries_[i].load(std::memory_order_relaxed))) {
      // PID 0x0100 for buffer 2 is stored as 0x00020100, in one store, so a lookup never sees a
      // PID with another entry's buffer.
      entries_[i].store(Pack(pid, bufferIndex), std::memory_order_release);
      count_.fetch_add(1, std::memory_order_acq_rel);
      *entryIndex = i;
      return S_OK;
    }
  }
  *entryIndex = kCapacity;
  return AVSRC_E_PID_MAP_FULL;
}

LONG PidMap::Remove(WORD pid) {
  const LONG i = Find(pid);
  // An absent PID must leave the count alone, or BufferFor would stop before the last used entry.
  if (i < 0) return -1;
  entries_[i].store(kFreeEntry, std::memory_order_release);
  count_.fetch_sub(1, std::memory_order_acq_rel);
  return i;
}

LONG PidMap::Find(WORD pid) const {
  if (pid == kNullPid) return -1;
  for (LONG i = 0; i < kCapacity; ++i) {
    const DWORD entry = entries_[i].load(std::memory_order_acquire);
    if (!IsFree(entry) && PidOf(entry) == pid) return i;
  }
  return -1;
}

bool PidMap::Contains(WORD pid) const { return pid == kNullPid || Find(pid) >= 0; }

LONG PidMap::BufferFor(WORD pid) const {
  LONG wildcard = -1;
  LONG used = count_.load(std::memory_order_acquire);
  // Used entries sit mostly at the front: stop once all of them were seen.
  for (LONG i = 0; i < kCapacity && used > 0; ++i) {
    const DWORD entry = entries_[i].load(std::memory_order_acquire);
    if (IsFree(entry)) continue;
    --used;
    const WORD entryPid = PidOf(entry);
    if (entryPid == pid && pid != kNullPid) return BufferOf(entry);
    // Only remembered, since an exact entry further on still wins.
    if (wildcard < 0 && (entryPid == kWildcardPid || entryPid == kWildcardPidAlt)) wildcard = BufferOf(entry);
  }
  return wildcard;
}

bool PidMap::NamesBuffer(LONG bufferIndex) const {
  for (const auto& slot : entries_) {
    const DWORD entry = slot.load(std::memory_order_acquire);
    // A free entry unpacks to buffer -1, so without the first test a query for -1 would match it.
    if (!IsFree(entry) && BufferOf(entry) == bufferIndex) return true;
  }
  return false;
}

bool PidMap::List(LONG* count, DWORD* pids) const {
  if (count == nullptr) return false;
  const LONG room = pids == nullptr ? 0 : *count;
  LONG copied = 0;
  bool fitted = true;
  for (const auto& slot : entries_) {
    const DWORD entry = slot.load(std::memory_order_acquire);
    if (IsFree(entry)) continue;
    if (copied < room) {
      pids[copied++] = PidOf(entry);
    } else {
      // With three used entries and room for two, the result is false and *count is 2.
      fitted = false;
    }
  }
  *count = copied;
  return fitted;
}
