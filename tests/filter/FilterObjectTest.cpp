// The filter object: its pin set, the failure paths of pin creation, its
// interface map so far, and the registration data.
#include <gtest/gtest.h>

#include <ostream>

#include "filter/CAudioSourceStream.h"
#include "filter/CVideoSourceStream.h"
#include "filter/FilterRegistration.h"
#include "include/VexlorAVSrc.h"
#include "platform/com/Registration.h"
#include "platform/registry/ScopedRegistryStore.h"
#include "tests/support/FilterTestSupport.h"

namespace {

using filter_test::FilterOnCard;

// Walks the filter's pins through the public enumerator, so the names come out in the order a
// graph would see them. A failing EnumPins gives an empty list, which the caller's comparison then
// reports. It also checks that each pin it meets is an output.
std::vector<std::u16string> PinNames(IBaseFilter* filter) {
  std::vector<std::u16string> names;
  ComRef<IEnumPins> pins;
  if (filter->EnumPins(pins.Put()) != S_OK) return names;
  ComRef<IPin> pin;
  while (pins->Next(1, pin.Put(), nullptr) == S_OK) {
    PIN_INFO info{};
    pin->QueryPinInfo(&info);
    ComRef<IBaseFilter> owner;
    // QueryPinInfo hands out the owning filter with a reference added. Attach takes that reference
    // over so that it is given back on each round; otherwise the filter would outlive its holder.
    owner.Attach(info.pFilter);
    EXPECT_EQ(info.dir, PINDIR_OUTPUT);
    names.emplace_back(info.achName);
  }
  return names;
}

TEST(FilterObject, FreshFilterHasSixPinsInOrderAndNoAdapter) {
  FilterOnCard filter;
  ASSERT_EQ(filter.constructed, S_OK);
  EXPECT_EQ(PinNames(filter.filter),
            (std::vector<std::u16string>{u"Video", u"Audio", u"Data 0", u"Data 1", u"Data 2", u"Data 3"}));
  EXPECT_EQ(filter->AdapterHandle(), -1);
  EXPECT_EQ(filter->GetSetupData(), nullptr);
  // The dispatcher reaches the A/V pins, and every data pin is known by its buffer.
  EXPECT_EQ(filter->GetPin(0), static_cast<CBasePin*>(filter->VideoPin()));
  EXPECT_EQ(filter->GetPin(1), static_cast<CBasePin*>(filter->AudioPin()));
  for (LONG index = 0; index < 4; ++index) {
    // The data pins follow the two A/V pins, so buffer index 2, for instance, is pin 4 of the
    // filter, "Data 2".
    EXPECT_EQ(static_cast<CBasePin*>(filter->TsSource().DataPin(index)), filter->GetPin(2 + index));
  }
}

// One case: the creation step to fail, the result forced there, and the error code the filter must
// have recorded afterwards.
struct PinFault {
  int position;
  HRESULT forced;
  HRESULT lastError;
};
// What ctest shows for the case, in place of its bytes.
void PrintTo(const PinFault& c, std::ostream* os) { *os << "pin " << c.position; }

// FaultAt receives nothing but a position, so the case's values reach it through these globals.
// They must be set before the filter is constructed, because the hook acts during construction.
int g_faultPosition = -1;
HRESULT g_faultResult = S_OK;
// Only the chosen position fails. With position 4 forced, positions 0 to 3 still get S_OK, so the
// constructor has earlier work to undo. The initial -1 stands for no fault.
HRESULT FaultAt(int position) { return position == g_faultPosition ? g_faultResult : S_OK; }

class PinCreationFailure : public ::testing::TestWithParam<PinFault> {};

// The forced result must come out of the constructor unchanged, while LastError holds the filter's
// own code. The filter object itself still exists after the failure, which is why its pins can be
// queried and must read as null.
TEST_P(PinCreationFailure, LeavesNoPinAndRecordsWhichKindFailed) {
  g_faultPosition = GetParam().position;
  g_faultResult = GetParam().forced;
  FilterOnCard filter(&FaultAt);
  EXPECT_EQ(filter.constructed, GetParam().forced);
  EXPECT_EQ(filter->LastError(), GetParam().lastError);
  EXPECT_EQ(filter->GetPinCount(), 0);
  EXPECT_EQ(filter->VideoPin(), nullptr);
  EXPECT_EQ(filter->AudioPin(), nullptr);
  for (LONG index = 0; index < 4; ++index) EXPECT_EQ(filter->TsSource().DataPin(index), nullptr);
}

// The recorded code depends on the position and not on the forced result: position 0 gives the
// pin-list code for both E_OUTOFMEMORY and E_FAIL, and the later positions give the pin code.
INSTANTIATE_TEST_SUITE_P(Positions, PinCreationFailure,
                         ::testing::Values(PinFault{0, E_OUTOFMEMORY, AVSRC_E_CREATE_PIN_LIST},
                                           PinFault{0, E_FAIL, AVSRC_E_CREATE_PIN_LIST},
                                           PinFault{1, E_FAIL, AVSRC_E_CREATE_PIN},
                                           PinFault{4, E_UNEXPECTED, AVSRC_E_CREATE_PIN},
                                           PinFault{5, E_OUTOFMEMORY, AVSRC_E_CREATE_PIN}));

TEST(FilterObject, DestroyingAFilterThatNeverOpenedCallsNoDriverFunction) {
  FilterOnCard filter;
  // The release happens inside the lambda so that the destruction falls within the recorded span
  // and the construction before it does not.
  const auto called = filter_test::DriverCallsDuring(filter_test::ConnectionEntryPoints(), [&] { filter.Release(); });
  // The streamed message is evaluated only when the expectation fails, so begin() is not
  // dereferenced on an empty set.
  EXPECT_TRUE(called.empty()) << *called.begin();
}

// The name is more than a label: its prefix decides which base pointer the answer is compared
// with.
struct Answer {
  const char* name;
  const IID* iid;
  bool answered;
};

TEST(FilterObject, InterfaceMapAnswersEveryVersionWithOneBase) {
  FilterOnCard filter;
  IUnknown* unknown = filter->NonDelegatingUnknown();
  const Answer answers[] = {
      {"tuner 1", &IID_IVexlorMPEG2TunerCtrl, true},   {"tuner 2", &IID_IVexlorMPEG2TunerCtrl2, true},
      {"tuner 3", &IID_IVexlorMPEG2TunerCtrl3, true},  {"tuner 4", &IID_IVexlorMPEG2TunerCtrl4, true},
      {"data 1", &IID_IVexlorMPEG2DataCtrl, true},     {"data 2", &IID_IVexlorMPEG2DataCtrl2, true},
      {"data 3", &IID_IVexlorMPEG2DataCtrl3, true},    {"data 4", &IID_IVexlorMPEG2DataCtrl4, true},
      {"data 5", &IID_IVexlorMPEG2DataCtrl5, true},    {"data 6", &IID_IVexlorMPEG2DataCtrl6, true},
      {"private", &IID_IAVSrcPvtCtrl2, true},          {"base filter", &IID_IBaseFilter, true},
      {"setup", &IID_IAMovieSetup, true},              {"source control", &IID_IAVSrcCtrl, true},
      {"A/V 1", &IID_IVexlorMPEG2AVCtrl, true},        {"A/V 2", &IID_IVexlorMPEG2AVCtrl2, true},
      {"A/V 3", &IID_IVexlorMPEG2AVCtrl3, true},       {"loss counters", &IID_IAVSrcIntakeStats, true},
      {"timeshift status", &IID_IAVSrcTimeshiftStatus, true},
      {"source name", &IID_IFileSourceFilter, true},   {"property pages", &IID_ISpecifyPropertyPages, true},
      {"timeshift", &IID_IVexlorMPEG2TimeshiftCtrl, true},
      {"multicast", &IID_IVexlorMPEG2MulticastCtrl, true}, {"data pin", &IID_IVexlorMPEG2DataPin, false},
  };
  // The newest tuner and data interfaces serve as the reference pointers. Both references are held
  // through the loop and released after it.
  void* tuner = nullptr;
  void* data = nullptr;
  void* av = nullptr;
  ASSERT_EQ(unknown->QueryInterface(IID_IVexlorMPEG2TunerCtrl4, &tuner), S_OK);
  ASSERT_EQ(unknown->QueryInterface(IID_IVexlorMPEG2DataCtrl6, &data), S_OK);
  for (const Answer& answer : answers) {
    // A non-null start value shows that a refused query really writes null, rather than leaving
    // the caller's pointer as it was.
    void* sentinel = reinterpret_cast<void*>(0x1234);
    void* got = sentinel;
    const HRESULT hr = unknown->QueryInterface(*answer.iid, &got);
    if (!answer.answered) {
      EXPECT_EQ(hr, E_NOINTERFACE) << answer.name;
      EXPECT_EQ(got, nullptr) << answer.name;
      continue;
    }
    ASSERT_EQ(hr, S_OK) << answer.name;
    if (std::string(answer.name).starts_with("tuner")) {
      EXPECT_EQ(got, tuner) << answer.name;
    }
    // "data pin" has this prefix too, but it is a refused interface and has already left through
    // the continue above.
    if (std::string(answer.name).starts_with("data ")) {
      EXPECT_EQ(got, data) << answer.name;
    }
    if (std::string(answer.name).starts_with("A/V")) {
      // The first A/V answer becomes the reference for the later ones. Its own reference is
      // dropped below, so av is only compared, not called through.
      if (av == nullptr) av = got;
      EXPECT_EQ(got, av) << "every version is one base";
    }
    // Each successful query is balanced here. One missing release would make the final count 2
    // instead of 1.
    static_cast<IUnknown*>(got)->Release();
  }
  static_cast<IUnknown*>(tuner)->Release();
  // Back to the one reference the holder keeps.
  EXPECT_EQ(static_cast<IUnknown*>(data)->Release(), 1u);
}

// An outer object that counts its references and hands every interface but
// its own unknown to the aggregated filter.
class Outer final : public IUnknown {
 public:
  // Answering IUnknown itself gives the aggregate a single identity. Anything else goes to inner,
  // which must therefore be set before the first such query.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    return inner->QueryInterface(riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
  // Only counts and does not delete, since the test keeps this object on its stack.
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }

