// The narrow interfaces through which the dispatcher reaches the consumers of
// later subsystems (A/V pins, timeshift, multicast). Every method is called on
// the reader thread for each packet and must take its own locks; the packet
// address is valid only during the call.
#pragma once

#include "platform/com/HResult.h"

// An A/V pin's parser entry: S_OK when the PID is the pin's and the packet was
// fed to its parser, S_FALSE when the pin does not take it.
struct IPacketParser {
  STDMETHOD(ParsePacket)(WORD pid, const BYTE* packet) PURE;

 protected:
  ~IPacketParser() = default;
};

// The timeshift controller as the dispatcher sees it.
struct ITimeshiftPacketSink {
  // Records the packet while a recording runs (written at the latest when the
  // piece ends); the result is ignored.
  STDMETHOD(RecordPacket)(WORD pid, const BYTE* packet) PURE;
  // S_OK while playback holds live delivery to the A/V and data pins, else S_FALSE.
  STDMETHOD(IsHolding)() PURE;
  // The end of a piece of packets: what was recorded goes to the file now.
  STDMETHOD(FlushRecording)() PURE;

 protected:
  ~ITimeshiftPacketSink() = default;
};

// The multicast controller's entries; the results are ignored.
struct IPacketSender {
  STDMETHOD(SendPacket)(WORD pid, const BYTE* packet) PURE;
  // The end of a piece of packets: what was queued goes out now.
  STDMETHOD(SendQueued)() PURE;

 protected:
  ~IPacketSender() = default;
};
