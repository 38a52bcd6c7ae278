// The "Audio" pin: an output pin that is also the audio PES parser. The
// reader (or timeshift playback) thread feeds it the packets of its PID
// (ParsePacket) into the audio source's queue; its worker thread delivers one
// time-stamped PES payload per sample. Threads and locks as its two bases.
#pragma once

#include "avpath/CAudioPesPacketParser.h"
#include "filter/CAVSrcStream.h"
#include "intake/PacketConsumers.h"

class CAudioSourceStream : public CAVSrcStream, public CAudioPesPacketParser, public IPacketParser {
 public:
  CAudioSourceStream(HRESULT* phr, CAVSrcFilter* filter, LPCWSTR pinName);
  // The worker calls this class's overrides: it ends before the parser goes.
  ~CAudioSourceStream() override { EndWorker(); }

  // S_OK when the PID is this pin's and the packet went to the parser.
  STDMETHODIMP ParsePacket(WORD pid, const BYTE* packet) override;
  HRESULT FillBuffer(IMediaSample* sample) override { return FillPesSample(sample); }
  // The A/V data wait's query; application thread.
  bool HasBufferedData(DWORD* elapsed, LONG threshold) {
    return CAVSrcStream::HasBufferedData(*this, elapsed, threshold);
  }
};
