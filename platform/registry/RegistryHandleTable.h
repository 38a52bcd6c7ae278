// The open key handles: each names a root, a path and the access it was
// opened with. Handle values are never reused, so a stale or doubly closed
// handle fails cleanly; handles whose key this process deleted are marked.
// One mutex guards the table; any thread may call.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry/Registry.h"
#include "platform/registry/RegistryTree.h"

namespace platform {

struct OpenRegistryKey {
  RegistryRoot root = RegistryRoot::Users;
  std::vector<std::string> path;
  REGSAM access = 0;
  bool deleted = false;
  bool predefined = false;
};

class RegistryHandleTable {
 public:
  static RegistryHandleTable& Instance();

  HKEY Add(OpenRegistryKey key);
  // An open handle or a predefined root; nothing for anything else.
  std::optional<OpenRegistryKey> Lookup(HKEY handle);
  bool Remove(HKEY handle);
  // Marks every handle on path or below it (below only, when keepKey).
  void MarkDeleted(RegistryRoot root, const std::vector<std::string>& path, bool keepKey);

 private:
  std::mutex mutex_;
  std::map<ULONG_PTR, OpenRegistryKey> open_;  // guarded by mutex_
  ULONG_PTR next_ = 0x1000;                    // guarded by mutex_
};

}  // namespace platform
