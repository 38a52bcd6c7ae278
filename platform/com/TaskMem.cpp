/*
 * Serves COM task memory from the C heap, after first using up a count of forced failures that a
 * test can set.
 */
#include "platform/com/TaskMem.h"

#include <atomic>
#include <cstdlib>

namespace {
std::atomic<int> g_failuresLeft{0};

bool ShouldFail() {
  int left = g_failuresLeft.load();
  while (left > 0) {
    // A failed exchange reloads left, so two threads never use up the same failure and the count
    // cannot drop below zero.
    if (g_failuresLeft.compare_exchange_weak(left, left - 1)) return true;
  }
  return false;
}
}  // namespace

LPVOID CoTaskMemAlloc(SIZE_T size) {
  if (ShouldFail()) return nullptr;
  // malloc(0) may return null, which callers would take for a failed allocation.
  return std::malloc(size == 0 ? 1 : size);
}

LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T size) {
  if (ShouldFail()) return nullptr;
  return std::realloc(block, size == 0 ? 1 : size);
}

void CoTaskMemFree(LPVOID block) { std::free(block); }

namespace platform {
void FailNextTaskMemAllocs(int count) { g_failuresLeft.store(count < 0 ? 0 : count); }
}  // namespace platform
