/*
 * Keeps dialogs and their controls as plain data in memory and answers the window calls from it,
 * without drawing anything. One table under one mutex holds dialogs, controls, hosts and the
 * focus, and the calls find their target there by handle. Calls made by the program change state
 * silently, while the User* functions act as the person at the screen: they change state, then
 * send WM_COMMAND to the dialog procedure. Dialog procedures run with the lock released, because
 * they call back into these functions and the mutex is not recursive.
 */
#include "platform/ui/DialogWindow.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace {

// The live state of one control. The template entry is copied into control, but its text is only
// the starting value; the current one is in text.
struct Control {
  HWND handle = nullptr;
  DialogControl control{};
  std::string text;
  UINT check = BST_UNCHECKED;
  std::vector<std::string> items;
  // Index into items, or CB_ERR while nothing is selected.
  int selection = CB_ERR;
  bool enabled = true;
};

struct Dialog {
  HWND handle = nullptr;
  HWND parent = nullptr;
  const DialogTemplate* dialogTemplate = nullptr;
  DLGPROC proc = nullptr;
  // The DWLP_USER slot, which the procedure uses to find its owner.
  LONG_PTR user = 0;
  bool visible = false;
  // In template order and not resized once the dialog exists; the indexes in WindowTable::controls
  // rely on that.
  std::vector<Control> controls;
};

// Handles carry a tag bit of their own, so that they never meet the
// message-only windows' values.
constexpr UINT_PTR kHandleTag = UINT_PTR{1} << 62;

// The shared state behind every call here. The methods do not lock: the caller holds mutex, and
// the pointers they return are to be used only while it does.
struct WindowTable {
  std::mutex mutex;
  UINT_PTR next = kHandleTag + 4;
  std::map<HWND, std::shared_ptr<Dialog>> dialogs;
  std::map<HWND, std::pair<HWND, size_t>> controls;  // control → dialog, index
  HWND focus = nullptr;
  std::set<HWND> hosts;

  // Dialogs, controls and hosts draw from one rising counter, so one value cannot name two of them
  // and a destroyed window's handle is not given out again.
  HWND NewHandle() {
    const UINT_PTR value = next;
    next += 4;
    return reinterpret_cast<HWND>(value);
  }
  Dialog* FindDialog(HWND handle) {
    auto it = dialogs.find(handle);
    return it == dialogs.end() ? nullptr : it->second.get();
  }
  // Goes from the control handle to its dialog and index, then to the entry itself. owner is
  // written only when the control is found.
  Control* FindControl(HWND handle, Dialog** owner = nullptr) {
    auto it = controls.find(handle);
    if (it == controls.end()) return nullptr;
    Dialog* dialog = FindDialog(it->second.first);
    if (dialog == nullptr) return nullptr;
    if (owner) *owner = dialog;
    return &dialog->controls[it->second.second];
  }
  Control* FindItem(HWND dialogHandle, int id) {
    Dialog* dialog = FindDialog(dialogHandle);
    // Labels and group boxes share IDC_STATIC, so that id cannot pick out one control.
    if (dialog == nullptr || id == IDC_STATIC) return nullptr;
    for (Control& c : dialog->controls)
      if (c.control.id == id) return &c;
    return nullptr;
  }
};

// Built on first use, so that it exists even for calls made while other statics are being
// initialised.
WindowTable& Table() {
  static WindowTable table;
  return table;
}

bool IsAuto(const Control& c) {
  // The low four bits hold the button type: a radio button with WS_TABSTOP has style 0x00010009,
  // which leaves 9. The kind is checked too, since the same bits mean other things elsewhere;
  // CBS_DROPDOWNLIST is also 3.
  const DWORD type = c.control.style & 0xF;
  return (c.control.kind == ControlKind::kCheckBox && type == BS_AUTOCHECKBOX) ||
         (c.control.kind == ControlKind::kRadioButton && type == BS_AUTORADIOBUTTON);
}

