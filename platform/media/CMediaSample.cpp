/*
 * Keeps the state of one reusable buffer. PrepareForUse starts a cycle with one reference, the
 * holders set and read the properties, and the Release that reaches zero calls the allocator's
 * ReleaseBuffer instead of deleting the object. Optional values carry a flag, and the getters test
 * it before using the stored number.
 */
#include "platform/media/CMediaSample.h"

CMediaSample::CMediaSample(IMemAllocator* allocator, BYTE* buffer, LONG size)
    : allocator_(allocator), buffer_(buffer), size_(size), actual_(size) {}

// Frees only the media type; buffer_ is memory the sample was given and doesn't own.
CMediaSample::~CMediaSample() { DeleteMediaType(mediaType_); }

STDMETHODIMP CMediaSample::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IMediaSample) return GetInterface(this, ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CMediaSample::AddRef() { return static_cast<ULONG>(refCount_.fetch_add(1) + 1); }

STDMETHODIMP_(ULONG) CMediaSample::Release() {
  LONG count = refCount_.fetch_sub(1) - 1;
  // From this call on the sample may be in another thread's hands or destroyed, so the return
  // value uses the local count and no member.
  if (count == 0) allocator_->ReleaseBuffer(this);
  return static_cast<ULONG>(count < 0 ? 0 : count);
}

STDMETHODIMP CMediaSample::GetPointer(BYTE** buffer) {
  if (buffer == nullptr) return E_POINTER;
  *buffer = buffer_;
  return S_OK;
}

STDMETHODIMP CMediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
  if (start == nullptr || stop == nullptr) return E_POINTER;
  if (!hasStart_) return VFW_E_SAMPLE_TIME_NOT_SET;
  *start = start_;
  // A start of 1000 without a stop yields 1001 and a success code other than S_OK, by which
  // callers can tell the stop is made up.
  if (!hasStop_) {
    *stop = start_ + 1;
    return VFW_S_NO_STOP_TIME;
  }
  *stop = stop_;
  return S_OK;
}

STDMETHODIMP CMediaSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
  // A null start clears both times, even when a stop is passed.
  if (start == nullptr) {
    hasStart_ = hasStop_ = false;
    return S_OK;
  }
  hasStart_ = true;
  start_ = *start;
  hasStop_ = stop != nullptr;
  if (hasStop_) stop_ = *stop;
  return S_OK;
}

STDMETHODIMP CMediaSample::SetSyncPoint(BOOL sync) {
  syncPoint_ = sync != FALSE;
  return S_OK;
}

STDMETHODIMP CMediaSample::SetPreroll(BOOL preroll) {
  preroll_ = preroll != FALSE;
  return S_OK;
}

STDMETHODIMP CMediaSample::SetActualDataLength(LONG length) {
  // Zero is accepted, and a refused length leaves the old one in place.
  if (length < 0 || length > size_) return VFW_E_BUFFER_OVERFLOW;
  actual_ = length;
  return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaType(AM_MEDIA_TYPE** mt) {
  if (mt == nullptr) return E_POINTER;
  // S_FALSE with a null pointer means no type change; otherwise the caller receives a copy to free
  // with DeleteMediaType.
  if (mediaType_ == nullptr) {
    *mt = nullptr;
    return S_FALSE;
  }
  *mt = CreateMediaType(mediaType_);
  return *mt != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CMediaSample::SetMediaType(AM_MEDIA_TYPE* mt) {
  DeleteMediaType(mediaType_);
  mediaType_ = nullptr;
  if (mt == nullptr) return S_OK;
  mediaType_ = CreateMediaType(mt);
  return mediaType_ != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CMediaSample::SetDiscontinuity(BOOL discontinuity) {
  discontinuity_ = discontinuity != FALSE;
  return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaTime(LONGLONG* start, LONGLONG* stop) {
  if (start == nullptr || stop == nullptr) return E_POINTER;
  if (!hasMediaTime_) return VFW_E_MEDIA_TIME_NOT_SET;
  *start = mediaStart_;
  *stop = mediaStop_;
  return S_OK;
}

STDMETHODIMP CMediaSample::SetMediaTime(LONGLONG* start, LONGLONG* stop) {
  if (start == nullptr) {
    hasMediaTime_ = false;
    return S_OK;
  }
  // Checked before anything is stored, so a failed call keeps the previous media times.
  if (stop == nullptr) return E_POINTER;
  hasMediaTime_ = true;
  mediaStart_ = *start;
  mediaStop_ = *stop;
  return S_OK;
}

void CMediaSample::PrepareForUse() {
  // Stored rather than incremented, because a sample waiting in the allocator has a count of zero.
  refCount_.store(1);
  actual_ = size_;
  hasStart_ = hasStop_ = hasMediaTime_ = false;
  syncPoint_ = preroll_ = discontinuity_ = false;
  DeleteMediaType(mediaType_);
  mediaType_ = nullptr;
}
