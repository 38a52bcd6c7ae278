/*
 * Builds the adapters from the startup configuration, counts opens, and hands adapters out by
 * number or handle. A caller opens first: GetHandle and Find refuse while the count is zero. A
 * handle is the adapter's list index plus a fixed base, so removed adapters keep their place in
 * the list. Shutting adapters down or destroying replaced ones happens after mutex_ is released.
 */
#include "nubo/CNuboCard.h"

#include <cstdio>
#include <cstdlib>

#include "nubo/NuboConfigJson.h"
#include "nubo/StreamsDirectory.h"

namespace nubo {

CNuboCard& CNuboCard::Instance() {
  static CNuboCard card;
  return card;
}

CNuboCard::CNuboCard() : streamsDirectory_(FindStreamsDirectory()) {
  // The number passed is the list size so far, so each adapter's number equals its index.
  for (const NuboAdapterConfig& config : StartupConfig())
    adapters_.push_back(std::make_shared<CSimAdapter>(static_cast<DWORD>(adapters_.size()), config, streamsDirectory_));
}

CNuboCard::~CNuboCard() {
  // Adapters end their threads as they go.
  std::vector<std::shared_ptr<CSimAdapter>> adapters;
  {
    std::lock_guard lock(mutex_);
    // Only the swap needs the lock; the list's references are dropped when the local vector goes
    // out of scope.
    adapters.swap(adapters_);
  }
}

std::vector<NuboAdapterConfig> CNuboCard::StartupConfig() const {
  const char* path = std::getenv("NUBO_CONFIG");
  if (!path || !*path) return DefaultNuboConfig();
  std::vector<NuboAdapterConfig> adapters;
  std::string error;
  if (ReadNuboConfigFile(path, &adapters, &error)) return adapters;
  // A broken configuration leaves a card without adapters, and says why.
  std::fprintf(stderr, "NuboDll: configuration %s: %s\n", path, error.c_str());
  return {};
}

LONG CNuboCard::Open(DWORD* adapterNumber) {
  std::lock_guard lock(mutex_);
  if (*adapterNumber >= adapters_.size() || adapters_[*adapterNumber]->Removed()) return kNuboErrorNoAdapter;
  ++openCount_;
  return 0;
}

LONG CNuboCard::Close() {
  std::vector<std::shared_ptr<CSimAdapter>> ending;
  {
    std::lock_guard lock(mutex_);
    if (openCount_ == 0) return kNuboErrorNotReady;
    // The copied pointers keep these adapters alive if Configure replaces the list before Shutdown
    // runs.
    if (--openCount_ == 0) ending = adapters_;
  }
  for (const auto& adapter : ending) adapter->Shutdown();
  return 0;
}

DWORD CNuboCard::PresentCount() {
  std::lock_guard lock(mutex_);
  DWORD count = 0;
  for (const auto& adapter : adapters_)
    if (!adapter->Removed()) ++count;
  return count;
}

LONG CNuboCard::List(AdapterListEntry* entries, DWORD size, DWORD* count) {
  std::lock_guard lock(mutex_);
  const DWORD room = size / sizeof(AdapterListEntry);
  DWORD written = 0;
  for (const auto& adapter : adapters_) {
    // Removed adapters leave no gap, so an entry's position is not the adapter number: with
    // adapter 0 removed, adapter 1 fills entries[0].
    if (adapter->Removed()) continue;
    if (written == room) break;
    adapter->FillListEntry(&entries[written++]);
  }
  *count = written;
  return 0;
}

LONG CNuboCard::GetHandle(DWORD adapterNumber, LONG* handle) {
  std::shared_ptr<CSimAdapter> adapter;
  {
    std::lock_guard lock(mutex_);
    if (openCount_ == 0) return kNuboErrorNotReady;
    if (adapterNumber >= adapters_.size()) return kNuboErrorNoAdapter;
    adapter = adapters_[adapterNumber];
  }
  if (adapter->Removed()) return kNuboErrorDeviceRemoved;
  adapter->Activate();
  *handle = kHandleBase + static_cast<LONG>(adapterNumber);
  return 0;
}

LONG CNuboCard::Find(LONG handle, std::shared_ptr<CSimAdapter>* adapter) {
  std::lock_guard lock(mutex_);
  if (openCount_ == 0) return kNuboErrorNotReady;
  // For example, 0x4E02 gives index 2, valid with three or more adapters. A removed adapter is
  // still found.
  const LONG index = handle - kHandleBase;
  if (handle < kHandleBase || index >= static_cast<LONG>(adapters_.size())) return kNuboErrorInvalidHandle;
  *adapter = adapters_[static_cast<size_t>(index)];
  return 0;
}

std::shared_ptr<CSimAdapter> CNuboCard::ByNumber(DWORD adapterNumber) {
  std::lock_guard lock(mutex_);
  return adapterNumber < adapters_.size() ? adapters_[adapterNumber] : nullptr;
}

void CNuboCard::Configure(const std::vector<NuboAdapterConfig>& configs) {
  // Built before locking, so the old adapters stay reachable until the swap.
  std::vector<std::shared_ptr<CSimAdapter>> fresh;
  for (const NuboAdapterConfig& config : configs)
    fresh.push_back(std::make_shared<CSimAdapter>(static_cast<DWORD>(fresh.size()), config, streamsDirectory_));
  std::vector<std::shared_ptr<CSimAdapter>> old;
  {
    std::lock_guard lock(mutex_);
    old.swap(adapters_);
    adapters_ = std::move(fresh);
    openCount_ = 0;
  }
  faults_.Clear();
  calls_.Clear();
  // The old adapters end their threads here, outside the card's lock.
}

// Reads NUBO_CONFIG again, so a path changed since the start takes effect.
void CNuboCard::Reset() { Configure(StartupConfig()); }

}  // namespace nubo
