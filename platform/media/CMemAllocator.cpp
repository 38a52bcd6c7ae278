/*
 * Manages a pool in which samples_ owns every sample and free_ lists those not handed out, so
 * equal sizes mean that none is out. SetProperties fixes the layout, Commit builds the pool, and
 * GetBuffer pops from free_. A sample's last Release leads back to ReleaseBuffer. Memory goes away
 * only when the pool is whole, either in Decommit or with the last return after it.
 */
#include "platform/media/CMemAllocator.h"

#include <new>

namespace {
// More than this in one allocator is a broken request, not a need.
constexpr long long kMaxTotalBytes = 1LL << 30;
}  // namespace

CMemAllocator::CMemAllocator(LPCTSTR name, LPUNKNOWN outer, HRESULT* phr) : CUnknown(name, outer) {
  if (phr != nullptr) *phr = S_OK;
}

CMemAllocator::~CMemAllocator() {
  std::lock_guard<std::mutex> guard(lock_);
  FreeMemoryLocked();
}

CUnknown* CMemAllocator::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  auto* allocator = new (std::nothrow) CMemAllocator("CMemAllocator", outer, phr);
  if (allocator == nullptr && phr != nullptr) *phr = E_OUTOFMEMORY;
  return allocator;
}

STDMETHODIMP CMemAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
  if (request == nullptr || actual == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> guard(lock_);
  if (committed_) return VFW_E_ALREADY_COMMITTED;
  // The old memory is freed below, which would pull buffers from under their holders.
  if (free_.size() != samples_.size()) return VFW_E_BUFFERS_OUTSTANDING;
  LONG align = request->cbAlign;
  // A power of two shares no bit with its predecessor: 16 & 15 is 0 and passes, 12 & 11 is 8 and
  // fails.
  if (align <= 0 || (align & (align - 1)) != 0) return VFW_E_BADALIGN;
  if (request->cBuffers < 0 || request->cbBuffer < 0 || request->cbPrefix < 0) return E_INVALIDARG;
  ALLOCATOR_PROPERTIES granted = *request;
  // A reduced size still succeeds, so the caller must read the grant from actual.
  if (limit_ > 0 && granted.cbBuffer > limit_) granted.cbBuffer = limit_;
  // Widened to 64 bits before multiplying, so large requests can't overflow LONG. Adding align per
  // buffer covers the rounding in Commit.
  long long total = static_cast<long long>(granted.cBuffers) *
                    (static_cast<long long>(granted.cbBuffer) + granted.cbPrefix + align);
  if (total > kMaxTotalBytes) return E_OUTOFMEMORY;
  FreeMemoryLocked();
  props_ = granted;
  propertiesSet_ = true;
  *actual = granted;
  return S_OK;
}

STDMETHODIMP CMemAllocator::GetProperties(ALLOCATOR_PROPERTIES* props) {
  if (props == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> guard(lock_);
  *props = props_;
  return S_OK;
}

STDMETHODIMP CMemAllocator::Commit() {
  std::lock_guard<std::mutex> guard(lock_);
  if (committed_) return S_OK;
  // Without a buffer GetBuffer would wait for ever.
  if (!propertiesSet_ || props_.cBuffers <= 0 || props_.cbBuffer <= 0) return VFW_E_SIZENOTSET;
  // Samples can survive a Decommit while some are out; a new Commit then reuses the pool.
  if (samples_.empty()) {
    // Each buffer starts at an aligned offset after its prefix.
    size_t stride = static_cast<size_t>(props_.cbPrefix) + static_cast<size_t>(props_.cbBuffer);
    // Rounds up: prefix 4, buffer 100 and align 16 give 104, then 119 / 16 * 16 = 112.
    stride = (stride + props_.cbAlign - 1) / props_.cbAlign * props_.cbAlign;
    // The extra cbAlign bytes make room for moving base up to an aligned address.
    size_t bytes = stride * static_cast<size_t>(props_.cBuffers) + static_cast<size_t>(props_.cbAlign);
    memory_.reset(new (std::nothrow) BYTE[bytes]);
    if (!memory_) return E_OUTOFMEMORY;
    // The prefix is added before rounding, so the buffer itself is aligned and at least cbPrefix
    // bytes lie in front of it.
    auto base = reinterpret_cast<UINT_PTR>(memory_.get()) + static_cast<UINT_PTR>(props_.cbPrefix);
    base = (base + props_.cbAlign - 1) / props_.cbAlign * props_.cbAlign;
    for (LONG i = 0; i < props_.cBuffers; ++i) {
      auto* buffer = reinterpret_cast<BYTE*>(base + static_cast<UINT_PTR>(i) * stride);
      auto sample = std::unique_ptr<CMediaSample>(new (std::nothrow) CMediaSample(this, buffer, props_.cbBuffer));
      if (!sample) {
        // A partial pool must go, or the next Commit would find samples_ filled and take it as
        // complete.
        FreeMemoryLocked();
        return E_OUTOFMEMORY;
      }
      free_.push_back(sample.get());
      samples_.push_back(std::move(sample));
    }
  }
  committed_ = true;
  return S_OK;
}

STDMETHODIMP CMemAllocator::Decommit() {
  std::lock_guard<std::mutex> guard(lock_);
  if (!committed_) return S_OK;
  committed_ = false;
  // Memory of samples still out is freed when the last one comes back.
  if (free_.size() == samples_.size()) FreeMemoryLocked();
  // Wakes every waiting GetBuffer, which then sees committed_ false and returns
  // VFW_E_NOT_COMMITTED.
  freed_.notify_all();
  return S_OK;
}

STDMETHODIMP CMemAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME*, REFERENCE_TIME*, DWORD flags) {
  if (sample == nullptr) return E_POINTER;
  *sample = nullptr;
  CMediaSample* taken = nullptr;
  {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
      // Tested again after each wait, since the wake-up may come from Decommit.
      if (!committed_) return VFW_E_NOT_COMMITTED;
      if (!free_.empty()) break;
      if ((flags & AM_GBF_NOWAIT) != 0) return VFW_E_TIMEOUT;
      freed_.wait(guard);
    }
    taken = free_.back();
    free_.pop_back();
    taken->PrepareForUse();
  }
  AddRef();  // released when the sample comes back
  *sample = taken;
  return S_OK;
}

STDMETHODIMP CMemAllocator::ReleaseBuffer(IMediaSample* sample) {
  if (sample == nullptr) return E_POINTER;
  {
    std::lock_guard<std::mutex> guard(lock_);
    free_.push_back(static_cast<CMediaSample*>(sample));
    // This can destroy the very sample being returned, so it isn't touched afterwards.
    if (!committed_ && free_.size() == samples_.size()) FreeMemoryLocked();
    freed_.notify_one();
  }
  // Outside the lock, because this may be the last reference and destroy the allocator along with
  // its mutex.
  Release();
  return S_OK;
}

// Takes effect at the next SetProperties; sizes already granted stay.
void CMemAllocator::LimitBufferSize(LONG maxBytes) {
  std::lock_guard<std::mutex> guard(lock_);
  limit_ = maxBytes > 0 ? maxBytes : 0;
}

LONG CMemAllocator::OutstandingSamples() {
  std::lock_guard<std::mutex> guard(lock_);
  return static_cast<LONG>(samples_.size() - free_.size());
}

void CMemAllocator::FreeMemoryLocked() {
  // The caller must have made sure that no sample is out.
  free_.clear();
  samples_.clear();
  memory_.reset();
}
