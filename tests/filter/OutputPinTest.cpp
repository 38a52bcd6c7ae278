// The output pin base: the data pins' fill from their buffers, the media type
// check, the allocator sizes per kind, the data pin interface, and the sample
// loop's handling of each fill result, driven through a graph.
#include <gtest/gtest.h>

#include <ostream>

#include <deque>
#include <mutex>

#include "filter/CVideoSourceStream.h"
#include "platform/media/CMemAllocator.h"
#include "tests/support/FilterTestSupport.h"

namespace {

using filter_test::FilterOnCard;
using filter_test::kWaitMs;
using filter_test::Packet;

constexpr WORD kPid = 0x123;

// An allocator with one committed buffer of `size` bytes, for fills by hand.
class OneSample {
 public:
  // The buffer must be committed before GetBuffer can hand it out.
  explicit OneSample(LONG size) {
    HRESULT hr = S_OK;
    allocator_ = new CMemAllocator(nullptr, nullptr, &hr);
    allocator_->NonDelegatingAddRef();
    ALLOCATOR_PROPERTIES want{1, size, 1, 0}, got{};
    EXPECT_EQ(allocator_->SetProperties(&want, &got), S_OK);
    EXPECT_EQ(allocator_->Commit(), S_OK);
  }
  ~OneSample() {
    allocator_->Decommit();
    allocator_->NonDelegatingRelease();
  }
  // Fills a fresh sample; the result and the bytes it holds.
  HRESULT Fill(CAVSrcStream* pin, LONG* length) {
    // The reference ends with this call and gives the only buffer back; if it were kept, the next
    // GetBuffer would wait forever, as its flags do not forbid waiting.
    ComRef<IMediaSample> sample;
    EXPECT_EQ(allocator_->GetBuffer(sample.Put(), nullptr, nullptr, 0), S_OK);
    const HRESULT hr = pin->FillBuffer(sample.Get());
    *length = sample->GetActualDataLength();
    return hr;
  }

