// The library as a whole: its open count, the adapters of the open session
// with their handles, and the removal notices. One per process. mutex_
// guards the session; adapters are handed out as shared pointers and used
// outside mutex_, so no adapter call runs under the library's lock.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "driver/linuxdvb/CDvbAdapter.h"
#include "driver/linuxdvb/CRemovalNotices.h"

namespace linuxdvb {

class CDvbLibrary {
 public:
  static CDvbLibrary& Instance();

  CRemovalNotices& Notices() { return notices_; }

  LONG Open(DWORD adapterNumber);
  LONG Close();
  DWORD PresentCount();
  LONG List(AdapterListEntry* entries, DWORD room, DWORD* count);
  // The same handle for an adapter until the session ends; the adapter's
  // frontend is opened for tuning the first time.
  LONG GetHandle(DWORD adapterNumber, LONG* handle);
  LONG Find(LONG handle, std::shared_ptr<CDvbAdapter>* adapter);
  // The adapter of that number if this session uses it.
  LONG FindNumber(DWORD adapterNumber, std::shared_ptr<CDvbAdapter>* adapter);

 private:
  CDvbLibrary() = default;
  // The adapter of that number in this session, made on first use.
  LONG AdapterLocked(DWORD adapterNumber, std::shared_ptr<CDvbAdapter>* adapter);

  CRemovalNotices notices_;  // first: adapters report into it until they end
  std::mutex mutex_;
  DWORD openCount_ = 0;
  std::map<DWORD, std::shared_ptr<CDvbAdapter>> adapters_;
  std::map<LONG, DWORD> handles_;
  LONG nextHandle_ = 0x4C00;  // never reused while the process lives
};

}  // namespace linuxdvb
