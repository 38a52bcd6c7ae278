/*
 * Passes samples, end of stream and flushes to the sink, tagged with the pin's stream, once the
 * base class agrees that the pin may take them.
 */
#include "apps/muxsink/CMuxInputPin.h"

#include "apps/muxsink/CMuxingSink.h"

CMuxInputPin::CMuxInputPin(CMuxingSink* sink, MuxStream stream, CCritSec* lock, HRESULT* phr, LPCWSTR pinName)
    : CBaseInputPin("CMuxInputPin", sink, lock, phr, pinName), sink_(sink), stream_(stream) {}

HRESULT CMuxInputPin::CheckMediaType(const CMediaType* mt) {
  if (mt == nullptr) return E_POINTER;
  MuxStreamFormat format;
  // Runs the format reader for its verdict; the parsed format is discarded.
  const bool usable = stream_ == MuxStream::Video ? ReadVideoStreamFormat(*mt, format, nullptr)
                                                  : ReadAudioStreamFormat(*mt, format, nullptr);
  return usable ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

STDMETHODIMP CMuxInputPin::Receive(IMediaSample* sample) {
  HRESULT hr = CBaseInputPin::Receive(sample);
  // Compares with S_OK instead of using FAILED, so a success code such as S_FALSE also keeps the
  // sample from the sink.
  if (hr != S_OK) return hr;
  return sink_->ReceiveSample(stream_, sample);
}

STDMETHODIMP CMuxInputPin::EndOfStream() {
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  return sink_->ReceiveEndOfStream(stream_);
}

STDMETHODIMP CMuxInputPin::BeginFlush() {
  CBaseInputPin::BeginFlush();
  sink_->ReceiveFlush(stream_);
  return S_OK;
}
