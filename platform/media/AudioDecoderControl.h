// The control interface of an MPEG audio decoder downstream of a source: the
// source tells it the channel count when the stream's format changes. Only
// the sixth method after IUnknown's is used by the filter; the others exist
// so that a decoder's table has the expected layout.
#pragma once

#include "platform/com/Unknown.h"

// {B45DD570-3C77-11D1-ABE1-00A0C905F375}
DEFINE_GUID(IID_IAudioDecoderControl, 0xB45DD570, 0x3C77, 0x11D1, 0xAB, 0xE1, 0x00, 0xA0, 0xC9, 0x05, 0xF3, 0x75);
// The renderer whose graph entry is asked first for that interface.
// {E30629D1-27E5-11CE-875D-00608CB78066}
DEFINE_GUID(CLSID_AudioRenderer, 0xE30629D1, 0x27E5, 0x11CE, 0x87, 0x5D, 0x00, 0x60, 0x8C, 0xB7, 0x80, 0x66);

struct IAudioDecoderControl : public IUnknown {
  STDMETHOD(GetOutputDivider)(ULONG* divider) PURE;
  STDMETHOD(SetOutputDivider)(ULONG divider) PURE;
  STDMETHOD(GetQuality)(ULONG* quality) PURE;
  STDMETHOD(SetQuality)(ULONG quality) PURE;
  STDMETHOD(GetChannelCount)(ULONG* channels) PURE;
  STDMETHOD(SetChannelCount)(ULONG channels) PURE;

 protected:
  ~IAudioDecoderControl() = default;
};
