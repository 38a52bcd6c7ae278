// The multicast control interface: groups of PIDs re-sent as UDP datagrams of
// seven transport-stream packets (1316 bytes), and the sending interface. Up
// to 30 groups of up to five PIDs each; the reader thread queues every packet
// of a listed PID and sends the group's whole datagrams after each piece it
// takes from the card's ring. Application threads; a packet a group loses is counted
// (IAVSrcIntakeStats ullMulticastDrops), never reported to the caller.
#pragma once

#include "platform/com/Unknown.h"

DEFINE_GUID(IID_IVexlorMPEG2MulticastCtrl, 0x0B5A8A87, 0x7133, 0x4A37, 0x84, 0x6E, 0x77, 0xF5, 0x68, 0xA5, 0x21, 0x55);

struct IVexlorMPEG2MulticastCtrl : public IUnknown {
  // Opens the sockets of every group and puts their PIDs into the card's mask
  // (the filter starts with multicast on). S_OK.
  STDMETHOD(StartMulticast)() PURE;
  // Sends what whole datagrams are queued, closes the sockets and takes the
  // groups' PIDs out of the mask; the groups and a datagram's remainder stay
  // for the next start. CloseAdapter stops multicast too. S_OK.
  STDMETHOD(StopMulticast)() PURE;
  // address: dotted-decimal IPv4 group address (at most 20 characters),
  // port: UDP port; pids: pidCount (0 to 5) TS PIDs whose packets the group
  // sends. While multicast is on, opens the group's socket and adds the PIDs
  // to the mask, opening an adapter if none is open; neither a socket that
  // cannot be made nor a mask the driver refuses is returned (such a group
  // sends nothing). S_OK; E_POINTER; E_INVALIDARG (address too long, more
  // than five PIDs); E_FAIL (30 groups already); E_OUTOFMEMORY.
  STDMETHOD(AddMulticastGroup)(const char* address, WORD port, ULONG pidCount, const ULONG* pids) PURE;
  // Removes the first group of exactly that address and port (its low 16
  // bits), sending its whole datagrams first; its PIDs leave the mask unless
  // another group lists them. What was still queued counts as dropped. S_OK;
  // E_POINTER; E_FAIL (no such group).
  STDMETHOD(RemoveMulticastGroup)(const char* address, ULONG port) PURE;
  // The dotted-decimal IPv4 address of the local interface that groups opened
  // from now on send from (at most 22 characters; empty until set). S_OK;
  // E_POINTER; E_INVALIDARG.
  STDMETHOD(SetMulticastInterface)(const char* address) PURE;
  // address: room for what SetMulticastInterface took and its terminator,
  // 23 bytes for the longest. S_OK; E_POINTER.
  STDMETHOD(GetMulticastInterface)(char* address) PURE;

 protected:
  ~IVexlorMPEG2MulticastCtrl() = default;
};
