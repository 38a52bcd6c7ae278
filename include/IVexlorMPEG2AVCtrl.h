// The A/V control interface, versions 1 to 3: the video and audio PIDs, the
// video-info callback, the A/V stream state and the infrared receiver.
#pragma once

#include "AVSrcTypes.h"
#include "platform/com/Unknown.h"

DEFINE_GUID(IID_IVexlorMPEG2AVCtrl, 0x295950B0, 0x696D, 0x4A04, 0x9E, 0xE3, 0xC0, 0x31, 0xA0, 0xBF, 0xBE, 0xDE);
DEFINE_GUID(IID_IVexlorMPEG2AVCtrl2, 0x9C0563CE, 0x2EF7, 0x4568, 0xA2, 0x97, 0x88, 0xC7, 0xBB, 0x82, 0x40, 0x75);
DEFINE_GUID(IID_IVexlorMPEG2AVCtrl3, 0x3CA933BB, 0x4378, 0x4E03, 0x8A, 0xBD, 0x02, 0x45, 0x01, 0x69, 0xAA, 0x5E);

struct IVexlorMPEG2AVCtrl : public IUnknown {
  STDMETHOD(SetAudioVideoPids)(LONG audioPid, LONG videoPid) PURE;
  STDMETHOD(SetVideoInfoCallback)(VideoInfoCallback callback) PURE;
  STDMETHOD(DeleteAudioVideoPids)(LONG deleteAudio, LONG deleteVideo) PURE;

 protected:
  ~IVexlorMPEG2AVCtrl() = default;
};

struct IVexlorMPEG2AVCtrl2 : public IVexlorMPEG2AVCtrl {
  // Each output may be null.
  STDMETHOD(GetAudioVideoState)(LONG* audioOpen, LONG* videoOpen, LONG* audioRunning, LONG* videoRunning,
                                LONG* audioPid, LONG* videoPid) PURE;

 protected:
  ~IVexlorMPEG2AVCtrl2() = default;
};

struct IVexlorMPEG2AVCtrl3 : public IVexlorMPEG2AVCtrl2 {
  // codes: room for *count 16-bit remote-control codes; *count becomes the number delivered.
  STDMETHOD(GetIrData)(WORD* codes, LONG* count) PURE;

 protected:
  ~IVexlorMPEG2AVCtrl3() = default;
};
