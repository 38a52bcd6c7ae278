// The common part of every filter: its state (Stopped, Paused, Running), the
// graph it belongs to and that graph's event sink, the reference clock and
// stream time, pin enumeration, and the setup interface. The state lock
// (given by the derived filter) guards the state changes and the graph
// membership; the state itself is atomic so that worker threads may read it;
// clockLock_ guards the clock, which worker threads read through StreamTime.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "platform/com/ClassFactory.h"
#include "platform/media/CBasePin.h"
#include "platform/media/GraphInterfaces.h"

class CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup {
 public:
  CBaseFilter(LPCTSTR objectName, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid);
  CBaseFilter(LPCTSTR objectName, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid, HRESULT* phr);
  ~CBaseFilter() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  STDMETHODIMP GetClassID(CLSID* clsid) override;
  // Stop makes every connected pin inactive; Pause from Stopped activates them.
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  // Pauses first when stopped, then runs every connected pin.
  STDMETHODIMP Run(REFERENCE_TIME start) override;
  STDMETHODIMP GetState(DWORD milliseconds, FILTER_STATE* state) override;
  STDMETHODIMP SetSyncSource(IReferenceClock* clock) override;
  STDMETHODIMP GetSyncSource(IReferenceClock** clock) override;
  STDMETHODIMP EnumPins(IEnumPins** pins) override;
  STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override;
  STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override;
  // The graph is not referenced (it holds the filter); its event sink is found here.
  STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
  STDMETHODIMP QueryVendorInfo(LPWSTR* vendorInfo) override;

  // S_FALSE: a filter without setup data has nothing to register.
  STDMETHODIMP Register() override;
  STDMETHODIMP Unregister() override;

  virtual int GetPinCount() = 0;
  virtual CBasePin* GetPin(int index) = 0;
  virtual LONG GetPinVersion() { return pinVersion_.load(); }
  void IncrementPinVersion() { pinVersion_.fetch_add(1); }
  virtual const AMOVIESETUP_FILTER* GetSetupData() { return nullptr; }

  // Clock time less the run's start time; VFW_E_NO_CLOCK without a clock.
  virtual HRESULT StreamTime(REFERENCE_TIME& streamTime);
  // Sends an event to the graph (EC_COMPLETE carries this filter); E_NOTIMPL outside a graph.
  HRESULT NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2);

  BOOL IsActive() const { return state_.load() != State_Stopped ? TRUE : FALSE; }
  BOOL IsStopped() const { return state_.load() == State_Stopped ? TRUE : FALSE; }
  FILTER_STATE State() const { return state_.load(); }
  IFilterGraph* Graph() const { return graph_; }
  CCritSec* pStateLock() const { return lock_; }

 protected:
  CCritSec* lock_;
  std::atomic<FILTER_STATE> state_{State_Stopped};
  REFERENCE_TIME start_ = 0;
  CLSID clsid_;
  IFilterGraph* graph_ = nullptr;
  std::u16string name_;

 private:
  std::mutex clockLock_;
  IReferenceClock* clock_ = nullptr;
  std::atomic<IMediaEventSink*> sink_{nullptr};
  std::atomic<LONG> pinVersion_{1};
};
