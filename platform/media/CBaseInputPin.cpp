/*
 * Takes samples from an upstream pin and agrees with it on the allocator that supplies them. While
 * connecting, GetAllocator offers an allocator and NotifyAllocator records the one chosen. During
 * streaming Receive asks CheckStreaming first, then checks a format change carried by the sample.
 * The atomic flushing_ and runTimeError_ flags let flush calls and errors stop the flow without a
 * lock.
 */
#include "platform/media/CBaseInputPin.h"

#include "platform/media/CBaseFilter.h"
#include "platform/media/CMemAllocator.h"

CBaseInputPin::CBaseInputPin(LPCTSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                             LPCWSTR pinName)
    : CBasePin(objectName, filter, lock, phr, pinName, PINDIR_INPUT) {}

CBaseInputPin::~CBaseInputPin() { SafeRelease(allocator_); }

STDMETHODIMP CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IMemInputPin) return GetInterface(static_cast<IMemInputPin*>(this), ppv);
  return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseInputPin::GetAllocator(IMemAllocator** allocator) {
  if (allocator == nullptr) return E_POINTER;
  CAutoLock guard(lock_);
  // Made on first request and kept, so later calls return the same allocator until NotifyAllocator
  // replaces it or the connection is broken.
  if (allocator_ == nullptr) {
    HRESULT hr = S_OK;
    auto* own = static_cast<CMemAllocator*>(CMemAllocator::CreateInstance(nullptr, &hr));
    if (own == nullptr) return E_OUTOFMEMORY;
    own->LimitBufferSize(allocatorLimit_);
    hr = own->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&allocator_));
    if (FAILED(hr)) return hr;
  }
  // This reference is the caller's; the pin keeps its own in allocator_.
  allocator_->AddRef();
  *allocator = allocator_;
  return S_OK;
}

STDMETHODIMP CBaseInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
  if (allocator == nullptr) return E_POINTER;
  CAutoLock guard(lock_);
  // Upstream often chooses the very allocator that GetAllocator offered, so it is referenced
  // before the old pointer is released.
  allocator->AddRef();
  SafeRelease(allocator_);
  allocator_ = allocator;
  readOnly_ = readOnly;
  return S_OK;
}

STDMETHODIMP CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }

// The order decides the answer: a connected pin that is flushing reports S_FALSE even if its
// filter is stopped or an error is set.
HRESULT CBaseInputPin::CheckStreaming() {
  if (!IsConnected()) return VFW_E_NOT_CONNECTED;
  if (flushing_.load()) return S_FALSE;
  if (IsStopped()) return VFW_E_WRONG_STATE;
  if (runTimeError_.load()) return VFW_E_RUNTIME_ERROR;
  return S_OK;
}

STDMETHODIMP CBaseInputPin::Receive(IMediaSample* sample) {
  if (sample == nullptr) return E_POINTER;
  HRESULT hr = CheckStreaming();
  // S_FALSE counts as success for FAILED, so the test is against S_OK; otherwise samples would
  // pass during a flush.
  if (hr != S_OK) return hr;
  AM_MEDIA_TYPE* changed = nullptr;
  if (sample->GetMediaType(&changed) == S_OK && changed != nullptr) {
    CMediaType offered(*changed, &hr);
    // GetMediaType gives the caller a type to free, so it is deleted whether or not the new format
    // is accepted.
    DeleteMediaType(changed);
    if (FAILED(hr) || CheckMediaType(&offered) != S_OK) {
      // The flag stays set, so CheckStreaming refuses later samples until EndFlush or Inactive
      // clears it.
      runTimeError_.store(true);
      filter_->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
      return VFW_E_INVALIDMEDIATYPE;
    }
  }
  return S_OK;
}

STDMETHODIMP CBaseInputPin::ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) {
  if (samples == nullptr || processed == nullptr) return E_POINTER;
  *processed = 0;
  HRESULT hr = S_OK;
  // Stops at the first result other than S_OK. If the third of five samples is refused, processed
  // is 2; a count of zero returns S_OK.
  while (*processed < count) {
    hr = Receive(samples[*processed]);
    if (hr != S_OK) break;
    ++*processed;
  }
  return hr;
}

STDMETHODIMP CBaseInputPin::BeginFlush() {
  flushing_.store(true);
  return S_OK;
}

STDMETHODIMP CBaseInputPin::EndFlush() {
  flushing_.store(false);
  runTimeError_.store(false);
  return S_OK;
}

HRESULT CBaseInputPin::BreakConnect() {
  // Others may still hold the allocator, so it is decommitted and not merely released.
  if (allocator_ != nullptr) allocator_->Decommit();
  SafeRelease(allocator_);
  return S_OK;
}

HRESULT CBaseInputPin::Inactive() {
  // Both flags are cleared before the allocator check, so the next start is free of them even when
  // that check fails.
  runTimeError_.store(false);
  flushing_.store(false);
  if (allocator_ == nullptr) return VFW_E_NO_ALLOCATOR;
  return allocator_->Decommit();
}
