// The source control interface: A/V PIDs with apply, the data source locks,
// compact tuning and the closed-caption switch; and the private control
// interface that opens and closes adapters. Application threads; the methods
// that need the card answer E_FAIL when no adapter is open (they do not open
// one).
#pragma once

#include "AVSrcTypes.h"
#include "platform/com/Unknown.h"

DEFINE_GUID(IID_IAVSrcCtrl, 0xAFE2F100, 0x94DB, 0x11D2, 0xA4, 0x63, 0x00, 0xA0, 0xC9, 0x5D, 0x30, 0x8D);
DEFINE_GUID(IID_IAVSrcPvtCtrl2, 0xA011A8A0, 0xA986, 0x11D3, 0xA4, 0x66, 0x00, 0xA0, 0xC9, 0x5D, 0x30, 0x8D);

struct IAVSrcCtrl : public IUnknown {
  // pids: {video PID, audio PID}; a value below 2 or from 0x1FFF up means none.
  // Stores them as the requested PIDs; with apply set, also gives them to the
  // "Video" and "Audio" pins and the card's mask, waits for each stream's first
  // data (16384 video, 512 audio bytes; at most 3000 ms, about 300 ms for a PID
  // with no packets at all), detects the formats, types the pins and calls the
  // video-info callback; on a running graph this is a new stream for the pins.
  // Blocks for up to about 3 s per stream. S_OK; E_POINTER; E_FAIL (no adapter
  // open); AVSRC_E_NO_VIDEO_DATA, AVSRC_E_NO_AUDIO_DATA (last error
  // AVSRC_E_AV_DATA_TIMEOUT); AVSRC_E_UNKNOWN_STREAM_KIND; a format detection
  // code (0x910002xx, AVSRC_E_VIDEO_HEADER, AVSRC_E_AUDIO_HEADER). On a failure
  // the pins give their PIDs up again.
  STDMETHOD(SetAvPids)(const WORD* pids, LONG apply) PURE;
  // Lock and unlock the video or audio data source: while locked, that pin
  // fills no sample (its worker waits). The lock is a recursive lock held by the
  // calling thread: each Lock needs an Unlock from the same thread. S_OK.
  STDMETHOD(LockVideoSource)() PURE;
  STDMETHOD(UnlockVideoSource)() PURE;
  STDMETHOD(LockAudioSource)() PURE;
  STDMETHOD(UnlockAudioSource)() PURE;
  // pids: room for six 16-bit values: [0] video and [1] audio PID as last
  // requested (0x1FFF none), [3] and [4] the third and fourth number of a
  // loaded source name, [2] and [5] 0. S_OK; E_POINTER.
  STDMETHOD(GetAvPids)(WORD* pids) PURE;
  // Satellite tuning in one call, straight to the card (not through the tuner
  // control's request): frequency and LNB frequency in MHz, symbol rate in
  // ksymbol/s, LNB tone, polarity and FEC as the tuner control codes them,
  // DiSEqC a selection 1 to 6 or a ready switch control word. Waits up to 100
  // polls of 50 ms for the card to take it and as many to lock (up to about
  // 10 s). S_OK; E_POINTER; E_FAIL (no adapter); AVSRC_E_TUNER_STATE_READ;
  // AVSRC_E_TUNE_NOT_SENT; AVSRC_E_TUNE_NO_LOCK (also the last error). With A/V
  // PIDs applied the pins then detect the new stream's formats again.
  STDMETHOD(SetTuning)(const AvTuningRecord* tuning) PURE;
  // The card's current satellite tuning, read now: frequencies in MHz
  // (truncated), polarity 1 when the card reports 1 or 3 else 0, LNB tone and
  // DiSEqC selection decoded from the switch control word when it is one.
  // S_OK; E_POINTER; E_FAIL (no adapter); AVSRC_E_TUNER_STATE_READ.
  STDMETHOD(GetTuning)(AvTuningRecord* tuning) PURE;
  // Does nothing; S_OK.
  STDMETHOD(ReservedNoOp)(LONG unused) PURE;
  // Stores the low byte of enable as the closed-caption "Enable" setting in the
  // registry, for the decoder to read; S_OK even when the write fails.
  STDMETHOD(SetClosedCaption)(LONG enable) PURE;

 protected:
  ~IAVSrcCtrl() = default;
};

struct IAVSrcPvtCtrl : public IUnknown {
  // OpenAdapter(0).
  STDMETHOD(OpenDefaultAdapter)() PURE;
  // Stops streaming and the multicast groups, takes the data pins' PIDs out of
  // the mask, closes the card's streams and the driver library. Waits for the
  // reader thread to end. S_OK, also when no adapter is open.
  STDMETHOD(CloseAdapter)() PURE;
  // The data source locks of IAVSrcCtrl, the same methods.
  STDMETHOD(LockVideoSource)() PURE;
  STDMETHOD(UnlockVideoSource)() PURE;
  STDMETHOD(LockAudioSource)() PURE;
  STDMETHOD(UnlockAudioSource)() PURE;

 protected:
  ~IAVSrcPvtCtrl() = default;
};

struct IAVSrcPvtCtrl2 : public IAVSrcPvtCtrl {
  // Opens the numbered adapter (the driver may choose another) when none is
  // open, and starts the card streaming into the reader thread, which from then
  // on runs until CloseAdapter, whatever the graph's state. S_OK, also when one
  // is already open (a failed streaming start is tried again then); streaming
  // that cannot start still answers S_OK, with AVSRC_E_START_STREAMING as the
  // last error. AVSRC_E_OPEN_ADAPTER; E_FAIL when the card's streams or ring
  // queue cannot be opened (last error AVSRC_E_OPEN_STREAMS, AVSRC_E_RING_QUEUE):
  // the adapter then stays open without streaming until CloseAdapter, and a
  // later open answers S_OK.
  STDMETHOD(OpenAdapter)(LONG adapterNumber) PURE;

 protected:
  ~IAVSrcPvtCtrl2() = default;
};
