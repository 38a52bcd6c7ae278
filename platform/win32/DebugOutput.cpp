#include "platform/win32/DebugOutput.h"

#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <utility>

namespace platform {
namespace {

struct SinkSlot {
  explicit SinkSlot(DebugOutputSink s) : sink(std::move(s)) {}
  const DebugOutputSink sink;
  int calls = 0;  // guarded by the channel's mutex
};

struct Channel {
  std::mutex mutex;
  std::condition_variable callEnded;
  std::shared_ptr<SinkSlot> current;  // guarded by mutex; null when silent
};

Channel& TheChannel() {
  static Channel* channel = new Channel;
  return *channel;
}

// The sinks this thread is running, innermost last, so that replacing a sink
// from inside one does not wait for itself. Plain data: usable until the
// thread is gone.
constexpr int kMaxNesting = 16;
thread_local const SinkSlot* t_running[kMaxNesting];
thread_local int t_depth = 0;

int RunningOnThisThread(const SinkSlot* slot) {
  int count = 0;
  for (int i = 0; i < t_depth && i < kMaxNesting; ++i) count += t_running[i] == slot ? 1 : 0;
  return count;
}

// One call of a sink, counted from before it starts until after it returns.
class SinkCall {
 public:
  explicit SinkCall(std::shared_ptr<SinkSlot> slot) : slot_(std::move(slot)) {
    if (t_depth < kMaxNesting) t_running[t_depth] = slot_.get();
    ++t_depth;
  }
  ~SinkCall() {
    --t_depth;
    Channel& channel = TheChannel();
    {
      std::lock_guard<std::mutex> lock(channel.mutex);
      --slot_->calls;
    }
    channel.callEnded.notify_all();
  }
  SinkCall(const SinkCall&) = delete;
  SinkCall& operator=(const SinkCall&) = delete;

 private:
  std::shared_ptr<SinkSlot> slot_;
};

}  // namespace

DebugOutputSink SetDebugOutputSink(DebugOutputSink sink) {
  std::shared_ptr<SinkSlot> next = sink ? std::make_shared<SinkSlot>(std::move(sink)) : nullptr;
  Channel& channel = TheChannel();
  std::unique_lock<std::mutex> lock(channel.mutex);
  std::shared_ptr<SinkSlot> previous = std::exchange(channel.current, std::move(next));
  if (!previous) return {};
  // Whoever installed it may free what it uses as soon as this returns.
  const int own = RunningOnThisThread(previous.get());
  channel.callEnded.wait(lock, [&] { return previous->calls == own; });
  // A copy: this thread may still be inside it.
  return previous->sink;
}

void DebugPrintf(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  OutputDebugStringA(buffer);
}

DebugOutputCapture::DebugOutputCapture() {
  previous_ = SetDebugOutputSink([this](std::string_view text) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(text);
  });
}

DebugOutputCapture::~DebugOutputCapture() { SetDebugOutputSink(std::move(previous_)); }

std::vector<std::string> DebugOutputCapture::Lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

bool DebugOutputCapture::Contains(std::string_view fragment) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& line : lines_)
    if (line.find(fragment) != std::string::npos) return true;
  return false;
}

void DebugOutputCapture::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}

}  // namespace platform

void OutputDebugStringA(LPCSTR text) {
  if (text == nullptr) return;
  platform::Channel& channel = platform::TheChannel();
  std::shared_ptr<platform::SinkSlot> slot;
  {
    std::lock_guard<std::mutex> lock(channel.mutex);
    if (!channel.current) return;
    slot = channel.current;
    ++slot->calls;
  }
  platform::SinkCall call(slot);
  slot->sink(text);
}
