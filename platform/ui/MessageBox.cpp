/*
 * Turns each message box call into a record and passes it to the installed sink on the calling
 * thread, falling back to standard error and IDOK when there is none.
 */
#include "platform/ui/MessageBox.h"

#include <cstdio>
#include <mutex>

#include "platform/ui/DialogWindow.h"

namespace platform::ui {

namespace {

std::mutex& SinkMutex() {
  static std::mutex mutex;
  return mutex;
}

MessageBoxSink& Sink() {
  static MessageBoxSink sink;
  return sink;
}

}  // namespace

MessageBoxSink SetMessageBoxSink(MessageBoxSink sink) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  MessageBoxSink previous = std::move(Sink());
  Sink() = std::move(sink);
  return previous;
}

}  // namespace platform::ui

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  using namespace platform::ui;
  MessageBoxRecord box{owner, owner ? GetDlgCtrlID(owner) : 0, text ? text : "",
                       caption ? caption : kDefaultMessageBoxCaption, type};
  // Stays held while the sink runs, so a sink must not call MessageBoxA or SetMessageBoxSink
  // itself.
  std::lock_guard<std::mutex> lock(SinkMutex());
  if (Sink()) return Sink()(box);
  std::fprintf(stderr, "%s: %s\n", box.caption.c_str(), box.text.c_str());
  return IDOK;
}
