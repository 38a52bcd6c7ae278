// The "Video" pin: an output pin that is also the video PES parser. The
// reader thread feeds it the packets of its PID (ParsePacket) into the video
// source's queue; the worker side delivers nothing yet: turning the queued
// PES packets into time-stamped samples comes with the A/V pins. Threads and
// locks as its two bases.
#pragma once

#include "avpath/CVideoPesPacketParser.h"
#include "filter/CAVSrcStream.h"
#include "intake/PacketConsumers.h"

class CVideoSourceStream : public CAVSrcStream, public CVideoPesPacketParser, public IPacketParser {
 public:
  CVideoSourceStream(HRESULT* phr, CAVSrcFilter* filter, LPCWSTR pinName);

  // S_OK when the PID is this pin's and the packet went to the parser.
  STDMETHODIMP ParsePacket(WORD pid, const BYTE* packet) override;
  // No samples until the A/V sample filling exists.
  HRESULT FillBuffer(IMediaSample* sample) override;
};
