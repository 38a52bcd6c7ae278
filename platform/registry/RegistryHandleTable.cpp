/*
 * Hands out numeric HKEY values for opened keys and maps them back to a root, path and access. Add
 * stores an entry, Lookup copies it out and Remove drops it, while MarkDeleted flags entries in
 * place, so their handles can still be looked up.
 */
#include "platform/registry/RegistryHandleTable.h"

#include <new>

namespace platform {

RegistryHandleTable& RegistryHandleTable::Instance() {
  // Never destroyed; in static storage for the reason the store state is.
  alignas(RegistryHandleTable) static unsigned char storage[sizeof(RegistryHandleTable)];
  static RegistryHandleTable* table = new (storage) RegistryHandleTable;
  return *table;
}

HKEY RegistryHandleTable::Add(OpenRegistryKey key) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Values step by 4 from 0x1000, so the first two handles are 0x1000 and 0x1004.
  ULONG_PTR value = next_;
  next_ += 4;
  open_.emplace(value, std::move(key));
  return reinterpret_cast<HKEY>(value);
}

std::optional<OpenRegistryKey> RegistryHandleTable::Lookup(HKEY handle) {
  // The predefined roots have no table entry, so MarkDeleted cannot reach them and Remove returns
  // false for them.
  if (handle == HKEY_USERS || handle == HKEY_CLASSES_ROOT) {
    OpenRegistryKey root;
    root.root = handle == HKEY_USERS ? RegistryRoot::Users : RegistryRoot::ClassesRoot;
    root.access = KEY_ALL_ACCESS;
    root.predefined = true;
    return root;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = open_.find(reinterpret_cast<ULONG_PTR>(handle));
  if (it == open_.end()) return std::nullopt;
  return it->second;
}

bool RegistryHandleTable::Remove(HKEY handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_.erase(reinterpret_cast<ULONG_PTR>(handle)) != 0;
}

void RegistryHandleTable::MarkDeleted(RegistryRoot root, const std::vector<std::string>& path, bool keepKey) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [value, key] : open_) {
    // A shorter path cannot lie on or below path. Comparing name by name keeps a key "Foobar"
    // apart from "Foo".
    if (key.root != root || key.path.size() < path.size() || (keepKey && key.path.size() == path.size())) continue;
    bool below = true;
    for (size_t i = 0; i < path.size() && below; ++i)
      below = FoldRegistryName(key.path[i]) == FoldRegistryName(path[i]);
    if (below) key.deleted = true;
  }
}

}  // namespace platform
