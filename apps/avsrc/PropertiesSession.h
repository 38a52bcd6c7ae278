// What `avsrc properties` serves: the filter's property frame with its one
// page, the message boxes the page showed since the last answer, and the live
// tuner report. Requests come on the web server's threads; one mutex, the
// frame's, makes them take turns, so the frame and its page always run on one
// thread at a time. The report waits for nothing: while an apply holds the
// frame, it answers with the report read last.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/avsrc/CSourceFilter.h"
#include "platform/ui/CPropertyFrame.h"
#include "platform/ui/MessageBox.h"

namespace avsrc {

class CPropertiesSession {
 public:
  // filter: opened on its adapter, outlives the session.
  explicit CPropertiesSession(CSourceFilter* filter);
  ~CPropertiesSession();
  CPropertiesSession(const CPropertiesSession&) = delete;
  CPropertiesSession& operator=(const CPropertiesSession&) = delete;

  // Opens the frame over the filter; a failure says what failed.
  StepResult Open();

  // The whole page, its dialog drawn from the active page's template.
  std::string PageHtml();
  // What the page shows now, and the message boxes shown since the last answer.
  nlohmann::json State();
  // A user's action on a control: {"id": N, "event": "killfocus", "text": T},
  // {"id": N, "event": "click"} or {"id": N, "event": "select", "index": I}.
  // False with *error for a request that names no such control or event.
  bool Event(const nlohmann::json& event, std::string* error);
  void Apply();
  void Ok();
  void Cancel();
  bool IsOpen();
  // Lock state, tuning, signal figures and reception, as lines.
  nlohmann::json Report();

 private:
  // Under mutex_.
  nlohmann::json StateLocked();

  CSourceFilter* filter_;
  std::mutex mutex_;  // the frame's: guards frame_, boxes_, lastApply_
  CPropertyFrame frame_;
  std::vector<platform::ui::MessageBoxRecord> boxes_;
  std::string lastApply_;  // the last apply's outcome, for the frame's status line
  platform::ui::MessageBoxSink previousSink_;
  std::mutex reportMutex_;  // guards lastReport_
  nlohmann::json lastReport_;
};

}  // namespace avsrc
