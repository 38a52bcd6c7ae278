// The narrow interfaces through which the dispatcher reaches the consumers of
// later subsystems (A/V pins, timeshift, multicast). Every method is called on
// the reader thread and must take its own locks; the packet address is valid
// only during the call. The recorder and the sender take the packets of a
// piece under one hold of their lock: the first packet takes it, the end of
// the piece lets it go, and the dispatcher runs no other consumer meanwhile.
#pragma once

#include "platform/com/HResult.h"

// An A/V pin's parser entry: S_OK when the PID is the pin's and the packet was
// fed to its parser, S_FALSE when the pin does not take it.
struct IPacketParser {
  STDMETHOD(ParsePacket)(WORD pid, const BYTE* packet) PURE;

 protected:
  ~IPacketParser() = default;
};

// What a consumer keeps between the packets of one piece: whether it holds
// its lock. The dispatcher has one for each such consumer and piece, and
// always ends the piece.
struct PacketPiece {
  bool held = false;
};

// The timeshift controller as the dispatcher sees it.
struct ITimeshiftPacketSink {
  // Records the packet while a recording runs; the result is ignored.
  STDMETHOD(RecordPacket)(WORD pid, const BYTE* packet, PacketPiece* piece) PURE;
  // The end of a piece of packets: what was recorded goes to the file's writer now.
  STDMETHOD(FlushRecording)(PacketPiece* piece) PURE;
  // After FlushRecording: S_OK when playback holds live delivery of that
  // piece to the A/V and data pins, else S_FALSE.
  STDMETHOD(IsHolding)() PURE;

 protected:
  ~ITimeshiftPacketSink() = default;
};

// The multicast controller's entries; the results are ignored.
struct IPacketSender {
  STDMETHOD(SendPacket)(WORD pid, const BYTE* packet, PacketPiece* piece) PURE;
  // The end of a piece of packets: what was queued goes out now.
  STDMETHOD(SendQueued)(PacketPiece* piece) PURE;

 protected:
  ~IPacketSender() = default;
};
