// An input pin that receives samples through IMemInputPin. It offers an
// allocator of its own and keeps the one its upstream pin chose. The
// connection is guarded by the filter's state lock; Receive runs on the
// upstream streaming thread and reads only the atomic flushing and error
// flags and the filter's state.
#pragma once

#include <atomic>

#include "platform/media/CBasePin.h"

class CMemAllocator;

class CBaseInputPin : public CBasePin, public IMemInputPin {
 public:
  CBaseInputPin(LPCTSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR pinName);
  ~CBaseInputPin() override;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return NonDelegatingQueryInterface(riid, ppv); }
  STDMETHODIMP_(ULONG) AddRef() override { return NonDelegatingAddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return NonDelegatingRelease(); }
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  STDMETHODIMP GetAllocator(IMemAllocator** allocator) override;
  STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
  // Checks that the pin may stream and that a media type change is
  // acceptable; derived pins call it first and then take the sample.
  STDMETHODIMP Receive(IMediaSample* sample) override;
  STDMETHODIMP ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) override;
  STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }

  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

  HRESULT BreakConnect() override;
  HRESULT Inactive() override;

  // S_OK when a sample may be taken now; S_FALSE while flushing.
  virtual HRESULT CheckStreaming();
  BOOL IsFlushing() const { return flushing_.load() ? TRUE : FALSE; }
  // Bytes per buffer that the pin's own allocator grants at most (0: no limit).
  void LimitAllocatorBufferSize(LONG maxBytes) { allocatorLimit_ = maxBytes; }

 protected:
  IMemAllocator* allocator_ = nullptr;
  BOOL readOnly_ = FALSE;
  std::atomic<bool> flushing_{false};
  std::atomic<bool> runTimeError_{false};
  LONG allocatorLimit_ = 0;
};
