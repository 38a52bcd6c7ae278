// The interface of every output pin of the filter: its data pin index and the
// PIDs routed to it.
#pragma once

#include "platform/com/Unknown.h"

DEFINE_GUID(IID_IVexlorMPEG2DataPin, 0x76604DC1, 0x9052, 0x4483, 0xB5, 0x7B, 0xE3, 0xB3, 0x53, 0xE4, 0x57, 0x20);

struct IVexlorMPEG2DataPin : public IUnknown {
  STDMETHOD(GetDataPinIndex)(LONG* index) PURE;
  STDMETHOD(AddDataPinPids)(LONG* count, LONG* pids) PURE;
  STDMETHOD(DeleteDataPinPids)(LONG count, LONG* pids) PURE;

 protected:
  ~IVexlorMPEG2DataPin() = default;
};