 private:
  CMemAllocator* allocator_;
};

class DataPinFill : public ::testing::Test {
 protected:
  CAVSrcStream* DataPin(LONG index) { return filter->TsSource().DataPin(index); }
  void Route(LONG index) {
    DWORD pid = kPid;
    LONG count = 1;
    ASSERT_EQ(filter->TsSource().DataPinBuffers().AddPinPids(&pid, &count, index), S_OK);
  }
  // The low four bits of i become the continuity counter, which therefore runs on without a gap:
  // packet 15 has 15, packet 16 has 0 again, and the cut to a byte at 256 falls on a multiple of
  // 16.
  void Store(int packets) {
    for (int i = 0; i < packets; ++i) {
      EXPECT_TRUE(filter->TsSource().DataPinBuffers().StorePacket(kPid, Packet(kPid, static_cast<BYTE>(i)).data()));
    }
  }
  FilterOnCard filter;
};

// 65536 / 188 leaves room for 348 whole packets (65424 bytes), so 400 stored packets come out as
// 348, then 52, then nothing.
TEST_F(DataPinFill, DeliversWholePacketsUpTo348PerSample) {
  Route(1);
  Store(400);
  filter->TsSource().bActive.store(1);
  OneSample sample(65536);
  LONG length = 0;
  EXPECT_EQ(sample.Fill(DataPin(1), &length), S_OK);
  EXPECT_EQ(length, 348 * 188);
  EXPECT_EQ(sample.Fill(DataPin(1), &length), S_OK);
  EXPECT_EQ(length, 52 * 188);
  EXPECT_EQ(sample.Fill(DataPin(1), &length), CAVSrcStream::kNoData);
  EXPECT_EQ(length, 0);
}

// Each refusal has a single cause, and none may use up packets: the last fill still finds all 10.
TEST_F(DataPinFill, HasNoDataWithoutPidsAnInactiveSourceOrARoomlessSample) {
  Route(0);
  Store(10);
  OneSample big(65536);
  // One byte short of a packet.
  OneSample small(187);
  LONG length = -1;
  // Buffer 0 holds packets, but the source is inactive.
  EXPECT_EQ(big.Fill(DataPin(0), &length), CAVSrcStream::kNoData);
  EXPECT_EQ(length, 0);
  // From here on the source is active, so the refusals below come from the missing PIDs and the
  // small sample.
  filter->TsSource().bActive.store(1);
  EXPECT_EQ(big.Fill(DataPin(2), &length), CAVSrcStream::kNoData);  // no PIDs on Data 2
  EXPECT_EQ(small.Fill(DataPin(0), &length), CAVSrcStream::kNoData);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(big.Fill(DataPin(0), &length), S_OK);
  EXPECT_EQ(length, 10 * 188);
}

TEST(OutputPin, AcceptsExactlyItsCurrentType) {
  FilterOnCard filter;
  CAVSrcStream* pin = filter->TsSource().DataPin(0);
  CMediaType same;
  ASSERT_EQ(pin->GetMediaType(&same), S_OK);
  EXPECT_EQ(*same.Type(), MEDIATYPE_Stream);
  EXPECT_EQ(*same.Subtype(), MEDIASUBTYPE_MPEG2_TRANSPORT);
  EXPECT_EQ(pin->CheckMediaType(&same), S_OK);

  CMediaType otherSubtype(same);
  otherSubtype.SetSubtype(&MEDIASUBTYPE_MPEG2_PROGRAM);
  CMediaType withFormat(same);
  const BYTE format[] = {0};
  // A single format byte is enough to make the type differ.
  withFormat.SetFormat(format, sizeof format);
  for (const CMediaType* refused : {&otherSubtype, &withFormat}) EXPECT_EQ(pin->CheckMediaType(refused), E_INVALIDARG);

  // The pin offers one type, at position 0; position 1 is already past the end.
  CMediaType enumerated;
  EXPECT_EQ(pin->GetMediaType(1, &enumerated), VFW_S_NO_MORE_ITEMS);
}

// The request goes in as zeros, so the granted numbers come from the pin's own choice. Large
// frames trade count for size: 50 buffers of 655360 bytes in place of 200 of 65536.
TEST(OutputPin, AsksEachKindItsAllocatorSize) {
  FilterOnCard filter;
  struct Case {
    CAVSrcStream* pin;
    bool largeFrames;
    LONG buffers;
    LONG bytes;
  };
  const Case cases[] = {
      {filter->VideoPin(), false, 200, 65536},
      {filter->VideoPin(), true, 50, 655360},
      {static_cast<CAVSrcStream*>(static_cast<CBasePin*>(filter->GetPin(1))), false, 100, 65536},
      {filter->TsSource().DataPin(3), false, 50, 65536},
  };
  for (const Case& c : cases) {
    // Set for every case, so the large-frame case does not carry over into those after it.
    filter->VideoSource().bLargeFrames.store(c.largeFrames ? 1 : 0);
    HRESULT hr = S_OK;
    auto* allocator = new CMemAllocator(nullptr, nullptr, &hr);
    allocator->NonDelegatingAddRef();
    ALLOCATOR_PROPERTIES request{};
    EXPECT_EQ(c.pin->DecideBufferSize(allocator, &request), S_OK);
    ALLOCATOR_PROPERTIES granted{};
    allocator->GetProperties(&granted);
    EXPECT_EQ(granted.cBuffers, c.buffers);
    EXPECT_EQ(granted.cbBuffer, c.bytes);
    EXPECT_EQ(granted.cbAlign, 1);
    EXPECT_EQ(granted.cbPrefix, 0);
    allocator->Decommit();
    allocator->NonDelegatingRelease();
  }
}

// The sink caps its allocator at 32768 bytes while the data pin needs 65536. The pin must refuse
// with E_FAIL and be left unconnected, not run with short buffers.
TEST(OutputPin, AnAllocatorGrantingSmallerBuffersFailsTheConnection) {
  FilterOnCard filter;
  filter_test::PinGraph graph(filter.filter);
  HRESULT hr = S_OK;
  EXPECT_EQ(graph.Attach(filter->TsSource().DataPin(0), &hr, 32768), nullptr);
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_FALSE(filter->TsSource().DataPin(0)->IsConnected());
}

TEST(OutputPin, DataPinInterfaceRoutesThroughTheDataControl) {
  FilterOnCard filter;
  ComRef<IVexlorMPEG2DataPin> dataPin;
  // Pins 0 and 1 are the A/V pins, so pin 4 is data pin 4 - 2 = 2.
  ASSERT_EQ(filter->GetPin(4)->QueryInterface(IID_IVexlorMPEG2DataPin, dataPin.PutVoid()), S_OK);
  EXPECT_EQ(dataPin->GetDataPinIndex(nullptr), E_POINTER);
  LONG index = -1;
  EXPECT_EQ(dataPin->GetDataPinIndex(&index), S_OK);
  EXPECT_EQ(index, 2);
  // The pin's other interfaces are reached from it too.
  ComRef<IPin> pin;
  EXPECT_EQ(dataPin.QueryInto(IID_IPin, &pin), S_OK);

  LONG pids[] = {kPid, 0x124};
  LONG count = 2;
  EXPECT_EQ(dataPin->AddDataPinPids(&count, pids), S_OK);
  EXPECT_EQ(filter->TsSource().DataPinBuffers().Map().BufferFor(0x124), 2);
  EXPECT_EQ(NuboControlPidMask(0), (std::vector<WORD>{kPid, 0x124}));
  // Removing the last PIDs must undo both effects of adding them: the buffer's route and the
  // card's PID mask.
  EXPECT_EQ(dataPin->DeleteDataPinPids(2, pids), S_OK);
  EXPECT_FALSE(filter->TsSource().DataPinBuffers().IsEnabled(2));
  EXPECT_TRUE(NuboControlPidMask(0).empty());

  // The A/V pins hold no data pin index.
  ASSERT_EQ(filter->GetPin(0)->QueryInterface(IID_IVexlorMPEG2DataPin, dataPin.PutVoid()), S_OK);
  // The A/V pin does hand out the interface; it is the calls that are refused.
  EXPECT_EQ(dataPin->GetDataPinIndex(&index), E_UNEXPECTED);
  EXPECT_EQ(dataPin->AddDataPinPids(&count, pids), E_UNEXPECTED);
}

// A pin whose fills follow a script: each entry is a fill result; a result
// of S_OK carries four bytes. Once the script ends it has no data.
class ScriptedPin : public CAVSrcStream {
 public:
  ScriptedPin(HRESULT* phr, CAVSrcFilter* filter, std::deque<HRESULT> script)
      : CAVSrcStream(phr, filter, u"Scripted", kNuboStreamVideo, 0), script_(std::move(script)) {}
  // The worker has to end here, while script_ and mutex_ still exist, since FillBuffer uses both.
  ~ScriptedPin() override { EndWorker(); }
  HRESULT FillBuffer(IMediaSample* sample) override {
    // Fills run on the pin's worker while the test thread asks ScriptDone, hence the lock.
    std::lock_guard<std::mutex> guard(mutex_);
    // An empty script means no data, not end of stream, so a case without S_FALSE or an error
    // keeps the loop polling until the graph stops.
    HRESULT result = kNoData;
    if (!script_.empty()) {
      result = script_.front();
      script_.pop_front();
    }
    sample->SetActualDataLength(result == S_OK ? 4 : 0);
    return result;
  }
  bool ScriptDone() {
    std::lock_guard<std::mutex> guard(mutex_);
    return script_.empty();
  }
  // Samples of the connection's allocator not given back (the recording sink's is a CMemAllocator).
  LONG SamplesOut() { return static_cast<CMemAllocator*>(allocator_)->OutstandingSamples(); }