// Under the table lock.
LRESULT ControlMessage(Control& c, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SETTEXT:
      // Null clears the text. No EN_CHANGE follows, so a procedure that sets its own edit field
      // does not trigger itself.
      c.text = lParam ? reinterpret_cast<const char*>(lParam) : "";
      return TRUE;
    case WM_GETTEXT: {
      if (wParam == 0 || lParam == 0) return 0;
      // wParam is the buffer size with the terminator: for size 4, "Hello" is cut to "Hel" and 3
      // is returned.
      const size_t n = std::min(c.text.size(), static_cast<size_t>(wParam) - 1);
      std::memcpy(reinterpret_cast<char*>(lParam), c.text.data(), n);
      reinterpret_cast<char*>(lParam)[n] = 0;
      return static_cast<LRESULT>(n);
    }
    default:
      break;
  }
  if (c.control.kind == ControlKind::kCheckBox || c.control.kind == ControlKind::kRadioButton) {
    if (message == BM_GETCHECK) return c.check;
    if (message == BM_SETCHECK) {
      // Two states only: a value other than BST_CHECKED unchecks.
      c.check = wParam == BST_CHECKED ? BST_CHECKED : BST_UNCHECKED;
      return 0;
    }
    return 0;
  }
  if (c.control.kind != ControlKind::kDropDownList) return 0;
  const int count = static_cast<int>(c.items.size());
  switch (message) {
    case CB_ADDSTRING: {
      if (lParam == 0) return CB_ERR;
      std::string item = reinterpret_cast<const char*>(lParam);
      auto at = c.items.end();
      // A sorted list ignores case, and an equal item goes after those present: adding "b" to A,
      // B, c lands at index 2. Without CBS_SORT the item goes to the end.
      if (c.control.style & CBS_SORT)
        at = std::upper_bound(c.items.begin(), c.items.end(), item, [](const std::string& a, const std::string& b) {
          return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
          });
        });
      // Taken before the insert, which invalidates the iterator.
      const auto index = at - c.items.begin();
      c.items.insert(at, std::move(item));
      // Keeps the same item selected when the new one lands at or before it: selection 1 becomes 2
      // after an insert at 0. CB_ERR is below every index and stays.
      if (c.selection >= index) ++c.selection;
      return index;
    }
    case CB_GETCOUNT:
      return count;
    case CB_GETCURSEL:
      return c.selection;
    case CB_SETCURSEL: {
      // wParam is unsigned, so the cast brings a passed -1 back as -1. That clears the selection
      // and returns CB_ERR, as an index past the end does.
      const int index = static_cast<int>(static_cast<INT_PTR>(wParam));
      if (index < 0 || index >= count) {
        c.selection = CB_ERR;
        return CB_ERR;
      }
      c.selection = index;
      return index;
    }
    case CB_GETLBTEXTLEN:
    case CB_GETLBTEXT: {
      const int index = static_cast<int>(static_cast<INT_PTR>(wParam));
      if (index < 0 || index >= count) return CB_ERR;
      const std::string& item = c.items[static_cast<size_t>(index)];
      // The message carries no buffer size: the caller must provide the length from
      // CB_GETLBTEXTLEN plus one byte for the terminator.
      if (message == CB_GETLBTEXT && lParam != 0) std::memcpy(reinterpret_cast<char*>(lParam), item.c_str(), item.size() + 1);
      return static_cast<LRESULT>(item.size());
    }
    case CB_RESETCONTENT:
      c.items.clear();
      c.selection = CB_ERR;
      return 0;
    default:
      return 0;
  }
}

// Sends a notification to the control's dialog, outside the lock.
void Notify(HWND dialog, int id, UINT code, HWND control) {
  // The procedure is copied out under the lock and called after it is released. If the dialog is
  // gone by then, the pointer stays null and the notification is dropped.
  DLGPROC proc = nullptr;
  {
    std::lock_guard<std::mutex> lock(Table().mutex);
    if (Dialog* d = Table().FindDialog(dialog)) proc = d->proc;
  }
  if (proc) proc(dialog, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(control));
}

}  // namespace

HWND CreateDialogIndirectParamA(HINSTANCE, const DialogTemplate* dialogTemplate, HWND parent, DLGPROC proc,
                                LPARAM init) {
  if (dialogTemplate == nullptr || proc == nullptr) return nullptr;
  HWND handle = nullptr;
  {
    WindowTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto dialog = std::make_shared<Dialog>();
    dialog->handle = handle = table.NewHandle();
    dialog->parent = parent;
    dialog->dialogTemplate = dialogTemplate;
    dialog->proc = proc;
    dialog->visible = (dialogTemplate->style & WS_VISIBLE) != 0;
    for (size_t i = 0; i < dialogTemplate->controlCount; ++i) {
      Control c;
      c.handle = table.NewHandle();
      c.control = dialogTemplate->controls[i];
      c.text = c.control.text ? c.control.text : "";
      // Index i is also the control's place in dialog->controls, as both grow together.
      table.controls[c.handle] = {handle, i};
      dialog->controls.push_back(std::move(c));
    }
    // The dialog must be in the table before WM_INITDIALOG goes out, because the procedure looks
    // up its controls and stores its user value then.
    table.dialogs[handle] = std::move(dialog);
  }
  proc(handle, WM_INITDIALOG, 0, init);
  return handle;
}

