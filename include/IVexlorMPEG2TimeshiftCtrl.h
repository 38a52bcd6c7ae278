// The timeshift control interface: the recording file, recording, playback
// from a byte position, and the event callback (called on the filter's
// reader or playback thread). Every method returns 0.
#pragma once

#include "AVSrcTypes.h"
#include "platform/com/Unknown.h"

DEFINE_GUID(IID_IVexlorMPEG2TimeshiftCtrl, 0xA306AF1C, 0x51D9, 0x496D, 0x9E, 0x7A, 0x1C, 0xFE, 0x28, 0xF5, 0x1F, 0xDA);

// Name buffers hold this many UTF-16 units, the terminator included.
constexpr ULONG kTimeshiftNameUnits = 512;

struct IVexlorMPEG2TimeshiftCtrl : public IUnknown {
  STDMETHOD(SetTimeshiftFile)(const WCHAR* name) PURE;
  // name: room for kTimeshiftNameUnits units.
  STDMETHOD(GetTimeshiftFile)(WCHAR* name) PURE;
  STDMETHOD(StartRecording)() PURE;
  STDMETHOD(StopRecording)() PURE;
  STDMETHOD(EnableTimeshift)() PURE;
  STDMETHOD(DisableTimeshift)() PURE;
  // index 0: delete the file on stop; index 1: record while running.
  STDMETHOD(SetTimeshiftAttribute)(ULONG index, const ULONG* value) PURE;
  STDMETHOD(GetTimeshiftAttribute)(ULONG index, ULONG* value) PURE;
  STDMETHOD(StartPlayback)(ULONGLONG bytePosition) PURE;
  STDMETHOD(GetRecordedSize)(ULONGLONG* size) PURE;
  STDMETHOD(GetPlaybackPosition)(ULONGLONG* position) PURE;
  STDMETHOD(SetTimeshiftCallback)(TimeshiftCallback callback) PURE;

 protected:
  ~IVexlorMPEG2TimeshiftCtrl() = default;
};
