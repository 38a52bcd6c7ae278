/*
 * Holds a set of named filters, connects their pins, and moves them together between stopped,
 * paused and running. lock_ guards the filter list and the graph's state; methods ending in Locked
 * expect it to be held. A start from stopped first prepares events_ with the number of sinks, then
 * hands out the clock, pauses the filters and only then runs them. State changes visit downstream
 * filters before the ones that feed them, and a failed pause or run stops the whole graph. Event
 * calls go straight to events_ without taking lock_.
 */
#include "platform/media/CFilterGraph.h"

#include <algorithm>
#include <functional>
#include <new>
#include <set>

#include "platform/media/CBasePin.h"
#include "platform/media/CSnapshotEnum.h"
#include "platform/media/CSystemClock.h"

namespace {

// Calls `visit` for each pin of the filter with the given direction.
void ForEachPin(IBaseFilter* filter, PIN_DIRECTION wanted, const std::function<void(IPin*)>& visit) {
  ComRef<IEnumPins> pins;
  // A filter that cannot list its pins counts as having none, so callers get no error from here.
  if (FAILED(filter->EnumPins(pins.Put())) || !pins) return;
  ComRef<IPin> pin;
  ULONG fetched = 0;
  while (pins->Next(1, pin.Put(), &fetched) == S_OK && fetched == 1) {
    PIN_DIRECTION direction;
    if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == wanted) visit(pin.Get());
  }
}

// Calls `visit` with each connected pin of the direction and the pin it is connected to.
void ForEachPeer(IBaseFilter* filter, PIN_DIRECTION wanted, const std::function<void(IPin*, IPin*)>& visit) {
  ForEachPin(filter, wanted, [&](IPin* pin) {
    // Holds the peer for the length of the visit, so that the visitor may disconnect both pins.
    ComRef<IPin> peer;
    if (FAILED(pin->ConnectedTo(peer.Put())) || !peer) return;
    visit(pin, peer.Get());
  });
}

// The filter a pin belongs to, without a reference (the graph holds it).
IBaseFilter* OwnerOf(IPin* pin) {
  PIN_INFO info{};
  if (FAILED(pin->QueryPinInfo(&info)) || info.pFilter == nullptr) return nullptr;
  ComRef<IBaseFilter> owner;
  // QueryPinInfo hands over a reference with pFilter; Attach takes it without adding another, and
  // it is released on return.
  owner.Attach(info.pFilter);
  return owner.Get();
}

// Reference time counts units of 100 ns, so 10 * 10000 = 100000 units are 10 ms.
constexpr REFERENCE_TIME kRunLatency = 10 * 10000;  // 10 ms lets every filter start before its first sample is due

}  // namespace

CFilterGraph::CFilterGraph(LPCTSTR name, LPUNKNOWN outer, HRESULT* phr) : CUnknown(name, outer) {
  HRESULT hr = S_OK;
  auto* clock = static_cast<CSystemClock*>(CSystemClock::CreateInstance(nullptr, &hr));
  // The query gives clock_ a reference of its own, which the destructor releases. Without a clock
  // the constructor reports E_OUTOFMEMORY.
  if (clock != nullptr) clock->NonDelegatingQueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(&clock_));
  if (phr != nullptr) *phr = clock_ != nullptr ? S_OK : E_OUTOFMEMORY;
}

CFilterGraph::~CFilterGraph() {
  {
    CAutoLock guard(&lock_);
    (void)StopLocked();  // a graph going away stops what it can; nobody is left to tell
  }
  while (true) {
    IBaseFilter* filter = nullptr;
    {
      CAutoLock guard(&lock_);
      if (filters_.empty()) break;
      filter = filters_.back().filter.Get();
    }
    // Called outside the block above because RemoveFilter takes the lock itself. It erases the
    // entry just read, so the loop ends when the list is empty.
    RemoveFilter(filter);
  }
  SafeRelease(clock_);
}

