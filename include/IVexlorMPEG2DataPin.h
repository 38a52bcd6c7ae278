// The interface of every output pin of the filter: its data pin index and the
// PIDs routed to it. On the "Video" and "Audio" pins every method answers
// E_UNEXPECTED. Application threads.
#pragma once

#include "platform/com/Unknown.h"

DEFINE_GUID(IID_IVexlorMPEG2DataPin, 0x76604DC1, 0x9052, 0x4483, 0xB5, 0x7B, 0xE3, 0xB3, 0x53, 0xE4, 0x57, 0x20);

struct IVexlorMPEG2DataPin : public IUnknown {
  // 0 to 3 for "Data 0" to "Data 3". S_OK; E_POINTER; E_UNEXPECTED.
  STDMETHOD(GetDataPinIndex)(LONG* index) PURE;
  // IVexlorMPEG2DataCtrl2::AddPidsToPin for this pin, with its results: the
  // pin delivers the packets of these PIDs, 188 bytes each.
  STDMETHOD(AddDataPinPids)(LONG* count, LONG* pids) PURE;
  // IVexlorMPEG2DataCtrl2::DeletePidsFromPin for this pin, with its results.
  STDMETHOD(DeleteDataPinPids)(LONG count, LONG* pids) PURE;

 protected:
  ~IVexlorMPEG2DataPin() = default;
};
