// Dialog templates as a module's resources hold them: the dialog's size in
// dialog units, its style and font, and each control with its kind, id, text,
// position, size and styles; plus the module's string table. Immutable tables
// built at compile time; any thread.
#pragma once

#include <cstddef>

#include "platform/win32/WinTypes.h"

// Window and control styles, with the values of the platform's resource compiler.
#define WS_CHILD 0x40000000u
#define WS_VISIBLE 0x10000000u
#define WS_BORDER 0x00800000u
#define WS_VSCROLL 0x00200000u
#define WS_GROUP 0x00020000u
#define WS_TABSTOP 0x00010000u
#define ES_RIGHT 0x0002u
#define ES_AUTOHSCROLL 0x0080u
#define BS_AUTOCHECKBOX 0x0003u
#define BS_AUTORADIOBUTTON 0x0009u
#define BS_GROUPBOX 0x0007u
#define CBS_DROPDOWNLIST 0x0003u
#define CBS_SORT 0x0100u
#define SS_LEFT 0x0000u
#define DS_SETFONT 0x40u
#define IDC_STATIC (-1)

enum class ControlKind { kGroupBox, kLabel, kEdit, kRadioButton, kCheckBox, kDropDownList };

// Positions and sizes in dialog units.
struct DialogControl {
  ControlKind kind;
  int id;  // IDC_STATIC for labels and group boxes
  const char* text;
  short x, y, cx, cy;
  DWORD style;
};

struct DialogTemplate {
  int resourceId;
  short cx, cy;
  DWORD style;
  const char* fontName;
  WORD pointSize;
  const DialogControl* controls;
  size_t controlCount;
};

struct StringResource {
  int id;
  const char* text;
};

// What one module carries: its dialogs and its string table.
struct ModuleResources {
  const DialogTemplate* const* dialogs;
  size_t dialogCount;
  const StringResource* strings;
  size_t stringCount;
};

namespace platform::ui {

// Null when the module has no dialog or string of that id.
const DialogTemplate* FindDialog(const ModuleResources& resources, int dialogId);
const char* FindString(const ModuleResources& resources, int stringId);

}  // namespace platform::ui
