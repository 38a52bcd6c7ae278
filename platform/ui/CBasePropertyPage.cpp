/*
 * Runs the life cycle of a COM property page around one dialog. The frame sets a site and an
 * object, activates the page, applies changes and deactivates it, and these calls lead to the On*
 * hooks that a derived page overrides. Whether a dialog, a site and an object are present decides
 * which calls are accepted; out of turn they mostly give E_UNEXPECTED. Dialog messages take
 * another path: DialogProc finds the page through the dialog's user slot and hands them to
 * OnReceiveMessage.
 */
#include "platform/ui/CBasePropertyPage.h"

#include <cstring>

#include "platform/com/TaskMem.h"
#include "platform/win32/CodePage.h"

namespace {

// Converts UTF-8 to a wide string in task memory, which the receiver frees with CoTaskMemFree. The
// first call only measures; length -1 makes the count include the terminator, so "Ok" needs 3
// units. Invalid UTF-8 or a failed allocation gives null.
LPOLESTR TaskMemText(const char* text) {
  const int chars = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (chars <= 0) return nullptr;
  auto* wide = static_cast<LPOLESTR>(CoTaskMemAlloc(static_cast<SIZE_T>(chars) * sizeof(OLECHAR)));
  if (wide != nullptr) MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide, chars);
  return wide;
}

}  // namespace

CBasePropertyPage::CBasePropertyPage(LPCTSTR name, LPUNKNOWN outer, const ModuleResources* resources, int dialogId,
                                     int titleId)
    : CUnknown(name, outer), resources_(resources), dialogId_(dialogId), titleId_(titleId) {}

CBasePropertyPage::~CBasePropertyPage() {
  if (dialog_ != nullptr) {
    // The derived page is gone already: its hooks must not hear the destroy.
    SetWindowLongPtrA(dialog_, DWLP_USER, 0);
    // WM_DESTROY still arrives at DialogProc, which now finds a null page and returns 0.
    platform::ui::DestroyDialog(dialog_);
  }
  SafeRelease(pageSite_);
}

