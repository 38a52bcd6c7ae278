// The files of one watch whose stream kinds change on a channel change: the
// file the user named, then the next numbered one (watch.mkv, watch-2.mkv,
// watch-3.mkv ...), each locked as the first is; on standard output, the
// next container follows the last one there. Next runs on a pin's
// streaming thread (the muxing sink's next-output function); the main
// thread takes the notes and closes the files. mutex_ guards the files,
// the count and the notes.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "apps/avsrc/COutputFile.h"

namespace avsrc {

// "zap.mkv" and 2 give "zap-2.mkv"; a name without an extension takes the
// number at its end.
std::string NumberedName(const std::string& path, int number);

class COutputSeries {
 public:
  // first: opened already, and closed by its owner.
  explicit COutputSeries(const COutputFile& first);
  ~COutputSeries();
  COutputSeries(const COutputSeries&) = delete;
  COutputSeries& operator=(const COutputSeries&) = delete;

  // The muxing sink's next output: opens the next file for `change` and
  // names what the writer opens; false when it cannot be opened.
  bool Next(const std::string& change, std::string* target);
  // What to tell the person: a line for each next file, or why there is none.
  std::vector<std::string> TakeNotes();
  // "zap.mkv" or "zap.mkv to zap-3.mkv", for the summary.
  std::string Names();
  // Drops the locks of the next files; the writer has closed them.
  void Close();

 private:
  const std::string first_;
  const std::string firstName_;
  const bool standardOutput_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<COutputFile>> next_;  // mutex_
  int count_ = 1;                                   // mutex_
  std::vector<std::string> notes_;                  // mutex_
};

}  // namespace avsrc
