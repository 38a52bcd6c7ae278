// What the timeshift engine is doing and why a recording ended, for an
// application that shows it: the engine's state and its last write failure.
// Any thread.
#pragma once

#include "IVexlorMPEG2TimeshiftCtrl.h"

DEFINE_GUID(IID_IAVSrcTimeshiftStatus, 0x547387E4, 0xD00F, 0x4437, 0xA2, 0xD0, 0x83, 0x67, 0x58, 0xC7, 0x5C, 0x0B);

struct AvSrcTimeshiftStatus {
  BOOL bEnabled;                 // timeshift is on
  BOOL bRecording;               // packets go to the file
  BOOL bHolding;                 // the pins are fed from the file, not live
  BOOL bPlaying;                 // the playback thread feeds them
  HRESULT hrLastWriteFailure;    // S_OK: no write has failed
  ULONGLONG ullBytesAtFailure;   // what the file held when it failed
  WCHAR szFailedFile[kTimeshiftNameUnits];  // the file that failed, zero-terminated
  HRESULT hrLastStartFailure;    // S_OK: every recording began
  WCHAR szStartFailedFile[kTimeshiftNameUnits];  // the file a recording could not begin in
  WCHAR szRecordingFile[kTimeshiftNameUnits];    // the file of the current or last recording, as the system names it
};

struct IAVSrcTimeshiftStatus : public IUnknown {
  // status null → E_POINTER; otherwise fills it and returns S_OK.
  STDMETHOD(GetTimeshiftStatus)(AvSrcTimeshiftStatus* status) PURE;

 protected:
  ~IAVSrcTimeshiftStatus() = default;
};