CUnknown* CFilterGraph::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  auto* graph = new (std::nothrow) CFilterGraph("CFilterGraph", outer, phr);
  if (graph == nullptr && phr != nullptr) *phr = E_OUTOFMEMORY;
  return graph;
}

STDMETHODIMP CFilterGraph::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IFilterGraph || riid == IID_IGraphBuilder) {
    return GetInterface(static_cast<IGraphBuilder*>(this), ppv);
  }
  if (riid == IID_IMediaControl) return GetInterface(static_cast<IMediaControl*>(this), ppv);
  if (riid == IID_IMediaEvent || riid == IID_IMediaEventEx) {
    return GetInterface(static_cast<IMediaEventEx*>(this), ppv);
  }
  if (riid == IID_IMediaEventSink) return GetInterface(static_cast<IMediaEventSink*>(this), ppv);
  if (riid == IID_IVideoWindow) {
    // The graph offers this interface only while one of its filters does. The caller gets the
    // graph's own videoWindow_, not the filter's interface.
    if (!FindVideoWindow()) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return GetInterface(&videoWindow_, ppv);
  }
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

bool CFilterGraph::NameTakenLocked(const std::u16string& name) const {
  return std::any_of(filters_.begin(), filters_.end(), [&](const Entry& e) { return e.name == name; });
}

