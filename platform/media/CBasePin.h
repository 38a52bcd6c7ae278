// The common part of every pin: connection with media type negotiation, the
// pin's identity, and the streaming notifications. A pin lives inside its
// filter and shares its reference count. The filter's state lock (lock_)
// guards the connection and the media type; the application's thread calls
// everything but the streaming methods.
#pragma once

#include <string>

#include "platform/media/StreamInterfaces.h"
#include "platform/win32/CriticalSection.h"

class CBaseFilter;

class CBasePin : public CUnknown, public IPin, public IQualityControl {
 public:
  CBasePin(LPCTSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR pinName,
           PIN_DIRECTION direction);
  ~CBasePin() override;

  // IUnknown: interfaces of the pin, references of the filter.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return NonDelegatingQueryInterface(riid, ppv); }
  STDMETHODIMP_(ULONG) AddRef() override { return NonDelegatingAddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return NonDelegatingRelease(); }
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
  STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

  STDMETHODIMP Connect(IPin* receivePin, const AM_MEDIA_TYPE* mt) override;
  STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) override;
  STDMETHODIMP Disconnect() override;
  STDMETHODIMP ConnectedTo(IPin** pin) override;
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* mt) override;
  STDMETHODIMP QueryPinInfo(PIN_INFO* info) override;
  STDMETHODIMP QueryDirection(PIN_DIRECTION* direction) override;
  STDMETHODIMP QueryId(LPWSTR* id) override;
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* mt) override;
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** types) override;
  STDMETHODIMP QueryInternalConnections(IPin** pins, ULONG* count) override;
  STDMETHODIMP EndOfStream() override { return S_OK; }
  STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  // Quality messages: a pin that acts on them overrides Notify.
  STDMETHODIMP Notify(IBaseFilter* self, Quality quality) override;
  // The sink is not referenced, as on the pins it names.
  STDMETHODIMP SetSink(IQualityControl* sink) override;

  // Negotiation hooks.
  virtual HRESULT CheckMediaType(const CMediaType* mt) = 0;
  virtual HRESULT SetMediaType(const CMediaType* mt);
  // The type at a position of this pin's preference list; VFW_S_NO_MORE_ITEMS past its end.
  virtual HRESULT GetMediaType(int position, CMediaType* mt);
  virtual HRESULT CheckConnect(IPin* pin);
  virtual HRESULT CompleteConnect(IPin* receivePin);
  virtual HRESULT BreakConnect() { return S_OK; }

  // State changes of the filter, under its state lock.
  virtual HRESULT Active() { return S_OK; }
  virtual HRESULT Inactive() { return S_OK; }
  virtual HRESULT Run(REFERENCE_TIME) { return S_OK; }

  BOOL IsConnected() const { return connected_ != nullptr ? TRUE : FALSE; }
  IPin* GetConnected() const { return connected_; }
  BOOL IsStopped() const;
  const CMediaType& CurrentMediaType() const { return mt_; }
  const std::u16string& Name() const { return name_; }
  CBaseFilter* Filter() const { return filter_; }

 protected:
  // Drops the connection on this side only.
  [[nodiscard]] HRESULT DisconnectInternal();

  CBaseFilter* filter_;
  CCritSec* lock_;
  std::u16string name_;
  PIN_DIRECTION direction_;
  IPin* connected_ = nullptr;
  CMediaType mt_;
  REFERENCE_TIME segmentStart_ = 0;
  REFERENCE_TIME segmentStop_ = 0;
  double segmentRate_ = 1.0;
  IQualityControl* qualitySink_ = nullptr;

 private:
  [[nodiscard]] HRESULT AgreeMediaType(IPin* receivePin, const CMediaType* mt);
  [[nodiscard]] HRESULT TryMediaTypes(IPin* receivePin, const CMediaType* partial, IEnumMediaTypes* types, HRESULT* lateFailure);
  [[nodiscard]] HRESULT AttemptConnection(IPin* receivePin, const CMediaType* mt, bool* typeRefused);
};

namespace platform {
// A task-memory copy of a wide string (null when out of memory).
LPWSTR CopyWideString(const std::u16string& text);
// Copies into a fixed array, cut to fit and always terminated.
void CopyWideName(const std::u16string& text, WCHAR* target, size_t capacity);
// Length of a terminated wide string; 0 for null.
size_t WideLength(LPCWSTR text);
}  // namespace platform
