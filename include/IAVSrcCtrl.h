// The source control interface: A/V PIDs with apply, the data source locks,
// compact tuning and the closed-caption switch; and the private control
// interface that opens and closes adapters.
#pragma once

#include "AVSrcTypes.h"
#include "platform/com/Unknown.h"

DEFINE_GUID(IID_IAVSrcCtrl, 0xAFE2F100, 0x94DB, 0x11D2, 0xA4, 0x63, 0x00, 0xA0, 0xC9, 0x5D, 0x30, 0x8D);
DEFINE_GUID(IID_IAVSrcPvtCtrl2, 0xA011A8A0, 0xA986, 0x11D3, 0xA4, 0x66, 0x00, 0xA0, 0xC9, 0x5D, 0x30, 0x8D);

struct IAVSrcCtrl : public IUnknown {
  // pids: {video PID, audio PID}.
  STDMETHOD(SetAvPids)(const WORD* pids, LONG apply) PURE;
  STDMETHOD(LockVideoSource)() PURE;
  STDMETHOD(UnlockVideoSource)() PURE;
  STDMETHOD(LockAudioSource)() PURE;
  STDMETHOD(UnlockAudioSource)() PURE;
  // pids: room for six 16-bit values.
  STDMETHOD(GetAvPids)(WORD* pids) PURE;
  STDMETHOD(SetTuning)(const AvTuningRecord* tuning) PURE;
  STDMETHOD(GetTuning)(AvTuningRecord* tuning) PURE;
  STDMETHOD(ReservedNoOp)(LONG unused) PURE;
  STDMETHOD(SetClosedCaption)(LONG enable) PURE;

 protected:
  ~IAVSrcCtrl() = default;
};

struct IAVSrcPvtCtrl : public IUnknown {
  STDMETHOD(OpenDefaultAdapter)() PURE;
  STDMETHOD(CloseAdapter)() PURE;
  STDMETHOD(LockVideoSource)() PURE;
  STDMETHOD(UnlockVideoSource)() PURE;
  STDMETHOD(LockAudioSource)() PURE;
  STDMETHOD(UnlockAudioSource)() PURE;

 protected:
  ~IAVSrcPvtCtrl() = default;
};

struct IAVSrcPvtCtrl2 : public IAVSrcPvtCtrl {
  STDMETHOD(OpenAdapter)(LONG adapterNumber) PURE;

 protected:
  ~IAVSrcPvtCtrl2() = default;
};
