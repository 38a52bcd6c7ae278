// The timeshift control interface: the recording file, recording, playback
// from a byte position, and the event callback. Once timeshift is enabled,
// a pause of the running graph records the received stream (every packet the
// card delivers) into the file and holds the pins; the next run plays them on
// from the file at the pace they drain, and stop ends both. Application
// threads. The methods return S_OK, but for E_POINTER on a null out pointer
// and SetTimeshiftFile's name length; what a recording or a playback could
// not do reaches the callback and IAVSrcTimeshiftStatus, not the results.
#pragma once

#include "AVSrcTypes.h"
#include "platform/com/Unknown.h"

DEFINE_GUID(IID_IVexlorMPEG2TimeshiftCtrl, 0xA306AF1C, 0x51D9, 0x496D, 0x9E, 0x7A, 0x1C, 0xFE, 0x28, 0xF5, 0x1F, 0xDA);

// Name buffers hold this many UTF-16 units, the terminator included.
constexpr ULONG kTimeshiftNameUnits = 512;

struct IVexlorMPEG2TimeshiftCtrl : public IUnknown {
  // The file later recordings go to, and enables timeshift (null: only
  // enables). The default, "C:\Timeshift.ts", stands for a new private file
  // of each recording in the user's runtime or cache folder. A name of
  // kTimeshiftNameUnits units or more: 0x800700CE, nothing changed.
  STDMETHOD(SetTimeshiftFile)(const WCHAR* name) PURE;
  // name: room for kTimeshiftNameUnits units; gets the name as set. E_POINTER.
  STDMETHOD(GetTimeshiftFile)(WCHAR* name) PURE;
  // Enables timeshift and starts recording now, with the pins staying live;
  // such a recording is kept on stop. Nothing when already recording or the
  // name is empty. A file that cannot be made: event
  // kTimeshiftRecordingNotStarted, on the calling thread.
  STDMETHOD(StartRecording)() PURE;
  // Writes what is buffered and closes the file, deleting it when attribute 0
  // is set and the recording was not begun by StartRecording; a failed write
  // there is event kTimeshiftRecordingFailed, on the calling thread.
  STDMETHOD(StopRecording)() PURE;
  // Switches on (off) what the graph's pause, run and stop do to timeshift.
  STDMETHOD(EnableTimeshift)() PURE;
  STDMETHOD(DisableTimeshift)() PURE;
  // index 0: delete a pause's recording on stop (default 1); index 1: record
  // whenever the graph runs (default 0). *value != 0 sets it. Also enables
  // timeshift; other indexes change nothing else. E_POINTER.
  STDMETHOD(SetTimeshiftAttribute)(ULONG index, const ULONG* value) PURE;
  // *value: 1 or 0 for index 0 or 1; other indexes write nothing. E_POINTER.
  STDMETHOD(GetTimeshiftAttribute)(ULONG index, ULONG* value) PURE;
  // Holds the pins and plays the recording from byte bytePosition (rounded
  // down to a 188-byte packet; ~0 goes back to live), seeking a playback
  // that runs. Nothing when nothing is recorded (or the recording ended). The playback thread feeds
  // the pins; at the end it hands them back to live (event
  // kTimeshiftPlaybackEnded, on that thread).
  STDMETHOD(StartPlayback)(ULONGLONG bytePosition) PURE;
  // Bytes in the recording file, what is buffered written first (0 when the
  // file cannot be read, as after the recording ended). E_POINTER.
  STDMETHOD(GetRecordedSize)(ULONGLONG* size) PURE;
  // The playback thread's byte position in the file (what it has read, ahead
  // of the shown picture); 0 when not playing. E_POINTER.
  STDMETHOD(GetPlaybackPosition)(ULONGLONG* position) PURE;
  // The event callback (null: none); see TimeshiftEvent for the events and
  // the threads they come on.
  STDMETHOD(SetTimeshiftCallback)(TimeshiftCallback callback) PURE;

 protected:
  ~IVexlorMPEG2TimeshiftCtrl() = default;
};
