/*
 * Moves a filter between Stopped, Paused and Running by calling Active, Run or Inactive on the
 * connected pins that the derived class hands out through GetPinCount and GetPin. State changes
 * hold lock_ and store the new state only after the pins were called, so a thread reading state_
 * meanwhile still sees the old one. The clock and start time have their own mutex, so StreamTime
 * does not need lock_. JoinFilterGraph finds the event sink that NotifyEvent later uses.
 */
#include "platform/media/CBaseFilter.h"

#include <new>

#include "platform/com/ComRef.h"
#include "platform/media/CSnapshotEnum.h"

// The lock is only stored here, not taken or owned, so a derived filter may pass the address of a
// member that is constructed later.
CBaseFilter::CBaseFilter(LPCTSTR objectName, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid)
    : CUnknown(objectName, outer), lock_(lock), clsid_(clsid) {}

// The HRESULT is left untouched, so the caller must have initialised it.
CBaseFilter::CBaseFilter(LPCTSTR objectName, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid, HRESULT*)
    : CBaseFilter(objectName, outer, lock, clsid) {}

// Only the clock is given back: the graph and its sink are held without references.
CBaseFilter::~CBaseFilter() {
  std::lock_guard<std::mutex> guard(clockLock_);
  SafeRelease(clock_);
}

