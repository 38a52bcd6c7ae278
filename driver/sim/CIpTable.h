// The IP data table of one adapter: the IP stream's PIDs, the unicast MAC,
// the multicast MACs, the MAC filter mode and two counters, changed and read
// through IpTableRecord commands. Counter 1 counts the packets on the
// table's PIDs, counter 2 the datagram sections among them addressed to the
// unicast MAC or a listed multicast MAC. Guarded by its adapter's lock.
#pragma once

#include "driver/sim/NuboControl.h"

namespace nubo {

class CIpTable {
 public:
  static constexpr size_t kMaxPids = 33;

  explicit CIpTable(BYTE macFilterMode) : state_{} { state_.bMacFilterMode = macFilterMode; }

  // Commands 0, 3, 5, 6, 7 and 8; anything else or a bad count is refused
  // and changes nothing.
  LONG Write(const IpTableRecord& record);
  // Commands 0 (the whole table) and 12 (the filter mode, which a nonzero
  // mode byte also sets). The count at 560 describes the PID list.
  LONG Read(IpTableRecord* record);
  bool HasPid(WORD pid) const;
  // A packet of one of the table's PIDs went by while the IP stream runs.
  // The datagrams themselves go nowhere: the filter never reads them.
  void CountPacket(const BYTE* packet);
  const std::vector<WORD>& Pids() const { return state_.pids; }
  const NuboIpTableState& State() const { return state_; }

 private:
  NuboIpTableState state_;
};

}  // namespace nubo
