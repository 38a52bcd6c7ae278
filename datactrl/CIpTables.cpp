#include "datactrl/CIpTables.h"

#include <algorithm>
#include <cstring>

#include "include/AVSrcResultCodes.h"
#include "transport/TsPacket.h"

namespace {

constexpr size_t kMacLength = 6;

// The addresses follow the count, packed: reach them from the list's base.
BYTE* MacAt(MacAddressList* list, LONG index) {
  // Address 2 starts at byte 4 + 6 * 2 = 16.
  return reinterpret_cast<BYTE*>(list) + sizeof(LONG) + kMacLength * static_cast<size_t>(index);
}
const BYTE* MacAt(const MacAddressList* list, LONG index) {
  return reinterpret_cast<const BYTE*>(list) + sizeof(LONG) + kMacLength * static_cast<size_t>(index);
}

}  // namespace

bool CIpTables::Write(const IpTableRecord& record) {
  return NuboAdapterPidsMacAddrSet(host_.IpAdapterHandle(), &record, sizeof record) == 0;
}

bool CIpTables::Read(IpTableRecord& record) {
  return NuboAdapterPidsMacAddrGet(host_.IpAdapterHandle(), &record, sizeof record) == 0;
}

IpTableRecord CIpTables::PidWrite(DWORD command, LONG count, const LONG* pids) {
  IpTableRecord record{};
  record.dwCommand = command;
  const LONG n = std::clamp<LONG>(count, 0, kMaxIpPids);
  for (LONG i = 0; i < n; ++i) record.adwPids[i] = static_cast<DWORD>(pids[i]) & kTsPidMask;
  record.dwCount = static_cast<DWORD>(n);
  return record;
}

HRESULT CIpTables::AddIpPids(LONG count, const LONG* pids) {
  LONG open = 0, running = 0, n = kMaxIpPids;
  LONG scratch[kMaxIpPids];
  // The query needs a PID buffer, but only the open and running flags are used here. Its success
  // code is also what the caller finally gets.
  const HRESULT state = host_.QueryIpStreamState(&open, &running, &n, scratch);
  if (FAILED(state)) return state;
  // The stream is opened even for a list that is then refused.
  if (open == 0) {
    if (host_.SetIpStreamOpen(true) != 0) return E_FAIL;
    // A freshly opened stream first gets an all-zero record: plain command, no PIDs.
    if (!Write(IpTableRecord{})) return E_FAIL;
  }
  if (pids == nullptr) return E_POINTER;
  if (count < 1 || count > kMaxIpPids) return E_FAIL;
  if (!Write(PidWrite(kIpTableCommandAddPids, count, pids))) return E_FAIL;
  // Streaming starts only once the PIDs are in the table; a stream already running is left alone.
  if (running == 0 && host_.SetIpStreaming(true) != 0) return E_FAIL;
  return state;
}

HRESULT CIpTables::DeleteIpPids(LONG count, const LONG* pids) {
  if (pids == nullptr) return E_POINTER;
  if (count <= 0) return E_FAIL;
  if (!Write(PidWrite(kIpTableCommandDeletePids, count, pids))) return E_FAIL;

  LONG running = 0, n = kMaxIpPids;
  LONG scratch[kMaxIpPids];
  HRESULT result = host_.QueryIpStreamState(nullptr, &running, &n, scratch);
  if (FAILED(result)) return result;
  if (count > kMaxIpPids) result = E_FAIL;  // only the first 33 were deleted
  // No PID is left on the stream, so it is stopped before it is closed.
  if (n == 0) {
    if (host_.SetIpStreaming(false) != 0) return E_FAIL;
    LONG open = 0;
    // The first query set n to 0; it must hold the buffer's room again before the next one. The
    // stream is closed only if this second look still finds it open and without PIDs.
    n = kMaxIpPids;
    if (FAILED(host_.QueryIpStreamState(&open, nullptr, &n, scratch))) return E_FAIL;
    if (open >= 1 && n == 0 && host_.SetIpStreamOpen(false) != 0) return E_FAIL;
  }
  return result;
}

HRESULT CIpTables::GetIpPids(LONG* count, LONG* pids) {
  if (pids == nullptr || count == nullptr) return E_POINTER;
  *count = std::min(*count, kMaxIpPids);
  return host_.QueryIpStreamState(nullptr, nullptr, count, pids);
}

HRESULT CIpTables::PurgeIpPids() {
  LONG pids[kMaxIpPids];
  LONG count = kMaxIpPids;
  // Going through DeleteIpPids lets the stream stop and close. Its result is dropped because an
  // empty list gives E_FAIL, and the loop below checks the card itself.
  if (SUCCEEDED(GetIpPids(&count, pids))) DeleteIpPids(count, pids);

  // One removal covers at most 37 PIDs, so a reported count of 50 takes more than one round. The
  // limit of 8 keeps a card that goes on reporting entries from holding the caller forever.
  for (int round = 0; round < kPurgeRounds; ++round) {
    IpTableRecord table{};
    if (!Read(table)) return E_FAIL;
    if (table.dwCount == 0) break;
    IpTableRecord removal{};
    removal.dwCommand = kIpTableCommandDeletePids;
    // The card's count is taken as it comes, bounded by the record's PID room.
    removal.dwCount = std::min<DWORD>(table.dwCount, kNuboIpTablePidSlots);
    std::memcpy(removal.adwPids, table.adwPids, removal.dwCount * sizeof(DWORD));
    if (!Write(removal)) return E_FAIL;
  }
  return S_OK;
}

