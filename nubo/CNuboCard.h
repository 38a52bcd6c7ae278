// The simulated card as a whole: its configured adapters, the library's open
// count, the forced results and the log of calls. One per process. mutex_ guards the adapter
// list and the open count; adapters are handed out as shared pointers and
// used outside mutex_, so no adapter call ever runs under the card's lock.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nubo/CCallLog.h"
#include "nubo/CFaultInjector.h"
#include "nubo/CSimAdapter.h"

namespace nubo {

class CNuboCard {
 public:
  static CNuboCard& Instance();
  ~CNuboCard();

  CFaultInjector& Faults() { return faults_; }
  CCallLog& Calls() { return calls_; }
  const std::string& StreamsDirectory() const { return streamsDirectory_; }

  LONG Open(DWORD* adapterNumber);
  LONG Close();
  DWORD PresentCount();
  LONG List(AdapterListEntry* entries, DWORD size, DWORD* count);
  LONG GetHandle(DWORD adapterNumber, LONG* handle);
  // The adapter behind an open handle, or the result that says why not.
  LONG Find(LONG handle, std::shared_ptr<CSimAdapter>* adapter);
  std::shared_ptr<CSimAdapter> ByNumber(DWORD adapterNumber);

  // Replaces every adapter; all sessions and handles end.
  void Configure(const std::vector<NuboAdapterConfig>& adapters);
  void Reset();

 private:
  static constexpr LONG kHandleBase = 0x4E00;

  CNuboCard();
  std::vector<NuboAdapterConfig> StartupConfig() const;

  const std::string streamsDirectory_;
  CFaultInjector faults_;
  CCallLog calls_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<CSimAdapter>> adapters_;
  DWORD openCount_ = 0;
};

}  // namespace nubo
