// IUnknown and the base-class object model: CBaseObject (counts live objects
// for DllCanUnloadNow), CUnknown with a non-delegating unknown and
// aggregation, GetInterface, and DECLARE_IUNKNOWN for interface bases.
// Reference counts are atomic; no lock.
#pragma once

#include <atomic>

#include "platform/com/Guid.h"

DEFINE_GUID(IID_IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(IID_IClassFactory, 0x00000001, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

struct IUnknown {
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) PURE;
  STDMETHOD_(ULONG, AddRef)() PURE;
  STDMETHOD_(ULONG, Release)() PURE;

 protected:
  ~IUnknown() = default;  // objects die through Release
};
using LPUNKNOWN = IUnknown*;

struct IClassFactory : public IUnknown {
  STDMETHOD(CreateInstance)(IUnknown* outer, REFIID riid, void** ppv) PURE;
  STDMETHOD(LockServer)(BOOL lock) PURE;

 protected:
  ~IClassFactory() = default;
};

// The unknown that an aggregating outer object holds for its inner object.
struct INonDelegatingUnknown {
  STDMETHOD(NonDelegatingQueryInterface)(REFIID riid, void** ppv) PURE;
  STDMETHOD_(ULONG, NonDelegatingAddRef)() PURE;
  STDMETHOD_(ULONG, NonDelegatingRelease)() PURE;

 protected:
  ~INonDelegatingUnknown() = default;
};
using PNDUNKNOWN = INonDelegatingUnknown*;

// Counts live objects of the module so that DllCanUnloadNow can answer, and
// every object ever made, so that unloading can tell a module left alone.
class CBaseObject {
 public:
  explicit CBaseObject(LPCTSTR name);
  virtual ~CBaseObject();
  CBaseObject(const CBaseObject&) = delete;
  CBaseObject& operator=(const CBaseObject&) = delete;

  static LONG ObjectsActive() { return objectCount_.load(); }
  static ULONGLONG ObjectsMade() { return objectsMade_.load(); }

 private:
  static std::atomic<LONG> objectCount_;
  static std::atomic<ULONGLONG> objectsMade_;
};

// A COM object: owns a reference count and the non-delegating unknown.
// Interface bases forward IUnknown to GetOwner() (DECLARE_IUNKNOWN), which is
// the outer unknown when aggregated and this object's own unknown otherwise.
class CUnknown : public INonDelegatingUnknown, public CBaseObject {
 public:
  CUnknown(LPCTSTR name, LPUNKNOWN outer);
  CUnknown(LPCTSTR name, LPUNKNOWN outer, HRESULT* phr);
  ~CUnknown() override = default;

  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
  STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

  LPUNKNOWN GetOwner() const { return owner_; }
  // This object's own IUnknown, whose methods are the non-delegating ones.
  LPUNKNOWN NonDelegatingUnknown() { return &inner_; }

 protected:
  std::atomic<LONG> m_cRef{0};

 private:
  // An IUnknown whose calls go to the non-delegating methods: what an outer
  // object, or an unaggregated client asking for IID_IUnknown, gets.
  class InnerUnknown final : public IUnknown {
   public:
    explicit InnerUnknown(CUnknown* object) : object_(object) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
      return object_->NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return object_->NonDelegatingAddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return object_->NonDelegatingRelease(); }

   private:
    CUnknown* object_;
  };

  InnerUnknown inner_{this};
  LPUNKNOWN owner_;
};

// Hands out an interface pointer with a reference (E_POINTER for a null out).
[[nodiscard]] HRESULT GetInterface(LPUNKNOWN unknown, void** ppv);

// Safe release of an interface pointer member.
template <class T>
void SafeRelease(T*& p) {
  if (p) {
    T* q = p;
    p = nullptr;
    q->Release();
  }
}

#define DECLARE_IUNKNOWN                                                                              \
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return GetOwner()->QueryInterface(riid, ppv); } \
  STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); }                              \
  STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }
