// Runs the built avsrc as a user would, in a scratch folder with a registry
// store of its own: arguments in, exit status, standard output and standard
// error out. Waits with generous bounds; a run that overstays is killed and
// reported. One test thread at a time per object.
#pragma once

#include <sys/types.h>

#include <csignal>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace avsrc_e2e {

struct AvsrcResult {
  bool exited = false;  // false: killed after the time bound, or killed by a signal
  int status = -1;      // the exit status when exited
  std::string out;      // standard output
  std::string err;      // standard error
};

class AvsrcProcess {
 public:
  AvsrcProcess();  // makes the scratch folder
  ~AvsrcProcess();  // removes it
  AvsrcProcess(const AvsrcProcess&) = delete;
  AvsrcProcess& operator=(const AvsrcProcess&) = delete;

  const std::string& Directory() const { return directory_; }
  std::string PathOf(const std::string& name) const { return directory_ + "/" + name; }

  AvsrcResult Run(const std::vector<std::string>& args,
                  std::chrono::milliseconds bound = std::chrono::seconds(30));
  // With standard error on a terminal of its own; err is what it showed there.
  AvsrcResult RunOnTerminal(const std::vector<std::string>& args,
                            std::chrono::milliseconds bound = std::chrono::seconds(30));
  // With standard output on a terminal of its own (standard error to a file).
  AvsrcResult RunWithOutputOnTerminal(const std::vector<std::string>& args,
                                      std::chrono::milliseconds bound = std::chrono::seconds(30));
  // What the run under way has written to standard output and standard error so far.
  std::string OutputSoFar() const;
  std::string ErrorSoFar() const;
  // Standard input of the next runs: this text (empty: /dev/null again).
  void SetInput(const std::string& text);
  // Standard input of the next runs: this file, or a FIFO a test writes into as the run goes.
  void SetInputFrom(const std::string& path) { inputPath_ = path; }
  // Starts avsrc, calls `alongside` on this thread while it runs (it may read
  // OutputSoFar and ErrorSoFar, and feed its input), then waits for it.
  AvsrcResult RunAlongside(const std::vector<std::string>& args, const std::function<void()>& alongside,
                           std::chrono::milliseconds bound = std::chrono::seconds(30));
  // Starts avsrc, sends it SIGINT (or `signal`) once `ready` holds (polled), then waits for it.
  AvsrcResult RunAndInterrupt(const std::vector<std::string>& args, const std::function<bool()>& ready,
                              std::chrono::milliseconds bound = std::chrono::seconds(30), int signal = SIGINT);

 private:
  // errorPath: the terminal standard error goes to, empty for a file of the run's own.
  pid_t Start(const std::vector<std::string>& args, const std::string& errorPath = {},
              const std::string& outputTerminal = {});
  AvsrcResult Wait(pid_t pid, std::chrono::steady_clock::time_point deadline);
  void Collect(int waitStatus, AvsrcResult* result) const;

  std::string directory_;
  int runs_ = 0;
  std::string outPath_;
  std::string errPath_;
  bool errorOnTerminal_ = false;
  bool outputOnTerminal_ = false;
  std::string inputPath_ = "/dev/null";
};

// The whole file, empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Polls `condition` until it holds or `bound` has passed; whether it held.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound);
// Standard output of a shell command (for ffprobe).
std::string CommandOutput(const std::string& command);

}  // namespace avsrc_e2e
