/*
 * Keeps a list of PIDs, a unicast and several multicast MAC addresses, and counts packets against
 * the addresses. Write changes the lists and addresses by command, and Read returns them with the
 * counters. CountPacket raises the first counter for each packet and the second for each datagram
 * section sent to a listed address. None of these methods takes a lock, so callers must not
 * overlap them.
 */
#include "driver/sim/CIpTable.h"

#include <algorithm>
#include <cstring>

#include "transport/TsPacket.h"

namespace nubo {

namespace {

using Mac = std::array<BYTE, 6>;

Mac MacAt(const BYTE* bytes) {
  Mac mac;
  std::memcpy(mac.data(), bytes, mac.size());
  return mac;
}

template <class List, class Item>
bool Contains(const List& list, const Item& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Adds or deletes the items as one change: all of it, or nothing when the
// list would outgrow its capacity.
template <class Item>
LONG ChangeList(std::vector<Item>* list, const std::vector<Item>& items, bool add, size_t capacity) {
  // Works on a copy so that a refused change leaves the list alone. Adding an item already
  // present, or deleting an absent one, changes nothing and succeeds.
  std::vector<Item> changed = *list;
  for (const Item& item : items) {
    if (!add)
      std::erase(changed, item);
    else if (!Contains(changed, item))
      changed.push_back(item);
  }
  if (changed.size() > capacity) return kNuboErrorTableFull;
  *list = std::move(changed);
  return 0;
}

}  // namespace

bool CIpTable::HasPid(WORD pid) const { return Contains(state_.pids, pid); }

void CIpTable::CountPacket(const BYTE* p) {
  constexpr BYTE kDatagramTableId = 0x3E;
  constexpr size_t kHeader = 12;  // up to the last byte of the MAC address
  ++state_.ullCounter1;
  if (!TsPacketUnitStart(p) || !TsPacketHasPayload(p)) return;  // no section starts here
  size_t at = TsPayloadOffset(p);
  // An adaptation field can push the payload past the packet's end, and the pointer byte read next
  // must lie inside it.
  if (at >= kTsPacketSize) return;
  // With the payload at 4 and a pointer of 0, the first section starts at 5.
  at += 1u + p[at];  // the pointer field
  // Each section that starts in this packet, as far as its MAC address fits.
  while (at + kHeader <= kTsPacketSize && p[at] != 0xFF) {
    if (p[at] == kDatagramTableId) {
      // Sent least significant bytes first: 6 and 5, then 4 to 1.
      const Mac destination{p[at + 11], p[at + 10], p[at + 9], p[at + 8], p[at + 4], p[at + 3]};
      if ((state_.bUnicastSet && destination == state_.unicastMac) || Contains(state_.multicastMacs, destination))
        ++state_.ullCounter2;
    }
    // Three header bytes plus the 12-bit section length lead to the next section. A section
    // running past the packet ends the loop.
    at += 3u + (((p[at + 1] & 0x0Fu) << 8) | p[at + 2]);
  }
}

LONG CIpTable::Write(const IpTableRecord& r) {
  switch (r.dwCommand) {
    case kIpTableCommandPlain:
      // The plain command empties lists and addresses, but leaves the counters and the MAC filter
      // mode as they are.
      state_.pids.clear();
      state_.multicastMacs.clear();
      state_.unicastMac = {};
      state_.bUnicastSet = false;
      return 0;
    case kIpTableCommandSetUnicastMac:
      state_.unicastMac = MacAt(r.abUnicastMac);
      state_.bUnicastSet = true;
      return 0;
    case kIpTableCommandResetUnicastMac:
      state_.unicastMac = {};
      state_.bUnicastSet = false;
      return 0;
    case kIpTableCommandDeletePids:
    case kIpTableCommandAddPids: {
      // The count comes from the caller and bounds the loop over a fixed array, so it is checked
      // first.
      if (r.dwCount > kNuboIpTablePidSlots) return kNuboErrorInvalidArgument;
      std::vector<WORD> pids;
      for (DWORD i = 0; i < r.dwCount; ++i) pids.push_back(static_cast<WORD>(r.adwPids[i] & kTsPidMask));
      return ChangeList(&state_.pids, pids, r.dwCommand == kIpTableCommandAddPids, kMaxPids);
    }
    case kIpTableCommandMulticastMacs: {
      if (r.dwCount > kNuboMaxIpMacs || r.dwListFlag > 1) return kNuboErrorInvalidArgument;
      std::vector<Mac> macs;
      for (DWORD i = 0; i < r.dwCount; ++i) macs.push_back(MacAt(r.abMulticastMacs[i]));
      return ChangeList(&state_.multicastMacs, macs, r.dwListFlag == 1, kNuboMaxIpMacs);
    }
    default:
      return kNuboErrorInvalidArgument;
  }
}

LONG CIpTable::Read(IpTableRecord* r) {
  if (r->dwCommand == kIpTableCommandMacFilterMode) {
    // Zero only asks for the mode; another value sets it first, so this read can change state.
    if (r->bMacFilterMode) state_.bMacFilterMode = r->bMacFilterMode;
    // Saved before the record is wiped.
    const BYTE mode = state_.bMacFilterMode;
    *r = IpTableRecord{};
    r->dwCommand = kIpTableCommandMacFilterMode;
    r->bMacFilterMode = mode;
    return 0;
  }
  if (r->dwCommand != kIpTableCommandPlain) return kNuboErrorInvalidArgument;
  *r = IpTableRecord{};
  std::memcpy(r->abUnicastMac, state_.unicastMac.data(), 6);
  r->dwCount = static_cast<DWORD>(state_.pids.size());
  for (size_t i = 0; i < state_.pids.size(); ++i) r->adwPids[i] = state_.pids[i];
  for (size_t i = 0; i < state_.multicastMacs.size(); ++i)
    std::memcpy(r->abMulticastMacs[i], state_.multicastMacs[i].data(), 6);
  // Each 64-bit counter is split, low half first: 0x100000005 gives 5 and 1.
  r->adwCounter1[0] = static_cast<DWORD>(state_.ullCounter1);
  r->adwCounter1[1] = static_cast<DWORD>(state_.ullCounter1 >> 32);
  r->adwCounter2[0] = static_cast<DWORD>(state_.ullCounter2);
  r->adwCounter2[1] = static_cast<DWORD>(state_.ullCounter2 >> 32);
  r->bMacFilterMode = state_.bMacFilterMode;
  return 0;
}

}  // namespace nubo
