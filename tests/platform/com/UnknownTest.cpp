// The object model: reference counts, QueryInterface rules, aggregation,
// class factories over a template table, DllCanUnloadNow.
#include <gtest/gtest.h>

#include "platform/com/ClassFactory.h"
#include "platform/com/ComRef.h"

namespace {

// The three ids differ only in their third field (2, 3 and 4), so a comparison has to read past
// the first two fields to tell them apart. IID_Unrelated is implemented by nothing here and serves
// both as a refused interface and as an unlisted class.
DEFINE_GUID(IID_ICounter, 0x1a2b3c4d, 0x0001, 0x0002, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80);
DEFINE_GUID(CLSID_Counter, 0x1a2b3c4d, 0x0001, 0x0003, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80);
DEFINE_GUID(IID_Unrelated, 0x1a2b3c4d, 0x0001, 0x0004, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80);

struct ICounter : public IUnknown {
  STDMETHOD(Next)(LONG* value) PURE;
};

// Inherits IUnknown through ICounter and a separate non-delegating set through CUnknown. The
// ICounter side forwards to the owner, which is the object itself when outer is null and the
// aggregating object otherwise.
class CCounter : public CUnknown, public ICounter {
 public:
  CCounter(LPUNKNOWN outer, HRESULT* phr) : CUnknown("Counter", outer, phr) { ++alive; }
  ~CCounter() override { --alive; }
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    // The cast picks the ICounter part of the object. With two bases, a plain this stored through
    // a void pointer could point at the wrong vtable.
    if (riid == IID_ICounter) return GetInterface(static_cast<ICounter*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  STDMETHODIMP Next(LONG* value) override {
    // Checked before the increment, so a refused call uses up no number.
    if (!value) return E_POINTER;
    *value = ++n_;
    return S_OK;
  }
  static CUnknown* Create(LPUNKNOWN outer, HRESULT* phr) { return new CCounter(outer, phr); }
  // Constructions minus destructions, shared by all tests of this file. An object leaked by one
  // test would shift the counts the next one expects. It is a plain int, so counters have to be
  // made and destroyed on one thread.
  static inline int alive = 0;

 private:
  LONG n_ = 0;
};

// An outer object that aggregates a CCounter and exposes its ICounter.
class COuter : public CUnknown {
 public:
  COuter() : CUnknown("Outer", nullptr) {
    HRESULT hr = S_OK;
    // Passing the owner makes the inner object forward its public IUnknown calls to this outer.
    inner_ = CCounter::Create(GetOwner(), &hr);
    // Takes the inner object's own count. A plain AddRef would be forwarded to the outer, which
    // would then keep itself alive and never reach the destructor that gives this reference back.
    inner_->NonDelegatingAddRef();
  }
  ~COuter() override { inner_->NonDelegatingRelease(); }
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    // Goes to the inner's non-delegating query, because its public one would come straight back to
    // the outer. The pointer handed out still counts on the outer.
    if (riid == IID_ICounter) return inner_->NonDelegatingQueryInterface(riid, ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  LONG Refs() const { return m_cRef.load(); }

 private:
  CUnknown* inner_;
};

// The calls that use this table pass 1 as its length, so another row is seen only if that number
// is raised too.
const CFactoryTemplate kTemplates[] = {{u"Counter", &CLSID_Counter, &CCounter::Create, nullptr, nullptr}};

TEST(Unknown, QueryInterfaceRules) {
  ComRef<IClassFactory> factory;
  ASSERT_EQ(platform::ModuleGetClassObject(kTemplates, 1, CLSID_Counter, IID_IClassFactory, factory.PutVoid()),
            S_OK);
  IUnknown* object = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK);
  // The object has to live on without the factory that made it.
  factory.Reset();

  // Identity: every IUnknown asked for is the same pointer; symmetric and transitive.
  ICounter* counter = nullptr;
  ASSERT_EQ(object->QueryInterface(IID_ICounter, reinterpret_cast<void**>(&counter)), S_OK);
  IUnknown* again = nullptr;
  ASSERT_EQ(counter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&again)), S_OK);
  EXPECT_EQ(again, object);
  ICounter* counter2 = nullptr;
  ASSERT_EQ(again->QueryInterface(IID_ICounter, reinterpret_cast<void**>(&counter2)), S_OK);
  EXPECT_EQ(counter2, counter);

