#include "platform/win32/Thread.h"

#include <cerrno>
#include <atomic>
#include <functional>
#include <thread>

#include "platform/win32/WinError.h"

namespace {

std::atomic<DWORD> g_nextThreadId{1};
thread_local DWORD t_threadId = 0;

class ThreadObject : public platform::KernelObject {
 public:
  bool IsWaitable() const override { return true; }
  bool IsSignaled() const override { return finished; }

  // Guarded by WaitMutex().
  bool finished = false;
  DWORD exitCode = STILL_ACTIVE;
};

HANDLE StartThread(std::function<DWORD()> body, DWORD* idOut) {
  auto object = std::make_shared<ThreadObject>();
  const DWORD id = g_nextThreadId.fetch_add(1);
  HANDLE handle = platform::RegisterHandle(object);
  try {
    std::thread([object, body = std::move(body), id]() {
      t_threadId = id;
      DWORD code = body();
      {
        std::lock_guard<std::mutex> lock(platform::WaitMutex());
        object->exitCode = code;
        object->finished = true;
      }
      platform::NotifyWaiters();
    }).detach();
  } catch (const std::system_error&) {
    CloseHandle(handle);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (idOut) *idOut = id;
  return handle;
}

}  // namespace

UINT_PTR _beginthreadex(void*, unsigned, unsigned (*start)(void*), void* argument, unsigned initFlags,
                        unsigned* threadId) {
  if (start == nullptr) {
    errno = EINVAL;
    return 0;
  }
  DWORD id = 0;
  if (initFlags != 0) {
    errno = EINVAL;  // suspended starts are not supported
    return 0;
  }
  HANDLE h = StartThread([start, argument]() -> DWORD { return start(argument); }, &id);
  if (threadId) *threadId = id;
  return reinterpret_cast<UINT_PTR>(h);
}

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId) {
  if (start == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (creationFlags != 0) {
    SetLastError(ERROR_NOT_SUPPORTED);  // suspended starts are not supported
    return nullptr;
  }
  return StartThread([start, parameter]() { return start(parameter); }, threadId);
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
  auto object = platform::LookupHandleAs<ThreadObject>(thread);
  if (!object || exitCode == nullptr) {
    SetLastError(object ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(platform::WaitMutex());
  *exitCode = object->exitCode;
  return TRUE;
}

DWORD GetCurrentThreadId() {
  if (t_threadId == 0) t_threadId = g_nextThreadId.fetch_add(1);
  return t_threadId;
}
