// For tests: points the process at a fresh store file in a temporary
// directory of its own for the object's life, then restores the previous
// store and removes the directory. One at a time, from the test's thread.
#pragma once

#include <string>

#include "platform/registry/RegistryStore.h"

namespace platform {

class ScopedRegistryStore {
 public:
  ScopedRegistryStore();
  ~ScopedRegistryStore();
  ScopedRegistryStore(const ScopedRegistryStore&) = delete;
  ScopedRegistryStore& operator=(const ScopedRegistryStore&) = delete;

  const std::string& Directory() const { return directory_; }
  // The store file (it need not exist yet).
  const std::string& Path() const { return path_; }
  // Makes the store read-only or writable again.
  void SetReadOnly(bool readOnly);

 private:
  std::string directory_;
  std::string path_;
  RegistryStore::Environment previous_;
};

}  // namespace platform
