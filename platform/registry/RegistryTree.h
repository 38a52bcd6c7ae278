// The registry as an in-memory tree: the two roots, keys with case-insensitive
// names (ASCII folding, as far as this layer needs) and typed byte values.
// A plain value type: no lock, one thread at a time.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/win32/WinTypes.h"

namespace platform {

enum class RegistryRoot { Users, ClassesRoot };

// Deeper paths are refused; bounds the recursion over the tree.
inline constexpr size_t kMaxRegistryDepth = 512;

// The name under which a key or value is looked up.
std::string FoldRegistryName(std::string_view name);

struct RegistryValue {
  DWORD type = 0;
  std::vector<BYTE> data;

  bool operator==(const RegistryValue&) const = default;
};

class RegistryKey {
 public:
  using Subkeys = std::map<std::string, std::unique_ptr<RegistryKey>>;  // by folded name
  using Values = std::vector<std::pair<std::string, RegistryValue>>;     // in creation order

  explicit RegistryKey(std::string name) : name_(std::move(name)) {}

  // The name as first created.
  const std::string& Name() const { return name_; }
  const Subkeys& SubkeyMap() const { return subkeys_; }
  const Values& ValueList() const { return values_; }

  RegistryKey* Find(std::string_view name) const;
  // The existing subkey of that name, or a new one.
  RegistryKey& Add(std::string_view name);
  bool Remove(std::string_view name);

  // The empty name is the key's default value.
  const RegistryValue* FindValue(std::string_view name) const;
  // Returns false when the value was already stored exactly so.
  bool SetValue(std::string_view name, RegistryValue value);
  bool RemoveValue(std::string_view name);

  // Removes every value and subkey.
  void Clear();

 private:
  std::string name_;
  Subkeys subkeys_;
  Values values_;
};

class RegistryTree {
 public:
  // HKEY_USERS starts with its one hive, ".DEFAULT".
  RegistryTree();

  RegistryKey& Root(RegistryRoot root) { return root == RegistryRoot::Users ? users_ : classesRoot_; }
  const RegistryKey& Root(RegistryRoot root) const { return root == RegistryRoot::Users ? users_ : classesRoot_; }
  // The key at path below a root, or null.
  RegistryKey* Find(RegistryRoot root, const std::vector<std::string>& path);

 private:
  RegistryKey users_{"HKEY_USERS"};
  RegistryKey classesRoot_{"HKEY_CLASSES_ROOT"};
};

}  // namespace platform
