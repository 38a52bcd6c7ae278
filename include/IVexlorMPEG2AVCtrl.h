// The A/V control interface, versions 1 to 3: the video and audio PIDs, the
// video-info callback, the A/V stream state and the infrared receiver.
// QueryInterface answers all three identifiers with the one interface.
// Application threads; none of the methods opens an adapter.
#pragma once

#include "AVSrcTypes.h"
#include "platform/com/Unknown.h"

DEFINE_GUID(IID_IVexlorMPEG2AVCtrl, 0x295950B0, 0x696D, 0x4A04, 0x9E, 0xE3, 0xC0, 0x31, 0xA0, 0xBF, 0xBE, 0xDE);
DEFINE_GUID(IID_IVexlorMPEG2AVCtrl2, 0x9C0563CE, 0x2EF7, 0x4568, 0xA2, 0x97, 0x88, 0xC7, 0xBB, 0x82, 0x40, 0x75);
DEFINE_GUID(IID_IVexlorMPEG2AVCtrl3, 0x3CA933BB, 0x4378, 0x4E03, 0x8A, 0xBD, 0x02, 0x45, 0x01, 0x69, 0xAA, 0x5E);

struct IVexlorMPEG2AVCtrl : public IUnknown {
  // Sets and applies the A/V PIDs (low 16 bits; 0 or 1 for none): as
  // IAVSrcCtrl::SetAvPids({videoPid, audioPid}, 1), with its results, blocking
  // as it does. Both 0: E_FAIL, nothing changed.
  STDMETHOD(SetAudioVideoPids)(LONG audioPid, LONG videoPid) PURE;
  // The callback given the decoded video header after each successful video
  // format detection, on the thread that applied the PIDs (null: none). S_OK.
  STDMETHOD(SetVideoInfoCallback)(VideoInfoCallback callback) PURE;
  // Takes both A/V PIDs off the pins and out of the card's mask and sets both
  // requested PIDs to none, whichever flag is set (both flags 0: E_FAIL, nothing
  // changed). S_OK; E_FAIL (no adapter).
  STDMETHOD(DeleteAudioVideoPids)(LONG deleteAudio, LONG deleteVideo) PURE;

 protected:
  ~IVexlorMPEG2AVCtrl() = default;
};

struct IVexlorMPEG2AVCtrl2 : public IVexlorMPEG2AVCtrl {
  // The driver's state of its audio and video streams: open and running flags
  // and the first PID of each (0 when it lists none); each output may be null.
  // S_OK; E_FAIL (no adapter, or the driver refused).
  STDMETHOD(GetAudioVideoState)(LONG* audioOpen, LONG* videoOpen, LONG* audioRunning, LONG* videoRunning,
                                LONG* audioPid, LONG* videoPid) PURE;

 protected:
  ~IVexlorMPEG2AVCtrl2() = default;
};

struct IVexlorMPEG2AVCtrl3 : public IVexlorMPEG2AVCtrl2 {
  // Remote-control codes the card has queued, at most 4 a call, 16 bits each:
  // *count in, room in codes (1 or more); out, the number delivered. S_OK;
  // E_POINTER; E_FAIL (*count below 1, or no adapter); otherwise the driver's
  // result, unchanged.
  STDMETHOD(GetIrData)(WORD* codes, LONG* count) PURE;

 protected:
  ~IVexlorMPEG2AVCtrl3() = default;
};
