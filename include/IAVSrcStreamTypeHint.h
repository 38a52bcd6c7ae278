// The PMT stream types of the A/V PIDs, as an application that has read the
// programme's PMT knows them: an optional hint. The filter recognises each
// stream from its own bytes and types it so whatever the hint says; the hint
// only tells a PID that delivers nothing the filter can start from, and was
// announced as a kind it does not carry, from one that is merely quiet.
// Application threads; the hint is read when the A/V PIDs are applied.
#pragma once

#include "platform/com/Unknown.h"

DEFINE_GUID(IID_IAVSrcStreamTypeHint, 0x4951923B, 0x7EC0, 0x49A1, 0xB0, 0x2B, 0x5C, 0xD4, 0xEB, 0x53, 0x2F, 0xC3);

struct IAVSrcStreamTypeHint : public IUnknown {
  // The stream_type values of the PMT for the video and the audio PID that
  // are applied next (0: no hint), kept until set again. Values above 0xFF
  // → E_INVALIDARG. A PID whose data wait ends with nothing to start from,
  // and whose hint names a stream type the filter carries no codec of (such
  // as 0x10 MPEG-4 Visual, 0xEA VC-1, 0x82 DTS), fails with
  // AVSRC_E_UNKNOWN_STREAM_KIND in place of AVSRC_E_NO_VIDEO_DATA or
  // AVSRC_E_NO_AUDIO_DATA.
  STDMETHOD(SetPmtStreamTypes)(LONG videoStreamType, LONG audioStreamType) PURE;

 protected:
  ~IAVSrcStreamTypeHint() = default;
};

// Whether the filter carries a codec of PMT stream type streamType on its
// video (true) or audio pin: MPEG-1/2 video 0x01, 0x02, H.264 0x1B, HEVC
// 0x24; MPEG audio 0x03, 0x04, AAC 0x0F (ADTS), 0x11 (LATM), AC-3 0x81,
// E-AC-3 0x87, and 0x06 (PES private data, how DVB carries AC-3 and E-AC-3).
inline bool CarriesPmtStreamType(bool video, unsigned streamType) {
  if (video) return streamType == 0x01 || streamType == 0x02 || streamType == 0x1B || streamType == 0x24;
  return streamType == 0x03 || streamType == 0x04 || streamType == 0x0F || streamType == 0x11 || streamType == 0x81 ||
         streamType == 0x87 || streamType == 0x06;
}
