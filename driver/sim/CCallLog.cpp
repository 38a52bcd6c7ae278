/*
 * Records call names under one mutex; Entries hands out a copy, so readers need no lock while
 * going through it.
 */
#include "driver/sim/CCallLog.h"

namespace nubo {

void CCallLog::Append(const char* function) {
  std::lock_guard lock(mutex_);
  if (entries_.size() < kMaxEntries) entries_.emplace_back(function);
}

std::vector<std::string> CCallLog::Entries() {
  std::lock_guard lock(mutex_);
  return entries_;
}

void CCallLog::Clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

}  // namespace nubo
