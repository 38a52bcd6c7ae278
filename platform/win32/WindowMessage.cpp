/*
 * Gives each distinct message name a number that stays the same for the life of the process. Names
 * are checked and folded before the lock is taken; lookup and insertion share one lock, so two
 * threads registering one name get one id.
 */
#include "platform/win32/WindowMessage.h"

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/win32/WinError.h"

namespace {

constexpr UINT kFirstId = 0xC000;
constexpr UINT kLastId = 0xFFFF;
constexpr std::size_t kMaxNameLength = 255;

struct MessageTable {
  std::mutex mutex;
  std::unordered_map<std::string, UINT> ids;  // by lower-cased name
  UINT next = kFirstId;
};

MessageTable& Table() {
  static MessageTable* table = new MessageTable;
  return *table;
}

}  // namespace

UINT RegisterWindowMessageA(LPCSTR name) {
  // Reading stops at 256 characters, which is enough to know that a name is too long.
  const std::size_t length = name == nullptr ? 0 : strnlen(name, kMaxNameLength + 1);
  if (length == 0 || length > kMaxNameLength) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string key(name, length);
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');

  MessageTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.ids.find(key);
  if (it != table.ids.end()) return it->second;
  // Tested after the lookup, so known names still succeed when the ids have run out.
  if (table.next > kLastId) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  const UINT id = table.next++;
  table.ids.emplace(std::move(key), id);
  return id;
}
