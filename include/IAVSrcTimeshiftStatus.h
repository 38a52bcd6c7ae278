// What the timeshift engine is doing and why a recording ended, for an
// application that shows it: the engine's state, its last failures, how far
// the shown picture is behind live, and where a seek from the shown picture
// lands in the file. Any thread.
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
  // The file of the current or last recording, as the system names it;
  // before the first, with the default name, the folder new files go to, ending in '/'.
  WCHAR szRecordingFile[kTimeshiftNameUnits];
  LONGLONG llBehindLive;         // 100-ns units the shown picture is behind live; -1: not known
  ULONGLONG ullShownOffset;      // file offset of the shown picture; 0: not known
  // Packets the current or last recording's file lacks: its writes fell
  // behind the stream, or one failed with them unwritten. 0: the file is whole.
  ULONGLONG ullLostPackets;
};

struct IAVSrcTimeshiftStatus : public IUnknown {
  // status null → E_POINTER; otherwise fills it and returns S_OK.
  STDMETHOD(GetTimeshiftStatus)(AvSrcTimeshiftStatus* status) PURE;
  // The byte position, for StartPlayback, of the picture fromShown 100-ns
  // units after (negative: before) the shown one: S_OK; S_FALSE when that is
  // live or later; E_FAIL when nothing is recorded; E_POINTER.
  STDMETHOD(GetSeekPosition)(LONGLONG fromShown, ULONGLONG* position) PURE;

 protected:
  ~IAVSrcTimeshiftStatus() = default;
};
