// The data control interface of the filter: the driver's PID mask (the one
// path by which PIDs reach the card), the data pins' PID routes, the stream
// state, the packet callback, the IP tables, the fixed keys, the reception
// percentages and adapter selection. The filter derives from it and supplies the
// adapter connection, its transport-stream source and its data pins. No lock
// of its own: application threads; the routes are serialised by the TS
// source's routing lock, the rest by the driver.
#pragma once

#include <atomic>

#include "datactrl/CIpTables.h"
#include "datactrl/CReceptionCounters.h"
#include "include/IVexlorMPEG2DataCtrl.h"
#include "intake/CTSDataSrc.h"

class CDataControl : public IVexlorMPEG2DataCtrl6, private CIpTables::Host {
 public:
  static constexpr LONG kMaxPids = 39;
  // Bit of the filter's stream state bits: the TS stream streams or has PIDs.
  static constexpr DWORD kTsStreamBit = 0x400;

  // Adds PIDs to (add) or removes them from the driver's mask, at most 39 of
  // the list; an add opens the adapter first when none is open, a removal
  // with none open has nothing to take back (closing the streams emptied the
  // mask) and is S_OK. The filter's multicast host entry is this same call.
  HRESULT UpdatePidMask(LONG count, const LONG* pids, bool add);
  // Gives every data pin with an enabled buffer the transport-stream type,
  // once the TS stream is in use.
  void RefreshDataPinTypes();

  STDMETHODIMP GetMaxPidCount(LONG* max) override;
  STDMETHODIMP AddPids(LONG count, LONG* pids) override;
  STDMETHODIMP DeletePids(LONG count, LONG* pids) override;
  STDMETHODIMP GetMaxIpPidCount(LONG* max) override;
  STDMETHODIMP AddIpPids(LONG count, LONG* pids) override;
  STDMETHODIMP DeleteIpPids(LONG count, LONG* pids) override;
  STDMETHODIMP GetIpPids(LONG* count, LONG* pids) override;
  STDMETHODIMP PurgeIpPids() override;
  STDMETHODIMP GetMaxIpPidTableCount(LONG* max) override;
  STDMETHODIMP GetIpPidTable(LONG* count, LONG* pids) override;
  STDMETHODIMP ResetReceptionBaseline() override;
  STDMETHODIMP GetReceptionPercentages(LONG* first, LONG* second) override;

  STDMETHODIMP AddPidsToPin(LONG* count, LONG* pids, LONG pin) override;
  STDMETHODIMP DeletePidsFromPin(LONG count, LONG* pids, LONG pin) override;
  STDMETHODIMP AddPidsToDefaultPin(LONG count, LONG* pids) override;
  STDMETHODIMP DeletePidsFromDefaultPin(LONG count, LONG* pids) override;
  STDMETHODIMP GetTsStreamState(LONG* open, LONG* running, LONG* count, LONG* pids) override;
  STDMETHODIMP GetIpStreamState(LONG* open, LONG* running, LONG* count, LONG* pids) override;

  STDMETHODIMP GetIpTableCounters(ULONG* first, ULONG* second) override;
  STDMETHODIMP AddMulticastMacs(MacAddressList* list) override;
  STDMETHODIMP GetMulticastMacs(MacAddressList* list) override;
  STDMETHODIMP DeleteMulticastMacs(MacAddressList* list) override;
  STDMETHODIMP SetUnicastMac(const BYTE* mac) override;
  STDMETHODIMP GetUnicastMac(BYTE* mac) override;
  STDMETHODIMP ResetUnicastMac() override;
  STDMETHODIMP GetHardwareMac(BYTE* mac) override;
  STDMETHODIMP SetMacFilterMode(LONG mode) override;
  STDMETHODIMP GetMacFilterMode(LONG* mode) override;

  STDMETHODIMP GetCaCapability(LONG* a, LONG* b, LONG* c, LONG* d) override;
  STDMETHODIMP GetKeyList(LONG* count, LONG* types, LONG* pids) override;
  STDMETHODIMP SetKey(LONG type, LONG pid, const BYTE* key, LONG length) override;
  STDMETHODIMP DeleteKey(LONG type, LONG pid) override;
  STDMETHODIMP DeleteAllKeys() override;

  STDMETHODIMP SetTsCallback(PacketCallback callback) override;

  STDMETHODIMP GetAdapterList(BYTE* buffer, ULONG* size, ULONG* count) override;
  STDMETHODIMP SelectAdapter(LONG adapter) override;

 protected:
  CDataControl() = default;
  ~CDataControl() = default;

  // What the filter supplies: the open-on-demand step, the open adapter's
  // handle (-1 when none), its TS source, its last error, its stream state
  // bits, and the media type change of one data pin (index 0 to 3).
  virtual HRESULT EnsureAdapterOpen() = 0;
  virtual LONG AdapterHandle() = 0;
  virtual CTSDataSrc& TsDataSource() = 0;
  virtual void RecordLastError(HRESULT hr) = 0;
  virtual std::atomic<DWORD>& StreamStateBits() = 0;
  virtual void SetDataPinStreamType(LONG index) = 0;
  // Opens the numbered adapter when none is open and hands its handle to the
  // filter's parts; the tuner capability read that adapter selection answers with.
  virtual HRESULT OpenAndAdoptAdapter(LONG adapterNumber) = 0;
  virtual HRESULT RefreshTunerCapabilities() = 0;
  // The adapter connection's stream operations (driver results; E_FAIL without an adapter).
  virtual LONG SetStreamsOpen(DWORD streamType, bool open) = 0;
  virtual LONG SetStreaming(DWORD streamType, bool start, DWORD parameter) = 0;

 private:
  HRESULT GetStreamState(DWORD streamType, LONG* open, LONG* running, LONG* count, LONG* pids);
  HRESULT Recorded(HRESULT hr);
  // Keeps a full PID map as the filter's last error.
  HRESULT RecordedRouting(HRESULT hr);

  LONG IpAdapterHandle() override { return AdapterHandle(); }
  HRESULT QueryIpStreamState(LONG* open, LONG* running, LONG* count, LONG* pids) override {
    return GetStreamState(kNuboStreamIp, open, running, count, pids);
  }
  LONG SetIpStreamOpen(bool open) override { return SetStreamsOpen(kNuboStreamIp, open); }
  LONG SetIpStreaming(bool start) override { return SetStreaming(kNuboStreamIp, start, 1); }

  CReceptionCounters reception_;
  CIpTables ipTables_{*this};
};
