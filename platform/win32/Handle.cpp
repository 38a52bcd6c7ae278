/*
 * Maps handle values to shared objects and runs the waits on them. RegisterHandle numbers an
 * object, LookupHandle hands out a shared_ptr to it, and CloseHandle drops the table's own
 * reference, so the object lives until its last user lets go. WaitForMultipleObjects resolves its
 * handles once, then checks the signal states under WaitMutex() and sleeps on one condition shared
 * by all waits, which NotifyWaiters wakes.
 */
#include "platform/win32/Handle.h"

#include <chrono>
#include <condition_variable>
#include <unordered_map>
#include <vector>

#include "platform/win32/WinError.h"

namespace platform {
namespace {

struct HandleTable {
  std::mutex mutex;
  std::unordered_map<UINT_PTR, std::shared_ptr<KernelObject>> objects;
  // Values go up in steps of 4: the first handle is 0x1000, the next 0x1004.
  UINT_PTR next = 0x1000;
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable;  // outlives every static destructor
  return *table;
}

std::condition_variable& WaitCondition() {
  static std::condition_variable* cv = new std::condition_variable;
  return *cv;
}

}  // namespace

HANDLE RegisterHandle(std::shared_ptr<KernelObject> object) {
  if (!object) return nullptr;
  HandleTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  UINT_PTR value = table.next;
  table.next += 4;
  table.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
  HandleTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.objects.find(reinterpret_cast<UINT_PTR>(handle));
  return it == table.objects.end() ? nullptr : it->second;
}

size_t OpenHandleCount() {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  return table.objects.size();
}

std::mutex& WaitMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

void NotifyWaiters() { WaitCondition().notify_all(); }

}  // namespace platform

BOOL CloseHandle(HANDLE handle) {
  std::shared_ptr<platform::KernelObject> object;
  {
    platform::HandleTable& table = platform::Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.objects.find(reinterpret_cast<UINT_PTR>(handle));
    if (it == table.objects.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    object = std::move(it->second);
    table.objects.erase(it);
  }
  object.reset();  // outside the table lock: a file's destructor may do I/O
  return TRUE;
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // These references keep the objects alive for the whole wait, even if another thread closes the
  // handles meanwhile.
  std::vector<std::shared_ptr<platform::KernelObject>> objects;
  objects.reserve(count);
  for (DWORD i = 0; i < count; ++i) {
    auto object = platform::LookupHandle(handles[i]);
    if (!object || !object->IsWaitable()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    objects.push_back(std::move(object));
  }

  // Fixed once, so wakeups for other objects do not lengthen the wait. It is not used when
  // milliseconds is INFINITE.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  // Declared after objects, so on return the mutex is released before the references are dropped,
  // and a destructor that runs then does not run under it.
  std::unique_lock<std::mutex> lock(platform::WaitMutex());
  for (;;) {
    if (waitAll) {
      // Nothing is consumed until all objects are signaled in the same pass; a partial match
      // leaves auto-reset events set for other waiters.
      bool all = true;
      for (auto& object : objects) all = all && object->IsSignaled();
      if (all) {
        for (auto& object : objects) object->OnWaitSatisfied();
        return WAIT_OBJECT_0;
      }
    } else {
      // The lowest signaled index wins, and only that object is consumed.
      for (DWORD i = 0; i < count; ++i) {
        if (objects[i]->IsSignaled()) {
          objects[i]->OnWaitSatisfied();
          return WAIT_OBJECT_0 + i;
        }
      }
    }
    if (milliseconds == INFINITE) {
      platform::WaitCondition().wait(lock);
    } else {
      // The deadline is tested after the objects, so a timeout of 0 still checks them once.
      if (std::chrono::steady_clock::now() >= deadline) return WAIT_TIMEOUT;
      platform::WaitCondition().wait_until(lock, deadline);
    }
  }
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}
