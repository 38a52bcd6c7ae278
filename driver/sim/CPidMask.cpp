/*
 * Keeps the pass-all flag apart from the single PID bits, so that taking 0x2000 out again leaves
 * the PIDs added one by one in force.
 */
#include "driver/sim/CPidMask.h"

namespace nubo {

void CPidMask::Add(WORD pid) {
  if (pid == kAll)
    all_ = true;
  else
    pids_.set(pid);
}

void CPidMask::Remove(WORD pid) {
  if (pid == kAll)
    all_ = false;
  else
    pids_.reset(pid);
}

void CPidMask::Clear() {
  pids_.reset();
  all_ = false;
}

std::vector<WORD> CPidMask::List() const {
  std::vector<WORD> list;
  for (WORD pid = 0; pid < kAll; ++pid)
    if (pids_.test(pid)) list.push_back(pid);
  if (all_) list.push_back(kAll);
  return list;
}

}  // namespace nubo
