// The driver's IP data tables: the PIDs of the IP stream (which the card
// handles itself), the unicast and multicast MAC addresses, the MAC filter
// mode and two counters. Every operation is one exchange of an IP table
// record; the IP stream is opened, started, stopped and closed as its PID list
// fills and empties. Keeps only the counter cache; no lock (application
// threads, one filter each).
#pragma once

#include "driver/NuboDll.h"
#include "include/AVSrcTypes.h"
#include "platform/com/HResult.h"

class CIpTables {
 public:
  static constexpr LONG kMaxIpPids = 33;
  static constexpr LONG kMaxMulticastMacs = static_cast<LONG>(kNuboMaxIpMacs);
  static constexpr int kPurgeRounds = 8;
  static constexpr BYTE kMacFilterModes[2] = {62, 63};

  // What the tables need of the filter: its adapter, the IP stream's state
  // and the stream operations of the adapter connection (driver results).
  class Host {
   public:
    virtual LONG IpAdapterHandle() = 0;
    virtual HRESULT QueryIpStreamState(LONG* open, LONG* running, LONG* count, LONG* pids) = 0;
    virtual LONG SetIpStreamOpen(bool open) = 0;
    virtual LONG SetIpStreaming(bool start) = 0;

   protected:
    ~Host() = default;
  };

  explicit CIpTables(Host& host) : host_(host) {}

  HRESULT AddIpPids(LONG count, const LONG* pids);
  HRESULT DeleteIpPids(LONG count, const LONG* pids);
  HRESULT GetIpPids(LONG* count, LONG* pids);
  HRESULT PurgeIpPids();
  HRESULT GetIpPidTable(LONG* count, LONG* pids);
  // Each output is two 32-bit words: counter 1, then counter 2.
  HRESULT GetCounters(ULONG* first, ULONG* second);
  HRESULT WriteMulticastMacs(const MacAddressList* list, bool add);
  HRESULT GetMulticastMacs(MacAddressList* list);
  HRESULT SetUnicastMac(const BYTE* mac);
  HRESULT GetUnicastMac(BYTE* mac);
  HRESULT ResetUnicastMac();
  HRESULT GetHardwareMac(BYTE* mac);
  HRESULT SetMacFilterMode(LONG mode);
  HRESULT GetMacFilterMode(LONG* mode);

 private:
  bool Write(const IpTableRecord& record);
  bool Read(IpTableRecord& record);
  // The record of a PID write (command 5 or 6) for up to 33 PIDs of a list.
  static IpTableRecord PidWrite(DWORD command, LONG count, const LONG* pids);

  Host& host_;
  DWORD counters_[4] = {};  // the last read's counter 1 (low, high) and counter 2 (low, high)
};
