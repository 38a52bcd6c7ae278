/*
 * Keeps the module-wide object counts and gives an object its own reference count, which starts at
 * zero and deletes the object when a release brings it back there. Without an outer unknown the
 * owner is the object's own inner unknown, so delegated calls end in the non-delegating methods
 * here.
 */
#include "platform/com/Unknown.h"

std::atomic<LONG> CBaseObject::objectCount_{0};
std::atomic<ULONGLONG> CBaseObject::objectsMade_{0};

CBaseObject::CBaseObject(LPCTSTR) {
  objectsMade_.fetch_add(1);
  objectCount_.fetch_add(1);
}

CBaseObject::~CBaseObject() { objectCount_.fetch_sub(1); }

CUnknown::CUnknown(LPCTSTR name, LPUNKNOWN outer)
    : CBaseObject(name), owner_(outer != nullptr ? outer : &inner_) {}

CUnknown::CUnknown(LPCTSTR name, LPUNKNOWN outer, HRESULT*) : CUnknown(name, outer) {}

STDMETHODIMP CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  // An aggregating outer object needs this one: the delegating IUnknown would lead straight back
  // to itself.
  if (riid == IID_IUnknown) return GetInterface(&inner_, ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingAddRef() { return static_cast<ULONG>(m_cRef.fetch_add(1) + 1); }

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingRelease() {
  LONG count = m_cRef.fetch_sub(1) - 1;
  if (count == 0) {
    // Guard against a re-entrant release from the destructor reaching zero twice.
    m_cRef.store(1);
    delete this;
    return 0;
  }
  return static_cast<ULONG>(count);
}

HRESULT GetInterface(LPUNKNOWN unknown, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = unknown;
  // Counts through the pointer handed out, so a delegating interface adds the reference to its
  // owner.
  unknown->AddRef();
  return S_OK;
}
