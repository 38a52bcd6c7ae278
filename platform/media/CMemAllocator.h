// The memory allocator: a fixed set of samples over heap buffers, agreed
// through SetProperties and handed out by GetBuffer between Commit and
// Decommit. Any thread may call it; lock_ guards every member below it, and
// GetBuffer waits on freed_ for a sample to come back. Each sample handed out
// holds a reference on the allocator, so it outlives its samples.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/media/CMediaSample.h"

class CMemAllocator : public CUnknown, public IMemAllocator {
 public:
  CMemAllocator(LPCTSTR name, LPUNKNOWN outer, HRESULT* phr);
  ~CMemAllocator() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* props) override;
  STDMETHODIMP Commit() override;
  STDMETHODIMP Decommit() override;
  STDMETHODIMP GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, DWORD flags) override;
  STDMETHODIMP ReleaseBuffer(IMediaSample* sample) override;

  // Grants at most this many bytes per buffer from now on (0: no limit), as
  // an allocator short of memory would.
  void LimitBufferSize(LONG maxBytes);
  // Samples currently handed out.
  LONG OutstandingSamples();

  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);

 private:
  void FreeMemoryLocked();

  std::mutex lock_;
  std::condition_variable freed_;
  ALLOCATOR_PROPERTIES props_{};
  bool propertiesSet_ = false;
  bool committed_ = false;
  LONG limit_ = 0;
  std::unique_ptr<BYTE[]> memory_;
  std::vector<std::unique_ptr<CMediaSample>> samples_;
  std::vector<CMediaSample*> free_;
};