STDMETHODIMP CBasePropertyPage::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IPropertyPage) return GetInterface(static_cast<IPropertyPage*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBasePropertyPage::SetPageSite(IPropertyPageSite* site) {
  if (site == nullptr) {
    if (pageSite_ == nullptr) return E_UNEXPECTED;
    SafeRelease(pageSite_);
    return S_OK;
  }
  if (pageSite_ != nullptr) return E_UNEXPECTED;
  pageSite_ = site;
  pageSite_->AddRef();
  return S_OK;
}

STDMETHODIMP CBasePropertyPage::Activate(HWND parent, const RECT* rect, BOOL) {
  if (rect == nullptr) return E_POINTER;
  if (dialog_ != nullptr) return E_UNEXPECTED;
  const DialogTemplate* dialogTemplate = resources_ ? platform::ui::FindDialog(*resources_, dialogId_) : nullptr;
  if (dialogTemplate == nullptr) return E_FAIL;
  // The page pointer travels as the init parameter; DialogProc stores it on WM_INITDIALOG, so the
  // hook already hears that message.
  HWND dialog = CreateDialogIndirectParamA(nullptr, dialogTemplate, parent, &CBasePropertyPage::DialogProc,
                                           reinterpret_cast<LPARAM>(this));
  if (dialog == nullptr) return E_OUTOFMEMORY;
  dialog_ = dialog;
  // A failing hook takes the dialog down again and leaves the page inactive, so Activate may be
  // tried anew.
  if (HRESULT hr = OnActivate(); FAILED(hr)) {
    platform::ui::DestroyDialog(dialog_);
    dialog_ = nullptr;
    return hr;
  }
  Move(rect);
  return Show(SW_SHOWNORMAL);
}

STDMETHODIMP CBasePropertyPage::Deactivate() {
  if (dialog_ == nullptr) return E_UNEXPECTED;
  // The hook runs while the controls still exist and can be read. Its failure is reported but does
  // not keep the dialog alive.
  const HRESULT hr = OnDeactivate();
  platform::ui::DestroyDialog(dialog_);
  dialog_ = nullptr;
  return hr;
}

STDMETHODIMP CBasePropertyPage::GetPageInfo(PROPPAGEINFO* info) {
  if (info == nullptr) return E_POINTER;
  const DialogTemplate* dialogTemplate = resources_ ? platform::ui::FindDialog(*resources_, dialogId_) : nullptr;
  const char* title = resources_ ? platform::ui::FindString(*resources_, titleId_) : nullptr;
  if (dialogTemplate == nullptr || title == nullptr) return E_FAIL;
  LPOLESTR wideTitle = TaskMemText(title);
  if (wideTitle == nullptr) return E_OUTOFMEMORY;
  const POINT base = platform::ui::DialogBaseUnits(dialogTemplate->pointSize);
  info->cb = sizeof(PROPPAGEINFO);
  info->pszTitle = wideTitle;
  // A horizontal dialog unit is a quarter of the base width, a vertical one an eighth of the base
  // height. At 8 points the base is 6 by 13, so 200 by 100 units become 300 by 162 pixels.
  info->size = SIZE{dialogTemplate->cx * base.x / 4, dialogTemplate->cy * base.y / 8};
  info->pszDocString = nullptr;
  info->pszHelpFile = nullptr;
  info->dwHelpContext = 0;
  return S_OK;
}

STDMETHODIMP CBasePropertyPage::SetObjects(ULONG count, IUnknown** objects) {
  if (count > 1) return E_UNEXPECTED;
  if (count == 1 && (objects == nullptr || objects[0] == nullptr)) return E_POINTER;
  // A new object replaces the old one, which is disconnected first.
  if (objectSet_) {
    objectSet_ = false;
    OnDisconnect();
  }
  if (count == 0) return S_OK;
  const HRESULT hr = OnConnect(objects[0]);
  if (FAILED(hr)) {
    // Lets the page drop whatever a half-done OnConnect took; objectSet_ stays false, so Apply
    // keeps refusing.
    OnDisconnect();
    return hr;
  }
  objectSet_ = true;
  return hr;
}

STDMETHODIMP CBasePropertyPage::Show(UINT cmdShow) {
  if (dialog_ == nullptr) return E_UNEXPECTED;
  if (cmdShow != SW_SHOW && cmdShow != SW_SHOWNORMAL && cmdShow != SW_HIDE) return E_INVALIDARG;
  ShowWindow(dialog_, static_cast<int>(cmdShow));
  return S_OK;
}

STDMETHODIMP CBasePropertyPage::Move(const RECT* rect) {
  if (rect == nullptr) return E_POINTER;
  if (dialog_ == nullptr) return E_UNEXPECTED;
  MoveWindow(dialog_, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, TRUE);
  return S_OK;
}

// S_FALSE is a success code too, so callers must compare with S_OK and not use SUCCEEDED.
STDMETHODIMP CBasePropertyPage::IsPageDirty() { return pageDirty_ ? S_OK : S_FALSE; }

STDMETHODIMP CBasePropertyPage::Apply() {
  if (!objectSet_ || pageSite_ == nullptr) return E_UNEXPECTED;
  if (!pageDirty_) return S_OK;
  const HRESULT hr = OnApplyChanges();
  // After a failure the page stays dirty and the next Apply tries again.
  if (SUCCEEDED(hr)) pageDirty_ = false;
  return hr;
}

STDMETHODIMP CBasePropertyPage::Help(LPCOLESTR) { return E_NOTIMPL; }

STDMETHODIMP CBasePropertyPage::TranslateAccelerator(MSG*) { return E_NOTIMPL; }

HRESULT CBasePropertyPage::OnConnect(IUnknown*) { return S_OK; }
HRESULT CBasePropertyPage::OnDisconnect() { return S_OK; }
HRESULT CBasePropertyPage::OnActivate() { return S_OK; }
HRESULT CBasePropertyPage::OnDeactivate() { return S_OK; }
HRESULT CBasePropertyPage::OnApplyChanges() { return S_OK; }
INT_PTR CBasePropertyPage::OnReceiveMessage(HWND, UINT, WPARAM, LPARAM) { return 0; }

INT_PTR CBasePropertyPage::DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) SetWindowLongPtrA(dialog, DWLP_USER, lParam);
  auto* page = reinterpret_cast<CBasePropertyPage*>(GetWindowLongPtrA(dialog, DWLP_USER));
  if (page == nullptr) return 0;
  // Set here as well as in Activate, because the WM_INITDIALOG hook runs before the create call
  // returns.
  if (message == WM_INITDIALOG) page->dialog_ = dialog;
  return page->OnReceiveMessage(dialog, message, wParam, lParam);
}
