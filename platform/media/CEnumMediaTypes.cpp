/*
 * Walks the list of types a pin offers through GetMediaType, keeping nothing but the next
 * position. Each type handed out is a fresh copy, and a clone goes on from the same position by
 * itself. The object starts with one reference, the creator's, and deletes itself when the last is
 * released.
 */
#include "platform/media/CEnumMediaTypes.h"

#include <new>

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pin, ULONG position)
    : pin_(ComRef<CBasePin>::Share(pin)), position_(position) {}

CEnumMediaTypes::~CEnumMediaTypes() = default;

STDMETHODIMP CEnumMediaTypes::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IEnumMediaTypes) return GetInterface(this, ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CEnumMediaTypes::AddRef() { return static_cast<ULONG>(refCount_.fetch_add(1) + 1); }

STDMETHODIMP_(ULONG) CEnumMediaTypes::Release() {
  LONG count = refCount_.fetch_sub(1) - 1;
  if (count == 0) delete this;
  return static_cast<ULONG>(count);
}

STDMETHODIMP CEnumMediaTypes::Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) {
  if (types == nullptr) return E_POINTER;
  if (fetched == nullptr && count > 1) return E_INVALIDARG;
  ULONG done = 0;
  while (done < count) {
    CMediaType mt;
    // Past the end the pin answers VFW_S_NO_MORE_ITEMS, a success code, so only S_OK itself counts
    // as a type.
    if (pin_->GetMediaType(static_cast<int>(position_), &mt) != S_OK) break;
    AM_MEDIA_TYPE* copy = CreateMediaType(&mt);
    if (copy == nullptr) break;
    types[done++] = copy;
    ++position_;
  }
  if (fetched != nullptr) *fetched = done;
  return done == count ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumMediaTypes::Skip(ULONG count) {
  position_ += count;
  CMediaType mt;
  // Asks for the last skipped type: with three types, Skip(2) from position 1 checks index 2 and
  // succeeds, while Skip(3) checks index 3 and gives S_FALSE.
  return pin_->GetMediaType(static_cast<int>(position_) - 1, &mt) == S_OK || count == 0 ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumMediaTypes::Reset() {
  position_ = 0;
  return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Clone(IEnumMediaTypes** clone) {
  if (clone == nullptr) return E_POINTER;
  *clone = new (std::nothrow) CEnumMediaTypes(pin_.Get(), position_);
  return *clone != nullptr ? S_OK : E_OUTOFMEMORY;
}
