/*
 * Forwards what arrives on the pin to the owning filter, but only after the base class checks have
 * let it through. Questions about media types go to the filter too, since it keeps the accepted
 * type.
 */
#include "platform/media/CSinkInputPin.h"

#include "platform/media/CSinkFilter.h"

CSinkInputPin::CSinkInputPin(CSinkFilter* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin("CSinkInputPin", filter, lock, phr, u"Input"), sink_(filter) {}

HRESULT CSinkInputPin::CheckMediaType(const CMediaType* mt) { return sink_->CheckAcceptedType(mt); }

HRESULT CSinkInputPin::GetMediaType(int position, CMediaType* mt) {
  if (mt == nullptr) return E_POINTER;
  if (position < 0) return E_INVALIDARG;
  CAutoLock guard(lock_);
  const CMediaType& accepted = sink_->AcceptedType();
  // A type with wildcards can only be matched against, so nothing is offered until major and
  // format type are set.
  if (position > 0 || accepted.IsPartiallySpecified()) return VFW_S_NO_MORE_ITEMS;
  return mt->Set(accepted);
}

STDMETHODIMP CSinkInputPin::Receive(IMediaSample* sample) {
  HRESULT hr = CBaseInputPin::Receive(sample);
  // Compared with S_OK because a success code such as S_FALSE must also keep the sample from the
  // filter.
  if (hr != S_OK) return hr;
  return sink_->ReceiveSample(sample);
}

STDMETHODIMP CSinkInputPin::EndOfStream() {
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  return sink_->ReceiveEndOfStream();
}

STDMETHODIMP CSinkInputPin::BeginFlush() {
  CBaseInputPin::BeginFlush();
  sink_->ReceiveFlush();
  return S_OK;
}
