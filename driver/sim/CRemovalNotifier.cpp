/*
 * Runs a thread that sleeps until it is triggered or told to exit, then calls the removal hook and
 * the registered function with the mutex released.
 */
#include "driver/sim/CRemovalNotifier.h"

#include <chrono>

namespace nubo {

// The thread gets its own reference to the state, which therefore outlives the notifier if need
// be.
CRemovalNotifier::CRemovalNotifier(std::function<void()> onRemoval)
    : state_(std::make_shared<State>()), thread_(Run, state_, std::move(onRemoval)) {}

CRemovalNotifier::~CRemovalNotifier() {
  {
    std::lock_guard lock(state_->mutex);
    state_->exit = true;
  }
  state_->changed.notify_all();
  if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach();  // destroyed from the callback: the thread ends right after it
  else
    thread_.join();
}

void CRemovalNotifier::Run(std::shared_ptr<State> state, std::function<void()> onRemoval) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    state->changed.wait(lock, [&] { return state->exit || state->triggered; });
    // Exit is tested first, so a trigger still pending at destruction is dropped.
    if (state->exit) return;
    state->triggered = false;
    lock.unlock();
    onRemoval();
    lock.lock();
    // Looked up after onRemoval, so a function unregistered in the meantime is not called.
    if (state->function) {
      NuboSurpriseRemovalCallback function = state->function;
      void* context = state->context;
      state->calling = true;
      lock.unlock();
      function(context);
      lock.lock();
      state->calling = false;
      state->changed.notify_all();
    }
  }
}

void CRemovalNotifier::Register(NuboSurpriseRemovalCallback function, void* context, DWORD timeoutMs) {
  std::lock_guard lock(state_->mutex);
  state_->function = function;
  state_->context = context;
  state_->timeoutMs = timeoutMs;
}

void CRemovalNotifier::Unregister() {
  std::unique_lock lock(state_->mutex);
  state_->function = nullptr;
  state_->context = nullptr;
  // Inside the callback, calling stays true until it returns, so waiting here would only use up
  // the timeout.
  if (thread_.get_id() == std::this_thread::get_id()) return;
  state_->changed.wait_for(lock, std::chrono::milliseconds(state_->timeoutMs), [&] { return !state_->calling; });
}

void CRemovalNotifier::Trigger() {
  {
    std::lock_guard lock(state_->mutex);
    state_->triggered = true;
  }
  state_->changed.notify_all();
}

}  // namespace nubo
