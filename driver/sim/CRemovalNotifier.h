// Surprise-removal notice of one adapter: the registered function and the
// notification thread that calls it. The thread lives as long as this object;
// its mutex guards the registration; the function runs with no lock held, so
// it may call back into the library (and unregister itself).
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "driver/NuboDll.h"

namespace nubo {

class CRemovalNotifier {
 public:
  // onRemoval runs on the notification thread before the registered function.
  explicit CRemovalNotifier(std::function<void()> onRemoval);
  ~CRemovalNotifier();
  CRemovalNotifier(const CRemovalNotifier&) = delete;
  CRemovalNotifier& operator=(const CRemovalNotifier&) = delete;

  // timeoutMs bounds how long Unregister waits for a call in progress.
  void Register(NuboSurpriseRemovalCallback function, void* context, DWORD timeoutMs);
  // Waits for a call in progress, unless called from it.
  void Unregister();
  // Returns at once; the notification thread reports the removal.
  void Trigger();

 private:
  // Shared with the thread, so that the thread never touches a freed object
  // even when this notifier is destroyed from inside the callback.
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    NuboSurpriseRemovalCallback function = nullptr;
    void* context = nullptr;
    DWORD timeoutMs = 3000;
    bool triggered = false;
    bool calling = false;
    bool exit = false;
  };
  static void Run(std::shared_ptr<State> state, std::function<void()> onRemoval);

  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace nubo
