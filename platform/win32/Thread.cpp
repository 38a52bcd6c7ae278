#include "platform/win32/Thread.h"

#include <cerrno>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/win32/WinError.h"

namespace {

std::atomic<DWORD> g_nextThreadId{1};

thread_local DWORD t_threadId = 0;

class ThreadObject : public platform::KernelObject {
 public:
  // The last handle of a thread that has ended waits for its very last
  // instructions, so that nothing of it is left running when, say, the
  // process exits right after the wait; a thread still running goes on alone.
  ~ThreadObject() override {
    if (!thread.joinable()) return;
    bool ended;
    {
      std::lock_guard<std::mutex> lock(platform::WaitMutex());
      ended = finished;
    }
    if (ended && thread.get_id() != std::this_thread::get_id()) {
      thread.join();
    } else {
      thread.detach();
    }
  }
  bool IsWaitable() const override { return true; }
  bool IsSignaled() const override { return finished; }

  // Guarded by WaitMutex().
  bool finished = false;
  DWORD exitCode = STILL_ACTIVE;
  // Set once by StartThread, before the handle is handed out.
  std::thread thread;
};

HANDLE StartThread(std::function<DWORD()> body, DWORD* idOut) {
  auto object = std::make_shared<ThreadObject>();
  const DWORD id = g_nextThreadId.fetch_add(1);
  HANDLE handle = platform::RegisterHandle(object);
  try {
    // The thread holds its object only until it has ended, so that the last
    // reference is normally a handle's and the destructor can join.
    std::weak_ptr<ThreadObject> weak = object;
    object->thread = std::thread([weak, body = std::move(body), id]() {
      t_threadId = id;
      DWORD code = body();
      if (std::shared_ptr<ThreadObject> self = weak.lock()) {
        {
          std::lock_guard<std::mutex> lock(platform::WaitMutex());
          self->exitCode = code;
          self->finished = true;
        }
        platform::NotifyWaiters();
      }
    });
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
