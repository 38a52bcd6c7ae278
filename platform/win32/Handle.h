// Kernel-object handles: a process-wide handle table, CloseHandle and the
// waits. Waitable objects keep their signal state under one process-wide wait
// mutex; every state change wakes all waiters, which re-check their objects.
// Handle values are never reused, so a stale handle fails cleanly.
#pragma once

#include <memory>
#include <mutex>

#include "platform/win32/WinTypes.h"

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)))
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64u

namespace platform {

// Base of everything a HANDLE can name (events, threads, files).
class KernelObject {
 public:
  virtual ~KernelObject() = default;
  // The three hooks below are called with WaitMutex() held.
  virtual bool IsWaitable() const { return false; }
  virtual bool IsSignaled() const { return false; }
  // Called once a wait has been satisfied by this object (auto-reset events clear here).
  virtual void OnWaitSatisfied() {}
};

// Enters the object in the handle table and returns its new handle value.
HANDLE RegisterHandle(std::shared_ptr<KernelObject> object);
// The object a handle names, or null for an unknown or closed handle.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}
// Handles open in the process now (for leak checks).
size_t OpenHandleCount();

// The lock under which waitable objects keep their signal state.
std::mutex& WaitMutex();
// Wakes every waiter; call after changing a signal state, with or without WaitMutex().
void NotifyWaiters();

}  // namespace platform

BOOL CloseHandle(HANDLE handle);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);
