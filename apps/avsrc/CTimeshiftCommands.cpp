/*
 * Turns bytes from standard input into commands for the watch loop. Start finds out whether input
 * is a terminal, and the reader thread then takes single keys or whole lines accordingly. Both
 * ways end in Push, which queues and stamps the command, and the main thread empties the queue in
 * order with Next. The queue and the last unrecognised line share mutex_, while stop_ is atomic so
 * that the reader can test it without the lock.
 */
#include "apps/avsrc/CTimeshiftCommands.h"

#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace avsrc {

namespace {

// Bounds each wait for input, so the reader looks at stop_ about every 100 ms and the join in Stop
// is short even when nobody types.
constexpr int kPollMs = 100;

}  // namespace

std::optional<TimeshiftCommand> ParseTimeshiftLine(const std::string& line) {
  std::istringstream words(line);
  std::string verb;
  if (!(words >> verb)) return std::nullopt;
  TimeshiftCommand command;
  if (verb == "service" || verb == "tune") {
    // The rest of the line, as the person typed it; a name may hold blanks.
    std::string rest;
    std::getline(words, rest);
    const auto first = rest.find_first_not_of(" \t");
    const auto last = rest.find_last_not_of(" \t\r");
    if (first == std::string::npos) return std::nullopt;
    command.kind = verb == "service" ? TimeshiftCommand::kService : TimeshiftCommand::kTune;
    // For "service  News 24\r" the rest is "  News 24\r": first is 2, last is 8, and the 7
    // characters between them are "News 24".
    command.words = rest.substr(first, last - first + 1);
    return command;
  }
  if (verb == "pause") {
    command.kind = TimeshiftCommand::kPause;
  } else if (verb == "play") {
    command.kind = TimeshiftCommand::kPlay;
  } else if (verb == "live") {
    command.kind = TimeshiftCommand::kLive;
  } else if (verb == "quit") {
    command.kind = TimeshiftCommand::kQuit;
  } else if (verb == "seek") {
    std::string amount;
    if (!(words >> amount)) return std::nullopt;
    char* end = nullptr;
    // end shows how far the number reached: "-10" is taken whole, "10s" stops at the s and is
    // refused. The range test is written negated so that NaN, which fails both comparisons, is
    // refused too.
    const double seconds = std::strtod(amount.c_str(), &end);
    // A finite number of seconds within a day, nothing after it.
    if (end == amount.c_str() || *end != '\0' || !(seconds > -86400 && seconds < 86400)) return std::nullopt;
    command.kind = TimeshiftCommand::kSeek;
    command.seconds = seconds;
  } else {
    return std::nullopt;
  }
  // "pause now" is refused, but a carriage return at the end counts as blank and passes.
  std::string rest;
  if (words >> rest) return std::nullopt;
  return command;
}

CTimeshiftCommands::~CTimeshiftCommands() { Stop(); }

bool CTimeshiftCommands::Start() {
  // Set before the thread starts, because Read picks its mode from terminal_ without a lock.
  terminal_ = ::isatty(STDIN_FILENO) != 0 && ::tcgetattr(STDIN_FILENO, &saved_) == 0;
  if (terminal_) {
    termios keys = saved_;
    // Only line buffering and echo go; signal keys are left as they were, so Ctrl-C can still
    // raise its signal.
    keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &keys);
  }
  try {
    reader_ = std::thread([this] { Read(); });
  } catch (const std::system_error&) {
    if (terminal_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    return false;
  }
  return true;
}

// Joins first, since the reader uses terminal_ until it ends. A second call finds nothing to join
// or restore, so the destructor may follow an explicit Stop.
void CTimeshiftCommands::Stop() {
  stop_.store(true);
  if (reader_.joinable()) reader_.join();
  if (terminal_) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    terminal_ = false;
  }
}

std::optional<TimeshiftCommand> CTimeshiftCommands::Next() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (queue_.empty()) return std::nullopt;
  const TimeshiftCommand command = queue_.front();
  queue_.pop_front();
  return command;
}

std::string CTimeshiftCommands::TakeUnknown() {
  std::lock_guard<std::mutex> guard(mutex_);
  std::string text;
  text.swap(unknown_);
  return text;
}

void CTimeshiftCommands::Push(const TimeshiftCommand& command) {
  std::lock_guard<std::mutex> guard(mutex_);
  queue_.push_back(command);
  // Overwrites whatever time the caller's command carried.
  queue_.back().given = std::chrono::steady_clock::now();
}

void CTimeshiftCommands::Read() {
  std::string line;
  std::string escape;  // a key sequence that has begun
  while (!stop_.load()) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&input, 1, kPollMs);
    if (ready <= 0) continue;
    char byte = 0;
    const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
    if (got <= 0) return;  // end of input: the commands given stand
    if (!terminal_) {
      if (byte != '\n') {
        if (line.size() < 256) line += byte;
        continue;
      }
      if (const auto command = ParseTimeshiftLine(line)) {
        Push(*command);
      } else if (line.find_first_not_of(" \t\r") != std::string::npos) {
        std::lock_guard<std::mutex> guard(mutex_);
        unknown_ = line;
      }
      line.clear();
      continue;
    }
    // Keys: ESC [ C is right, ESC [ D is left, ESC [ A up, ESC [ B down.
    if (!escape.empty() || byte == '\x1b') {
      // Bytes arrive one at a time, so the sequence is kept across polls until it has three; one
      // that matches no arrow is dropped.
      escape += byte;
      if (escape.size() < 3) continue;
      if (escape == "\x1b[C") Push({TimeshiftCommand::kSeek, kSeekSeconds});
      if (escape == "\x1b[D") Push({TimeshiftCommand::kSeek, -kSeekSeconds});
      if (escape == "\x1b[A") Push({TimeshiftCommand::kNextService});
      if (escape == "\x1b[B") Push({TimeshiftCommand::kPreviousService});
      escape.clear();
      continue;
    }
    if (byte == ' ') Push({TimeshiftCommand::kTogglePause, 0});
    if (byte == 'l' || byte == 'L') Push({TimeshiftCommand::kLive, 0});
    if (byte == 'q' || byte == 'Q') Push({TimeshiftCommand::kQuit, 0});
    if (byte == 'n' || byte == 'N') Push({TimeshiftCommand::kNextService});
    if (byte == 'p' || byte == 'P') Push({TimeshiftCommand::kPreviousService});
  }
}

}  // namespace avsrc
