// The multicast control interface: groups of PIDs re-sent as UDP datagrams of
// seven transport-stream packets, and the sending interface.
#pragma once

#include "platform/com/Unknown.h"

DEFINE_GUID(IID_IVexlorMPEG2MulticastCtrl, 0x0B5A8A87, 0x7133, 0x4A37, 0x84, 0x6E, 0x77, 0xF5, 0x68, 0xA5, 0x21, 0x55);

struct IVexlorMPEG2MulticastCtrl : public IUnknown {
  STDMETHOD(StartMulticast)() PURE;
  STDMETHOD(StopMulticast)() PURE;
  // address: dotted-decimal IPv4 group address.
  STDMETHOD(AddMulticastGroup)(const char* address, WORD port, ULONG pidCount, const ULONG* pids) PURE;
  STDMETHOD(RemoveMulticastGroup)(const char* address, ULONG port) PURE;
  STDMETHOD(SetMulticastInterface)(const char* address) PURE;
  // address: room for a dotted-decimal IPv4 address and its terminator.
  STDMETHOD(GetMulticastInterface)(char* address) PURE;

 protected:
  ~IVexlorMPEG2MulticastCtrl() = default;
};
