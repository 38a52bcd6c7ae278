/*
 * Negotiates, holds and ends the connection between two pins. Connect on one pin picks candidate
 * media types and passes each to AttemptConnection, which calls ReceiveConnection on the other
 * pin; both sides run the overridable steps CheckConnect, CheckMediaType, SetMediaType and
 * CompleteConnect in that order, and BreakConnect undoes them. connected_ and mt_ describe the
 * connection and change under lock_ while the filter is stopped. Reference counting goes to the
 * owning filter. The string helpers at the top serve pins and filters alike.
 */
#include "platform/media/CBasePin.h"

#include <cstring>
#include <new>

#include "platform/com/ComRef.h"
#include "platform/com/TaskMem.h"
#include "platform/media/CBaseFilter.h"
#include "platform/media/CEnumMediaTypes.h"

namespace platform {

// Counts UTF-16 units without the terminator; null counts as empty.
size_t WideLength(LPCWSTR text) {
  if (text == nullptr) return 0;
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// The copy includes the terminator, so a two-unit name takes 6 bytes. The caller frees it with
// CoTaskMemFree.
LPWSTR CopyWideString(const std::u16string& text) {
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
  return copy;
}

void CopyWideName(const std::u16string& text, WCHAR* target, size_t capacity) {
  // Without this check capacity - 1 would wrap around to a huge size.
  if (capacity == 0) return;
  // The capacity includes the terminator: with 4, "Audio" becomes "Aud".
  size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
  std::memcpy(target, text.data(), n * sizeof(WCHAR));
  target[n] = 0;
}

}  // namespace platform

namespace {
// Failures that only say "not this type": another type may still do.
bool IsTypeRefusal(HRESULT hr) {
  return hr == VFW_E_TYPE_NOT_ACCEPTED || hr == E_INVALIDARG || hr == E_FAIL || SUCCEEDED(hr);
}
}  // namespace

CBasePin::CBasePin(LPCTSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT*, LPCWSTR pinName,
                   PIN_DIRECTION direction)
    : CUnknown(objectName, nullptr),
      filter_(filter),
      lock_(lock),
      name_(pinName != nullptr ? std::u16string(pinName, platform::WideLength(pinName)) : std::u16string()),
      direction_(direction) {}

CBasePin::~CBasePin() { SafeRelease(connected_); }

STDMETHODIMP CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IPin) return GetInterface(static_cast<IPin*>(this), ppv);
  if (riid == IID_IQualityControl) return GetInterface(static_cast<IQualityControl*>(this), ppv);
  // IUnknown is answered with the IPin pointer each time, as COM identity requires.
  if (riid == IID_IUnknown) return GetInterface(static_cast<IPin*>(this), ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// A pin has no lifetime of its own: a reference to it keeps its filter alive. Two connected pins
// of this kind therefore hold each other's filters until they are disconnected.
STDMETHODIMP_(ULONG) CBasePin::NonDelegatingAddRef() { return filter_->AddRef(); }

STDMETHODIMP_(ULONG) CBasePin::NonDelegatingRelease() { return filter_->Release(); }

BOOL CBasePin::IsStopped() const { return filter_->IsStopped(); }

STDMETHODIMP CBasePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* mt) {
  if (receivePin == nullptr) return E_POINTER;
  CAutoLock guard(lock_);
  if (connected_ != nullptr) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  // Without a type, every type that either pin lists may be tried.
  if (mt == nullptr) return AgreeMediaType(receivePin, nullptr);
  HRESULT hr = S_OK;
  CMediaType wanted(*mt, &hr);
  if (FAILED(hr)) return hr;
  return AgreeMediaType(receivePin, &wanted);
}

HRESULT CBasePin::AgreeMediaType(IPin* receivePin, const CMediaType* mt) {
  // A complete type leaves nothing to negotiate: it gets one attempt, whose error goes straight
  // back to the caller.
  if (mt != nullptr && !mt->IsPartiallySpecified()) {
    bool refused = false;
    return AttemptConnection(receivePin, mt, &refused);
  }
  // Our own types first, then the receiver's; a failure after both pins
  // agreed on a type says more than "no acceptable types".
  HRESULT lateFailure = S_OK;
  ComRef<IEnumMediaTypes> ours;
  if (SUCCEEDED(EnumMediaTypes(ours.Put())) &&
      TryMediaTypes(receivePin, mt, ours.Get(), &lateFailure) == S_OK) {
    return S_OK;
  }
  ComRef<IEnumMediaTypes> theirs;
  if (SUCCEEDED(receivePin->EnumMediaTypes(theirs.Put())) &&
      TryMediaTypes(receivePin, mt, theirs.Get(), &lateFailure) == S_OK) {
    return S_OK;
  }
  return FAILED(lateFailure) ? lateFailure : VFW_E_NO_ACCEPTABLE_TYPES;
}

