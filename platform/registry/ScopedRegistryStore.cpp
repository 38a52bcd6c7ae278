/*
 * Swaps the process-wide store environment for a private one and undoes it on destruction. The
 * constructor must save the old environment before it switches, since that copy is what the
 * destructor restores.
 */
#include "platform/registry/ScopedRegistryStore.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/registry/Registry.h"

namespace platform {

ScopedRegistryStore::ScopedRegistryStore() {
  previous_ = RegistryStore::GetEnvironment();
  std::error_code ignored;
  std::string base = std::filesystem::temp_directory_path(ignored).string();
  std::string pattern = (base.empty() ? std::string("/tmp") : base) + "/avsrc-registry-XXXXXX";
  // mkdtemp fills in the X's in place, so pattern names a real directory only on success.
  if (::mkdtemp(pattern.data()) != nullptr) directory_ = pattern;
  // Without a directory of its own the test gets an empty read-only store, never the user's.
  path_ = (directory_.empty() ? pattern : directory_) + "/registry.txt";
  UseRegistryStore(path_, directory_.empty());
}

ScopedRegistryStore::~ScopedRegistryStore() {
  RegistryStore::SetEnvironment(previous_);
  if (!directory_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
}

void ScopedRegistryStore::SetReadOnly(bool readOnly) { UseRegistryStore(path_, readOnly); }

}  // namespace platform
