// The store file behind the registry calls. Where it lives comes from the
// environment on every call (AVSRC_REGISTRY, AVSRC_REGISTRY_READONLY), so that
// modules with their own copy of this layer and child processes follow the
// same store. Reads take the file as it is: saves replace it by rename, so a
// reader never sees half a file. Changes run under an flock on "<file>.lock"
// against the freshly read file, so concurrent writers lose nothing; a mutex
// serialises them within the process.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/registry/RegistryTree.h"

namespace platform {

class RegistryStore {
 public:
  // A larger file is not ours, and no save makes one (ERROR_NOT_ENOUGH_QUOTA):
  // bounds what a load may allocate, and one big value cannot spoil the store.
  static constexpr size_t kMaxFileBytes = 16u << 20;

  struct Location {
    std::string path;
    bool readOnly = false;
    bool named = false;  // by AVSRC_REGISTRY: its folder must exist; the default's is made
  };
  // AVSRC_REGISTRY, else $XDG_CONFIG_HOME (or ~/.config)/vexlor-avsrc/registry.txt.
  static Location CurrentLocation();

  // The environment entries that name the store, unset when empty.
  struct Environment {
    std::optional<std::string> path;
    std::optional<std::string> readOnly;
  };
  static Environment GetEnvironment();
  static void SetEnvironment(const Environment& environment);

  // The current store; a missing file is an empty store. ERROR_REGISTRY_CORRUPT
  // for a file that does not read as a whole store.
  static LONG Load(RegistryTree* tree);
  // Applies change to the freshly read store under the file lock and saves when
  // it succeeds and says it changed something. ERROR_ACCESS_DENIED for a
  // read-only store; a corrupt file is left as it is; ERROR_NOT_ENOUGH_MEMORY
  // when memory runs out.
  using Change = std::function<LONG(RegistryTree& tree, bool* changed)>;
  static LONG Modify(const Change& change);

  // Text of the last load failure of this process, empty while the store reads well.
  static std::string LastError();

  // Runs after the temporary file is written and flushed, just before the
  // rename: lets tests interrupt a save there. Empty to remove.
  static void SetBeforeRenameHook(std::function<void()> hook);

 private:
  static LONG ModifyLocked(const Change& change);
};

}  // namespace platform