// Tries the listed types in order until one connects. S_FALSE means the list ran out; the caller
// then looks at lateFailure for a more telling error.
HRESULT CBasePin::TryMediaTypes(IPin* receivePin, const CMediaType* partial, IEnumMediaTypes* types,
                                HRESULT* lateFailure) {
  for (;;) {
    AM_MEDIA_TYPE* candidate = nullptr;
    ULONG fetched = 0;
    if (types->Next(1, &candidate, &fetched) != S_OK || fetched != 1) return S_FALSE;
    HRESULT hr = S_OK;
    CMediaType mt(*candidate, &hr);
    // Freed before the copy's result is checked, so that both outcomes release it.
    DeleteMediaType(candidate);
    if (FAILED(hr)) return hr;
    if (partial != nullptr && !mt.MatchesPartial(partial)) continue;
    bool refused = false;
    hr = AttemptConnection(receivePin, &mt, &refused);
    if (hr == S_OK) return S_OK;
    // A plain refusal such as VFW_E_TYPE_NOT_ACCEPTED is forgotten. An E_FAIL from CompleteConnect
    // is kept, because refused is false by then. The latest such failure wins.
    if (!refused || !IsTypeRefusal(hr)) *lateFailure = hr;
  }
}

// Returns S_OK with both pins connected, or a failure with this pin reset, so the next type can be
// tried. The caller must hold lock_ and have typeRefused set to false, since a SetMediaType
// failure does not write it.
HRESULT CBasePin::AttemptConnection(IPin* receivePin, const CMediaType* mt, bool* typeRefused) {
  HRESULT hr = CheckConnect(receivePin);
  if (FAILED(hr)) {
    // BreakConnect also runs when CompleteConnect was never reached, so overrides must cope with a
    // connection that is only partly set up.
    BreakConnect();
    *typeRefused = true;
    return hr;
  }
  hr = CheckMediaType(mt);
  if (hr != S_OK) {
    BreakConnect();
    *typeRefused = true;
    // Vague answers become one clear code: S_FALSE from CheckMediaType turns into
    // VFW_E_TYPE_NOT_ACCEPTED.
    return (SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG) ? VFW_E_TYPE_NOT_ACCEPTED : hr;
  }
  // Set before the later steps so that overrides, and a receiver calling back, already find the
  // peer.
  connected_ = receivePin;
  connected_->AddRef();
  hr = SetMediaType(mt);
  if (SUCCEEDED(hr)) {
    hr = receivePin->ReceiveConnection(this, mt);
    if (SUCCEEDED(hr)) {
      hr = CompleteConnect(receivePin);
      if (SUCCEEDED(hr)) return S_OK;
      // The receiver has already accepted, so it must be told to let go; otherwise it would stay
      // connected to a pin that gave up.
      receivePin->Disconnect();
      *typeRefused = false;
    } else {
      *typeRefused = true;
    }
  }
  BreakConnect();
  SafeRelease(connected_);
  mt_.InitMediaType();
  return FAILED(hr) ? hr : E_FAIL;
}

// The receiving half of AttemptConnection, called by the connecting pin. It judges just the one
// type offered and proposes no other.
STDMETHODIMP CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) {
  if (connector == nullptr || mt == nullptr) return E_POINTER;
  CAutoLock guard(lock_);
  if (connected_ != nullptr) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  HRESULT hr = CheckConnect(connector);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  CMediaType offered(*mt, &hr);
  if (FAILED(hr)) return hr;
  hr = CheckMediaType(&offered);
  if (hr != S_OK) {
    BreakConnect();
    return (SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG) ? VFW_E_TYPE_NOT_ACCEPTED : hr;
  }
  connected_ = connector;
  connected_->AddRef();
  hr = SetMediaType(&offered);
  if (SUCCEEDED(hr)) hr = CompleteConnect(connector);
  // The connector sees this failure and cleans up its own side without calling Disconnect here, so
  // everything must be undone now.
  if (FAILED(hr)) {
    SafeRelease(connected_);
    mt_.InitMediaType();
    BreakConnect();
    return hr;
  }
  return S_OK;
}

