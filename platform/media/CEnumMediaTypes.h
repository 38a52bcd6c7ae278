// Enumerates a pin's preferred media types by position, asking the pin each
// time. Holds a reference on the pin; used by one thread at a time.
#pragma once

#include <atomic>

#include "platform/com/ComRef.h"
#include "platform/media/CBasePin.h"

class CEnumMediaTypes final : public IEnumMediaTypes {
 public:
  CEnumMediaTypes(CBasePin* pin, ULONG position);

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override;
  STDMETHODIMP Skip(ULONG count) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumMediaTypes** clone) override;

 private:
  ~CEnumMediaTypes();

  const ComRef<CBasePin> pin_;
  ULONG position_;
  std::atomic<LONG> refCount_{1};
};
