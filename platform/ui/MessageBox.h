// Message boxes, shown by whichever front end hosts the dialogs: the front end
// installs a sink, and MessageBoxA hands it each box. Without a sink a box is
// written to standard error, so that none goes unseen. The sink is swapped and
// called under one mutex; MessageBoxA runs on the page's thread.
#pragma once

#include <functional>
#include <string>

#include "platform/win32/WinTypes.h"

#define MB_OK 0x00000000u
#define MB_ICONERROR 0x00000010u
#define MB_ICONEXCLAMATION 0x00000030u
#define IDOK 1

namespace platform::ui {

struct MessageBoxRecord {
  HWND owner;  // null: no owner
  int ownerId;  // the owner's control id, 0 when the owner is no control
  std::string text;
  std::string caption;  // the default caption when none was given
  UINT type;
};

// The caption of a box that names none.
inline constexpr const char* kDefaultMessageBoxCaption = "Error";

// The sink answers with the button the user chose (IDOK for a box with only OK).
using MessageBoxSink = std::function<int(const MessageBoxRecord& box)>;

// Returns the sink in place before; an empty sink restores standard error.
MessageBoxSink SetMessageBoxSink(MessageBoxSink sink);

}  // namespace platform::ui

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
