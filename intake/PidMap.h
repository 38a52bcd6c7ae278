// The PID-to-data-pin map: up to 39 entries, a PID at most once, and the
// wildcards 0x2000/0x2001 catching every PID without an entry of its own.
// Lookups run on the reader thread without a lock: each entry is one atomic
// word. Changes must be serialised by the caller (CDataPinInBuffers does so).
#pragma once

#include <atomic>

#include "platform/com/HResult.h"
#include "transport/TsPacket.h"

class PidMap {
 public:
  static constexpr LONG kCapacity = 39;
  static constexpr WORD kWildcardPid = 0x2000;
  static constexpr WORD kWildcardPidAlt = 0x2001;

  PidMap();

  // 0 with the entry taken (the lowest free one); 0x10011000 with -1 when the
  // PID is already there; 0x90011002 with kCapacity when no entry is free.
  // The null PID counts as present: free entries carry it.
  HRESULT Add(WORD pid, LONG bufferIndex, LONG* entryIndex);
  // The freed entry, or -1 when the PID is absent.
  LONG Remove(WORD pid);

  // Entry index of the PID, or -1; the null PID is never found.
  LONG Find(WORD pid) const;
  // True for a mapped PID and for the null PID (which free entries carry).
  bool Contains(WORD pid) const;
  // The buffer of the PID's entry, else of the first wildcard entry, else -1.
  LONG BufferFor(WORD pid) const;
  bool NamesBuffer(LONG bufferIndex) const;
  // Copies used PIDs in entry order while fewer than *count are copied; *count
  // becomes the number copied. True when every used PID fitted.
  bool List(LONG* count, DWORD* pids) const;
  LONG Count() const { return count_.load(std::memory_order_acquire); }

 private:
  static constexpr DWORD Pack(WORD pid, LONG bufferIndex) {
    return pid | (static_cast<DWORD>(static_cast<WORD>(bufferIndex)) << 16);
  }
  static WORD PidOf(DWORD entry) { return static_cast<WORD>(entry); }
  static LONG BufferOf(DWORD entry) { return static_cast<SHORT>(entry >> 16); }
  static bool IsFree(DWORD entry) { return entry == kFreeEntry; }
  static constexpr DWORD kFreeEntry = 0xFFFF0000u | kNullPid;  // buffer -1

  std::atomic<DWORD> entries_[kCapacity];
  std::atomic<LONG> count_{0};
};
