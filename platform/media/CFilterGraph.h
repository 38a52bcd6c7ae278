// The filter graph manager: holds filters under unique names, connects their
// pins, changes their state downstream first, keeps the event queue, gives
// the filters the system clock, and answers IVideoWindow for a filter that
// has one. Application threads call it; lock_ guards the filter list and the
// state. Filters reach the event queue (IMediaEventSink) without lock_, so a
// streaming thread never waits for a state change in progress.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/com/ComRef.h"
#include "platform/media/CGraphVideoWindow.h"
#include "platform/media/CMediaEventQueue.h"
#include "platform/win32/CriticalSection.h"

class CFilterGraph : public CUnknown,
                     public IGraphBuilder,
                     public IMediaControl,
                     public IMediaEventEx,
                     public IMediaEventSink {
 public:
  CFilterGraph(LPCTSTR name, LPUNKNOWN outer, HRESULT* phr);
  ~CFilterGraph() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IFilterGraph, IGraphBuilder
  STDMETHODIMP AddFilter(IBaseFilter* filter, LPCWSTR name) override;
  STDMETHODIMP RemoveFilter(IBaseFilter* filter) override;
  STDMETHODIMP EnumFilters(IEnumFilters** filters) override;
  STDMETHODIMP FindFilterByName(LPCWSTR name, IBaseFilter** filter) override;
  STDMETHODIMP ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* mt) override;
  STDMETHODIMP Reconnect(IPin* pin) override;
  STDMETHODIMP Disconnect(IPin* pin) override;
  STDMETHODIMP SetDefaultSyncSource() override;
  STDMETHODIMP Connect(IPin* pinA, IPin* pinB) override;

  // IMediaControl
  STDMETHODIMP Run() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP GetState(LONG milliseconds, OAFilterState* state) override;
  STDMETHODIMP StopWhenReady() override;

  // IMediaEvent, IMediaEventEx
  STDMETHODIMP GetEventHandle(OAEVENT* event) override;
  STDMETHODIMP GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG milliseconds) override;
  STDMETHODIMP WaitForCompletion(LONG milliseconds, LONG* code) override;
  STDMETHODIMP CancelDefaultHandling(LONG code) override;
  STDMETHODIMP RestoreDefaultHandling(LONG code) override;
  STDMETHODIMP FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) override;
  STDMETHODIMP SetNotifyWindow(OAHWND window, LONG message, LONG_PTR instance) override;
  STDMETHODIMP SetNotifyFlags(LONG flags) override;
  STDMETHODIMP GetNotifyFlags(LONG* flags) override;

  // IMediaEventSink
  STDMETHODIMP Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override;

  // The first filter's IVideoWindow; empty when none has one.
  ComRef<IVideoWindow> FindVideoWindow();

  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);

 private:
  struct Entry {
    ComRef<IBaseFilter> filter;  // the graph's reference
    std::u16string name;
  };
  bool NameTakenLocked(const std::u16string& name) const REQUIRES(lock_);
  // Filters ordered so that each comes after every filter downstream of it.
  std::vector<IBaseFilter*> DownstreamFirstLocked() const REQUIRES(lock_);
  int CountSinksLocked() const REQUIRES(lock_);
  // Applies a change to every filter, downstream first; stops the graph when one fails.
  [[nodiscard]] HRESULT ChangeStateLocked(FILTER_STATE target, const std::function<HRESULT(IBaseFilter*)>& change) REQUIRES(lock_);
  [[nodiscard]] HRESULT PauseLocked() REQUIRES(lock_);
  [[nodiscard]] HRESULT StopLocked() REQUIRES(lock_);
  void GiveClockLocked() REQUIRES(lock_);

  CCritSec lock_;
  std::vector<Entry> filters_ GUARDED_BY(lock_);
  FILTER_STATE state_ GUARDED_BY(lock_) = State_Stopped;
  IReferenceClock* clock_ = nullptr;
  CMediaEventQueue events_;
  CGraphVideoWindow videoWindow_{this};
};