  IUnknown* inner = nullptr;
  LONG refs = 1;
};

TEST(FilterObject, AggregatedInterfacesCountOnTheOuterObject) {
  NuboControlReset();
  Outer outer;
  HRESULT hr = E_FAIL;
  auto* filter = new CAVSrcFilter(&outer, &hr);
  ASSERT_EQ(hr, S_OK);
  // This reference is on the filter itself, not on the outer object, so outer.refs stays 1. The
  // NonDelegatingRelease at the end gives it back.
  filter->NonDelegatingAddRef();
  outer.inner = filter->NonDelegatingUnknown();
  IVexlorMPEG2DataCtrl6* data = nullptr;
  ASSERT_EQ(outer.inner->QueryInterface(IID_IVexlorMPEG2DataCtrl6, reinterpret_cast<void**>(&data)), S_OK);
  EXPECT_EQ(outer.refs, 2);
  IUnknown* identity = nullptr;
  // Asking the data interface for IUnknown must lead to the outer object. That raises refs from 2
  // to 3, and the two releases below bring it back to 1.
  ASSERT_EQ(data->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
  identity->Release();
  data->Release();
  EXPECT_EQ(outer.refs, 1);
  filter->NonDelegatingRelease();
}

TEST(FilterObject, PauseFromStoppedGivesRoutedDataPinsTheStreamType) {
  FilterOnCard filter;
  CAVSrcStream* pin = filter->TsSource().DataPin(2);
  // A subtype that differs from the transport type, so that the test can tell whether Pause
  // replaced it.
  pin->SetStreamType(MEDIATYPE_AVSrcData, MEDIASUBTYPE_None);
  DWORD pid = 0x321;
  LONG count = 1;
  // Routes one PID to data pin 2, as the type change is expected for a pin that has PIDs.
  ASSERT_EQ(filter->TsSource().DataPinBuffers().AddPinPids(&pid, &count, 2), S_OK);
  CMediaType type;
  // Not before the transport stream is in use.
  ASSERT_EQ(filter->Pause(), S_OK);
  ASSERT_EQ(filter->Stop(), S_OK);
  pin->GetMediaType(&type);
  EXPECT_EQ(*type.Subtype(), MEDIASUBTYPE_None);
  // The bit is set directly, so no adapter has to be opened. It comes after Stop because the type
  // is given on the way from stopped to paused.
  filter->StreamStateBits().fetch_or(CDataControl::kTsStreamBit);
  ASSERT_EQ(filter->Pause(), S_OK);
  pin->GetMediaType(&type);
  EXPECT_EQ(*type.Type(), MEDIATYPE_Stream);
  EXPECT_EQ(*type.Subtype(), MEDIASUBTYPE_MPEG2_TRANSPORT);
  EXPECT_EQ(filter->Stop(), S_OK);
}

TEST(FilterObject, RegistrationWritesOneFilterWithSixOutputPins) {
  platform::ScopedRegistryStore store;
  ASSERT_EQ(platform::RegisterTemplates(kAVSrcTemplates, kAVSrcTemplateCount, "/opt/test/MarivoAVSrc.ax", TRUE), S_OK);
  platform::RegisteredFilter registered;
  ASSERT_EQ(platform::ReadFilterRegistration(CLSID_VexlorMPEG2Source, &registered), S_OK);
  EXPECT_EQ(registered.name, "Vexlor MPEG-2 Source");
  EXPECT_EQ(registered.merit, 0x400000u);
  const char* names[] = {"Video", "Audio", "Data 0", "Data 1", "Data 2", "Data 3"};
  // The three tables share the pin index. The data pins are registered with the AVSrcData major
  // type, although a routed pin changes to MEDIATYPE_Stream at Pause, as the test above shows.
  const GUID* majors[] = {&MEDIATYPE_Video, &MEDIATYPE_Audio, &MEDIATYPE_AVSrcData,
                          &MEDIATYPE_AVSrcData, &MEDIATYPE_AVSrcData, &MEDIATYPE_AVSrcData};
  const GUID* subs[] = {&MEDIASUBTYPE_MPEG2_VIDEO, &MEDIASUBTYPE_MPEG2_AUDIO, &MEDIASUBTYPE_MPEG2_TRANSPORT,
                        &MEDIASUBTYPE_MPEG2_TRANSPORT, &MEDIASUBTYPE_MPEG2_TRANSPORT, &MEDIASUBTYPE_MPEG2_TRANSPORT};
  // An ASSERT, because the loop indexes six entries and would read past the end of a shorter list.
  // The check on mediaTypes guards its element 0 in the same way.
  ASSERT_EQ(registered.pins.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    const platform::RegisteredPin& pin = registered.pins[i];
    EXPECT_EQ(pin.name, names[i]);
    EXPECT_TRUE(pin.output && !pin.rendered && !pin.zero && !pin.many) << names[i];
    EXPECT_EQ(pin.connectsToFilter, GUID_NULL);
    EXPECT_EQ(pin.connectsToPin, "Input");
    ASSERT_EQ(pin.mediaTypes.size(), 1u);
    EXPECT_EQ(pin.mediaTypes[0].majorType, *majors[i]) << names[i];
    EXPECT_EQ(pin.mediaTypes[0].subType, *subs[i]) << names[i];
  }
  std::string server;
  EXPECT_EQ(platform::ReadInprocServer(CLSID_VexlorMPEG2Source, &server), S_OK);
  EXPECT_EQ(server, "/opt/test/MarivoAVSrc.ax");
}

}  // namespace
