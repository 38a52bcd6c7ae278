// A filter with one input pin that consumes what it receives: the base of
// the file writer, the recording sink and the video sink. It accepts a
// configurable media type and reports EC_COMPLETE to the graph once end of
// stream has arrived and the filter runs. The state lock guards the state
// and the accepted type; receiveLock_ is held around each sample and end of
// stream, and Stop takes it so that no sample is being taken once stopped.
#pragma once

#include "platform/media/CBaseFilter.h"
#include "platform/media/CSinkInputPin.h"

class CSinkFilter : public CBaseFilter {
 public:
  CSinkFilter(LPCTSTR objectName, LPUNKNOWN outer, REFCLSID clsid, HRESULT* phr);
  ~CSinkFilter() override;

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int index) override;

  STDMETHODIMP Stop() override;
  STDMETHODIMP Run(REFERENCE_TIME start) override;

  // The type the input pin accepts; a default CMediaType accepts anything.
  void SetAcceptedType(const CMediaType& mt);
  HRESULT CheckAcceptedType(const CMediaType* mt);
  const CMediaType& AcceptedType();
  // Bytes per buffer that the input pin's allocator grants at most (0: no limit).
  void LimitAllocatorBufferSize(LONG maxBytes) { pin_.LimitAllocatorBufferSize(maxBytes); }

  // Called by the pin, with receiveLock_ held.
  HRESULT ReceiveSample(IMediaSample* sample);
  HRESULT ReceiveEndOfStream();
  void ReceiveFlush();

 protected:
  virtual HRESULT OnSample(IMediaSample* sample) REQUIRES(receiveLock_) = 0;
  virtual HRESULT OnEndOfStream() REQUIRES(receiveLock_) { return S_OK; }
  virtual void OnFlush() {}
  // The stream restarts (after a stop or a flush): end of stream may come again.
  virtual void OnRestart() {}

  CCritSec stateLock_;
  CCritSec receiveLock_;

 private:
  void ReportCompletionLocked() REQUIRES(receiveLock_);

  CSinkInputPin pin_;
  CMediaType accepted_ GUARDED_BY(stateLock_);
  bool endOfStream_ GUARDED_BY(receiveLock_) = false;
  bool completionSent_ GUARDED_BY(receiveLock_) = false;
};
