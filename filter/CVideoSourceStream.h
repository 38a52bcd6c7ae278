// The "Video" pin: an output pin that is also the video PES parser. The
// reader (or timeshift playback) thread feeds it the packets of its PID
// (ParsePacket) into the video source's queue; its worker thread delivers one
// time-stamped PES payload per sample. Threads and locks as its two bases.
#pragma once

#include "avpath/CVideoPesPacketParser.h"
#include "filter/CAVSrcStream.h"
#include "intake/PacketConsumers.h"

class CVideoSourceStream : public CAVSrcStream, public CVideoPesPacketParser, public IPacketParser {
 public:
  CVideoSourceStream(HRESULT* phr, CAVSrcFilter* filter, LPCWSTR pinName);
  // The worker calls this class's overrides: it ends before the parser goes.
  ~CVideoSourceStream() override { EndWorker(); }

  // S_OK when the PID is this pin's and the packet went to the parser.
  STDMETHODIMP ParsePacket(WORD pid, const BYTE* packet) override;
  HRESULT FillBuffer(IMediaSample* sample) override { return FillPesSample(sample); }
  // The A/V data wait's query; application thread.
  bool HasBufferedData(DWORD* elapsed, LONG threshold) {
    return CAVSrcStream::HasBufferedData(*this, elapsed, threshold);
  }
};