  // Starts as a non-null value, so the null check below proves that the failing call wrote to it.
  void* none = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(object->QueryInterface(IID_Unrelated, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr) << "a failed QueryInterface clears the out pointer";
  EXPECT_EQ(object->QueryInterface(IID_ICounter, nullptr), E_POINTER);

  // 1 (creation) + 3 successful queries; each Release returns the count left.
  EXPECT_EQ(object->AddRef(), 5u);
  EXPECT_EQ(object->Release(), 4u);
  counter2->Release();
  again->Release();
  counter->Release();
  EXPECT_EQ(CCounter::alive, 1);
  // The three releases above took the count from 4 to 1, so this one destroys the object.
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_EQ(CCounter::alive, 0);
}

TEST(Unknown, AggregatedObjectDelegatesToItsOuter) {
  auto* outer = new COuter;
  outer->NonDelegatingAddRef();
  ICounter* counter = nullptr;
  ASSERT_EQ(outer->NonDelegatingQueryInterface(IID_ICounter, reinterpret_cast<void**>(&counter)), S_OK);
  EXPECT_EQ(outer->Refs(), 2) << "the inner interface's reference counts on the outer";
  IUnknown* identity = nullptr;
  ASSERT_EQ(counter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, outer->GetOwner()) << "the inner's interfaces answer the outer's identity";
  EXPECT_EQ(outer->Refs(), 3);
  // Takes the outer from 3 to 2; the counter's release below takes it to 1, the reference the test
  // itself took.
  identity->Release();
  LONG v = 0;
  EXPECT_EQ(counter->Next(&v), S_OK);
  EXPECT_EQ(v, 1);
  counter->Release();
  EXPECT_EQ(outer->Refs(), 1);
  EXPECT_EQ(CCounter::alive, 1);
  // Drops the outer's last reference; its destructor then releases the inner object, which brings
  // alive to 0.
  outer->NonDelegatingRelease();
  EXPECT_EQ(CCounter::alive, 0);
}

TEST(ClassFactory, AggregationNeedsIUnknownAndUnknownClassesAreRefused) {
  IClassFactory* factory = nullptr;
  void* out = reinterpret_cast<void*>(0x1);
  // An interface id stands in the class id's place, and no row of the table matches it.
  EXPECT_EQ(platform::ModuleGetClassObject(kTemplates, 1, IID_Unrelated, IID_IClassFactory, &out),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  // The class is found here, but the interface is asked of the factory and not of a CCounter.
  EXPECT_EQ(platform::ModuleGetClassObject(kTemplates, 1, CLSID_Counter, IID_ICounter, &out), E_NOINTERFACE);
  ASSERT_EQ(platform::ModuleGetClassObject(kTemplates, 1, CLSID_Counter, IID_IClassFactory,
                                           reinterpret_cast<void**>(&factory)),
            S_OK);
  auto* outer = new COuter;
  outer->NonDelegatingAddRef();
  // Aggregated, an object can only be asked for its own unknown.
  out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(factory->CreateInstance(outer->GetOwner(), IID_ICounter, &out), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(CCounter::alive, 1) << "only the outer's own inner object lives";
  IUnknown* inner = nullptr;
  ASSERT_EQ(factory->CreateInstance(outer->GetOwner(), IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
  EXPECT_NE(inner, outer->GetOwner()) << "the inner object's own unknown";
  EXPECT_EQ(CCounter::alive, 2);
  // Reaches 0 on the inner object's own count. Had this unknown delegated, the call would have
  // dropped the outer's single reference and destroyed the outer instead.
  EXPECT_EQ(inner->Release(), 0u);
  EXPECT_EQ(CCounter::alive, 1);
  outer->NonDelegatingRelease();

  EXPECT_EQ(platform::ModuleCanUnloadNow(), S_FALSE) << "the factory is alive";
  // The lock is counted for the module and not for this factory, so releasing the factory below
  // does not undo it.
  factory->LockServer(TRUE);
  factory->Release();
  EXPECT_EQ(platform::ModuleCanUnloadNow(), S_FALSE) << "the server is locked";
  // The lock outlives the factory, as in COM; take it back through a new one.
  ASSERT_EQ(platform::ModuleGetClassObject(kTemplates, 1, CLSID_Counter, IID_IClassFactory,
                                           reinterpret_cast<void**>(&factory)),
            S_OK);
  // Balances the LockServer(TRUE) above. Without it the module would go on answering S_FALSE.
  factory->LockServer(FALSE);
  factory->Release();
  EXPECT_EQ(platform::ModuleCanUnloadNow(), S_OK);
}

TEST(ClassFactory, AFailingConstructorResultDestroysTheObject) {
  static const CFactoryTemplate failing[] = {{u"Failing", &CLSID_Counter,
                                              [](LPUNKNOWN outer, HRESULT* phr) -> CUnknown* {
                                                *phr = E_ACCESSDENIED;
                                                // Returns a live object together with the error, so
                                                // the factory has to look at the result as well as
                                                // the pointer. The alive count of 0 below shows that
                                                // it then destroyed the object.
                                                return new CCounter(outer, phr);
                                              },
                                              nullptr, nullptr}};
  ComRef<IClassFactory> factory;
  ASSERT_EQ(platform::ModuleGetClassObject(failing, 1, CLSID_Counter, IID_IUnknown, factory.PutVoid()), S_OK);
  void* out = nullptr;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, &out), E_ACCESSDENIED);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(CCounter::alive, 0);
}

}  // namespace
