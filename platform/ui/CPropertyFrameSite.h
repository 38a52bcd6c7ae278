// The site a property frame gives each of its pages: the page reports its
// dirty state through it. Forgets its frame when the frame closes, so a page
// that keeps its site alive longer reaches nothing. The frame's thread only.
#pragma once

#include <atomic>

#include "platform/media/PageInterfaces.h"

class CPropertyFrame;

class CPropertyFrameSite final : public IPropertyPageSite {
 public:
  explicit CPropertyFrameSite(CPropertyFrame* frame) : frame_(frame) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP OnStatusChange(DWORD flags) override;
  // The user's default locale.
  STDMETHODIMP GetLocaleID(LCID* locale) override;
  STDMETHODIMP GetPageContainer(IUnknown** container) override;
  STDMETHODIMP TranslateAccelerator(MSG* message) override;

  void Detach() { frame_ = nullptr; }

 private:
  ~CPropertyFrameSite() = default;

  CPropertyFrame* frame_;
  std::atomic<LONG> refCount_{1};
};