// Reads the card's table, where GetIpPids asks the host. The incoming count is not consulted, and
// both outputs stay untouched when the read fails.
HRESULT CIpTables::GetIpPidTable(LONG* count, LONG* pids) {
  if (pids == nullptr || count == nullptr) return E_POINTER;
  IpTableRecord table{};
  if (!Read(table)) return E_FAIL;
  // The caller has room for 33, however many the card reports.
  const LONG n = static_cast<LONG>(std::min<DWORD>(table.dwCount, kMaxIpPids));
  for (LONG i = 0; i < n; ++i) pids[i] = static_cast<LONG>(table.adwPids[i]);
  *count = n;
  return S_OK;
}

HRESULT CIpTables::GetCounters(ULONG* first, ULONG* second) {
  if (first == nullptr || second == nullptr) return E_POINTER;
  IpTableRecord table{};
  // A failed read still fills the outputs, with the last good values or zeros if there were none,
  // and returns E_FAIL.
  const bool read = Read(table);
  if (read) {
    counters_[0] = table.adwCounter1[0];
    counters_[1] = table.adwCounter1[1];
    counters_[2] = table.adwCounter2[0];
    counters_[3] = table.adwCounter2[1];
  }
  first[0] = counters_[0];
  first[1] = counters_[1];
  second[0] = counters_[2];
  second[1] = counters_[3];
  return read ? S_OK : E_FAIL;
}

HRESULT CIpTables::WriteMulticastMacs(const MacAddressList* list, bool add) {
  if (list == nullptr) return E_POINTER;
  if (list->count < 1) return E_FAIL;
  IpTableRecord record{};
  record.dwCommand = kIpTableCommandMulticastMacs;
  record.dwListFlag = add ? 1 : 0;
  // A list of 40 sends its first 34 addresses and still succeeds.
  const LONG n = std::min(list->count, kMaxMulticastMacs);
  for (LONG i = 0; i < n; ++i) std::memcpy(record.abMulticastMacs[i], MacAt(list, i), kMacLength);
  record.dwCount = static_cast<DWORD>(n);
  return Write(record) ? S_OK : E_FAIL;
}

HRESULT CIpTables::GetMulticastMacs(MacAddressList* list) {
  if (list == nullptr) return E_POINTER;
  IpTableRecord table{};
  if (!Read(table) || table.dwCount == 0) {
    list->count = 0;
    return E_FAIL;
  }
  const LONG held = static_cast<LONG>(std::min<DWORD>(table.dwCount, kNuboMaxIpMacs));
  // The incoming count is the caller's room: room 10 with 40 reported gives held = 34 and n = 10.
  // A negative room becomes 0.
  const LONG n = std::max<LONG>(std::min(list->count, held), 0);
  for (LONG i = 0; i < n; ++i) std::memcpy(MacAt(list, i), table.abMulticastMacs[i], kMacLength);
  list->count = n;
  return S_OK;
}

HRESULT CIpTables::SetUnicastMac(const BYTE* mac) {
  if (mac == nullptr) return E_POINTER;
  IpTableRecord record{};
  record.dwCommand = kIpTableCommandSetUnicastMac;
  std::memcpy(record.abUnicastMac, mac, kMacLength);
  return Write(record) ? S_OK : E_FAIL;
}

HRESULT CIpTables::GetUnicastMac(BYTE* mac) {
  if (mac == nullptr) return E_POINTER;
  IpTableRecord table{};
  if (!Read(table)) return E_FAIL;
  std::memcpy(mac, table.abUnicastMac, kMacLength);
  return S_OK;
}

HRESULT CIpTables::ResetUnicastMac() {
  IpTableRecord record{};
  record.dwCommand = kIpTableCommandResetUnicastMac;
  return Write(record) ? S_OK : E_FAIL;
}

HRESULT CIpTables::GetHardwareMac(BYTE* mac) {
  if (mac == nullptr) return E_POINTER;
  // The driver fills a local buffer, so mac is unchanged on failure.
  BYTE address[kMacLength] = {};
  if (NuboAdapterGetHwMacAddr(host_.IpAdapterHandle(), address, sizeof address) != 0) return E_FAIL;
  std::memcpy(mac, address, kMacLength);
  return S_OK;
}

HRESULT CIpTables::SetMacFilterMode(LONG mode) {
  if (mode != kMacFilterModes[0] && mode != kMacFilterModes[1]) return AVSRC_E_MAC_FILTER_MODE;
  IpTableRecord record{};
  record.dwCommand = kIpTableCommandMacFilterMode;
  record.bMacFilterMode = static_cast<BYTE>(mode);
  // The mode travels in the driver's read operation, as the card expects it.
  return Read(record) ? S_OK : E_FAIL;
}

HRESULT CIpTables::GetMacFilterMode(LONG* mode) {
  if (mode == nullptr) return E_POINTER;
  // Same exchange as in SetMacFilterMode, but the mode byte goes in as 0 and the answer is taken
  // from it.
  IpTableRecord record{};
  record.dwCommand = kIpTableCommandMacFilterMode;
  if (!Read(record)) return E_FAIL;
  *mode = record.bMacFilterMode;
  return S_OK;
}