// Gives the filter a name unique in this graph, lists it, then tells it that it has joined. A name
// that had to be changed still succeeds, with VFW_S_DUPLICATE_NAME; a null name is numbered from
// the start and gives S_OK.
STDMETHODIMP CFilterGraph::AddFilter(IBaseFilter* filter, LPCWSTR name) {
  if (filter == nullptr) return E_POINTER;
  CAutoLock guard(&lock_);
  for (const Entry& entry : filters_) {
    if (entry.filter.Get() == filter) return E_INVALIDARG;
  }
  std::u16string base = name != nullptr ? std::u16string(name, platform::WideLength(name)) : u"Filter";
  // Leaves room for a space, four digits and the terminator. The cut applies even when no number
  // is added, so the uniqueness check sees the name as it will be stored.
  if (base.size() > MAX_FILTER_NAME - 6) base.resize(MAX_FILTER_NAME - 6);
  std::u16string unique = base;
  HRESULT result = S_OK;
  if (name == nullptr || NameTakenLocked(unique)) {
    if (name != nullptr) result = VFW_S_DUPLICATE_NAME;
    int n = 1;
    do {
      if (n > 9999) return VFW_E_DUPLICATE_NAME;
      // Adding 10000 and dropping the first digit pads with zeros: n = 1 gives 10001, then "0001",
      // and so "Filter 0001" for a null name. After 9999 the add is refused.
      std::string digits = std::to_string(10000 + n++).substr(1);
      unique = base + u" " + std::u16string(digits.begin(), digits.end());
    } while (NameTakenLocked(unique));
  }
  try {
    filters_.push_back({ComRef<IBaseFilter>::Share(filter), unique});
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  HRESULT hr = filter->JoinFilterGraph(this, unique.c_str());
  if (FAILED(hr)) {
    // A filter that refuses to join is taken out again, so a failed add leaves the list as it was.
    filters_.erase(
        std::find_if(filters_.begin(), filters_.end(), [&](const Entry& e) { return e.filter.Get() == filter; }));
    return hr;
  }
  // A stopped graph needs no clock yet: PauseLocked hands it out at the next start.
  if (state_ != State_Stopped) GiveClockLocked();
  return result;
}

STDMETHODIMP CFilterGraph::RemoveFilter(IBaseFilter* filter) {
  if (filter == nullptr) return E_POINTER;
  CAutoLock guard(&lock_);
  auto it = std::find_if(filters_.begin(), filters_.end(), [&](const Entry& e) { return e.filter.Get() == filter; });
  if (it == filters_.end()) return VFW_E_NOT_FOUND;
  // The graph's reference goes at the end, once the filter has left the graph.
  const ComRef<IBaseFilter> leaving = std::move(it->filter);
  filters_.erase(it);
  // Stopped before its pins are disconnected, since connections are not to be broken while a
  // filter is active.
  if (state_ != State_Stopped) filter->Stop();
  for (PIN_DIRECTION direction : {PINDIR_INPUT, PINDIR_OUTPUT}) {
    ForEachPeer(filter, direction, [](IPin* pin, IPin* peer) {
      // Each pin drops only its own side of a connection, so both are told.
      peer->Disconnect();
      pin->Disconnect();
    });
  }
  filter->JoinFilterGraph(nullptr, nullptr);
  return S_OK;
}

STDMETHODIMP CFilterGraph::EnumFilters(IEnumFilters** filters) {
  if (filters == nullptr) return E_POINTER;
  std::vector<IBaseFilter*> list;
  CAutoLock guard(&lock_);
  for (const Entry& entry : filters_) list.push_back(entry.filter.Get());
  // The enumerator takes its references under the lock: a filter removed
  // meanwhile may be gone as soon as the graph lets go of it.
  *filters = new (std::nothrow) CEnumFilters(std::move(list), 0);
  return *filters != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CFilterGraph::FindFilterByName(LPCWSTR name, IBaseFilter** filter) {
  if (name == nullptr || filter == nullptr) return E_POINTER;
  *filter = nullptr;
  CAutoLock guard(&lock_);
  std::u16string wanted(name, platform::WideLength(name));
  for (const Entry& entry : filters_) {
    // Compares with the name the graph assigned, which may carry a number, and matches it exactly,
    // case included.
    if (entry.name == wanted) {
      entry.filter->AddRef();
      *filter = entry.filter.Get();
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

STDMETHODIMP CFilterGraph::ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* mt) {
  if (output == nullptr || input == nullptr) return E_POINTER;
  CAutoLock guard(&lock_);
  if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
  PIN_DIRECTION outDir, inDir;
  if (FAILED(output->QueryDirection(&outDir)) || FAILED(input->QueryDirection(&inDir))) return E_FAIL;
  if (outDir != PINDIR_OUTPUT || inDir != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
  // A null media type leaves the choice to the pins' own negotiation.
  return output->Connect(input, mt);
}

STDMETHODIMP CFilterGraph::Connect(IPin* pinA, IPin* pinB) {
  if (pinA == nullptr || pinB == nullptr) return E_POINTER;
  PIN_DIRECTION dirA;
  if (FAILED(pinA->QueryDirection(&dirA))) return E_FAIL;
  // Takes the pins in either order by looking at the first one only. Two pins of the same
  // direction are refused by ConnectDirect: with two inputs, pinB lands in the output place and
  // fails the check there.
  return dirA == PINDIR_OUTPUT ? ConnectDirect(pinA, pinB, nullptr) : ConnectDirect(pinB, pinA, nullptr);
}

STDMETHODIMP CFilterGraph::Reconnect(IPin* pin) {
  if (pin == nullptr) return E_POINTER;
  CAutoLock guard(&lock_);
  if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
  ComRef<IPin> other;
  if (FAILED(pin->ConnectedTo(other.Put())) || !other) return VFW_E_NOT_CONNECTED;
  CMediaType mt;
  // The agreed type is copied before the connection is broken, because the new connection is asked
  // for with that same type. If it fails, both pins have already been disconnected.
  HRESULT hr = pin->ConnectionMediaType(&mt);
  PIN_DIRECTION direction;
  if (SUCCEEDED(hr)) hr = pin->QueryDirection(&direction);
  if (SUCCEEDED(hr)) {
    IPin* output = direction == PINDIR_OUTPUT ? pin : other.Get();
    IPin* input = direction == PINDIR_OUTPUT ? other.Get() : pin;
    output->Disconnect();
    input->Disconnect();
    hr = output->Connect(input, &mt);
  }
  return hr;
}

STDMETHODIMP CFilterGraph::Disconnect(IPin* pin) {
  if (pin == nullptr) return E_POINTER;
  // Only the given pin is told; the caller disconnects the other end, as RemoveFilter and
  // Reconnect do.
  return pin->Disconnect();
}

STDMETHODIMP CFilterGraph::SetDefaultSyncSource() {
  CAutoLock guard(&lock_);
  GiveClockLocked();
  return S_OK;
}

void CFilterGraph::GiveClockLocked() {
  for (const Entry& entry : filters_) entry.filter->SetSyncSource(clock_);
}

// Orders the filters by a depth-first walk that appends each one after everything it feeds. For
// source, transform and sink in a row the result is sink, transform, source, whatever order they
// were added in. Receivers are thus ready before data is sent to them.
std::vector<IBaseFilter*> CFilterGraph::DownstreamFirstLocked() const {
  std::vector<IBaseFilter*> order;
  std::set<IBaseFilter*> seen;
  std::set<IBaseFilter*> members;
  for (const Entry& entry : filters_) members.insert(entry.filter.Get());
  std::function<void(IBaseFilter*)> visit = [&](IBaseFilter* filter) {
    // Marked on entry, so a filter reached by two paths is listed once and a loop of connections
    // ends.
    if (!seen.insert(filter).second) return;
    ForEachPeer(filter, PINDIR_OUTPUT, [&](IPin*, IPin* peer) {
      IBaseFilter* downstream = OwnerOf(peer);
      // The pointer from OwnerOf is only compared until it proves to be a member; filters outside
      // the graph are neither followed nor changed.
      if (downstream != nullptr && members.count(downstream) != 0) visit(downstream);
    });
    order.push_back(filter);
  };
  for (const Entry& entry : filters_) visit(entry.filter.Get());
  return order;
}

int CFilterGraph::CountSinksLocked() const {
  int sinks = 0;
  for (const Entry& entry : filters_) {
    // Only a connected input can bring end of stream.
    int inputs = 0, outputs = 0;
    ForEachPeer(entry.filter.Get(), PINDIR_INPUT, [&](IPin*, IPin*) { ++inputs; });
    ForEachPin(entry.filter.Get(), PINDIR_OUTPUT, [&](IPin*) { ++outputs; });
    // Outputs count whether connected or not: a filter with an unconnected output is no sink. A
    // filter with two connected inputs counts once.
    if (inputs > 0 && outputs == 0) ++sinks;
  }
  return sinks;
}

HRESULT CFilterGraph::ChangeStateLocked(FILTER_STATE target, const std::function<HRESULT(IBaseFilter*)>& change) {
  for (IBaseFilter* filter : DownstreamFirstLocked()) {
    HRESULT hr = change(filter);
    // Other success codes, such as S_FALSE from a pause still under way, let the change go on.
    if (FAILED(hr)) {
      // A graph half paused or half running is stopped whole; the change's
      // own failure is the one to report.
      (void)StopLocked();
      return hr;
    }
  }
  // Set only after every filter has accepted; on failure StopLocked has set State_Stopped instead.
  state_ = target;
  return S_OK;
}

HRESULT CFilterGraph::PauseLocked() {
  // Filters need the clock before they start. A running graph being paused has already given it
  // out.
  if (state_ == State_Stopped) GiveClockLocked();
  return ChangeStateLocked(State_Paused, [](IBaseFilter* filter) { return filter->Pause(); });
}

HRESULT CFilterGraph::StopLocked() {
  HRESULT result = S_OK;
  for (IBaseFilter* filter : DownstreamFirstLocked()) {
    HRESULT hr = filter->Stop();
    // Goes on past a failure so that the remaining filters still get their Stop; the first failure
    // is reported, and the graph counts as stopped either way.
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  state_ = State_Stopped;
  return result;
}

STDMETHODIMP CFilterGraph::Run() {
  CAutoLock guard(&lock_);
  if (state_ == State_Running) return S_OK;
  if (state_ == State_Stopped) {
    // Comes before the pause, since filters may begin streaming and send events as soon as they
    // are paused. Running on from paused skips this and continues the same run.
    events_.BeginRun(CountSinksLocked());
    HRESULT hr = PauseLocked();
    if (FAILED(hr)) return hr;
  }
  REFERENCE_TIME start = 0;
  if (clock_ != nullptr) clock_->GetTime(&start);
  // All filters get the same start time, slightly ahead: a clock at 5000000 gives 5100000.
  start += kRunLatency;
  return ChangeStateLocked(State_Running, [start](IBaseFilter* filter) { return filter->Run(start); });
}

STDMETHODIMP CFilterGraph::Pause() {
  CAutoLock guard(&lock_);
  if (state_ == State_Paused) return S_OK;
  if (state_ == State_Stopped) events_.BeginRun(CountSinksLocked());
  return PauseLocked();
}

STDMETHODIMP CFilterGraph::Stop() {
  CAutoLock guard(&lock_);
  return StopLocked();
}

STDMETHODIMP CFilterGraph::StopWhenReady() { return Stop(); }

STDMETHODIMP CFilterGraph::GetState(LONG milliseconds, OAFilterState* state) {
  if (state == nullptr) return E_POINTER;
  CAutoLock guard(&lock_);
  *state = state_;
  HRESULT result = S_OK;
  for (const Entry& entry : filters_) {
    FILTER_STATE filterState;
    HRESULT hr = entry.filter->GetState(static_cast<DWORD>(milliseconds), &filterState);
    if (FAILED(hr)) return hr;
    if (hr == VFW_S_STATE_INTERMEDIATE) result = hr;
    // An unfinished change outranks a filter that cannot cue: once result is
    // VFW_S_STATE_INTERMEDIATE it stays so, while a later intermediate answer replaces
    // VFW_S_CANT_CUE.
    if (hr == VFW_S_CANT_CUE && result == S_OK) result = hr;
  }
  return result;
}

STDMETHODIMP CFilterGraph::GetEventHandle(OAEVENT* event) {
  if (event == nullptr) return E_POINTER;
  *event = reinterpret_cast<OAEVENT>(events_.EventHandle());
  return S_OK;
}

STDMETHODIMP CFilterGraph::GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG milliseconds) {
  // Waits without lock_, so other threads can still pause or stop the graph meanwhile.
  return events_.GetEvent(code, param1, param2, milliseconds);
}

STDMETHODIMP CFilterGraph::WaitForCompletion(LONG milliseconds, LONG* code) {
  return events_.WaitForCompletion(milliseconds, code);
}

STDMETHODIMP CFilterGraph::CancelDefaultHandling(LONG code) { return events_.CancelDefaultHandling(code); }

STDMETHODIMP CFilterGraph::RestoreDefaultHandling(LONG code) { return events_.RestoreDefaultHandling(code); }

// The events this graph queues carry plain numbers only.
STDMETHODIMP CFilterGraph::FreeEventParams(LONG, LONG_PTR, LONG_PTR) { return S_OK; }

STDMETHODIMP CFilterGraph::SetNotifyWindow(OAHWND window, LONG message, LONG_PTR instance) {
  return events_.SetNotifyWindow(window, message, instance);
}

STDMETHODIMP CFilterGraph::SetNotifyFlags(LONG flags) { return events_.SetNotifyFlags(flags); }

STDMETHODIMP CFilterGraph::GetNotifyFlags(LONG* flags) {
  if (flags == nullptr) return E_POINTER;
  *flags = events_.NotifyFlags();
  return S_OK;
}

STDMETHODIMP CFilterGraph::Notify(LONG code, LONG_PTR param1, LONG_PTR param2) {
  // Does not take lock_: a streaming thread can report an event while another thread holds the
  // lock for a state change.
  return events_.Notify(code, param1, param2);
}

ComRef<IVideoWindow> CFilterGraph::FindVideoWindow() {
  CAutoLock guard(&lock_);
  for (const Entry& entry : filters_) {
    ComRef<IVideoWindow> window;
    // The first match in the order of adding wins. The returned reference keeps the window valid
    // after the lock is released; the result is empty when no filter has one.
    if (SUCCEEDED(entry.filter->QueryInterface(IID_IVideoWindow, window.PutVoid())) && window) return window;
  }
  return {};
}
