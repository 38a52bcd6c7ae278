/*
 * Turns the application's data calls into work for three places: the PID routes of the TS source,
 * the card's PID mask, and helpers for IP tables, fixed keys and reception. Adding or deleting
 * PIDs changes the routes first and then goes through UpdatePidMask, which also brings the data
 * pins' media types up to date. The adapter handle is asked for on each call and not kept, and -1
 * stands for no open adapter. Selected failures are also kept as the filter's last error on their
 * way back to the caller.
 */
#include "datactrl/CDataControl.h"

#include "datactrl/CFixedKeys.h"
#include "driver/NuboDll.h"
#include "include/AVSrcResultCodes.h"

namespace {

// Application PID lists are 32-bit elements; the low 16 bits are the PID.
const DWORD* AsPidList(const LONG* pids) { return reinterpret_cast<const DWORD*>(pids); }

}  // namespace

// Builds one record for the driver and sends it. The driver answers nonzero for a refusal, which
// becomes AVSRC_E_PID_MASK both as the result and as the last error.
HRESULT CDataControl::UpdatePidMask(LONG count, const LONG* pids, bool add) {
  if (!add && AdapterHandle() == -1) return S_OK;
  const HRESULT open = EnsureAdapterOpen();
  if (FAILED(open)) return open;
  // Must be set before the refresh at the end, which does nothing without it. The atomic OR leaves
  // the filter's other state bits alone, and the bit stays set even if the driver then refuses the
  // mask.
  StreamStateBits().fetch_or(kTsStreamBit);

  PidMaskRecord record{};
  record.dwStreamType = kNuboStreamTs;
  DWORD copied = 0;
  if (pids != nullptr) {
    // The count is compared as signed, so a negative one copies nothing, and a list of 50 is cut
    // to its first 39. A null list or an empty one still sends a record, with a count of 0.
    while (static_cast<LONG>(copied) < count && copied < kNuboMaxMaskPids) {
      record.awPids[copied] = static_cast<WORD>(pids[copied]);
      ++copied;
    }
  }
  record.dwPidCount = copied;
  record.dwOperation = add ? 1 : 0;
  if (NuboAdapterMaskPidSetExtra(AdapterHandle(), &record, sizeof record) != 0) {
    RecordLastError(AVSRC_E_PID_MASK);
    return AVSRC_E_PID_MASK;
  }
  RefreshDataPinTypes();
  return S_OK;
}

// May be called at any time: before the TS stream is in use it returns at once, and pins whose
// buffer is not enabled keep their type.
void CDataControl::RefreshDataPinTypes() {
  if ((StreamStateBits().load() & kTsStreamBit) == 0) return;
  CDataPinInBuffers& buffers = TsDataSource().DataPinBuffers();
  for (LONG index = 0; index < CDataPinInBuffers::kBufferCount; ++index) {
    if (buffers.IsEnabled(index)) SetDataPinStreamType(index);
  }
}

STDMETHODIMP CDataControl::GetMaxPidCount(LONG* max) {
  if (max == nullptr) return E_POINTER;
  *max = kMaxPids;
  return S_OK;
}

STDMETHODIMP CDataControl::AddPids(LONG count, LONG* pids) {
  if (pids == nullptr) return E_POINTER;
  // Taken as unsigned, so that a negative count is refused too.
  if (static_cast<ULONG>(count) > static_cast<ULONG>(kMaxPids)) return E_FAIL;
  CTSDataSrc& source = TsDataSource();
  // The limit holds for the total. With 36 PIDs held, 3 more are accepted and 4 are refused. A PID
  // in the list that is already held is counted again.
  if (source.DataPidCount() + count > kMaxPids) return E_FAIL;
  const HRESULT routed = RecordedRouting(source.AddDataPids(count, AsPidList(pids)));
  if (FAILED(routed)) return routed;
  const HRESULT masked = UpdatePidMask(count, pids, true);
  if (FAILED(masked)) {
    // Takes the routes back when the card refuses the mask, so a failed call does not leave the
    // new PIDs routed.
    source.RemoveDataPids(count, AsPidList(pids));
    return masked;
  }
  RefreshDataPinTypes();
  return S_OK;
}

STDMETHODIMP CDataControl::DeletePids(LONG count, LONG* pids) {
  if (pids == nullptr) return E_POINTER;
  // The routes are removed even when no adapter is open; the mask update then has nothing to do
  // and answers S_OK.
  TsDataSource().RemoveDataPids(count, AsPidList(pids));
  return UpdatePidMask(count, pids, false);
}

