/*
 * Connects to a downstream input pin, settles on an allocator with it and passes samples and
 * stream events on. CheckConnect obtains the pin's IMemInputPin, which CompleteConnect then needs
 * for DecideAllocator. Active commits the chosen allocator so that GetDeliveryBuffer can supply
 * samples, and Inactive decommits it. Samples travel through inputPin_, while end of stream,
 * flushes and segments go through connected_.
 */
#include "platform/media/CBaseOutputPin.h"

#include "platform/media/CMemAllocator.h"

CBaseOutputPin::CBaseOutputPin(LPCTSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                               LPCWSTR pinName)
    : CBasePin(objectName, filter, lock, phr, pinName, PINDIR_OUTPUT) {}

CBaseOutputPin::~CBaseOutputPin() {
  SafeRelease(allocator_);
  SafeRelease(inputPin_);
}

HRESULT CBaseOutputPin::CheckConnect(IPin* pin) {
  HRESULT hr = CBasePin::CheckConnect(pin);
  if (FAILED(hr)) return hr;
  // An earlier attempt may have left a pointer here, and the query below would overwrite it
  // without releasing it.
  SafeRelease(inputPin_);
  hr = pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&inputPin_));
  if (FAILED(hr)) {
    inputPin_ = nullptr;
    return E_NOINTERFACE;
  }
  return S_OK;
}

// Relies on CheckConnect having filled inputPin_; a null one makes DecideAllocator return
// E_POINTER.
HRESULT CBaseOutputPin::CompleteConnect(IPin*) { return DecideAllocator(inputPin_, &allocator_); }

HRESULT CBaseOutputPin::BreakConnect() {
  if (allocator_ != nullptr) allocator_->Decommit();
  SafeRelease(allocator_);
  SafeRelease(inputPin_);
  return S_OK;
}

// Tries the input pin's allocator first, then one made here. The second is tried when the pin
// offers none or refuses its own in NotifyAllocator. On success the caller's pointer holds a
// reference; on the failure paths after a try it is released and set to null.
HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
  if (pin == nullptr || allocator == nullptr) return E_POINTER;
  SafeRelease(*allocator);
  ALLOCATOR_PROPERTIES request{};
  // The result is ignored because stating requirements is optional: CBaseInputPin returns
  // E_NOTIMPL, so the request stays zero and the alignment becomes 1.
  pin->GetAllocatorRequirements(&request);
  if (request.cbAlign == 0) request.cbAlign = 1;

  HRESULT hr = pin->GetAllocator(allocator);
  if (SUCCEEDED(hr)) {
    hr = DecideBufferSize(*allocator, &request);
    // Failing to settle the buffer size ends the search here, without trying an allocator of this
    // pin's own.
    if (FAILED(hr)) {
      SafeRelease(*allocator);
      return hr;
    }
    hr = pin->NotifyAllocator(*allocator, FALSE);
    if (SUCCEEDED(hr)) return S_OK;
  }
  // Also sets the pointer to null, so InitAllocator does not write over a reference still held.
  SafeRelease(*allocator);

  hr = InitAllocator(allocator);
  if (FAILED(hr)) return hr;
  hr = DecideBufferSize(*allocator, &request);
  if (SUCCEEDED(hr)) hr = pin->NotifyAllocator(*allocator, FALSE);
  if (FAILED(hr)) SafeRelease(*allocator);
  return hr;
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** allocator) {
  HRESULT hr = S_OK;
  CUnknown* object = CMemAllocator::CreateInstance(nullptr, &hr);
  if (object == nullptr) return E_OUTOFMEMORY;
  auto* memAllocator = static_cast<CMemAllocator*>(object);
  // The query gives the caller its reference to the new allocator.
  return memAllocator->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(allocator));
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                                          DWORD flags) {
  if (sample == nullptr) return E_POINTER;
  if (allocator_ == nullptr) return E_NOINTERFACE;
  // May block until a buffer is free, depending on the flags; decommitting the allocator ends such
  // a wait.
  return allocator_->GetBuffer(sample, start, stop, flags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* sample) {
  if (inputPin_ == nullptr) return VFW_E_NOT_CONNECTED;
  // The result is passed back as it is, so the caller must also watch for S_FALSE, which the input
  // pin returns while flushing.
  return inputPin_->Receive(sample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
  if (connected_ == nullptr) return VFW_E_NOT_CONNECTED;
  return connected_->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
  if (connected_ == nullptr) return VFW_E_NOT_CONNECTED;
  return connected_->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
  if (connected_ == nullptr) return VFW_E_NOT_CONNECTED;
  return connected_->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  if (connected_ == nullptr) return VFW_E_NOT_CONNECTED;
  return connected_->NewSegment(start, stop, rate);
}

// A pin without an allocator fails here, which makes CBaseFilter::Pause undo the pins activated
// before it.
HRESULT CBaseOutputPin::Active() {
  if (allocator_ == nullptr) return VFW_E_NO_ALLOCATOR;
  return allocator_->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
  if (allocator_ == nullptr) return VFW_E_NO_ALLOCATOR;
  // Decommitting wakes a streaming thread blocked in GetDeliveryBuffer, which could otherwise hold
  // up a stop.
  return allocator_->Decommit();
}
