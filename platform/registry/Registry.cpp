/*
 * Implements the registry calls as separate operations on a key tree that is read from the store
 * each time. A handle stands for a root, a path and granted rights in the handle table, never for
 * a node in memory, so each operation resolves the handle first and then looks its path up in the
 * tree just read. Reading calls work on a loaded copy, while changes run as callbacks inside
 * RegistryStore::Modify and report through a flag whether they altered anything. Deleting also
 * marks the affected handles, which later calls then refuse.
 */
#include "platform/registry/Registry.h"

#include <cstring>
#include <iterator>
#include <new>
#include <optional>

#include "platform/registry/RegistryHandleTable.h"
#include "platform/registry/RegistryStore.h"

using platform::OpenRegistryKey;
using platform::RegistryHandleTable;
using platform::RegistryKey;
using platform::RegistryRoot;
using platform::RegistryStore;
using platform::RegistryTree;

namespace {

// Rights that a read-only store refuses. READ_CONTROL is left out although KEY_WRITE contains it:
// KEY_READ contains it too, and reading must stay possible.
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;
constexpr REGSAM kTreeDeleteRights = DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE;

using Path = std::vector<std::string>;

// Splits at backslashes and appends to parts. "a\b" and "a\b\" both give a, b; a leading
// backslash, a doubled one or a lone "\" leaves an empty part and gives ERROR_BADKEY. Null or
// empty text adds nothing and succeeds, which callers read as the key itself.
LONG SplitPath(LPCSTR subKey, Path* parts) {
  if (subKey == nullptr || *subKey == '\0') return ERROR_SUCCESS;
  std::string_view rest(subKey);
  if (rest.back() == '\\') rest.remove_suffix(1);
  while (true) {
    size_t slash = rest.find('\\');
    std::string_view part = rest.substr(0, slash);
    if (part.empty()) return ERROR_BADKEY;
    parts->emplace_back(part);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return ERROR_SUCCESS;
}

// The rights a request amounts to, generic rights mapped to key rights.
REGSAM KeyRights(REGSAM desired, bool readOnly) {
  // Bits outside the mask, such as KEY_WOW64_64KEY, are dropped here and have no effect on the
  // handle.
  REGSAM rights = desired & (KEY_ALL_ACCESS | WRITE_DAC | WRITE_OWNER);
  if (desired & (GENERIC_READ | GENERIC_EXECUTE)) rights |= KEY_READ;
  if (desired & GENERIC_WRITE) rights |= KEY_WRITE;
  if (desired & GENERIC_ALL) rights |= KEY_ALL_ACCESS;
  // Asks for the most the store can give, so on a read-only store it shrinks to KEY_READ and the
  // write check in open and create lets it pass.
  if (desired & MAXIMUM_ALLOWED) rights |= readOnly ? KEY_READ : KEY_ALL_ACCESS;
  return rights;
}

// A handle with the key it names; the key is found again in every freshly
// read tree, since another process may have removed it meanwhile.
struct Resolved {
  OpenRegistryKey open;
  LONG error = ERROR_SUCCESS;
};

// Checks a handle without touching the store. With needed 0, any live handle passes.
Resolved Resolve(HKEY key, REGSAM needed) {
  Resolved resolved;
  auto open = RegistryHandleTable::Instance().Lookup(key);
  if (!open) {
    resolved.error = ERROR_INVALID_HANDLE;
  } else {
    resolved.open = std::move(*open);
    // Deletion outranks missing rights. The mark stays with the handle, so it keeps failing even
    // if a key of the same path is made again.
    if (resolved.open.deleted)
      resolved.error = ERROR_KEY_DELETED;
    else if ((resolved.open.access & needed) != needed)
      resolved.error = ERROR_ACCESS_DENIED;
  }
  return resolved;
}

// Writes *error on failure alone, so callers must start it at ERROR_SUCCESS. The pointer leads
// into tree and must not outlive it.
RegistryKey* FindKey(RegistryTree& tree, const OpenRegistryKey& open, LONG* error) {
  RegistryKey* found = tree.Find(open.root, open.path);
  if (found == nullptr) *error = ERROR_KEY_DELETED;
  return found;
}

Path Join(const Path& base, const Path& more) {
  Path joined = base;
  joined.insert(joined.end(), more.begin(), more.end());
  return joined;
}

HKEY NewHandle(const OpenRegistryKey& parent, const Path& path, REGSAM rights) {
  OpenRegistryKey opened;
  opened.root = parent.root;
  opened.path = path;
  opened.access = rights;
  return RegistryHandleTable::Instance().Add(std::move(opened));
}

// The hives directly below HKEY_USERS cannot be made or removed through the API.
bool IsHiveLevel(const OpenRegistryKey& parent, size_t depthBelowParent) {
  // With HKEY_USERS as parent the path is empty, so depth 1 (".DEFAULT") is a hive and depth 2
  // (".DEFAULT\X") is not. From a handle on ".DEFAULT", depth 1 already adds up to 2.
  return parent.root == RegistryRoot::Users && parent.path.size() + depthBelowParent == 1;
}

// The key a handle names, in the store as it now is, for reading.
LONG LoadKey(HKEY key, REGSAM needed, RegistryTree* tree, RegistryKey** found) {
  // Comes before the load, so a bad handle is reported even when the store cannot be read.
  Resolved open = Resolve(key, needed);
  if (open.error != ERROR_SUCCESS) return open.error;
  if (LONG error = RegistryStore::Load(tree); error != ERROR_SUCCESS) return error;
  LONG error = ERROR_SUCCESS;
  *found = FindKey(*tree, open.open, &error);
  return error;
}

// What opening or creating subKey below key asks for.
struct OpenRequest {
  OpenRegistryKey parent;
  Path relative;  // below parent
  Path path;      // below the root
  bool readOnly = false;
  REGSAM rights = 0;

  LONG Prepare(HKEY key, LPCSTR subKey, REGSAM desired) {
    // Opening needs no particular right on the parent handle; create tests KEY_CREATE_SUB_KEY
    // itself when something is missing.
    Resolved resolved = Resolve(key, 0);
    if (resolved.error != ERROR_SUCCESS) return resolved.error;
    parent = std::move(resolved.open);
    if (LONG error = SplitPath(subKey, &relative); error != ERROR_SUCCESS) return error;
    path = Join(parent.path, relative);
    // The limit counts from the root, so a short subKey can fail below a deep parent.
    if (path.size() > platform::kMaxRegistryDepth) return ERROR_BADKEY;
    readOnly = RegistryStore::CurrentLocation().readOnly;
    rights = KeyRights(desired, readOnly);
    return ERROR_SUCCESS;
  }

  // The predefined root itself, or a new handle.
  HKEY Result(HKEY key) { return relative.empty() && parent.predefined ? key : NewHandle(parent, path, rights); }
};

// Null and empty both name the same value, the one with the empty name.
std::string ValueName(LPCSTR name) { return name == nullptr ? std::string() : std::string(name); }

}  // namespace

LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM desired, PHKEY result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if ((options & ~REG_OPTION_OPEN_LINK) != 0) return ERROR_INVALID_PARAMETER;
  OpenRequest request;
  if (LONG error = request.Prepare(key, subKey, desired); error != ERROR_SUCCESS) return error;
  RegistryTree tree;
  if (LONG error = RegistryStore::Load(&tree); error != ERROR_SUCCESS) return error;
  LONG error = ERROR_SUCCESS;
  // Looked up apart from the full path so that a vanished parent gives ERROR_KEY_DELETED and a
  // missing subkey ERROR_FILE_NOT_FOUND.
  if (FindKey(tree, request.parent, &error) == nullptr) return error;
  if (tree.Find(request.parent.root, request.path) == nullptr) return ERROR_FILE_NOT_FOUND;
  // Comes after the lookup: on a read-only store, a missing key is reported as missing even when
  // write rights were asked for.
  if (request.readOnly && (request.rights & kWriteRights) != 0) return ERROR_ACCESS_DENIED;
  *result = request.Result(key);
  return ERROR_SUCCESS;
}

LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD options, REGSAM desired, LPSECURITY_ATTRIBUTES,
                     PHKEY result, LPDWORD disposition) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  // Every key here persists; a volatile one cannot be honoured.
  if (options != REG_OPTION_NON_VOLATILE) return ERROR_NOT_SUPPORTED;
  OpenRequest request;
  if (LONG error = request.Prepare(key, subKey, desired); error != ERROR_SUCCESS) return error;
  const OpenRegistryKey& parent = request.parent;
  const Path& relative = request.relative;
  // Set by the lambda below: needsWrite by the trial pass, created by the writing pass.
  bool created = false, needsWrite = false;
  // Decides, on a freshly read tree, whether anything must be made and whether that is allowed.
  auto create = [&](RegistryTree& tree, bool mayWrite, bool* changed) -> LONG {
    LONG error = ERROR_SUCCESS;
    RegistryKey* at = FindKey(tree, parent, &error);
    if (at == nullptr) return error;
    for (size_t i = 0; i < relative.size(); ++i) {
      if (RegistryKey* next = at->Find(relative[i])) {
        at = next;
        continue;
      }
      // Reached for missing levels alone, so a parent handle without KEY_CREATE_SUB_KEY can still
      // open keys that exist. i + 1 is the depth of the missing key below the parent.
      if (request.readOnly || (parent.access & KEY_CREATE_SUB_KEY) == 0 || IsHiveLevel(parent, i + 1))
        return ERROR_ACCESS_DENIED;
      // The trial pass stops at the first missing level and returns success; needsWrite tells the
      // caller to run again under Modify.
      if (!mayWrite) {
        needsWrite = true;
        return ERROR_SUCCESS;
      }
      // A new key has no subkeys, so from here on the loop adds each remaining level. For "a\b\c"
      // with just a present, b and c are made in one save.
      at = &at->Add(relative[i]);
      created = *changed = true;
    }
    if (request.readOnly && (request.rights & kWriteRights) != 0) return ERROR_ACCESS_DENIED;
    return ERROR_SUCCESS;
  };

  // Most calls find the key; only a missing one needs the lock and a save.
  RegistryTree tree;
  LONG error = RegistryStore::Load(&tree);
  if (error != ERROR_SUCCESS) return error;
  bool changed = false;
  error = create(tree, false, &changed);
  // The walk starts over on a fresh tree because another process may have made the key since the
  // load. In that case nothing is added and the disposition says the key was opened.
  if (error == ERROR_SUCCESS && needsWrite)
    error = RegistryStore::Modify([&](RegistryTree& fresh, bool* freshChanged) -> LONG {
      return create(fresh, true, freshChanged);
    });
  // The handle is made after a successful save, so a failed call leaves none behind in the table.
  if (error != ERROR_SUCCESS) return error;
  if (disposition != nullptr) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = request.Result(key);
  return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
  if (reserved != nullptr || (data != nullptr && dataSize == nullptr)) return ERROR_INVALID_PARAMETER;
  RegistryTree tree;
  RegistryKey* found = nullptr;
  if (LONG error = LoadKey(key, KEY_QUERY_VALUE, &tree, &found); error != ERROR_SUCCESS) return error;
  const platform::RegistryValue* value = found->FindValue(ValueName(valueName));
  if (value == nullptr) return ERROR_FILE_NOT_FOUND;
  // Written before the size checks, so the type is known even when the call ends in
  // ERROR_MORE_DATA.
  if (type != nullptr) *type = value->type;
  DWORD size = static_cast<DWORD>(value->data.size());
  if (dataSize == nullptr) return ERROR_SUCCESS;
  // Saved first, since the same variable receives the size next. With 10 bytes stored and room for
  // 4, the caller gets ERROR_MORE_DATA and 10 in *dataSize.
  DWORD room = *dataSize;
  *dataSize = size;
  if (data == nullptr) return ERROR_SUCCESS;
  if (room < size) return ERROR_MORE_DATA;
  // An empty vector may have a null data pointer, which memcpy must not be given even for 0 bytes.
  if (size != 0) std::memcpy(data, value->data.data(), size);
  return ERROR_SUCCESS;
}

LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD size) {
  if (data == nullptr && size != 0) return ERROR_NOACCESS;
  Resolved open = Resolve(key, KEY_SET_VALUE);
  if (open.error != ERROR_SUCCESS) return open.error;
  // Refuses a value that could not fit in the store file before any memory is taken for it.
  if (size > RegistryStore::kMaxFileBytes) return ERROR_NOT_ENOUGH_QUOTA;
  platform::RegistryValue value;
  value.type = type;
  try {
    // Copied before Modify starts, so running out of memory here is reported with the store
    // untouched.
    value.data.assign(data, data + size);
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  return RegistryStore::Modify([&](RegistryTree& tree, bool* changed) -> LONG {
    LONG error = ERROR_SUCCESS;
    RegistryKey* found = FindKey(tree, open.open, &error);
    // Moves the value out, so this callback can do its work just once. When the key is gone, error
    // already holds ERROR_KEY_DELETED.
    if (found != nullptr) *changed = found->SetValue(ValueName(valueName), std::move(value));
    return error;
  });
}

LONG RegDeleteValueA(HKEY key, LPCSTR valueName) {
  Resolved open = Resolve(key, KEY_SET_VALUE);
  if (open.error != ERROR_SUCCESS) return open.error;
  return RegistryStore::Modify([&](RegistryTree& tree, bool* changed) -> LONG {
    LONG error = ERROR_SUCCESS;
    RegistryKey* found = FindKey(tree, open.open, &error);
    if (found == nullptr) return error;
    *changed = found->RemoveValue(ValueName(valueName));
    // A missing name counts as a failure and leaves the changed flag false.
    return *changed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
}

namespace {

// Removes subKey below key (a whole tree, or a key without subkeys), or for a
// tree delete without subKey empties key itself; marks the handles that named what went.
LONG DeleteKey(HKEY key, LPCSTR subKey, REGSAM needed, bool wholeTree) {
  Resolved open = Resolve(key, needed);
  if (open.error != ERROR_SUCCESS) return open.error;
  Path relative;
  if (LONG error = SplitPath(subKey, &relative); error != ERROR_SUCCESS) return error;
  bool emptyOnly = relative.empty();
  // RegDeleteKeyA cannot delete the key its own handle names; it needs a subkey.
  if (emptyOnly && !wholeTree) return ERROR_INVALID_PARAMETER;
  // Emptying HKEY_USERS itself would take its hives along. A hive may still be emptied through its
  // own handle, and the next check keeps it from being removed.
  if (emptyOnly && open.open.root == RegistryRoot::Users && open.open.path.empty()) return ERROR_ACCESS_DENIED;
  if (!emptyOnly && IsHiveLevel(open.open, relative.size())) return ERROR_ACCESS_DENIED;
  LONG result = RegistryStore::Modify([&](RegistryTree& tree, bool* changed) -> LONG {
    LONG error = ERROR_SUCCESS;
    RegistryKey* at = FindKey(tree, open.open, &error);
    if (at == nullptr) return error;
    if (emptyOnly) {
      *changed = !at->SubkeyMap().empty() || !at->ValueList().empty();
      at->Clear();
      return ERROR_SUCCESS;
    }
    // Stops one level short, at the key that holds the target: for "a\b\c" it walks a and b, and c
    // is looked up below. A missing level leaves at null, which ends the loop and becomes
    // ERROR_FILE_NOT_FOUND.
    for (size_t i = 0; i + 1 < relative.size() && at != nullptr; ++i) at = at->Find(relative[i]);
    RegistryKey* target = at == nullptr ? nullptr : at->Find(relative.back());
    if (target == nullptr) return ERROR_FILE_NOT_FOUND;
    if (!wholeTree && !target->SubkeyMap().empty()) return ERROR_ACCESS_DENIED;
    *changed = at->Remove(relative.back());
    return ERROR_SUCCESS;
  });
  // Done after the change has succeeded, since a failed delete must leave handles usable. With
  // emptyOnly the joined path is the key's own, and the flag tells the table that this key itself
  // remains.
  if (result == ERROR_SUCCESS)
    RegistryHandleTable::Instance().MarkDeleted(open.open.root, Join(open.open.path, relative), emptyOnly);
  return result;
}

}  // namespace

// No right is demanded of the handle, so any live one will do.
LONG RegDeleteKeyA(HKEY key, LPCSTR subKey) { return DeleteKey(key, subKey, 0, false); }

LONG RegDeleteTreeA(HKEY key, LPCSTR subKey) { return DeleteKey(key, subKey, kTreeDeleteRights, true); }

LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameChars, LPDWORD reserved, LPSTR keyClass,
                   LPDWORD classChars, PFILETIME lastWriteTime) {
  if (name == nullptr || nameChars == nullptr || reserved != nullptr || lastWriteTime != nullptr ||
      (keyClass != nullptr && classChars == nullptr))
    return ERROR_INVALID_PARAMETER;
  RegistryTree tree;
  RegistryKey* found = nullptr;
  // The tree is read anew on each call, so an index holds only while the subkeys stay the same.
  // After deleting the subkey at index 0, the next one is found at 0 again, not at 1.
  if (LONG error = LoadKey(key, KEY_ENUMERATE_SUB_KEYS, &tree, &found); error != ERROR_SUCCESS) return error;
  const auto& subkeys = found->SubkeyMap();
  if (index >= subkeys.size()) return ERROR_NO_MORE_ITEMS;
  auto it = subkeys.begin();
  std::advance(it, index);
  // Taken from the key object rather than from the map's own key, which serves for ordering.
  const std::string& subkeyName = it->second->Name();
  // The terminator counts on the way in but not on the way out: "abc" needs 4 and reports 3. If it
  // does not fit, *nameChars keeps its value.
  if (subkeyName.size() + 1 > *nameChars) return ERROR_MORE_DATA;
  std::memcpy(name, subkeyName.c_str(), subkeyName.size() + 1);
  *nameChars = static_cast<DWORD>(subkeyName.size());
  // The class is reported as empty for every key, but even that needs room for the terminator.
  if (keyClass != nullptr) {
    if (*classChars == 0) return ERROR_MORE_DATA;
    *keyClass = '\0';
    *classChars = 0;
  }
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
  // The predefined roots are not closed: this succeeds any number of times and they stay usable.
  if (key == HKEY_USERS || key == HKEY_CLASSES_ROOT) return ERROR_SUCCESS;
  return RegistryHandleTable::Instance().Remove(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

namespace platform {

void UseRegistryStore(const std::string& path, bool readOnly) {
  // Read-only is passed as a setting that is present with "1" or absent altogether, not as "0".
  RegistryStore::SetEnvironment({path, readOnly ? std::optional<std::string>("1") : std::nullopt});
}

std::string RegistryStorePath() { return RegistryStore::CurrentLocation().path; }

std::string RegistryStoreError() { return RegistryStore::LastError(); }

}  // namespace platform