HWND GetDlgItem(HWND dialog, int id) {
  std::lock_guard<std::mutex> lock(Table().mutex);
  Control* c = Table().FindItem(dialog, id);
  return c ? c->handle : nullptr;
}

int GetDlgCtrlID(HWND control) {
  std::lock_guard<std::mutex> lock(Table().mutex);
  Control* c = Table().FindControl(control);
  return c ? c->control.id : 0;
}

// A control's parent is its dialog; a dialog's parent is the window given at creation.
HWND GetParent(HWND window) {
  std::lock_guard<std::mutex> lock(Table().mutex);
  Dialog* owner = nullptr;
  if (Table().FindControl(window, &owner)) return owner->handle;
  if (Dialog* d = Table().FindDialog(window)) return d->parent;
  return nullptr;
}

BOOL SetWindowTextA(HWND window, LPCSTR text) {
  // Only controls take text: for a dialog or an unknown handle the message returns 0, hence FALSE.
  return SendMessageA(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

int GetWindowTextA(HWND window, LPSTR text, int size) {
  if (text == nullptr || size <= 0) return 0;
  // An unknown window thus leaves an empty string, not the buffer's old content.
  text[0] = 0;
  return static_cast<int>(SendMessageA(window, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(text)));
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) { return SetWindowTextA(GetDlgItem(dialog, id), text); }

UINT GetDlgItemTextA(HWND dialog, int id, LPSTR text, int size) {
  return static_cast<UINT>(GetWindowTextA(GetDlgItem(dialog, id), text, size));
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
  std::lock_guard<std::mutex> lock(Table().mutex);
  Control* c = Table().FindItem(dialog, id);
  if (c == nullptr || (c->control.kind != ControlKind::kCheckBox && c->control.kind != ControlKind::kRadioButton))
    return FALSE;
  c->check = check == BST_CHECKED ? BST_CHECKED : BST_UNCHECKED;
  return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
  std::lock_guard<std::mutex> lock(Table().mutex);
  Control* c = Table().FindItem(dialog, id);
  return c ? c->check : BST_UNCHECKED;
}

BOOL CheckRadioButton(HWND dialog, int first, int last, int check) {
  std::lock_guard<std::mutex> lock(Table().mutex);
  Dialog* d = Table().FindDialog(dialog);
  if (d == nullptr) return FALSE;
  // The range includes both ends. With 10 to 12 and check 11, button 11 is set while 10 and 12 are
  // cleared; a check id outside the range clears them all.
  for (Control& c : d->controls)
    if (c.control.id >= first && c.control.id <= last &&
        (c.control.kind == ControlKind::kRadioButton || c.control.kind == ControlKind::kCheckBox))
      c.check = c.control.id == check ? BST_CHECKED : BST_UNCHECKED;
  return TRUE;
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Held for the whole message, which works because ControlMessage calls no dialog procedure.
  std::lock_guard<std::mutex> lock(Table().mutex);
  Control* c = Table().FindControl(window);
  return c ? ControlMessage(*c, message, wParam, lParam) : 0;
}

LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
  return SendMessageA(GetDlgItem(dialog, id), message, wParam, lParam);
}

HWND SetFocus(HWND control) {
  std::lock_guard<std::mutex> lock(Table().mutex);
  // An unknown control leaves the focus where it was. Null also comes back when nothing had the
  // focus before.
  if (Table().FindControl(control) == nullptr) return nullptr;
  HWND previous = Table().focus;
  Table().focus = control;
  return previous;
}

HWND GetFocus() {
  std::lock_guard<std::mutex> lock(Table().mutex);
  return Table().focus;
}

LONG_PTR SetWindowLongPtrA(HWND dialog, int index, LONG_PTR value) {
  std::lock_guard<std::mutex> lock(Table().mutex);
  Dialog* d = Table().FindDialog(dialog);
  // DWLP_USER is the only slot kept. A result of 0 means either a refusal or that the previous
  // value was 0.
  if (d == nullptr || index != DWLP_USER) return 0;
  const LONG_PTR previous = d->user;
  d->user = value;
  return previous;
}

LONG_PTR GetWindowLongPtrA(HWND dialog, int index) {
  std::lock_guard<std::mutex> lock(Table().mutex);
  Dialog* d = Table().FindDialog(dialog);
  return d != nullptr && index == DWLP_USER ? d->user : 0;
}

BOOL ShowWindow(HWND dialog, int command) {
  std::lock_guard<std::mutex> lock(Table().mutex);
  Dialog* d = Table().FindDialog(dialog);
  if (d == nullptr) return FALSE;
  // The result tells the earlier visibility, not whether the call worked.
  const BOOL wasVisible = d->visible ? TRUE : FALSE;
  d->visible = command != SW_HIDE;
  return wasVisible;
}

// Position and size are not stored; the result only says whether the dialog exists.
BOOL MoveWindow(HWND dialog, int, int, int, int, BOOL) { return platform::ui::IsDialog(dialog) ? TRUE : FALSE; }

BOOL EnableWindow(HWND control, BOOL enable) {
  std::lock_guard<std::mutex> lock(Table().mutex);
  Control* c = Table().FindControl(control);
  if (c == nullptr) return FALSE;
  // TRUE means the control was disabled before the call, so enabling an enabled one gives FALSE.
  const BOOL wasDisabled = c->enabled ? FALSE : TRUE;
  c->enabled = enable != FALSE;
  return wasDisabled;
}

BOOL MapDialogRect(HWND dialog, RECT* rect) {
  if (rect == nullptr) return FALSE;
  WORD pointSize = 0;
  {
    std::lock_guard<std::mutex> lock(Table().mutex);
    Dialog* d = Table().FindDialog(dialog);
    if (d == nullptr) return FALSE;
    pointSize = d->dialogTemplate->pointSize;
  }
  const POINT base = platform::ui::DialogBaseUnits(pointSize);
  // Converts in place, rounding toward zero. At 8 points the base is 6 by 13, so right 50 becomes
  // 75 and bottom 14 becomes 22.
  rect->left = rect->left * base.x / 4;
  rect->right = rect->right * base.x / 4;
  rect->top = rect->top * base.y / 8;
  rect->bottom = rect->bottom * base.y / 8;
  return TRUE;
}

void InitCommonControls() {}

namespace platform::ui {

// A host is nothing but a handle in a set: it has no procedure and serves as a parent to look
// dialogs up by.
HWND CreateHostWindow() {
  std::lock_guard<std::mutex> lock(Table().mutex);
  HWND host = Table().NewHandle();
  Table().hosts.insert(host);
  return host;
}

BOOL DestroyHostWindow(HWND host) {
  std::lock_guard<std::mutex> lock(Table().mutex);
  return Table().hosts.erase(host) ? TRUE : FALSE;
}

HWND FirstChildDialog(HWND host) {
  std::lock_guard<std::mutex> lock(Table().mutex);
  if (host == nullptr || !Table().hosts.count(host)) return nullptr;
  // The map is ordered by handle and handles rise, so with several children the oldest is
  // returned.
  for (const auto& [handle, dialog] : Table().dialogs)
    if (dialog->parent == host) return handle;
  return nullptr;
}

BOOL DestroyDialog(HWND dialog) {
  DLGPROC proc = nullptr;
  {
    std::lock_guard<std::mutex> lock(Table().mutex);
    Dialog* d = Table().FindDialog(dialog);
    if (d == nullptr) return FALSE;
    proc = d->proc;
  }
  // Sent while the dialog is still in the table, so that the procedure can read its controls one
  // last time.
  proc(dialog, WM_DESTROY, 0, 0);
  std::lock_guard<std::mutex> lock(Table().mutex);
  WindowTable& table = Table();
  // Looked up again, because the table may have changed while the lock was released.
  auto it = table.dialogs.find(dialog);
  if (it == table.dialogs.end()) return FALSE;
  for (const Control& c : it->second->controls) {
    // The focus and the control entries must not outlive the dialog they refer to.
    if (table.focus == c.handle) table.focus = nullptr;
    table.controls.erase(c.handle);
  }
  table.dialogs.erase(it);
  return TRUE;
}

bool IsDialog(HWND dialog) {
  std::lock_guard<std::mutex> lock(Table().mutex);
  return Table().FindDialog(dialog) != nullptr;
}

POINT DialogBaseUnits(WORD pointSize) {
  // Adding 36, half of 72, rounds the division to the nearest pixel, and the 6 below does nearly
  // the same for 13. For 8 points: 804 / 72 is 11, plus 2 is 13 high, and 84 / 13 is 6 wide. For
  // 10 points the result is 7 by 15.
  const LONG height = (static_cast<LONG>(pointSize) * 96 + 36) / 72 + 2;
  return POINT{(height * 6 + 6) / 13, height};
}

// Copies the dialog's state in one go under the lock, so the caller gets a consistent picture that
// later changes do not touch.
bool ReadDialog(HWND dialog, DialogState* state) {
  std::lock_guard<std::mutex> lock(Table().mutex);
  Dialog* d = Table().FindDialog(dialog);
  if (d == nullptr || state == nullptr) return false;
  state->dialogTemplate = d->dialogTemplate;
  state->visible = d->visible;
  // Stays 0 when the focus is on none of this dialog's controls.
  state->focusId = 0;
  state->controls.clear();
  for (const Control& c : d->controls) {
    ControlState s;
    s.control = c.control;
    // The template's pointer is only the starting text; readers are to use s.text.
    s.control.text = nullptr;
    s.text = c.text;
    s.check = c.check;
    s.items = c.items;
    s.selection = c.selection;
    s.enabled = c.enabled;
    if (Table().focus == c.handle) state->focusId = c.control.id;
    state->controls.push_back(std::move(s));
  }
  return true;
}

bool UserTypes(HWND dialog, int id, const std::string& text) {
  HWND handle = nullptr;
  bool changed = false;
  {
    std::lock_guard<std::mutex> lock(Table().mutex);
    Control* c = Table().FindItem(dialog, id);
    if (c == nullptr || c->control.kind != ControlKind::kEdit || !c->enabled) return false;
    // Typing the same text again succeeds but sends no EN_CHANGE.
    changed = c->text != text;
    c->text = text;
    handle = c->handle;
  }
  if (changed) Notify(dialog, id, EN_CHANGE, handle);
  return true;
}

bool UserLeavesEdit(HWND dialog, int id) {
  HWND handle = nullptr;
  {
    std::lock_guard<std::mutex> lock(Table().mutex);
    Control* c = Table().FindItem(dialog, id);
    if (c == nullptr || c->control.kind != ControlKind::kEdit || !c->enabled) return false;
    handle = c->handle;
    // The notification goes out even if the field did not have the focus, but another control's
    // focus is left alone.
    if (Table().focus == handle) Table().focus = nullptr;
  }
  Notify(dialog, id, EN_KILLFOCUS, handle);
  return true;
}

bool UserClicks(HWND dialog, int id) {
  HWND handle = nullptr;
  {
    std::lock_guard<std::mutex> lock(Table().mutex);
    Dialog* d = Table().FindDialog(dialog);
    Control* c = Table().FindItem(dialog, id);
    if (c == nullptr || !c->enabled ||
        (c->control.kind != ControlKind::kCheckBox && c->control.kind != ControlKind::kRadioButton))
      return false;
    // Only auto buttons change by themselves. For others the check stays as it was, and the
    // procedure decides on BN_CLICKED.
    if (IsAuto(*c) && c->control.kind == ControlKind::kCheckBox) {
      c->check = c->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
    } else if (IsAuto(*c)) {
      // The group runs from the last control that starts one up to the next that does.
      const size_t at = static_cast<size_t>(c - d->controls.data());
      // Walks back to the nearest WS_GROUP control, or to index 0 if there is none. With WS_GROUP
      // at 0 and 4 and radio buttons at 1 to 3, a click on 2 starts at 0, clears 1 and 3, sets 2
      // and stops before 4.
      size_t first = at;
      while (first > 0 && !(d->controls[first].control.style & WS_GROUP)) --first;
      for (size_t i = first; i < d->controls.size(); ++i) {
        if (i > first && (d->controls[i].control.style & WS_GROUP)) break;
        if (d->controls[i].control.kind == ControlKind::kRadioButton)
          d->controls[i].check = i == at ? BST_CHECKED : BST_UNCHECKED;
      }
    }
    handle = c->handle;
    Table().focus = handle;
  }
  // Sent after the change, so the procedure reads the new check; clicking a radio button that is
  // already set notifies as well.
  Notify(dialog, id, BN_CLICKED, handle);
  return true;
}

bool UserSelects(HWND dialog, int id, int index) {
  HWND handle = nullptr;
  {
    std::lock_guard<std::mutex> lock(Table().mutex);
    Control* c = Table().FindItem(dialog, id);
    if (c == nullptr || c->control.kind != ControlKind::kDropDownList || !c->enabled) return false;
    if (index < 0 || index >= static_cast<int>(c->items.size())) return false;
    // Unlike CB_SETCURSEL, an index out of range is refused above and leaves the selection alone.
    // Choosing the current item again still sends CBN_SELCHANGE.
    c->selection = index;
    handle = c->handle;
  }
  Notify(dialog, id, CBN_SELCHANGE, handle);
  return true;
}

}  // namespace platform::ui
