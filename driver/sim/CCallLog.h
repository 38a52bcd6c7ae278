// The names of the entry points called, in order, for tests that check which
// driver calls an operation makes. Its own mutex guards it; any thread may
// append. Bounded: past the limit further calls are not recorded.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace nubo {

class CCallLog {
 public:
  static constexpr size_t kMaxEntries = 100000;

  void Append(const char* function);
  std::vector<std::string> Entries();
  void Clear();

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

}  // namespace nubo
