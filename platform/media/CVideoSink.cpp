/*
 * Stores the window properties an application sets, hands them back, and counts incoming samples.
 * Properties and frame count sit under different locks, so a property call does not wait for a
 * sample in progress.
 */
#include "platform/media/CVideoSink.h"

CVideoSink::CVideoSink(LPUNKNOWN outer, HRESULT* phr) : CSinkFilter("CVideoSink", outer, CLSID_VideoSink, phr) {}

STDMETHODIMP CVideoSink::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IVideoWindow) return GetInterface(static_cast<IVideoWindow*>(this), ppv);
  return CSinkFilter::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CVideoSink::put_Caption(BSTR caption) {
  std::lock_guard<std::mutex> guard(windowLock_);
  // SysStringLen reads the stored length, so a caption with embedded zeros is kept whole. A null
  // BSTR counts as an empty caption.
  caption_ = caption != nullptr ? std::u16string(caption, SysStringLen(caption)) : std::u16string();
  return S_OK;
}

STDMETHODIMP CVideoSink::get_Caption(BSTR* caption) {
  if (caption == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> guard(windowLock_);
  *caption = SysAllocStringLen(caption_.data(), static_cast<UINT>(caption_.size()));
  // An empty caption still gives an allocated BSTR, so null means that memory ran out.
  return *caption != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CVideoSink::put_Visible(LONG visible) {
  // OATRUE is -1, so a caller passing 1 is refused.
  if (visible != OATRUE && visible != OAFALSE) return E_INVALIDARG;
  std::lock_guard<std::mutex> guard(windowLock_);
  visible_ = visible;
  return S_OK;
}

STDMETHODIMP CVideoSink::get_Visible(LONG* visible) {
  if (visible == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> guard(windowLock_);
  *visible = visible_;
  return S_OK;
}

STDMETHODIMP CVideoSink::SetWindowPosition(LONG left, LONG top, LONG width, LONG height) {
  // Left and top may be negative, the size may not. A refused call leaves the old position in
  // place.
  if (width < 0 || height < 0) return E_INVALIDARG;
  std::lock_guard<std::mutex> guard(windowLock_);
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  return S_OK;
}

STDMETHODIMP CVideoSink::GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) {
  // Tested together before any write, so a failing call stores nothing.
  if (left == nullptr || top == nullptr || width == nullptr || height == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> guard(windowLock_);
  *left = left_;
  *top = top_;
  *width = width_;
  *height = height_;
  return S_OK;
}

std::u16string CVideoSink::Caption() {
  std::lock_guard<std::mutex> guard(windowLock_);
  return caption_;
}

ULONG CVideoSink::FramesReceived() {
  CAutoLock receiving(&receiveLock_);
  return frames_;
}

HRESULT CVideoSink::OnSample(IMediaSample*) {
  // ReceiveSample already holds receiveLock_ here. Stop and flush do not reset the count, so it
  // runs over the filter's whole life.
  ++frames_;
  return S_OK;
}
