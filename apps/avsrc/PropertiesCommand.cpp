// avsrc properties: the filter's "Satellite Info" page in the user's browser,
// served from this machine only, until OK, Cancel or Ctrl-C.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "apps/avsrc/CSourceFilter.h"
#include "apps/avsrc/CStopSignal.h"
#include "apps/avsrc/Commands.h"
#include "apps/avsrc/PropertiesServer.h"
#include "apps/avsrc/PropertiesSession.h"

extern char** environ;

namespace avsrc {

namespace {

constexpr DWORD kPollMs = 200;
// After OK or Cancel the page still gets its last answer and sees the frame closed.
constexpr auto kClosingGrace = std::chrono::seconds(1);

// The page's address, token and all, in a file only this user can read: a
// browser's command line is visible to every local user.
class CPrivatePageLink {
 public:
  ~CPrivatePageLink() {
    if (!file_.empty()) ::unlink(file_.c_str());
    if (!folder_.empty()) ::rmdir(folder_.c_str());
  }
  StepResult Write(const std::string& address) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string pattern = std::string(runtime != nullptr && *runtime == '/' ? runtime : "/tmp") + "/avsrc-page-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
      return StepResult::Check(ResultFromErrno(errno), "making a private folder for the page's address");
    folder_ = pattern;
    const std::string file = folder_ + "/page.html";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return StepResult::Check(ResultFromErrno(errno), "writing " + file);
    file_ = file;
    // location.replace: the file itself stays out of the browser's history.
    const std::string html = "<!DOCTYPE html><meta charset=\"utf-8\"><title>avsrc properties</title>"
                             "<meta http-equiv=\"refresh\" content=\"0;url=" + address + "\">"
                             "<script>location.replace(\"" + address + "\");</script>\n";
    const bool written = ::write(fd, html.data(), html.size()) == static_cast<ssize_t>(html.size());
    const int error = errno;
    if (::close(fd) != 0 || !written) return StepResult::Check(ResultFromErrno(written ? errno : error), "writing " + file);
    return {};
  }
  std::string Url() const { return "file://" + file_; }

 private:
  std::string folder_;
  std::string file_;
};

// $BROWSER, else xdg-open, on `url`; reports what could not be started.
StepResult StartBrowser(const std::string& url) {
  const char* browser = std::getenv("BROWSER");
  const std::string program = browser != nullptr && *browser != 0 ? browser : "xdg-open";
  char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const int error = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return StepResult::Check(ResultFromErrno(error), "starting the browser '" + program + "'");
  return {};
}

}  // namespace

int RunProperties(const CommandLine& commandLine) {
  CSourceFilter filter;
  if (StepResult r = filter.Open(commandLine.adapter, commandLine.tuning); r.Failed()) return ReportFailure(r);
  int status = 0;
  {
    CPropertiesSession session(&filter);
    if (StepResult r = session.Open(); r.Failed()) return ReportFailure(r);
    CPropertiesServer server(&session);
    if (StepResult r = server.Start(commandLine.port); r.Failed()) return ReportFailure(r);
    std::printf("The \"Satellite Info\" page of adapter %d: %s\n", static_cast<int>(commandLine.adapter),
                server.Address().c_str());
    std::printf("OK or Cancel on the page, or Ctrl-C here, ends avsrc.\n");
    std::fflush(stdout);
    CPrivatePageLink link;
    if (commandLine.openBrowser) {
      StepResult r = link.Write(server.Address());
      if (!r.Failed()) r = StartBrowser(link.Url());
      if (r.Failed()) {
        ReportFailure(r);
        std::fprintf(stderr, "avsrc: open the address above in a browser yourself\n");
      }
    }
    while (session.IsOpen() && !CStopSignal::Wait(kPollMs)) {
    }
    if (!session.IsOpen()) {
      const auto closed = std::chrono::steady_clock::now();
      while (std::chrono::steady_clock::now() - closed < kClosingGrace && !CStopSignal::Wait(kPollMs)) {
      }
    }
    server.Stop();
  }
  // Reap a browser launcher that has ended; one still running is left to the system.
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  return status;
}

}  // namespace avsrc
