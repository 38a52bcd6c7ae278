/*
 * Each string is one task-memory block of length prefix, characters and terminator, and callers
 * hold a pointer to the characters. "ab" takes 4 + 4 + 2 = 10 bytes and its pointer is block + 4,
 * so freeing and measuring step back over the prefix.
 */
#include "platform/com/Bstr.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/com/TaskMem.h"

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  // Keeps the whole block size within UINT, so byteLength below cannot wrap.
  if (length > (std::numeric_limits<UINT>::max() - sizeof(DWORD) - sizeof(OLECHAR)) / sizeof(OLECHAR)) return nullptr;
  const SIZE_T bytes = sizeof(DWORD) + (static_cast<SIZE_T>(length) + 1) * sizeof(OLECHAR);
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(bytes));
  if (block == nullptr) return nullptr;
  const DWORD byteLength = length * sizeof(OLECHAR);
  std::memcpy(block, &byteLength, sizeof byteLength);
  BSTR chars = reinterpret_cast<BSTR>(block + sizeof(DWORD));
  if (text != nullptr)
    std::memcpy(chars, text, byteLength);
  else
    std::memset(chars, 0, byteLength);
  chars[length] = 0;
  return chars;
}

BSTR SysAllocString(const OLECHAR* text) {
  if (text == nullptr) return nullptr;
  UINT length = 0;
  while (text[length] != 0) ++length;
  return SysAllocStringLen(text, length);
}

void SysFreeString(BSTR text) {
  if (text == nullptr) return;
  CoTaskMemFree(reinterpret_cast<BYTE*>(text) - sizeof(DWORD));
}

UINT SysStringByteLen(BSTR text) {
  if (text == nullptr) return 0;
  DWORD byteLength;
  std::memcpy(&byteLength, reinterpret_cast<BYTE*>(text) - sizeof(DWORD), sizeof byteLength);
  return byteLength;
}

// Counted from the prefix, so embedded zero characters are included.
UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }
