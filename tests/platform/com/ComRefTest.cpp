// ComRef: each reference it takes over, adds or is handed goes back exactly
// once, on every path (reset, refill, move, end of scope), and one it hands
// on is no longer its own.
#include <gtest/gtest.h>

#include "platform/com/ComRef.h"

namespace {

DEFINE_GUID(IID_IOther, 0x5c0e4a10, 0x7d21, 0x4b6e, 0x9a, 0x11, 0x2f, 0x3c, 0x4d, 0x5e, 0x6f, 0x70);

// Counts its references and fails the test on a release it never gave out.
class CountedObject : public IUnknown {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid != IID_IUnknown) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
  STDMETHODIMP_(ULONG) Release() override {
    EXPECT_GT(refs, 0) << "released more often than referenced";
    return static_cast<ULONG>(--refs);
  }
  // The caller's first reference, as a creation function hands it out.
  IUnknown* Made() {
    AddRef();
    return this;
  }
  int refs = 0;
};

TEST(ComRef, ReleasesWhatItHoldsOnResetRefillAndScopeEnd) {
  CountedObject a, b;
  {
    ComRef<IUnknown> ref;
    ref.Attach(a.Made());
    EXPECT_EQ(a.refs, 1) << "attaching takes over the reference, adding none";
    *ref.Put() = b.Made();
    EXPECT_EQ(a.refs, 0) << "refilling gives the old reference back first";
    EXPECT_EQ(ref.Get(), &b);
    ref.Attach(a.Made());
    EXPECT_EQ(b.refs, 0);
    ref.Reset();
    EXPECT_EQ(a.refs, 0);
    EXPECT_FALSE(ref);
    ref.Reset();  // empty: nothing to give back
    ref.Attach(b.Made());
  }
  EXPECT_EQ(b.refs, 0) << "the end of the scope gives the last one back";
}

TEST(ComRef, AMoveTransfersTheReferenceAndADetachHandsItOn) {
  CountedObject a, b;
  ComRef<IUnknown> first;
  first.Attach(a.Made());
  ComRef<IUnknown> second(std::move(first));
  EXPECT_FALSE(first);
  EXPECT_EQ(second.Get(), &a);
  EXPECT_EQ(a.refs, 1);
  ComRef<IUnknown> third;
  third.Attach(b.Made());
  third = std::move(second);
  EXPECT_EQ(b.refs, 0) << "the target's own reference goes back";
  EXPECT_EQ(a.refs, 1);
  IUnknown* handed = third.Detach();
  EXPECT_FALSE(third);
  third.Reset();
  EXPECT_EQ(a.refs, 1) << "a detached reference is the caller's to release";
  EXPECT_EQ(handed->Release(), 0u);
}

TEST(ComRef, ShareAddsAReferenceOfItsOwn) {
  CountedObject a;
  {
    const ComRef<IUnknown> made = ComRef<IUnknown>::Share(&a);
    EXPECT_EQ(a.refs, 1) << "a new object's first reference";
    const ComRef<IUnknown> second = ComRef<IUnknown>::Share(made.Get());
    EXPECT_EQ(a.refs, 2);
  }
  EXPECT_EQ(a.refs, 0);
  EXPECT_FALSE(ComRef<IUnknown>::Share(nullptr));
}

TEST(ComRef, QueryIntoFillsOnSuccessAndLeavesEmptyOtherwise) {
  CountedObject a;
  ComRef<IUnknown> ref;
  ComRef<IUnknown> out;
  EXPECT_EQ(ref.QueryInto(IID_IUnknown, &out), E_POINTER);
  ref.Attach(a.Made());
  ASSERT_EQ(ref.QueryInto(IID_IUnknown, &out), S_OK);
  EXPECT_EQ(out.Get(), &a);
  EXPECT_EQ(a.refs, 2);
  EXPECT_EQ(ref.QueryInto(IID_IOther, &out), E_NOINTERFACE);
  EXPECT_FALSE(out);
  EXPECT_EQ(a.refs, 1) << "the earlier result went back before the query";
}

}  // namespace
