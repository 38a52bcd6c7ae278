// The system reference clock: monotonic time in 100-ns units. No state
// beyond the reference count; any thread may call it.
#pragma once

#include "platform/media/StreamInterfaces.h"

class CSystemClock : public CUnknown, public IReferenceClock {
 public:
  CSystemClock(LPCTSTR name, LPUNKNOWN outer, HRESULT* phr);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP GetTime(REFERENCE_TIME* time) override;

  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);
};
