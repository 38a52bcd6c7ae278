/*
 * Drives one property frame over the filter on behalf of web requests and hands its state back as
 * JSON or as a page. A request that changes the frame leaves its outcome in lastApply_, and
 * message boxes shown meanwhile collect in boxes_; the next State call delivers both. Report alone
 * does not wait for mutex_, so the tuner figures keep coming during a long apply.
 */
#include "apps/avsrc/PropertiesSession.h"

#include "apps/avsrc/PropertiesPageHtml.h"
#include "apps/avsrc/TunerReport.h"
#include "platform/ui/DialogWindow.h"

namespace avsrc {

namespace {

constexpr const char* kFrameCaption = "Vexlor MPEG-2 Source Properties";

// Splits the formatted report at its newlines and drops empty lines: "a\n\nb" becomes ["a", "b"],
// because the second newline is found at start itself and nothing is pushed.
nlohmann::json ReportJson(const TunerReport& report) {
  nlohmann::json lines = nlohmann::json::array();
  const std::string text = FormatTunerReport(report);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return {{"locked", report.locked}, {"frequencyMHz", report.frequencyMHz}, {"lines", lines}};
}

}  // namespace

CPropertiesSession::CPropertiesSession(CSourceFilter* filter) : filter_(filter) {
  // The boxes go to the page; the sink runs on the thread that holds mutex_.
  previousSink_ = platform::ui::SetMessageBoxSink([this](const platform::ui::MessageBoxRecord& box) {
    // Takes no lock: the thread showing the box already holds mutex_, which is not recursive, so
    // locking here would deadlock. Returning IDOK at once lets the page's code go on without
    // waiting for the user.
    boxes_.push_back(box);
    return IDOK;
  });
}

// The frame closes while the sink is still installed, so a box shown on closing still has a live
// session to land in. The sink captures this, so the previous one must be back before the members
// are destroyed.
CPropertiesSession::~CPropertiesSession() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    frame_.Cancel();
  }
  platform::ui::SetMessageBoxSink(std::move(previousSink_));
}

StepResult CPropertiesSession::Open() {
  std::lock_guard<std::mutex> lock(mutex_);
  filter_->ResetReception();
  return StepResult::Check(frame_.Open(filter_->Filter(), kFrameCaption),
                           "opening the filter's property pages (is the module registered?)");
}

std::string CPropertiesSession::PageHtml() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A page loaded again is the dialog shown anew, as a frame opened again shows it.
  if (frame_.IsOpen()) frame_.ShowActivePageAgain();
  platform::ui::DialogState dialog;
  // When no dialog can be read, as with a closed frame, the page is rendered from a null dialog
  // and an empty title.
  const bool shown = platform::ui::ReadDialog(frame_.ActiveDialog(), &dialog);
  const std::string title = frame_.IsOpen() ? frame_.Pages()[frame_.ActivePage()].title : "";
  return RenderPropertiesPage(frame_.Caption(), title, shown ? &dialog : nullptr);
}

nlohmann::json CPropertiesSession::State() {
  std::lock_guard<std::mutex> lock(mutex_);
  return StateLocked();
}

nlohmann::json CPropertiesSession::StateLocked() {
  nlohmann::json state = {{"open", frame_.IsOpen()}, {"applyEnabled", frame_.ApplyEnabled()}, {"lastApply", lastApply_}};
  nlohmann::json boxes = nlohmann::json::array();
  for (const auto& box : boxes_)
    boxes.push_back({{"text", box.text}, {"caption", box.caption}, {"ownerId", box.ownerId}});
  // Delivery empties the list, so each box appears in one answer only; a second client asking
  // later does not see it.
  boxes_.clear();
  state["boxes"] = boxes;
  platform::ui::DialogState dialog;
  nlohmann::json controls = nlohmann::json::array();
  if (platform::ui::ReadDialog(frame_.ActiveDialog(), &dialog)) {
    for (const auto& c : dialog.controls) {
      // Labels commonly share this id, so it could not name one control in an event.
      if (c.control.id == IDC_STATIC) continue;
      controls.push_back({{"id", c.control.id},
                          {"text", c.text},
                          {"checked", c.check == BST_CHECKED},
                          {"items", c.items},
                          {"selection", c.selection},
                          {"enabled", c.enabled}});
    }
    state["focus"] = dialog.focusId;
  } else {
    state["focus"] = 0;
  }
  state["controls"] = controls;
  return state;
}

