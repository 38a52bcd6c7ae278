// A source filter: the filter state lock and the list of its output pins,
// which add themselves when made and remove themselves when destroyed. The
// state lock guards the pin list; the destructor deletes the pins still listed.
#pragma once

#include <vector>

#include "platform/media/CBaseFilter.h"

class CSourceStream;

class CSource : public CBaseFilter {
 public:
  CSource(LPCTSTR objectName, LPUNKNOWN outer, CLSID clsid);
  CSource(LPCTSTR objectName, LPUNKNOWN outer, CLSID clsid, HRESULT* phr);
  ~CSource() override;

  int GetPinCount() override;
  CBasePin* GetPin(int index) override;

  HRESULT AddPin(CSourceStream* pin);
  HRESULT RemovePin(CSourceStream* pin);
  // The pin's position in creation order, or -1.
  int FindPinNumber(IPin* pin);

 protected:
  CCritSec stateLock_;
  std::vector<CSourceStream*> pins_ GUARDED_BY(stateLock_);
};
