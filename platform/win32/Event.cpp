/*
 * Implements events as waitable kernel objects in the handle table. SetEvent and ResetEvent find
 * the object by its handle and change its flag under the wait mutex, where the wait functions read
 * it and, for an auto-reset event, clear it again.
 */
#include "platform/win32/Event.h"

#include "platform/win32/WinError.h"

namespace {

class EventObject : public platform::KernelObject {
 public:
  EventObject(bool manualReset, bool signaled) : manualReset_(manualReset), signaled_(signaled) {}
  bool IsWaitable() const override { return true; }
  bool IsSignaled() const override { return signaled_; }
  void OnWaitSatisfied() override {
    if (!manualReset_) signaled_ = false;
  }
  void Set(bool signaled) {
    {
      std::lock_guard<std::mutex> lock(platform::WaitMutex());
      signaled_ = signaled;
    }
    // Only a set can end a wait, so a reset wakes nobody. With an auto-reset event, the first
    // waiter to re-check takes the signal and the others sleep on.
    if (signaled) platform::NotifyWaiters();
  }

 private:
  const bool manualReset_;
  bool signaled_;  // guarded by WaitMutex()
};

BOOL SetState(HANDLE event, bool signaled) {
  auto object = platform::LookupHandleAs<EventObject>(event);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object->Set(signaled);
  return TRUE;
}

}  // namespace

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
  if (name != nullptr && *name != '\0') {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  return platform::RegisterHandle(std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE));
}

BOOL SetEvent(HANDLE event) { return SetState(event, true); }

BOOL ResetEvent(HANDLE event) { return SetState(event, false); }