bool CPropertiesSession::Event(const nlohmann::json& event, std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  HWND dialog = frame_.ActiveDialog();
  if (dialog == nullptr) {
    *error = "the property frame is closed";
    return false;
  }
  // The types are checked before get is called, since get throws on a value of the wrong type.
  if (!event.is_object() || !event.contains("id") || !event["id"].is_number_integer() || !event.contains("event") ||
      !event["event"].is_string()) {
    *error = "an event is {\"id\": control id, \"event\": \"killfocus\", \"click\" or \"select\", ...}";
    return false;
  }
  const int id = event["id"].get<int>();
  const std::string kind = event["event"].get<std::string>();
  bool done = false;
  if (kind == "killfocus") {
    if (!event.contains("text") || !event["text"].is_string()) {
      *error = "a killfocus event carries the edit's text";
      return false;
    }
    // The edit's whole text arrives with the loss of focus, so typing is replayed first and
    // leaving second; if the control refuses the text, the leaving is not sent.
    done = platform::ui::UserTypes(dialog, id, event["text"].get<std::string>()) &&
           platform::ui::UserLeavesEdit(dialog, id);
  } else if (kind == "click") {
    done = platform::ui::UserClicks(dialog, id);
  } else if (kind == "select") {
    if (!event.contains("index") || !event["index"].is_number_integer()) {
      *error = "a select event carries the chosen index";
      return false;
    }
    done = platform::ui::UserSelects(dialog, id, event["index"].get<int>());
  } else {
    *error = "unknown event '" + kind + "'";
    return false;
  }
  if (!done) *error = "control " + std::to_string(id) + " takes no " + kind + " event";
  return done;
}

void CPropertiesSession::Apply() {
  std::lock_guard<std::mutex> lock(mutex_);
  const HRESULT hr = frame_.Apply();
  lastApply_ = SUCCEEDED(hr) ? "Applied." : "Apply failed: " + FormatResultCode(hr);
}

void CPropertiesSession::Ok() {
  std::lock_guard<std::mutex> lock(mutex_);
  const HRESULT hr = frame_.Ok();
  lastApply_ = SUCCEEDED(hr) ? "Applied and closed." : "Apply failed: " + FormatResultCode(hr);
}

void CPropertiesSession::Cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  frame_.Cancel();
  lastApply_ = "Closed without applying.";
}

bool CPropertiesSession::IsOpen() {
  std::lock_guard<std::mutex> lock(mutex_);
  return frame_.IsOpen();
}

nlohmann::json CPropertiesSession::Report() {
  std::unique_lock<std::mutex> frame(mutex_, std::try_to_lock);
  // Whoever holds the frame, the caller gets a copy of the last report marked busy. Before any
  // report has been read lastReport_ is null, and the assignment turns the copy into an object
  // holding "busy" alone, without "lines".
  if (!frame.owns_lock()) {
    std::lock_guard<std::mutex> lock(reportMutex_);
    nlohmann::json busy = lastReport_;
    busy["busy"] = true;
    return busy;
  }
  TunerReport report;
  filter_->ReadReport(&report);
  nlohmann::json json = ReportJson(report);
  json["busy"] = false;
  // Taken while mutex_ is still held; the busy path takes reportMutex_ alone, so the two locks
  // cannot deadlock.
  std::lock_guard<std::mutex> lock(reportMutex_);
  lastReport_ = json;
  return json;
}

}  // namespace avsrc