 private:
  std::mutex mutex_;
  std::deque<HRESULT> script_;
};

// The script and receiveResult are the inputs; samples, endOfStreams and event are what the sink
// and graph must show. An event of 0 means none is checked.
struct LoopCase {
  const char* name;
  std::deque<HRESULT> script;
  HRESULT receiveResult;
  size_t samples;
  int endOfStreams;
  LONG event;
};
// What ctest shows for the case, in place of its bytes.
void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.name; }

class SampleLoop : public ::testing::TestWithParam<LoopCase> {};

TEST_P(SampleLoop, HandlesEachFillResult) {
  const LoopCase& c = GetParam();
  FilterOnCard filter;
  HRESULT hr = S_OK;
  auto* pin = new ScriptedPin(&hr, filter.filter, c.script);
  {
    // The inner scope destroys the graph, and with it the connection, before the pin is deleted;
    // the filter outlives both.
    filter_test::PinGraph graph(filter.filter);
    CRecordingSink* sink = graph.Attach(pin);
    ASSERT_NE(sink, nullptr);
    // Set before Run, so that it already applies to the first sample.
    sink->SetReceiveResult(c.receiveResult);
    ASSERT_EQ(graph.control->Run(), S_OK);
    EXPECT_TRUE(sink->WaitForSamples(c.samples, kWaitMs));
    if (c.endOfStreams != 0) {
      EXPECT_TRUE(sink->WaitForEndOfStream(kWaitMs));
      EXPECT_TRUE(pin->ScriptDone());
    }
    if (c.event != 0) {
      LONG_PTR param = 0;
      LONG code = 0;
      // Skips other events until the expected one. NextEvent gives 0 when none arrives in time,
      // which ends the loop and fails the check below.
      do code = graph.NextEvent(&param); while (code != 0 && code != c.event);
      EXPECT_EQ(code, c.event);
      EXPECT_EQ(param, static_cast<LONG_PTR>(E_FAIL));
    }
    ASSERT_EQ(graph.control->Stop(), S_OK);
    // Read after the stop, when no fill is under way, and while the pin is still connected, as the
    // allocator belongs to the connection.
    EXPECT_EQ(pin->SamplesOut(), 0) << "every sample went back, whatever its fill gave";
    // The wait above only shows that enough samples came; after the stop, the exact count shows
    // that no extra one did.
    EXPECT_EQ(sink->SampleCount(), c.samples) << c.name;
    EXPECT_EQ(sink->EndOfStreamCount(), c.endOfStreams) << c.name;
    for (const RecordedSample& sample : sink->Samples()) EXPECT_EQ(sample.bytes.size(), 4u);
  }
  delete pin;
}

// In the first case the 2s are retried, both S_OK fills arrive and S_FALSE ends the stream. In the
// second, E_FAIL after one sample gives an end of stream and the abort event. In the third, the
// sink answers its first sample with S_FALSE, so the loop quits with two script entries unused and
// sends no end of stream.
INSTANTIATE_TEST_SUITE_P(
    Results, SampleLoop,
    ::testing::Values(LoopCase{"NoDataIsRetriedAndEndOfStreamEnds", {2, 2, S_OK, 2, S_OK, S_FALSE}, S_OK, 2, 1, 0},
                      LoopCase{"AnErrorEndsTheStreamAndAborts", {2, S_OK, E_FAIL}, S_OK, 1, 1, EC_ERRORABORT},
                      LoopCase{"ARefusingDownstreamPinEndsQuietly", {S_OK, S_OK, S_OK}, S_FALSE, 1, 0, 0}),
    [](const ::testing::TestParamInfo<LoopCase>& info) { return std::string(info.param.name); });

}  // namespace