STDMETHODIMP CDataControl::AddPidsToPin(LONG* count, LONG* pids, LONG pin) {
  if (count == nullptr || pids == nullptr) return E_POINTER;
  if (pin < 0 || pin >= CDataPinInBuffers::kBufferCount) return E_INVALIDARG;
  // The routing gets the caller's count by pointer, and the mask update below reads it again
  // afterwards, so both the mask and the caller see whatever value the routing leaves in it.
  const HRESULT routed = RecordedRouting(TsDataSource().DataPinBuffers().AddPinPids(AsPidList(pids), count, pin));
  if (FAILED(routed)) return routed;
  const HRESULT masked = UpdatePidMask(*count, pids, true);
  if (FAILED(masked)) return masked;
  RefreshDataPinTypes();
  return S_OK;
}

STDMETHODIMP CDataControl::DeletePidsFromPin(LONG count, LONG* pids, LONG pin) {
  if (pids == nullptr) return E_POINTER;
  if (pin < 0 || pin >= CDataPinInBuffers::kBufferCount) return E_INVALIDARG;
  TsDataSource().DataPinBuffers().RemovePinPids(AsPidList(pids), count, pin);
  const HRESULT masked = UpdatePidMask(count, pids, false);
  return FAILED(masked) ? masked : S_OK;
}

// The default pin is pin 0. The count is a copy here, so a change made to it by the routing does
// not reach the caller.
STDMETHODIMP CDataControl::AddPidsToDefaultPin(LONG count, LONG* pids) { return AddPidsToPin(&count, pids, 0); }

STDMETHODIMP CDataControl::DeletePidsFromDefaultPin(LONG count, LONG* pids) {
  return DeletePidsFromPin(count, pids, 0);
}

STDMETHODIMP CDataControl::GetTsStreamState(LONG* open, LONG* running, LONG* count, LONG* pids) {
  return GetStreamState(kNuboStreamTs, open, running, count, pids);
}

STDMETHODIMP CDataControl::GetIpStreamState(LONG* open, LONG* running, LONG* count, LONG* pids) {
  return GetStreamState(kNuboStreamIp, open, running, count, pids);
}

// Shared by the TS and IP queries and by the IP tables, which reach it through their host
// interface. Every output pointer may be null; PIDs are written only if count is given too, since
// it holds the capacity of the list.
HRESULT CDataControl::GetStreamState(DWORD streamType, LONG* open, LONG* running, LONG* count, LONG* pids) {
  const LONG handle = AdapterHandle();
  // Without an adapter the outputs are left untouched, whereas a refusal by the driver below sets
  // them to 0.
  if (handle == -1) return E_FAIL;
  StreamStateRecord record{};
  record.dwStreamType = streamType;
  if (count != nullptr && pids != nullptr) record.wPidCount = static_cast<WORD>(*count);
  if (NuboAdapterGetStreamState(handle, &record, sizeof record) != 0) {
    if (open != nullptr) *open = 0;
    if (running != nullptr) *running = 0;
    if (count != nullptr) *count = 0;
    return E_FAIL;
  }
  if (open != nullptr) *open = record.bOpen;
  if (running != nullptr) *running = record.bRunning;
  if (count != nullptr) {
    // With room for 10 and 4 PIDs reported, count becomes 4. With 12 reported it stays 10, and the
    // first 10 are copied.
    if (static_cast<LONG>(record.wPidCount) <= *count) *count = record.wPidCount;
    if (pids != nullptr) {
      // The record holds no more than 39, whatever the caller's capacity or
      // the driver's count says: the count reports what was copied.
      LONG copy = *count < static_cast<LONG>(kNuboMaxMaskPids) ? *count : static_cast<LONG>(kNuboMaxMaskPids);
      if (copy < 0) copy = 0;
      for (LONG i = 0; i < copy; ++i) pids[i] = record.awPids[i];
      *count = copy;
    }
  }
  return S_OK;
}

STDMETHODIMP CDataControl::SetTsCallback(PacketCallback callback) {
  TsDataSource().SetPacketCallback(callback);
  return S_OK;
}

