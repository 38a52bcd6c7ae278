// COM conformance of a source filter and its pins, outside any graph.
#include <gtest/gtest.h>

#include <vector>

#include "platform/com/ComRef.h"
#include "platform/com/TaskMem.h"
#include "tests/platform/media/NumberSource.h"

namespace {

// Holds a filter with two pins: "Out", made by the NumberSource constructor, and "Second", added
// here.
struct FilterFixture : ::testing::Test {
  void SetUp() override {
    HRESULT hr = S_OK;
    source = new NumberSource(&log, &hr);
    second = new NumberStream(&hr, source, &log, u"Second");
    ASSERT_EQ(hr, S_OK);
    // A new filter starts with no references, so this makes the count 1. TearDown expects its
    // Release to return 0, which fails any test that leaves a reference behind.
    source->AddRef();
  }
  void TearDown() override { EXPECT_EQ(source->Release(), 0u); }

  Log log;
  NumberSource* source = nullptr;
  NumberStream* second = nullptr;
};

TEST_F(FilterFixture, AnswersItsInterfacesAndSharesOneCount) {
  struct Case {
    const IID* iid;
    HRESULT expected;
  };
  // Queries each interface in turn and gives back what it gets, so the count is the same before
  // and after.
  auto check = [](IUnknown* object, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      // A non-null start value shows whether a refused query really clears the pointer.
      void* out = reinterpret_cast<void*>(0x1);
      EXPECT_EQ(object->QueryInterface(*c.iid, &out), c.expected) << platform::GuidToString(*c.iid);
      if (SUCCEEDED(c.expected)) {
        static_cast<IUnknown*>(out)->Release();
      } else {
        EXPECT_EQ(out, nullptr);
      }
    }
  };
  check(static_cast<IBaseFilter*>(source),
        {{&IID_IUnknown, S_OK}, {&IID_IBaseFilter, S_OK}, {&IID_IMediaFilter, S_OK}, {&IID_IPersist, S_OK},
         {&IID_IAMovieSetup, S_OK}, {&IID_IPin, E_NOINTERFACE}, {&IID_IMemAllocator, E_NOINTERFACE}});
  check(static_cast<IPin*>(second), {{&IID_IUnknown, S_OK}, {&IID_IPin, S_OK}, {&IID_IQualityControl, S_OK},
                                     {&IID_IMemInputPin, E_NOINTERFACE}, {&IID_IBaseFilter, E_NOINTERFACE}});
  // A pin's references are its filter's.
  EXPECT_EQ(second->AddRef(), 2u);
  EXPECT_EQ(source->Release(), 1u);
  ComRef<IAMovieSetup> setup;
  ASSERT_EQ(source->QueryInterface(IID_IAMovieSetup, setup.PutVoid()), S_OK);
  EXPECT_EQ(setup->Register(), S_FALSE);  // no setup data
}

TEST_F(FilterFixture, PinsInCreationOrder) {
  ComRef<IEnumPins> pins;
  ASSERT_EQ(source->EnumPins(pins.Put()), S_OK);
  IPin* got[3] = {};
  ULONG fetched = 0;
  // Three are asked for and two exist, so the call returns S_FALSE with fetched at 2. Only that
  // many entries may be released.
  EXPECT_EQ(pins->Next(3, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(got[0], static_cast<IPin*>(source->stream));
  EXPECT_EQ(got[1], static_cast<IPin*>(second));
  for (ULONG i = 0; i < fetched; ++i) got[i]->Release();  // a batch comes as an array of references
  pins.Reset();

  ComRef<IPin> found;
  ASSERT_EQ(source->FindPin(u"Second", found.Put()), S_OK);
  EXPECT_EQ(found.Get(), static_cast<IPin*>(second));
  PIN_INFO info{};
  ASSERT_EQ(found->QueryPinInfo(&info), S_OK);
  ComRef<IBaseFilter> owner;
  // QueryPinInfo hands out the filter with a reference already added. Attach takes that one over
  // without adding another.
  owner.Attach(info.pFilter);
  EXPECT_EQ(info.dir, PINDIR_OUTPUT);
  EXPECT_EQ(std::u16string(info.achName), u"Second");
  EXPECT_EQ(info.pFilter, static_cast<IBaseFilter*>(source));
  owner.Reset();
  LPWSTR id = nullptr;
  ASSERT_EQ(found->QueryId(&id), S_OK);
  EXPECT_EQ(std::u16string(id), u"Second");
  // The caller owns the string from QueryId and frees it with the COM task allocator.
  CoTaskMemFree(id);
  EXPECT_EQ(source->FindPin(u"Third", found.Put()), VFW_E_NOT_FOUND);

  // A destroyed pin leaves the list.
  delete second;
  // Two pins less one leaves "Out". The second pointer dangles from here on, and TearDown touches
  // only source.
  EXPECT_EQ(source->GetPinCount(), 1);
}

TEST_F(FilterFixture, UnconnectedFilterChangesStateWithoutThreads) {
  // Starts with a state the filter is not in, so the check after Pause proves that GetState wrote
  // a value.
  FILTER_STATE state = State_Running;
  EXPECT_EQ(source->Pause(), S_OK);
  EXPECT_EQ(source->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Paused);
  EXPECT_EQ(source->Run(0), S_OK);
  // Run succeeds although no pin is connected, and no worker is started for it.
  EXPECT_FALSE(source->stream->ThreadExists());
  REFERENCE_TIME now = 0;
  EXPECT_EQ(source->StreamTime(now), VFW_E_NO_CLOCK);
  EXPECT_EQ(source->NotifyEvent(EC_USER, 0, 0), E_NOTIMPL);  // in no graph
  EXPECT_EQ(source->Stop(), S_OK);
  EXPECT_EQ(source->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
  // A worker would have noted "thread create" here, so an empty log shows that none ran at any
  // point.
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(FilterFixture, MediaTypeEnumerationOffersTheOneType) {
  ComRef<IEnumMediaTypes> types;
  ASSERT_EQ(source->stream->EnumMediaTypes(types.Put()), S_OK);
  AM_MEDIA_TYPE* got[2] = {};
  ULONG fetched = 0;
  // Two are asked for and one exists, hence S_FALSE with one entry filled.
  EXPECT_EQ(types->Next(2, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  EXPECT_EQ(got[0]->majortype, MEDIATYPE_Stream);
  EXPECT_EQ(source->stream->QueryAccept(got[0]), S_OK);
  got[0]->subtype = MEDIASUBTYPE_None;
  // A refusal is S_FALSE, which SUCCEEDED counts as success, so callers have to compare with S_OK.
  // Changing the subtype alone is enough to be refused.
  EXPECT_EQ(source->stream->QueryAccept(got[0]), S_FALSE);
  // Frees the structure along with its format block; each entry fetched belongs to the caller.
  DeleteMediaType(got[0]);
}

}  // namespace
