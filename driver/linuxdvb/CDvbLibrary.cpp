/*
 * Keeps the session state in two maps: handles_ leads from a handle to an adapter number,
 * adapters_ from the number to the shared adapter. GetHandle fills both, Find and FindNumber hand
 * out shared pointers from them, and the Close that brings the open count to 0 empties both. Those
 * calls need an earlier Open, while PresentCount and List also work with none.
 */
#include "driver/linuxdvb/CDvbLibrary.h"

#include <algorithm>
#include <cstdio>

#include "driver/linuxdvb/DvbDevices.h"

namespace linuxdvb {

CDvbLibrary& CDvbLibrary::Instance() {
  static CDvbLibrary library;
  return library;
}

LONG CDvbLibrary::Open(DWORD adapterNumber) {
  // The devices are probed before the lock is taken, as this opens device nodes. The number is
  // only checked here and not kept: the count belongs to the library as a whole, so two opens need
  // two closes whichever adapters they named.
  const std::vector<DWORD> present = PresentAdapters();
  if (std::find(present.begin(), present.end(), adapterNumber) == present.end()) return kNuboErrorNoAdapter;
  std::lock_guard lock(mutex_);
  ++openCount_;
  return 0;
}

LONG CDvbLibrary::Close() {
  std::map<DWORD, std::shared_ptr<CDvbAdapter>> ending;
  {
    std::lock_guard lock(mutex_);
    if (openCount_ == 0) return kNuboErrorNotReady;
    if (--openCount_ != 0) return 0;
    // Swapping into a local declared outside the locked block lets the session's references drop
    // after mutex_ is released. An adapter that a caller still holds from Find lives on until that
    // pointer goes too.
    ending.swap(adapters_);
    handles_.clear();
  }
  // Adapters end their reader threads here, outside the library's lock.
  return 0;
}

DWORD CDvbLibrary::PresentCount() { return static_cast<DWORD>(PresentAdapters().size()); }

LONG CDvbLibrary::List(AdapterListEntry* entries, DWORD room, DWORD* count) {
  DWORD written = 0;
  for (const DWORD number : PresentAdapters()) {
    // With more adapters than room the rest are left out; count tells the entries written, not the
    // adapters present.
    if (written == room) break;
    std::shared_ptr<CDvbAdapter> open;
    {
      // Locked for the lookup alone. The shared pointer keeps the adapter alive while its entry is
      // filled, even if another thread closes the session meanwhile.
      std::lock_guard lock(mutex_);
      const auto it = adapters_.find(number);
      if (it != adapters_.end()) open = it->second;
    }
    if (open) {
      open->FillListEntry(&entries[written++]);
      continue;
    }
    // Not ours yet: its info through a read-only open that tunes nothing.
    std::unique_ptr<CDvbFrontend> frontend;
    std::string why;
    if (CDvbFrontend::Open(number, false, &frontend, &why) != 0) {
      AdapterListEntry& e = entries[written++];
      e = AdapterListEntry{};
      std::snprintf(e.szName, sizeof e.szName, "unusable: %s", why.c_str());
      e.dwAdapterNumber = number;
      continue;
    }
    // A temporary adapter over the read-only frontend fills the entry and ends with this pass; it
    // never enters adapters_, and its notice function does nothing.
    CDvbAdapter shown(number, std::move(frontend), [](DWORD) {}, false);
    shown.FillListEntry(&entries[written++]);
  }
  *count = written;
  return 0;
}

// The caller must hold mutex_, since adapters_ is read and changed here without locking. A failed
// open stores nothing, so the next GetHandle tries again.
LONG CDvbLibrary::AdapterLocked(DWORD adapterNumber, std::shared_ptr<CDvbAdapter>* adapter) {
  if (const auto it = adapters_.find(adapterNumber); it != adapters_.end()) {
    *adapter = it->second;
    return 0;
  }
  std::unique_ptr<CDvbFrontend> frontend;
  std::string why;
  if (const LONG result = CDvbFrontend::Open(adapterNumber, true, &frontend, &why)) {
    std::fprintf(stderr, "NuboDll (Linux DVB): %s\n", why.c_str());
    return result;
  }
  auto made = std::make_shared<CDvbAdapter>(adapterNumber, std::move(frontend),
                                            [this](DWORD number) { notices_.Notify(number); });
  adapters_[adapterNumber] = made;
  *adapter = std::move(made);
  return 0;
}

LONG CDvbLibrary::GetHandle(DWORD adapterNumber, LONG* handle) {
  std::lock_guard lock(mutex_);
  if (openCount_ == 0) return kNuboErrorNotReady;
  if (adapterNumber >= kMaxAdapters) return kNuboErrorNoAdapter;
  for (const auto& [given, number] : handles_)
    if (number == adapterNumber) {
      // at() finds the number because a handle is stored only after AdapterLocked succeeded, and
      // Close clears both maps under one lock.
      if (adapters_.at(number)->Removed()) return kNuboErrorDeviceRemoved;
      *handle = given;
      return 0;
    }
  std::shared_ptr<CDvbAdapter> adapter;
  if (const LONG result = AdapterLocked(adapterNumber, &adapter)) return result;
  const LONG given = nextHandle_;
  // One more than 0x7FFFFFFF would overflow a 32-bit signed LONG, so numbering restarts at 0x4C00.
  // Close leaves the counter alone: an adapter given 0x4C00 in one session gets 0x4C01 or later in
  // the next.
  nextHandle_ = nextHandle_ == 0x7FFFFFFF ? 0x4C00 : nextHandle_ + 1;
  handles_[given] = adapterNumber;
  *handle = given;
  return 0;
}

LONG CDvbLibrary::Find(LONG handle, std::shared_ptr<CDvbAdapter>* adapter) {
  std::lock_guard lock(mutex_);
  if (openCount_ == 0) return kNuboErrorNotReady;
  const auto it = handles_.find(handle);
  if (it == handles_.end()) return kNuboErrorInvalidHandle;
  *adapter = adapters_.at(it->second);
  return 0;
}

// Unlike GetHandle this never opens a frontend: an adapter that is present but has no handle yet
// gives kNuboErrorNoAdapter.
LONG CDvbLibrary::FindNumber(DWORD adapterNumber, std::shared_ptr<CDvbAdapter>* adapter) {
  std::lock_guard lock(mutex_);
  if (openCount_ == 0) return kNuboErrorNotReady;
  const auto it = adapters_.find(adapterNumber);
  if (it == adapters_.end()) return kNuboErrorNoAdapter;
  *adapter = it->second;
  return 0;
}

}  // namespace linuxdvb
