// The dialog model: live dialogs made from templates, each control with its
// text, check state, list contents and selection, and one focus for the
// process; messages go synchronously to the dialog's procedure on the caller's
// thread. The Win32 calls a page makes are here, and so are the calls through
// which a front end plays the user's actions (typing, leaving an edit,
// clicking, choosing from a list) and reads back what the dialog shows.
// One process-wide table guarded by one mutex, never held while a dialog
// procedure runs; handles are never reused, so a stale one fails cleanly.
#pragma once

#include <string>
#include <vector>

#include "platform/media/MediaType.h"
#include "platform/ui/DialogTemplate.h"

#define WM_DESTROY 0x0002u
#define WM_SETTEXT 0x000Cu
#define WM_GETTEXT 0x000Du
#define WM_INITDIALOG 0x0110u
#define WM_COMMAND 0x0111u
#define EN_SETFOCUS 0x0100u
#define EN_KILLFOCUS 0x0200u
#define EN_CHANGE 0x0300u
#define BN_CLICKED 0u
#define CBN_SELCHANGE 1u
#define BM_GETCHECK 0x00F0u
#define BM_SETCHECK 0x00F1u
#define BST_UNCHECKED 0u
#define BST_CHECKED 1u
#define CB_ADDSTRING 0x0143u
#define CB_GETCOUNT 0x0146u
#define CB_GETCURSEL 0x0147u
#define CB_GETLBTEXT 0x0148u
#define CB_GETLBTEXTLEN 0x0149u
#define CB_RESETCONTENT 0x014Bu
#define CB_SETCURSEL 0x014Eu
#define CB_ERR (-1)
#define SW_HIDE 0
#define SW_SHOW 5
#define SW_SHOWNORMAL 1
// Room for the message result and the procedure come first, as on the platform.
#define DWLP_USER 16
#define MAKEWPARAM(low, high) \
  (static_cast<WPARAM>((static_cast<DWORD>(static_cast<WORD>(low))) | (static_cast<DWORD>(static_cast<WORD>(high)) << 16)))

using DLGPROC = INT_PTR (*)(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// A modeless dialog from a template; WM_INITDIALOG (lParam = init) reaches the
// procedure before this returns. Null for a missing template or procedure.
HWND CreateDialogIndirectParamA(HINSTANCE instance, const DialogTemplate* dialogTemplate, HWND parent, DLGPROC proc,
                                LPARAM init);
HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND control);
HWND GetParent(HWND window);
BOOL SetWindowTextA(HWND window, LPCSTR text);
// Copies at most size - 1 characters and a terminating zero; the number copied.
int GetWindowTextA(HWND window, LPSTR text, int size);
BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text);
UINT GetDlgItemTextA(HWND dialog, int id, LPSTR text, int size);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
// Checks `check` and clears every other button from first to last.
BOOL CheckRadioButton(HWND dialog, int first, int last, int check);
// Button and drop-down list messages, WM_SETTEXT and WM_GETTEXT; 0 for others.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);
// The previous focus; null (and nothing changes) for a window that is not a control.
HWND SetFocus(HWND control);
HWND GetFocus();
LONG_PTR SetWindowLongPtrA(HWND dialog, int index, LONG_PTR value);
LONG_PTR GetWindowLongPtrA(HWND dialog, int index);
BOOL ShowWindow(HWND dialog, int command);
BOOL MoveWindow(HWND dialog, int x, int y, int width, int height, BOOL repaint);
BOOL EnableWindow(HWND control, BOOL enable);
// Dialog units to pixels, from the base units of the dialog's font.
BOOL MapDialogRect(HWND dialog, RECT* rect);
// The common controls need no set-up here; kept for pages written to call it.
void InitCommonControls();

namespace platform::ui {

// A top-level window that only hosts dialogs (a property frame's), and the
// first live dialog made with it as parent.
HWND CreateHostWindow();
BOOL DestroyHostWindow(HWND host);
HWND FirstChildDialog(HWND host);

// WM_DESTROY to the procedure, then the dialog and its controls are gone.
BOOL DestroyDialog(HWND dialog);
bool IsDialog(HWND dialog);

// Base units of a font in pixels at 96 dots per inch (8 points: 6 by 13).
POINT DialogBaseUnits(WORD pointSize);

struct ControlState {
  DialogControl control;  // as the template gives it; text replaced by the current text
  std::string text;
  UINT check = BST_UNCHECKED;
  std::vector<std::string> items;
  int selection = CB_ERR;
  bool enabled = true;
};

struct DialogState {
  const DialogTemplate* dialogTemplate = nullptr;
  std::vector<ControlState> controls;  // in template order
  int focusId = 0;                     // 0: no control of this dialog has the focus
  bool visible = false;
};

// False for a handle that is no dialog.
bool ReadDialog(HWND dialog, DialogState* state);

// What a user does. Each returns false, sending nothing, when the dialog has
// no such control or the control is of another kind or disabled.
// Typing into an edit: its text becomes `text` (EN_CHANGE when it changed).
bool UserTypes(HWND dialog, int id, const std::string& text);
// The focus leaves an edit for nothing in the dialog: EN_KILLFOCUS.
bool UserLeavesEdit(HWND dialog, int id);
// A click: an automatic check box toggles, an automatic radio button checks
// itself and clears the others of its group; the focus moves to it; BN_CLICKED.
bool UserClicks(HWND dialog, int id);
// A choice from a drop-down list: the selection becomes `index`; CBN_SELCHANGE.
bool UserSelects(HWND dialog, int id, int index);

}  // namespace platform::ui
