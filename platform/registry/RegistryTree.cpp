/*
 * Holds the registry in memory as nested keys, each owning its subkeys and a list of values.
 * Lookups of both compare names through FoldRegistryName, so ASCII case does not matter.
 * RegistryTree::Find walks a path from a root and creates nothing, while RegistryKey::Add creates
 * what is absent.
 */
#include "platform/registry/RegistryTree.h"

#include <algorithm>

namespace platform {

std::string FoldRegistryName(std::string_view name) {
  std::string folded(name);
  // Only ASCII letters are folded; other bytes, UTF-8 included, must match exactly.
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return folded;
}

namespace {
template <class Values>
auto FindValueIn(Values& values, std::string_view name) {
  std::string folded = FoldRegistryName(name);
  return std::find_if(values.begin(), values.end(),
                      [&](const auto& entry) { return FoldRegistryName(entry.first) == folded; });
}
}  // namespace

RegistryKey* RegistryKey::Find(std::string_view name) const {
  auto it = subkeys_.find(FoldRegistryName(name));
  return it == subkeys_.end() ? nullptr : it->second.get();
}

RegistryKey& RegistryKey::Add(std::string_view name) {
  auto& slot = subkeys_[FoldRegistryName(name)];
  // An existing key is returned as it was first spelled. The unique_ptr keeps its address fixed
  // while other keys are added.
  if (!slot) slot = std::make_unique<RegistryKey>(std::string(name));
  return *slot;
}

bool RegistryKey::Remove(std::string_view name) { return subkeys_.erase(FoldRegistryName(name)) != 0; }

const RegistryValue* RegistryKey::FindValue(std::string_view name) const {
  auto it = FindValueIn(values_, name);
  return it == values_.end() ? nullptr : &it->second;
}

bool RegistryKey::SetValue(std::string_view name, RegistryValue value) {
  auto it = FindValueIn(values_, name);
  if (it == values_.end()) {
    values_.emplace_back(std::string(name), std::move(value));
    return true;
  }
  // An equal value returns false, so a caller can tell that nothing changed. A replaced value
  // keeps the first spelling of its name.
  if (it->second == value) return false;
  it->second = std::move(value);
  return true;
}

bool RegistryKey::RemoveValue(std::string_view name) {
  auto it = FindValueIn(values_, name);
  if (it == values_.end()) return false;
  values_.erase(it);
  return true;
}

void RegistryKey::Clear() {
  subkeys_.clear();
  values_.clear();
}

// Each new tree starts with this key, so loading a missing or empty file yields it too.
RegistryTree::RegistryTree() { users_.Add(".DEFAULT"); }

RegistryKey* RegistryTree::Find(RegistryRoot root, const std::vector<std::string>& path) {
  // An empty path gives the root itself.
  RegistryKey* key = &Root(root);
  for (const auto& name : path) {
    key = key->Find(name);
    if (key == nullptr) return nullptr;
  }
  return key;
}

}  // namespace platform
