/*
 * Runs the program under test as a child process and gathers its exit status and output into a
 * result. Each public run method fixes its deadline, has Start spawn the child with files or a
 * pseudo-terminal as its streams, then passes the pid to Wait, which polls, kills on overrun and
 * lets Collect read the output. Start records the current run's paths and terminal flags in the
 * object, and Collect and the so-far readers rely on them, so runs must not overlap. The free
 * functions read files, capture shell output and poll conditions.
 */
#include "tests/e2e/avsrc_Process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace avsrc_e2e {

namespace {
constexpr auto kPollInterval = std::chrono::milliseconds(10);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The command's exit status is dropped and its standard error is not captured, so a caller that
// needs them redirects with 2>&1 or appends a marker such as "&& echo passed".
std::string CommandOutput(const std::string& command) {
  std::string output;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  ::pclose(pipe);
  return output;
}

AvsrcProcess::AvsrcProcess() {
  std::string pattern = (std::filesystem::temp_directory_path() / "avsrc_e2e_XXXXXX").string();
  // mkdtemp replaces the X's inside pattern itself, so pattern holds the real name afterwards. On
  // failure the empty name tells the destructor to remove nothing.
  directory_ = ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

AvsrcProcess::~AvsrcProcess() {
  // With an error_code, remove_all reports a failed removal there instead of throwing out of the
  // destructor.
  std::error_code ignored;
  if (!directory_.empty()) std::filesystem::remove_all(directory_, ignored);
}

std::string AvsrcProcess::OutputSoFar() const { return ReadFile(outPath_); }
std::string AvsrcProcess::ErrorSoFar() const { return ReadFile(errPath_); }

void AvsrcProcess::SetInput(const std::string& text) {
  if (text.empty()) {
    inputPath_ = "/dev/null";
    return;
  }
  inputPath_ = PathOf("stdin");
  // The temporary stream closes at the end of this statement, so the text is in the file before a
  // later Start opens it.
  std::ofstream(inputPath_, std::ios::binary) << text;
}

pid_t AvsrcProcess::Start(const std::vector<std::string>& args, const std::string& errorPath,
                          const std::string& outputTerminal) {
  // The counter gives each run its own files: the second run writes stdout.2 and stderr.2, leaving
  // the first run's output intact.
  ++runs_;
  outputOnTerminal_ = !outputTerminal.empty();
  outPath_ = PathOf("stdout." + std::to_string(runs_));
  errPath_ = errorPath.empty() ? PathOf("stderr." + std::to_string(runs_)) : errorPath;
  errorOnTerminal_ = !errorPath.empty();
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // The store and the card configuration are the test's own.
    if (entry.rfind("AVSRC_REGISTRY", 0) == 0 || entry.rfind("NUBO_CONFIG=", 0) == 0) continue;
    env.push_back(entry);
  }
  env.push_back("AVSRC_REGISTRY=" + PathOf("registry.txt"));

  std::vector<std::string> argvText{AVSRC_PROGRAM};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers refer into argvText's strings, so that vector must stay unchanged until the
  // spawn; envp depends on env likewise.
  for (std::string& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, inputPath_.c_str(), O_RDONLY, 0);
  if (outputTerminal.empty())
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  else
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputTerminal.c_str(), O_RDWR | O_NOCTTY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath_.c_str(),
                                   errorPath.empty() ? O_WRONLY | O_CREAT | O_TRUNC : O_RDWR | O_NOCTTY, 0644);
  // The child starts with the usual signal dispositions, whatever the test runner set.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  // A spawned child inherits the calling thread's signal mask. Were SIGINT blocked there, the
  // signal from RunAndInterrupt would stay pending.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  // posix_spawn returns an error number rather than -1, and takes argv[0] as a path without
  // searching PATH.
  if (posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

AvsrcResult AvsrcProcess::Wait(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  AvsrcResult result;
  // A failed start must stop here: to waitpid, -1 means any child, and to kill it means every
  // process it may signal.
  if (pid < 0) return result;
  int status = 0;
  pid_t done = 0;
  // Zero means still running. The child is checked before the clock, so one that has already ended
  // is collected even when the deadline has passed.
  while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(kPollInterval);
  if (done == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  Collect(status, &result);
  return result;
}

void AvsrcProcess::Collect(int status, AvsrcResult* result) const {
  result->exited = WIFEXITED(status);
  // The exit code has meaning only after a normal exit; death by a signal gives exited false and
  // status -1.
  result->status = result->exited ? WEXITSTATUS(status) : -1;
  if (!outputOnTerminal_) result->out = ReadFile(outPath_);
  // A terminal is read by its own caller; reading its device here would block.
  if (!errorOnTerminal_) result->err = ReadFile(errPath_);
}

AvsrcResult AvsrcProcess::Run(const std::vector<std::string>& args, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  return Wait(Start(args), deadline);
}

AvsrcResult AvsrcProcess::RunOnTerminal(const std::vector<std::string>& args, std::chrono::milliseconds bound) {
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0) return {};
  // ptsname may return a static buffer that a later call overwrites, hence the copy.
  const std::string side = ::ptsname(terminal);
  const auto deadline = std::chrono::steady_clock::now() + bound;
  const pid_t pid = Start(args, side);
  // What a run shows fits the terminal's buffer; reading it once it has ended is enough.
  AvsrcResult result = Wait(pid, deadline);
  ::fcntl(terminal, F_SETFL, O_NONBLOCK);
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::read(terminal, buffer, sizeof buffer)) > 0) result.err.append(buffer, static_cast<size_t>(n));
  ::close(terminal);
  return result;
}

AvsrcResult AvsrcProcess::RunWithOutputOnTerminal(const std::vector<std::string>& args,
                                                  std::chrono::milliseconds bound) {
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0) return {};
  const std::string side = ::ptsname(terminal);
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // Collect leaves out empty for a terminal run and reads err from its file; the loop below fills
  // out.
  AvsrcResult result = Wait(Start(args, {}, side), deadline);
  ::fcntl(terminal, F_SETFL, O_NONBLOCK);
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::read(terminal, buffer, sizeof buffer)) > 0) result.out.append(buffer, static_cast<size_t>(n));
  ::close(terminal);
  return result;
}

AvsrcResult AvsrcProcess::RunAlongside(const std::vector<std::string>& args, const std::function<void()>& alongside,
                                       std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  const pid_t pid = Start(args);
  if (pid < 0) return {};
  // The time spent here counts against the bound, so if it uses it all up, Wait kills a child that
  // is still running.
  alongside();
  return Wait(pid, deadline);
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // The condition is tested before the clock, so it is tried at least once even with a zero bound.
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
  return true;
}

AvsrcResult AvsrcProcess::RunAndInterrupt(const std::vector<std::string>& args, const std::function<bool()>& ready,
                                          std::chrono::milliseconds bound, int signal) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  const pid_t pid = Start(args);
  if (pid < 0) return {};
  int status = 0;
  while (!ready() && std::chrono::steady_clock::now() < deadline) {
    // Ended before it was ready: nothing to interrupt.
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      // The waitpid above has already reaped the child, so its status must be collected here; Wait
      // could no longer obtain it.
      AvsrcResult result;
      Collect(status, &result);
      return result;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  ::kill(pid, signal);
  return Wait(pid, deadline);
}

}  // namespace avsrc_e2e
