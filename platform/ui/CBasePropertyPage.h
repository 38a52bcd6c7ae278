// The base of a property page: IPropertyPage over a dialog made from the
// module's dialog template, the page site, the objects the page works on, and
// the dirty state that the frame learns through the site. A page derives from
// it and overrides the On* hooks. Every method runs on the property frame's
// thread (one at a time); no lock.
#pragma once

#include "platform/com/Unknown.h"
#include "platform/media/PageInterfaces.h"
#include "platform/ui/DialogTemplate.h"
#include "platform/ui/DialogWindow.h"

class CBasePropertyPage : public IPropertyPage, public CUnknown {
 public:
  // resources: the module's, holding dialog `dialogId` and string `titleId`.
  CBasePropertyPage(LPCTSTR name, LPUNKNOWN outer, const ModuleResources* resources, int dialogId, int titleId);
  ~CBasePropertyPage() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // A null site releases the one held; a second site while one is held is E_UNEXPECTED.
  STDMETHODIMP SetPageSite(IPropertyPageSite* site) override;
  // Makes the dialog (WM_INITDIALOG), then OnActivate, then shows it.
  STDMETHODIMP Activate(HWND parent, const RECT* rect, BOOL modal) override;
  // OnDeactivate, then the dialog is destroyed (WM_DESTROY).
  STDMETHODIMP Deactivate() override;
  STDMETHODIMP GetPageInfo(PROPPAGEINFO* info) override;
  // One object connects (OnConnect), none disconnects (OnDisconnect); more is E_UNEXPECTED.
  STDMETHODIMP SetObjects(ULONG count, IUnknown** objects) override;
  STDMETHODIMP Show(UINT cmdShow) override;
  STDMETHODIMP Move(const RECT* rect) override;
  STDMETHODIMP IsPageDirty() override;
  // A clean page applies nothing; a successful OnApplyChanges makes it clean.
  STDMETHODIMP Apply() override;
  STDMETHODIMP Help(LPCOLESTR helpDir) override;
  STDMETHODIMP TranslateAccelerator(MSG* message) override;

  // The hooks, in the order of their slots.
  virtual HRESULT OnConnect(IUnknown* object);
  virtual HRESULT OnDisconnect();
  virtual HRESULT OnActivate();
  virtual HRESULT OnDeactivate();
  virtual HRESULT OnApplyChanges();
  // Every message of the dialog, WM_INITDIALOG and WM_DESTROY included.
  virtual INT_PTR OnReceiveMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

 protected:
  HWND dialog_ = nullptr;  // while active
  bool pageDirty_ = false;
  IPropertyPageSite* pageSite_ = nullptr;  // held

 private:
  static INT_PTR DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

  const ModuleResources* resources_;
  int dialogId_;
  int titleId_;
  bool objectSet_ = false;
};
