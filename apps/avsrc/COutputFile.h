// Where a recording goes: a file that this recording alone writes (an
// exclusive lock on a regular file keeps a second recording to the same file
// off it, in this process or another; a device such as /dev/null takes any
// number of writers), or standard output when it is no terminal. Opening
// only locks: the writer sink empties the file when its first bytes are
// there, so a run that writes nothing leaves an earlier file as it was, and
// one it made is removed again at Close. Opened and closed on the main
// thread; the writer sink writes through WriterPath().
#pragma once

#include <string>

#include "apps/avsrc/FailureLine.h"

namespace avsrc {

class COutputFile {
 public:
  COutputFile() = default;
  ~COutputFile();
  COutputFile(const COutputFile&) = delete;
  COutputFile& operator=(const COutputFile&) = delete;

  // path "-" is standard output. Fails with the system's reason: no such
  // folder, is a folder, permission, in use by another recording, a terminal.
  StepResult Open(const std::string& path);
  bool IsStandardOutput() const { return standardOutput_; }
  // The name to show: the path, or "standard output".
  std::string Name() const;
  // What the writer opens: the locked file itself, whatever the path now names.
  std::string WriterPath() const;
  // Drops the lock, and removes a file that Open made when it is still
  // empty; the writer must have closed the file first.
  void Close();

 private:
  std::string path_;
  bool standardOutput_ = false;
  bool created_ = false;  // Open made the file
  int fd_ = -1;
};

}  // namespace avsrc
