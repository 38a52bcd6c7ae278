/*
 * Carries a page's status reports to the frame for as long as the frame is attached. The site is
 * reference counted and starts with one reference, its creator's; once detached it can live on,
 * but answers status reports with E_UNEXPECTED.
 */
#include "platform/ui/CPropertyFrameSite.h"

#include "platform/ui/CPropertyFrame.h"

namespace {
constexpr LCID kUserDefaultLocale = 0x0400;
}

STDMETHODIMP CPropertyFrameSite::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IPropertyPageSite) return GetInterface(this, ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CPropertyFrameSite::AddRef() { return static_cast<ULONG>(++refCount_); }

STDMETHODIMP_(ULONG) CPropertyFrameSite::Release() {
  // The count is kept in a local, since the member is gone after the delete.
  const LONG left = --refCount_;
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

STDMETHODIMP CPropertyFrameSite::OnStatusChange(DWORD flags) {
  if (frame_ == nullptr) return E_UNEXPECTED;
  frame_->OnPageStatus(flags);
  return S_OK;
}

STDMETHODIMP CPropertyFrameSite::GetLocaleID(LCID* locale) {
  if (locale == nullptr) return E_POINTER;
  *locale = kUserDefaultLocale;
  return S_OK;
}

STDMETHODIMP CPropertyFrameSite::GetPageContainer(IUnknown** container) {
  // The out pointer is cleared even though the call is refused, so the caller holds no stale
  // value.
  if (container != nullptr) *container = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP CPropertyFrameSite::TranslateAccelerator(MSG*) { return E_NOTIMPL; }
