// An enumerator over a list of interface pointers taken when it was made,
// holding a reference on each: the pins of a filter, the filters of a graph.
// Used by one thread at a time.
#pragma once

#include <atomic>
#include <new>
#include <vector>

#include "platform/media/StreamInterfaces.h"

// Walks a fixed copy of a pointer list through the COM enumerator protocol, so later changes to
// the source list do not show here. Next, Skip, Reset and Clone share one index that stays between
// 0 and the list size. The last Release deletes the object, which then releases its items.
template <class TEnum, class TItem, const IID& kIid>
class CSnapshotEnum final : public TEnum {
 public:
  CSnapshotEnum(std::vector<TItem*> items, size_t position) : items_(std::move(items)), position_(position) {
    for (TItem* item : items_) item->AddRef();
  }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == kIid) return GetInterface(this, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(refCount_.fetch_add(1) + 1); }
  STDMETHODIMP_(ULONG) Release() override {
    // Works on the value fetch_sub returned, since another thread may delete the object right
    // after the decrement.
    LONG count = refCount_.fetch_sub(1) - 1;
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
  }

  STDMETHODIMP Next(ULONG count, TItem** items, ULONG* fetched) override {
    if (items == nullptr) return E_POINTER;
    // Without fetched, a caller asking for several items could not learn how many it got.
    if (fetched == nullptr && count > 1) return E_INVALIDARG;
    ULONG done = 0;
    while (done < count && position_ < items_.size()) {
      items[done] = items_[position_++];
      // The caller owns this reference and has to release it.
      items[done]->AddRef();
      ++done;
    }
    if (fetched != nullptr) *fetched = done;
    return done == count ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG count) override {
    // Compares with what is left, so a huge count cannot overflow the index. With 5 items at
    // position 3, Skip(3) finds 2 < 3, moves to 5 and returns S_FALSE.
    if (items_.size() - position_ < count) {
      position_ = items_.size();
      return S_FALSE;
    }
    position_ += count;
    return S_OK;
  }
  STDMETHODIMP Reset() override {
    position_ = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(TEnum** clone) override {
    if (clone == nullptr) return E_POINTER;
    *clone = new (std::nothrow) CSnapshotEnum(items_, position_);
    return *clone != nullptr ? S_OK : E_OUTOFMEMORY;
  }

 private:
  ~CSnapshotEnum() {
    for (TItem* item : items_) item->Release();
  }

  std::vector<TItem*> items_;
  size_t position_;
  // Starts at 1: whoever creates or clones the enumerator holds the first reference.
  std::atomic<LONG> refCount_{1};
};

using CEnumPins = CSnapshotEnum<IEnumPins, IPin, IID_IEnumPins>;
using CEnumFilters = CSnapshotEnum<IEnumFilters, IBaseFilter, IID_IEnumFilters>;
