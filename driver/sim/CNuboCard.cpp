/*
 * Holds the process's simulated adapters and runs the session around them. Opening counts up,
 * asking for a handle starts the adapter behind it, and the last close voids the handles and shuts
 * the adapters down. Startup, Configure and Reset build complete new adapters, stream files
 * included, without holding the card's lock. The finished list is then swapped in under the lock,
 * and the old adapters go after it is released, because ending one can mean waiting for its
 * threads.
 */
#include "driver/sim/CNuboCard.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "driver/sim/NuboConfigJson.h"
#include "driver/sim/StreamsDirectory.h"
#include "driver/sim/TransponderStreams.h"
#include "platform/win32/DebugOutput.h"

namespace nubo {

namespace {

constexpr LONG kFirstHandle = 0x4E00;

}  // namespace

CNuboCard& CNuboCard::Instance() {
  static CNuboCard card;
  return card;
}

CNuboCard::CNuboCard() : streamsDirectory_(FindStreamsDirectory()) {
  for (auto& adapter : StartupAdapters()) adapters_.push_back({std::move(adapter), 0});
}

CNuboCard::~CNuboCard() {
  // Adapters end their threads as they go.
  std::vector<Slot> adapters;
  {
    // The list is swapped into a local declared outside this block, so the adapters are destroyed
    // after the lock is let go.
    std::lock_guard lock(mutex_);
    adapters.swap(adapters_);
  }
}

bool CNuboCard::MakeAdapters(const std::vector<NuboAdapterConfig>& configs, std::vector<Slot>* slots,
                             std::string* error, const StreamWarningSink& warn) const {
  for (size_t i = 0; i < configs.size(); ++i) {
    const NuboAdapterConfig& a = configs[i];
    // The ring keeps one slot free, so it takes two slots to hold a single packet.
    if (a.dwRingPackets < 2 || a.dwRingPackets > kNuboMaxRingPackets) {
      *error = "ringPackets must be from 2 to " + std::to_string(kNuboMaxRingPackets);
      return false;
    }
    DWORD lastIr = 0;
    // A period longer than the last code's time makes each pass begin after the previous one has
    // ended. With codes at 0 and 500 ms, 500 is refused and 501 accepted; 0 means no repeat.
    for (const NuboIrEvent& event : a.irSchedule) lastIr = std::max(lastIr, event.dwAtMs);
    if (a.dwIrRepeatMs != 0 && a.dwIrRepeatMs <= lastIr) {
      *error = "adapters[" + std::to_string(i) + "]: irRepeatMs must be 0 or later than the last code's atMs (" +
               std::to_string(lastIr) + ")";
      return false;
    }
  }
  std::vector<TransponderStreams> streams;
  // The slots are changed only after this succeeds, so a failed call leaves the caller's list as
  // it was.
  if (!LoadTransponderStreams(configs, streamsDirectory_, &streams, error, warn)) return false;
  slots->clear();
  // The position in the configuration becomes both the adapter number and the index into
  // adapters_, which the lookups by number rely on.
  for (size_t i = 0; i < configs.size(); ++i)
    slots->push_back({std::make_shared<CSimAdapter>(static_cast<DWORD>(i), configs[i], std::move(streams[i])), 0});
  return true;
}

std::vector<std::shared_ptr<CSimAdapter>> CNuboCard::StartupAdapters() const {
  const char* path = std::getenv("NUBO_CONFIG");
  std::vector<NuboAdapterConfig> configs;
  std::string error;
  const std::string source = path && *path ? std::string("configuration ") + path : "built-in configuration";
  std::vector<Slot> slots;
  // An unset and an empty variable both choose the built-in configuration. If reading the file
  // fails, MakeAdapters is not tried and the error text is the reader's.
  if ((!path || !*path || ReadNuboConfigFile(path, &configs, &error)) &&
      MakeAdapters(path && *path ? configs : DefaultNuboConfig(), &slots, &error, [&](const std::string& line) {
        // The user's own file: said where its errors are said.
        std::fprintf(stderr, "NuboDll: %s: %s\n", source.c_str(), line.c_str());
      })) {
    std::vector<std::shared_ptr<CSimAdapter>> adapters;
    for (Slot& slot : slots) adapters.push_back(std::move(slot.adapter));
    return adapters;
  }
  // A broken configuration leaves a card without adapters, and says why.
  std::fprintf(stderr, "NuboDll: %s: %s\n", source.c_str(), error.c_str());
  return {};
}

LONG CNuboCard::Open(DWORD* adapterNumber) {
  std::lock_guard lock(mutex_);
  // The number is only checked here; the open count belongs to the card as a whole, not to one
  // adapter.
  if (*adapterNumber >= adapters_.size() || adapters_[*adapterNumber].adapter->Removed()) return kNuboErrorNoAdapter;
  ++openCount_;
  return 0;
}

// Runs with mutex_ held. nextHandle_ is left alone, so the next session's handles go on from
// there.
void CNuboCard::EndSessionLocked() {
  openCount_ = 0;
  for (Slot& slot : adapters_) slot.handle = 0;
}

LONG CNuboCard::Close() {
  std::vector<std::shared_ptr<CSimAdapter>> ending;
  {
    std::lock_guard lock(mutex_);
    if (openCount_ == 0) return kNuboErrorNotReady;
    // Shutdown joins threads, so the adapters are copied out and shut down after the lock is
    // released. They keep their slots, and a later open finds the same ones.
    if (--openCount_ == 0) {
      EndSessionLocked();
      for (const Slot& slot : adapters_) ending.push_back(slot.adapter);
    }
  }
  for (const auto& adapter : ending) adapter->Shutdown();
  return 0;
}

DWORD CNuboCard::PresentCount() {
  std::lock_guard lock(mutex_);
  DWORD count = 0;
  for (const Slot& slot : adapters_)
    if (!slot.adapter->Removed()) ++count;
  return count;
}

LONG CNuboCard::List(AdapterListEntry* entries, DWORD size, DWORD* count) {
  std::lock_guard lock(mutex_);
  // Only whole entries count as room. Removed adapters use none of it, and adapters that no longer
  // fit are left out without an error.
  const DWORD room = size / sizeof(AdapterListEntry);
  DWORD written = 0;
  for (const Slot& slot : adapters_) {
    if (slot.adapter->Removed()) continue;
    if (written == room) break;
    slot.adapter->FillListEntry(&entries[written++]);
  }
  *count = written;
  return 0;
}

LONG CNuboCard::GetHandle(DWORD adapterNumber, LONG* handle) {
  std::shared_ptr<CSimAdapter> adapter;
  LONG given;
  {
    std::lock_guard lock(mutex_);
    if (openCount_ == 0) return kNuboErrorNotReady;
    if (adapterNumber >= adapters_.size()) return kNuboErrorNoAdapter;
    Slot& slot = adapters_[adapterNumber];
    if (slot.adapter->Removed()) return kNuboErrorDeviceRemoved;
    if (slot.handle == 0) {
      slot.handle = nextHandle_;
      // Wrapping from 0x7FFFFFFF to the first handle keeps handles positive and clear of 0, which
      // means none given out.
      nextHandle_ = nextHandle_ == 0x7FFFFFFF ? kFirstHandle : nextHandle_ + 1;
    }
    adapter = slot.adapter;
    given = slot.handle;
  }
  adapter->Activate();
  *handle = given;
  return 0;
}

LONG CNuboCard::Find(LONG handle, std::shared_ptr<CSimAdapter>* adapter) {
  std::lock_guard lock(mutex_);
  if (openCount_ == 0) return kNuboErrorNotReady;
  // Slots without a handle hold 0, so a caller's 0 must not be compared with them or it would
  // match the first such slot.
  for (const Slot& slot : adapters_)
    if (handle != 0 && slot.handle == handle) {
      *adapter = slot.adapter;
      return 0;
    }
  return kNuboErrorInvalidHandle;
}

std::shared_ptr<CSimAdapter> CNuboCard::ByNumber(DWORD adapterNumber) {
  std::lock_guard lock(mutex_);
  // A removed adapter is still returned; null means the number is out of range.
  return adapterNumber < adapters_.size() ? adapters_[adapterNumber].adapter : nullptr;
}

LONG CNuboCard::Configure(const std::vector<NuboAdapterConfig>& configs, std::string* error) {
  std::vector<Slot> fresh;
  const auto toDebugOutput = [](const std::string& line) { platform::DebugPrintf("NuboDll: %s\n", line.c_str()); };
  if (!MakeAdapters(configs, &fresh, error, toDebugOutput)) return kNuboErrorInvalidArgument;
  ReplaceAdapters(std::move(fresh));
  return 0;
}

void CNuboCard::Reset() {
  std::vector<Slot> fresh;
  for (auto& adapter : StartupAdapters()) fresh.push_back({std::move(adapter), 0});
  ReplaceAdapters(std::move(fresh));
}

void CNuboCard::ReplaceAdapters(std::vector<Slot> fresh) {
  std::vector<Slot> old;
  {
    std::lock_guard lock(mutex_);
    // Ending the session and changing the list under one lock keeps a caller from reaching a new
    // adapter through an old handle.
    EndSessionLocked();
    old.swap(adapters_);
    adapters_ = std::move(fresh);
  }
  faults_.Clear();
  calls_.Clear();
  // The old adapters end their threads here, outside the card's lock.
}

}  // namespace nubo
