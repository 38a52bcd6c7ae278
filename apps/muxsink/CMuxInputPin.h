// An input pin of the muxing sink, "Video" or "Audio": accepts the media
// types the sink can mux for its stream and hands samples, end of stream and
// flushes to the sink. Receive and EndOfStream run on the upstream pin's
// worker thread; connection calls run under the sink's state lock.
#pragma once

#include "apps/muxsink/MuxTimeline.h"
#include "platform/media/CBaseInputPin.h"

class CMuxingSink;

class CMuxInputPin : public CBaseInputPin {
 public:
  CMuxInputPin(CMuxingSink* sink, MuxStream stream, CCritSec* lock, HRESULT* phr, LPCWSTR pinName);

  HRESULT CheckMediaType(const CMediaType* mt) override;
  STDMETHODIMP Receive(IMediaSample* sample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;

  MuxStream Stream() const { return stream_; }

 private:
  CMuxingSink* sink_;
  MuxStream stream_;
};
