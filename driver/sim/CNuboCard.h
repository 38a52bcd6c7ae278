// The simulated card as a whole: its configured adapters, the library's open
// count, the adapter handles of the open session, the forced results and the
// log of calls. One per process. mutex_ guards the adapter list, the handles
// and the open count; adapters are handed out as shared pointers and used
// outside mutex_, so no adapter call ever runs under the card's lock. Stream
// files are read while configuring, before mutex_ is taken.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "driver/sim/CCallLog.h"
#include "driver/sim/CFaultInjector.h"
#include "driver/sim/CSimAdapter.h"
#include "driver/sim/TransponderStreams.h"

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
  // The same handle for an adapter until the session ends (the open count
  // falls to 0, or the card is configured anew); a new one after that.
  LONG GetHandle(DWORD adapterNumber, LONG* handle);
  // The adapter behind a handle of this session, or the result that says why
  // not: a handle of an earlier session is refused.
  LONG Find(LONG handle, std::shared_ptr<CSimAdapter>* adapter);
  std::shared_ptr<CSimAdapter> ByNumber(DWORD adapterNumber);

  // Replaces every adapter once all their stream files are read and checked;
  // all sessions and handles end. On failure, nothing changes and `error`
  // says why.
  LONG Configure(const std::vector<NuboAdapterConfig>& adapters, std::string* error);
  // Back to the startup configuration; a broken one leaves no adapter and
  // is reported on standard error.
  void Reset();

 private:
  struct Slot {
    std::shared_ptr<CSimAdapter> adapter;
    LONG handle = 0;  // 0: none given out in this session
  };

  CNuboCard();
  // The startup configuration's adapters, or none, with the reason on
  // standard error; what is wrong with its stream files is said there too.
  std::vector<std::shared_ptr<CSimAdapter>> StartupAdapters() const;
  // Warnings about the stream files go to `warn`.
  bool MakeAdapters(const std::vector<NuboAdapterConfig>& configs, std::vector<Slot>* slots, std::string* error,
                    const StreamWarningSink& warn) const;
  void EndSessionLocked();
  // Ends the session and puts these adapters in place of the old ones, whose
  // threads end after the card's lock is let go; clears faults and calls.
  void ReplaceAdapters(std::vector<Slot> fresh);

  const std::string streamsDirectory_;
  CFaultInjector faults_;
  CCallLog calls_;
  std::mutex mutex_;
  std::vector<Slot> adapters_;
  DWORD openCount_ = 0;
  LONG nextHandle_ = 0x4E00;  // never reused while the process lives
};

}  // namespace nubo
