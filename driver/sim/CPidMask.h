// The PID mask of an adapter's transport stream: which PIDs reach the ring.
// PID 0x2000 in the mask passes every packet. Guarded by its adapter's lock.
#pragma once

#include <bitset>
#include <vector>

#include "platform/win32/WinTypes.h"
#include "transport/TsPacket.h"

namespace nubo {

class CPidMask {
 public:
  static constexpr WORD kAll = 0x2000;

  // pid is 0 to 0x2000; the caller checks.
  void Add(WORD pid);
  void Remove(WORD pid);
  void Clear();
  bool Passes(WORD pid) const { return all_ || pids_.test(pid & kTsPidMask); }
  // Sorted, with 0x2000 last when every packet passes.
  std::vector<WORD> List() const;

 private:
  std::bitset<0x2000> pids_;
  bool all_ = false;
};

}  // namespace nubo