// Ends this side only; the peer keeps its reference until its own Disconnect is called.
STDMETHODIMP CBasePin::Disconnect() {
  CAutoLock guard(lock_);
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  return DisconnectInternal();
}

// Expects the caller to hold lock_ and to have checked the state. If BreakConnect fails, the
// connection stays as it was; S_FALSE means there was none.
HRESULT CBasePin::DisconnectInternal() {
  if (connected_ == nullptr) return S_FALSE;
  HRESULT hr = BreakConnect();
  if (FAILED(hr)) return hr;
  SafeRelease(connected_);
  mt_.InitMediaType();
  return S_OK;
}

STDMETHODIMP CBasePin::ConnectedTo(IPin** pin) {
  if (pin == nullptr) return E_POINTER;
  CAutoLock guard(lock_);
  *pin = connected_;
  if (connected_ == nullptr) return VFW_E_NOT_CONNECTED;
  connected_->AddRef();
  return S_OK;
}

STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* mt) {
  if (mt == nullptr) return E_POINTER;
  CAutoLock guard(lock_);
  // The caller's structure is zeroed, so it holds no stale format pointer.
  if (connected_ == nullptr) {
    *mt = AM_MEDIA_TYPE{};
    return VFW_E_NOT_CONNECTED;
  }
  return CopyMediaType(mt, &mt_);
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* info) {
  if (info == nullptr) return E_POINTER;
  // The caller receives a reference to the filter and must release it.
  info->pFilter = filter_;
  filter_->AddRef();
  info->dir = direction_;
  platform::CopyWideName(name_, info->achName, MAX_PIN_NAME);
  return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION* direction) {
  if (direction == nullptr) return E_POINTER;
  *direction = direction_;
  return S_OK;
}

// The identifier is the pin's name, which CBaseFilter::FindPin looks up again.
STDMETHODIMP CBasePin::QueryId(LPWSTR* id) {
  if (id == nullptr) return E_POINTER;
  *id = platform::CopyWideString(name_);
  return *id != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* mt) {
  if (mt == nullptr) return E_POINTER;
  HRESULT hr = S_OK;
  CMediaType offered(*mt, &hr);
  if (FAILED(hr)) return hr;
  // Any answer but S_OK, errors included, is reported as S_FALSE.
  return CheckMediaType(&offered) == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes** types) {
  if (types == nullptr) return E_POINTER;
  *types = new (std::nothrow) CEnumMediaTypes(this, 0);
  return *types != nullptr ? S_OK : E_OUTOFMEMORY;
}

// By DirectShow convention E_NOTIMPL tells the caller that every input pin connects to every
// output pin.
STDMETHODIMP CBasePin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }

STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  segmentStart_ = start;
  segmentStop_ = stop;
  segmentRate_ = rate;
  return S_OK;
}

STDMETHODIMP CBasePin::Notify(IBaseFilter*, Quality) { return E_NOTIMPL; }

STDMETHODIMP CBasePin::SetSink(IQualityControl* sink) {
  CAutoLock guard(lock_);
  qualitySink_ = sink;
  return S_OK;
}

// Keeps a copy of the type; if copying fails, the connection attempt is undone.
HRESULT CBasePin::SetMediaType(const CMediaType* mt) { return mt_.Set(*mt); }

// The base class offers no types. VFW_S_NO_MORE_ITEMS is a success code, so callers must compare
// with S_OK instead of using SUCCEEDED.
HRESULT CBasePin::GetMediaType(int position, CMediaType*) {
  return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}

HRESULT CBasePin::CheckConnect(IPin* pin) {
  PIN_DIRECTION other;
  HRESULT hr = pin->QueryDirection(&other);
  if (FAILED(hr)) return hr;
  // Only opposite directions fit: two output pins get VFW_E_INVALID_DIRECTION.
  return other == direction_ ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::CompleteConnect(IPin*) { return S_OK; }
