/*
 * Serves time from the monotonic steady_clock and creates the clock object for the class factory.
 * The starting point of steady_clock is unspecified, so only the difference between two readings
 * has a meaning.
 */
#include "platform/media/CSystemClock.h"

#include <chrono>
#include <new>

CSystemClock::CSystemClock(LPCTSTR name, LPUNKNOWN outer, HRESULT* phr) : CUnknown(name, outer) {
  if (phr != nullptr) *phr = S_OK;
}

CUnknown* CSystemClock::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  auto* clock = new (std::nothrow) CSystemClock("CSystemClock", outer, phr);
  // The constructor has not run in this case, so the error must be stored here.
  if (clock == nullptr && phr != nullptr) *phr = E_OUTOFMEMORY;
  return clock;
}

STDMETHODIMP CSystemClock::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IReferenceClock) return GetInterface(static_cast<IReferenceClock*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CSystemClock::GetTime(REFERENCE_TIME* time) {
  if (time == nullptr) return E_POINTER;
  // Nanoseconds become 100-ns units by whole division: 1,234,567 ns gives 12,345.
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  *time = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100;
  return S_OK;
}
