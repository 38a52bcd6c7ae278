/*
 * Turns the calls that reach the input pin into the hooks of a derived sink, and sends one
 * completion event per stream. Stop and Run take stateLock_ before receiveLock_, an order that new
 * code has to keep. Two flags remember an end of stream that came during a pause until Run can
 * report it.
 */
#include "platform/media/CSinkFilter.h"

CSinkFilter::CSinkFilter(LPCTSTR objectName, LPUNKNOWN outer, REFCLSID clsid, HRESULT* phr)
    : CBaseFilter(objectName, outer, &stateLock_, clsid), pin_(this, &stateLock_, phr) {
  accepted_.majortype = GUID_NULL;
}

CSinkFilter::~CSinkFilter() = default;

CBasePin* CSinkFilter::GetPin(int index) { return index == 0 ? &pin_ : nullptr; }

STDMETHODIMP CSinkFilter::Stop() {
  CAutoLock guard(&stateLock_);
  HRESULT hr = CBaseFilter::Stop();
  // Taken after the base class has stopped: a sample that gets the lock later fails the IsStopped
  // test, and one already inside OnSample finishes before the flags are cleared.
  CAutoLock receiving(&receiveLock_);
  endOfStream_ = false;
  completionSent_ = false;
  OnRestart();
  return hr;
}

STDMETHODIMP CSinkFilter::Run(REFERENCE_TIME start) {
  CAutoLock guard(&stateLock_);
  HRESULT hr = CBaseFilter::Run(start);
  if (FAILED(hr)) return hr;
  CAutoLock receiving(&receiveLock_);
  // End of stream may have arrived while paused, when ReceiveEndOfStream sets only the flag.
  if (endOfStream_) ReportCompletionLocked();
  return S_OK;
}

void CSinkFilter::SetAcceptedType(const CMediaType& mt) {
  CAutoLock guard(&stateLock_);
  accepted_ = mt;
}

const CMediaType& CSinkFilter::AcceptedType() { return accepted_; }

HRESULT CSinkFilter::CheckAcceptedType(const CMediaType* mt) {
  if (mt == nullptr) return E_POINTER;
  CAutoLock guard(&stateLock_);
  return mt->MatchesPartial(&accepted_) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CSinkFilter::ReceiveSample(IMediaSample* sample) {
  CAutoLock receiving(&receiveLock_);
  if (IsStopped()) return VFW_E_WRONG_STATE;
  return OnSample(sample);
}

HRESULT CSinkFilter::ReceiveEndOfStream() {
  CAutoLock receiving(&receiveLock_);
  if (IsStopped()) return VFW_E_WRONG_STATE;
  HRESULT hr = OnEndOfStream();
  endOfStream_ = true;
  if (State() == State_Running) ReportCompletionLocked();
  return hr;
}

void CSinkFilter::ReceiveFlush() {
  CAutoLock receiving(&receiveLock_);
  endOfStream_ = false;
  completionSent_ = false;
  OnFlush();
  OnRestart();
}

void CSinkFilter::ReportCompletionLocked() {
  // Without this test, pausing and running again after the end would send the event twice.
  if (completionSent_) return;
  completionSent_ = true;
  NotifyEvent(EC_COMPLETE, S_OK, 0);
}
