// A video sink: counts the frames it receives and exposes IVideoWindow with
// the caption, visibility and position an application gives its window
// (there is no screen). windowLock_ guards the window properties.
#pragma once

#include <mutex>
#include <string>

#include "platform/media/CSinkFilter.h"

// {6A3C1F42-5B7E-4D21-9E0A-2C4D6B8F1A31}
DEFINE_GUID(CLSID_VideoSink, 0x6A3C1F42, 0x5B7E, 0x4D21, 0x9E, 0x0A, 0x2C, 0x4D, 0x6B, 0x8F, 0x1A, 0x31);

class CVideoSink : public CSinkFilter, public IVideoWindow {
 public:
  CVideoSink(LPUNKNOWN outer, HRESULT* phr);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  STDMETHODIMP put_Caption(BSTR caption) override;
  STDMETHODIMP get_Caption(BSTR* caption) override;
  STDMETHODIMP put_Visible(LONG visible) override;
  STDMETHODIMP get_Visible(LONG* visible) override;
  STDMETHODIMP SetWindowPosition(LONG left, LONG top, LONG width, LONG height) override;
  STDMETHODIMP GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) override;

  std::u16string Caption();
  ULONG FramesReceived();

 protected:
  HRESULT OnSample(IMediaSample* sample) override;

 private:
  std::mutex windowLock_;
  std::u16string caption_;
  LONG visible_ = OAFALSE;
  LONG left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  ULONG frames_ = 0;  // guarded by receiveLock_
};
