// The "Input" pin of a sink filter: accepts the sink's configured media type
// (members left GUID_NULL match anything) and passes samples and end of
// stream to its filter. Receive and EndOfStream run on the upstream
// streaming thread; the rest under the filter's state lock.
#pragma once

#include "platform/media/CBaseInputPin.h"

class CSinkFilter;

class CSinkInputPin : public CBaseInputPin {
 public:
  CSinkInputPin(CSinkFilter* filter, CCritSec* lock, HRESULT* phr);

  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  STDMETHODIMP Receive(IMediaSample* sample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;

 private:
  CSinkFilter* sink_;
};
