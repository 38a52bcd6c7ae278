/*
 * Gives a recording its follow-up outputs: a request either names standard output again or opens
 * and locks a file under the next number, and both ways leave a note for the main thread to show.
 * Opened files stay in a list, which keeps their locks until Close.
 */
#include "apps/avsrc/COutputSeries.h"

namespace avsrc {

std::string NumberedName(const std::string& path, int number) {
  const auto slash = path.find_last_of('/');
  const auto dot = path.find_last_of('.');
  // The dot must come after the first character of the last path part: "rec.d/zap" gives
  // "rec.d/zap-2", and ".zap" gives ".zap-2".
  const bool extension = dot != std::string::npos && dot > (slash == std::string::npos ? 0 : slash + 1);
  const std::string suffix = "-" + std::to_string(number);
  return extension ? path.substr(0, dot) + suffix + path.substr(dot) : path + suffix;
}

COutputSeries::COutputSeries(const COutputFile& first)
    : first_(first.IsStandardOutput() ? "-" : first.Name()),
      firstName_(first.Name()),
      standardOutput_(first.IsStandardOutput()) {}

COutputSeries::~COutputSeries() { Close(); }

bool COutputSeries::Next(const std::string& change, std::string* target) {
  std::lock_guard<std::mutex> guard(mutex_);
  // The file the user named counts as 1, so the first call makes number 2. A name that fails to
  // open still uses up its number.
  ++count_;
  if (standardOutput_) {
    *target = "-";
    notes_.push_back("avsrc: " + change + ": a new container follows on standard output");
    return true;
  }
  auto file = std::make_unique<COutputFile>();
  const std::string name = NumberedName(first_, count_);
  if (StepResult r = file->Open(name); r.Failed()) {
    notes_.push_back(FormatFailureLine(r));
    return false;
  }
  *target = file->WriterPath();
  next_.push_back(std::move(file));
  notes_.push_back("avsrc: " + change + ": going on in " + name);
  return true;
}

std::vector<std::string> COutputSeries::TakeNotes() {
  std::lock_guard<std::mutex> guard(mutex_);
  std::vector<std::string> notes;
  notes.swap(notes_);
  return notes;
}

std::string COutputSeries::Names() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (next_.empty()) return firstName_;
  return firstName_ + " to " + next_.back()->Name();
}

void COutputSeries::Close() {
  std::lock_guard<std::mutex> guard(mutex_);
  // The closed files stay in the list, so Names still gives the last name afterwards.
  for (auto& file : next_) file->Close();
}

}  // namespace avsrc