STDMETHODIMP CDataControl::GetMaxIpPidCount(LONG* max) {
  if (max == nullptr) return E_POINTER;
  *max = CIpTables::kMaxIpPids;
  return S_OK;
}
// The IP calls from here on are answered by ipTables_, which comes back to this class through its
// host interface for the adapter handle and the IP stream's state, opening and streaming.
STDMETHODIMP CDataControl::AddIpPids(LONG count, LONG* pids) { return ipTables_.AddIpPids(count, pids); }
STDMETHODIMP CDataControl::DeleteIpPids(LONG count, LONG* pids) { return ipTables_.DeleteIpPids(count, pids); }
STDMETHODIMP CDataControl::GetIpPids(LONG* count, LONG* pids) { return ipTables_.GetIpPids(count, pids); }
STDMETHODIMP CDataControl::PurgeIpPids() { return ipTables_.PurgeIpPids(); }
STDMETHODIMP CDataControl::GetMaxIpPidTableCount(LONG* max) { return GetMaxIpPidCount(max); }
STDMETHODIMP CDataControl::GetIpPidTable(LONG* count, LONG* pids) { return ipTables_.GetIpPidTable(count, pids); }
STDMETHODIMP CDataControl::GetIpTableCounters(ULONG* first, ULONG* second) {
  return ipTables_.GetCounters(first, second);
}
STDMETHODIMP CDataControl::AddMulticastMacs(MacAddressList* list) { return ipTables_.WriteMulticastMacs(list, true); }
STDMETHODIMP CDataControl::GetMulticastMacs(MacAddressList* list) { return ipTables_.GetMulticastMacs(list); }
STDMETHODIMP CDataControl::DeleteMulticastMacs(MacAddressList* list) {
  return ipTables_.WriteMulticastMacs(list, false);
}
STDMETHODIMP CDataControl::SetUnicastMac(const BYTE* mac) { return ipTables_.SetUnicastMac(mac); }
STDMETHODIMP CDataControl::GetUnicastMac(BYTE* mac) { return ipTables_.GetUnicastMac(mac); }
STDMETHODIMP CDataControl::ResetUnicastMac() { return ipTables_.ResetUnicastMac(); }
STDMETHODIMP CDataControl::GetHardwareMac(BYTE* mac) { return ipTables_.GetHardwareMac(mac); }
// Only this one failure is kept as the last error; others are just returned.
STDMETHODIMP CDataControl::SetMacFilterMode(LONG mode) {
  const HRESULT hr = ipTables_.SetMacFilterMode(mode);
  if (hr == AVSRC_E_MAC_FILTER_MODE) RecordLastError(hr);
  return hr;
}
STDMETHODIMP CDataControl::GetMacFilterMode(LONG* mode) { return ipTables_.GetMacFilterMode(mode); }

// Passes the result through unchanged, so it can wrap a routing call in place.
HRESULT CDataControl::RecordedRouting(HRESULT hr) {
  if (hr == AVSRC_E_PID_MAP_FULL) RecordLastError(hr);
  return hr;
}

// Separates refusals by the driver, which are kept as the last error, from other failures such as
// bad arguments, which only the caller sees.
HRESULT CDataControl::Recorded(HRESULT hr) {
  if (fixedkeys::IsDriverRefusal(hr)) RecordLastError(hr);
  return hr;
}

STDMETHODIMP CDataControl::ResetReceptionBaseline() { return reception_.ResetBaseline(AdapterHandle()); }

STDMETHODIMP CDataControl::GetReceptionPercentages(LONG* first, LONG* second) {
  return reception_.Percentages(AdapterHandle(), first, second);
}

// The filter provides no CA capability holder: there is nothing to answer from.
STDMETHODIMP CDataControl::GetCaCapability(LONG*, LONG*, LONG*, LONG*) { return E_FAIL; }

STDMETHODIMP CDataControl::GetKeyList(LONG* count, LONG* types, LONG* pids) {
  return Recorded(fixedkeys::GetKeyList(AdapterHandle(), count, types, pids));
}

STDMETHODIMP CDataControl::SetKey(LONG type, LONG pid, const BYTE* key, LONG length) {
  return Recorded(fixedkeys::SetKey(AdapterHandle(), type, pid, key, length));
}

STDMETHODIMP CDataControl::DeleteKey(LONG type, LONG pid) {
  return Recorded(fixedkeys::DeleteKey(AdapterHandle(), type, pid));
}

STDMETHODIMP CDataControl::DeleteAllKeys() { return Recorded(fixedkeys::DeleteAllKeys(AdapterHandle())); }

STDMETHODIMP CDataControl::GetAdapterList(BYTE* buffer, ULONG* size, ULONG* count) {
  if (size == nullptr || count == nullptr) return E_POINTER;
  // No entries to size: an empty list rather than a division by zero.
  if (*count == 0) return S_OK;
  // The caller states its entry size indirectly, as buffer size over entry count: 400 bytes for 4
  // entries means 100 each. It has to match the size of the driver's entry exactly.
  const ULONG entrySize = *size / *count;
  *count = 0;
  // With an adapter already open, or with another entry size, the answer is success with a count
  // of 0. The buffer is checked only after this, so it may be null in those cases.
  if (AdapterHandle() != -1 || entrySize != kAdapterListEntrySize) return S_OK;
  if (buffer == nullptr) return E_POINTER;
  return NuboGetListOfAvailAdapters(reinterpret_cast<AdapterListEntry*>(buffer), *size, count, 0) == 0 ? S_OK
                                                                                                      : E_FAIL;
}

STDMETHODIMP CDataControl::SelectAdapter(LONG adapter) {
  // An adapter that is already open stays open; a failed open is answered
  // by the capability read, which then opens adapter 0.
  if (AdapterHandle() == -1) OpenAndAdoptAdapter(adapter);
  return RefreshTunerCapabilities();
}
