/*
 * Keeps the list of output pins that a source filter offers. Pins call AddPin and RemovePin from
 * their own constructor and destructor, and each change of the list raises the pin version so that
 * it can be noticed.
 */
#include "platform/media/CSource.h"

#include <algorithm>

#include "platform/media/CSourceStream.h"

CSource::CSource(LPCTSTR objectName, LPUNKNOWN outer, CLSID clsid)
    : CBaseFilter(objectName, outer, &stateLock_, clsid) {}

CSource::CSource(LPCTSTR objectName, LPUNKNOWN outer, CLSID clsid, HRESULT*) : CSource(objectName, outer, clsid) {}

CSource::~CSource() {
  // Each pin removes itself from the list as it goes.
  while (!pins_.empty()) delete pins_.back();
}

int CSource::GetPinCount() {
  CAutoLock guard(&stateLock_);
  return static_cast<int>(pins_.size());
}

CBasePin* CSource::GetPin(int index) {
  CAutoLock guard(&stateLock_);
  if (index < 0 || index >= static_cast<int>(pins_.size())) return nullptr;
  return pins_[static_cast<size_t>(index)];
}

HRESULT CSource::AddPin(CSourceStream* pin) {
  CAutoLock guard(&stateLock_);
  try {
    pins_.push_back(pin);
  } catch (...) {
    // The exception stops here; the pin's constructor passes this code on through its phr.
    return E_OUTOFMEMORY;
  }
  IncrementPinVersion();
  return S_OK;
}

HRESULT CSource::RemovePin(CSourceStream* pin) {
  CAutoLock guard(&stateLock_);
  auto it = std::find(pins_.begin(), pins_.end(), pin);
  if (it == pins_.end()) return S_FALSE;
  pins_.erase(it);
  IncrementPinVersion();
  return S_OK;
}

int CSource::FindPinNumber(IPin* pin) {
  CAutoLock guard(&stateLock_);
  for (size_t i = 0; i < pins_.size(); ++i) {
    // The comparison needs the IPin base, whose address can differ from that of the pin object.
    if (static_cast<IPin*>(pins_[i]) == pin) return static_cast<int>(i);
  }
  return -1;
}
