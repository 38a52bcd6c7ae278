// One connected, non-blocking UDP socket aimed at a multicast group and port,
// sending from a chosen interface with a time-to-live of 5; it leaves the
// group when destroyed. Takes no lock: the multicast controller creates, uses
// and destroys it under the controller's lock.
#pragma once

#include "multicast/CIPSocket.h"

class CMulticastSocket : public CIPSocket {
 public:
  static constexpr DWORD kTimeToLive = 5;

  // Says so on the debug output channel when the socket library cannot be started.
  CMulticastSocket();
  ~CMulticastSocket() override;

  // Addresses in dotted decimal, the port in host order. Returns 0, or 1 when
  // no socket could be made. Other failures show later as Send sending nothing.
  int Create(const char* interfaceAddress, const char* groupAddress, USHORT port);
  // Virtual so that a test can stand in a socket whose sends fail.
  virtual int Send(const void* bytes, DWORD length) { return CIPSocket::Send(bytes, length, 0); }
  void DropMCGroup();
  // Asks the system to cut every longer send into datagrams of this size, so
  // that one send carries many; false (and nothing changed) where it cannot.
  bool SegmentSends(DWORD datagramSize);
  // Back to one datagram a send, for a system that took the option but
  // cannot cut a send (a device without checksum offload refuses them all).
  void StopSegmenting();
  // The size SegmentSends set, or 0.
  DWORD SegmentSize() const { return segmentSize_; }

 private:
  ip_mreq membership_{};
  DWORD segmentSize_ = 0;
};
