// The timeshift commands a person gives `avsrc watch --timeshift`: keys on a
// terminal (space pause and play, left and right seek, l live, q quit), or
// one command a line ("pause", "play", "seek -10", "live", "quit") when
// standard input is not a terminal; and the channel changes of any watch:
// up and down (or n and p) for the transponder's next and previous
// programme, or the lines "service NAME|NUMBER" and "tune OPTIONS". A
// thread of its own reads standard input and queues the commands; the main
// thread takes them with Next. mutex_ guards the queue.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <termios.h>

namespace avsrc {

struct TimeshiftCommand {
  enum Kind { kPause, kPlay, kTogglePause, kSeek, kLive, kQuit, kService, kTune, kNextService, kPreviousService };
  Kind kind = kQuit;
  double seconds = 0;  // kSeek: forward when positive
  std::string words;   // kService: the name or number; kTune: the tuning options
  std::chrono::steady_clock::time_point given{};  // when it was read

  bool ChangesChannel() const { return kind >= kService; }
};

// "seek -10" and the rest; nullopt for a line that is no command.
std::optional<TimeshiftCommand> ParseTimeshiftLine(const std::string& line);

class CTimeshiftCommands {
 public:
  static constexpr double kSeekSeconds = 10;

  CTimeshiftCommands() = default;
  ~CTimeshiftCommands();
  CTimeshiftCommands(const CTimeshiftCommands&) = delete;
  CTimeshiftCommands& operator=(const CTimeshiftCommands&) = delete;

  // Starts reading standard input (a terminal is put in key-at-a-time mode
  // until Stop). false when no thread could be started.
  bool Start();
  void Stop();
  std::optional<TimeshiftCommand> Next();
  // A line that was no command, to be told to the person; empty when none.
  std::string TakeUnknown();

 private:
  void Read();
  void Push(const TimeshiftCommand& command);

  std::thread reader_;
  std::atomic<bool> stop_{false};
  bool terminal_ = false;
  termios saved_{};
  std::mutex mutex_;
  std::deque<TimeshiftCommand> queue_;  // mutex_
  std::string unknown_;                 // mutex_
};

}  // namespace avsrc