STDMETHODIMP CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  // The three interfaces form one inheritance chain, so a single IBaseFilter pointer serves them
  // all.
  if (riid == IID_IBaseFilter || riid == IID_IMediaFilter || riid == IID_IPersist) {
    return GetInterface(static_cast<IBaseFilter*>(this), ppv);
  }
  if (riid == IID_IAMovieSetup) return GetInterface(static_cast<IAMovieSetup*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseFilter::GetClassID(CLSID* clsid) {
  if (clsid == nullptr) return E_POINTER;
  *clsid = clsid_;
  return S_OK;
}

STDMETHODIMP CBaseFilter::Stop() {
  CAutoLock guard(lock_);
  HRESULT result = S_OK;
  // Every connected pin is made inactive even if an earlier one fails. The first failure is
  // returned, but the filter still ends up Stopped.
  if (state_.load() != State_Stopped) {
    int count = GetPinCount();
    for (int i = 0; i < count; ++i) {
      CBasePin* pin = GetPin(i);
      if (pin == nullptr || !pin->IsConnected()) continue;
      HRESULT hr = pin->Inactive();
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
  }
  state_.store(State_Stopped);
  return result;
}

STDMETHODIMP CBaseFilter::Pause() {
  CAutoLock guard(lock_);
  // Coming from Running, no pin is called; only the state changes.
  if (state_.load() == State_Stopped) {
    int count = GetPinCount();
    for (int i = 0; i < count; ++i) {
      CBasePin* pin = GetPin(i);
      if (pin == nullptr || !pin->IsConnected()) continue;
      HRESULT hr = pin->Active();
      if (FAILED(hr)) {
        // Still stopped: a later Stop would not reach the pins made active so far.
        for (int j = 0; j < i; ++j) {
          // If pin 2 fails, pins 0 and 1 are made inactive again. The failing pin gets no Inactive
          // call, so its Active must undo its own partial work.
          CBasePin* active = GetPin(j);
          if (active != nullptr && active->IsConnected()) active->Inactive();
        }
        return hr;
      }
    }
  }
  state_.store(State_Paused);
  return S_OK;
}

STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME start) {
  CAutoLock guard(lock_);
  {
    // start_ is set before any pin runs, so stream time is right from the first sample. The mutex
    // is released before the pins are called, because StreamTime takes it and it is not recursive.
    std::lock_guard<std::mutex> clockGuard(clockLock_);
    start_ = start;
  }
  if (state_.load() == State_Stopped) {
    // Pause takes lock_ again on the same thread, so the lock must be re-entrant.
    HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  // A second Run while Running only moves the start time; the pins are not called again.
  if (state_.load() != State_Running) {
    int count = GetPinCount();
    for (int i = 0; i < count; ++i) {
      CBasePin* pin = GetPin(i);
      if (pin == nullptr || !pin->IsConnected()) continue;
      HRESULT hr = pin->Run(start);
      if (FAILED(hr)) return hr;
    }
  }
  state_.store(State_Running);
  return S_OK;
}

// The timeout is ignored: there is no intermediate state to wait for, since transitions finish
// inside the call that starts them.
STDMETHODIMP CBaseFilter::GetState(DWORD, FILTER_STATE* state) {
  if (state == nullptr) return E_POINTER;
  *state = state_.load();
  return S_OK;
}

STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock* clock) {
  std::lock_guard<std::mutex> guard(clockLock_);
  // The new clock is referenced before the old one is released, so that setting the same clock
  // again cannot drop its last reference.
  if (clock != nullptr) clock->AddRef();
  SafeRelease(clock_);
  clock_ = clock;
  return S_OK;
}

STDMETHODIMP CBaseFilter::GetSyncSource(IReferenceClock** clock) {
  if (clock == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> guard(clockLock_);
  *clock = clock_;
  if (clock_ != nullptr) clock_->AddRef();
  return S_OK;
}

// The enumerator gets a list collected under the lock; pins added afterwards are not in it.
STDMETHODIMP CBaseFilter::EnumPins(IEnumPins** pins) {
  if (pins == nullptr) return E_POINTER;
  std::vector<IPin*> list;
  {
    CAutoLock guard(lock_);
    int count = GetPinCount();
    for (int i = 0; i < count; ++i) {
      if (CBasePin* pin = GetPin(i)) list.push_back(pin);
    }
  }
  *pins = new (std::nothrow) CEnumPins(std::move(list), 0);
  return *pins != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CBaseFilter::FindPin(LPCWSTR id, IPin** pin) {
  if (id == nullptr || pin == nullptr) return E_POINTER;
  *pin = nullptr;
  CAutoLock guard(lock_);
  std::u16string wanted(id, platform::WideLength(id));
  int count = GetPinCount();
  for (int i = 0; i < count; ++i) {
    CBasePin* candidate = GetPin(i);
    // A pin's identifier is its name, as CBasePin::QueryId returns it. With duplicate names the
    // first pin wins.
    if (candidate != nullptr && candidate->Name() == wanted) {
      candidate->AddRef();
      *pin = candidate;
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

// The caller must release pGraph when it is not null; a name that is too long is cut.
STDMETHODIMP CBaseFilter::QueryFilterInfo(FILTER_INFO* info) {
  if (info == nullptr) return E_POINTER;
  CAutoLock guard(lock_);
  platform::CopyWideName(name_, info->achName, MAX_FILTER_NAME);
  info->pGraph = graph_;
  if (graph_ != nullptr) graph_->AddRef();
  return S_OK;
}

// A null graph means leaving: name and sink are cleared, and NotifyEvent then answers E_NOTIMPL.
STDMETHODIMP CBaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
  CAutoLock guard(lock_);
  graph_ = graph;
  ComRef<IMediaEventSink> sink;
  if (graph != nullptr) graph->QueryInterface(IID_IMediaEventSink, sink.PutVoid());  // empty on failure
  // Weak, as the graph pointer: the graph outlives its membership.
  sink_.store(sink.Get());
  name_ = (graph != nullptr && name != nullptr) ? std::u16string(name, platform::WideLength(name)) : std::u16string();
  return S_OK;
}

STDMETHODIMP CBaseFilter::QueryVendorInfo(LPWSTR* vendorInfo) {
  if (vendorInfo == nullptr) return E_POINTER;
  *vendorInfo = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP CBaseFilter::Register() { return GetSetupData() == nullptr ? S_FALSE : E_NOTIMPL; }

STDMETHODIMP CBaseFilter::Unregister() { return GetSetupData() == nullptr ? S_FALSE : E_NOTIMPL; }

HRESULT CBaseFilter::StreamTime(REFERENCE_TIME& streamTime) {
  // The mutex stays held during GetTime so that SetSyncSource cannot release the clock in the
  // middle of the call.
  std::lock_guard<std::mutex> guard(clockLock_);
  if (clock_ == nullptr) return VFW_E_NO_CLOCK;
  REFERENCE_TIME now = 0;
  HRESULT hr = clock_->GetTime(&now);
  if (FAILED(hr)) return hr;
  // In 100 ns units: a clock at 50,400,000 with a start of 50,000,000 gives 400,000, or 40 ms.
  // Before the start time the result is negative.
  streamTime = now - start_;
  return S_OK;
}

HRESULT CBaseFilter::NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2) {
  // Read without lock_, so a streaming thread can send events while Stop holds that lock.
  IMediaEventSink* sink = sink_.load();
  if (sink == nullptr) return E_NOTIMPL;
  if (code == EC_COMPLETE) param2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
  return sink->Notify(code, param1, param2);
}
