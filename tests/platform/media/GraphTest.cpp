// A numbered-sample source connected to the recording sink through the graph.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/CRecordingSink.h"
#include "platform/media/CSourceStream.h"
#include "platform/media/CVideoSink.h"
#include "tests/platform/media/NumberSource.h"
#include "tests/platform/media/TestGraph.h"

namespace {

using LoggingSource = Logged<NumberSource>;
using LoggingSink = Logged<CRecordingSink>;

// Puts a logging source and a logging sink into one graph and leaves connecting them to each test.
// The raw pointers are borrowed from g and end with it in TearDown.
struct GraphFixture : ::testing::Test {
  void SetUp() override {
    HRESULT hr = S_OK;
    // The first log goes to the Logged wrapper for state changes. The second is forwarded to
    // NumberSource, whose pin notes its thread events there.
    g = std::make_unique<TestGraph<LoggingSource, LoggingSink>>(new LoggingSource(&log, "source", &log, &hr),
                                                                new LoggingSink(&log, "sink", nullptr, &hr));
    ASSERT_NE(g->graph.Get(), nullptr);
    graph = g->graph.Get();
    control = g->control.Get();
    events = g->events.Get();
    source = g->source.Get();
    sink = g->sink.Get();
  }
  void TearDown() override {
    // Stops the graph first, so that no worker is still delivering while the sink's errors are
    // read.
    control->Stop();
    EXPECT_TRUE(sink->ProtocolErrors().empty());
    g.reset();
  }
  HRESULT ConnectPins() { return g->Connect(); }
  LONG NextEvent(LONG_PTR* param1 = nullptr) { return g->NextEvent(param1); }

  // Declared before g and therefore destroyed after it, so filters and workers that still write
  // lines on their way out find it alive.
  Log log;
  std::unique_ptr<TestGraph<LoggingSource, LoggingSink>> g;
  IGraphBuilder* graph = nullptr;
  IMediaControl* control = nullptr;
  IMediaEventEx* events = nullptr;
  LoggingSource* source = nullptr;
  LoggingSink* sink = nullptr;
};

TEST_F(GraphFixture, RunsThroughEveryStateAndDeliversInOrder) {
  ASSERT_EQ(ConnectPins(), S_OK);
  ASSERT_EQ(control->Pause(), S_OK);
  ASSERT_EQ(control->Run(), S_OK);
  ASSERT_TRUE(sink->WaitForSamples(20, kWait));
  ASSERT_EQ(control->Stop(), S_OK);
  EXPECT_FALSE(source->stream->ThreadExists());
  // Read after Stop, when the count no longer moves. It is also the index of the first sample of
  // the second run.
  size_t firstRun = sink->SampleCount();
  ASSERT_EQ(control->Run(), S_OK);
  ASSERT_TRUE(sink->WaitForSamples(firstRun + 20, kWait));
  ASSERT_EQ(control->Stop(), S_OK);

  // The sample in flight when the sink stopped is refused and lost; every
  // other one arrives once, in order, with its times and flags.
  std::vector<RecordedSample> samples = sink->Samples();
  int expected = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    int n = SampleNumber(samples[i].bytes);
    // The source goes on counting across a stop, and FillBuffer raises the counter before the
    // sample is delivered. If samples 0 to 24 arrived and 25 was refused, firstRun is 25 and the
    // sample at that index carries 26, so expected jumps from 25 to 26. A smaller number would
    // mean a sample came twice.
    if (i == firstRun) {
      ASSERT_GE(n, expected);
      expected = n;
    }
    ASSERT_EQ(n, expected++) << "sample " << i;
    EXPECT_TRUE(samples[i].syncPoint);
    EXPECT_TRUE(samples[i].hasStop);
    EXPECT_EQ(samples[i].start, static_cast<REFERENCE_TIME>(n) * 1000);
  }
}

TEST_F(GraphFixture, EndOfStreamReachesCompletion) {
  // Set before the graph runs, because the worker reads it on each sample. Samples 0 to 4 are
  // filled, and the sixth call returns S_FALSE, which ends the stream without an error.
  source->stream->limit_ = 5;
  ASSERT_EQ(ConnectPins(), S_OK);
  ASSERT_EQ(control->Run(), S_OK);
  LONG code = 0;
  ASSERT_EQ(events->WaitForCompletion(kWait, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  // Waiting for completion reported the code but left the event in the queue, so it can still be
  // fetched.
  EXPECT_EQ(NextEvent(), EC_COMPLETE);
  EXPECT_EQ(sink->SampleCount(), 5u);
  EXPECT_EQ(sink->EndOfStreamCount(), 1);
  // The worker waits for its next command and ends on stop.
  ASSERT_EQ(control->Stop(), S_OK);
  EXPECT_FALSE(source->stream->ThreadExists());
}

TEST_F(GraphFixture, FillErrorEndsStreamAndAborts) {
  source->stream->limit_ = 3;
  // The stream ends with a failure in place of the usual S_FALSE, after samples 0 to 2.
  source->stream->endResult_ = E_FAIL;
  ASSERT_EQ(ConnectPins(), S_OK);
  ASSERT_EQ(control->Run(), S_OK);
  LONG code = 0;
  ASSERT_EQ(events->WaitForCompletion(kWait, &code), S_OK);
  // The sink's completion and the abort race each other; the abort must come.
  LONG_PTR param = 0;
  // Fetches events until the abort turns up, also when the wait already reported it, because only
  // NextEvent fills param. A code of 0 ends the loop, so a missing abort fails the check below
  // instead of spinning.
  while (code != 0 && (code = NextEvent(&param)) != EC_ERRORABORT) {
  }
  EXPECT_EQ(code, EC_ERRORABORT);
  EXPECT_EQ(param, E_FAIL);
  // End of stream went downstream before the abort was sent.
  EXPECT_EQ(sink->EndOfStreamCount(), 1);
  EXPECT_EQ(sink->SampleCount(), 3u);
}

TEST_F(GraphFixture, SmallerGrantFailsTheConnection) {
  // Half of the 65536 bytes the source asks for. The allocator grants the smaller size with
  // success, and the source's DecideBufferSize turns that into E_FAIL.
  sink->LimitAllocatorBufferSize(32768);
  EXPECT_EQ(ConnectPins(), E_FAIL);
  IPin* other = nullptr;
  // Both ends have to be undone, or a later attempt would find a pin still taken.
  EXPECT_EQ(source->stream->ConnectedTo(&other), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(sink->GetPin(0)->ConnectedTo(&other), VFW_E_NOT_CONNECTED);
}

TEST_F(GraphFixture, RefusedMediaTypeFailsTheConnection) {
  CMediaType video(&MEDIATYPE_Video);
  sink->SetAcceptedType(video);
  // With no type named, the pins run out of types to try; with one named, as below, the error is
  // about that type.
  EXPECT_EQ(ConnectPins(), VFW_E_NO_ACCEPTABLE_TYPES);
  CMediaType offered;
  source->stream->GetMediaType(&offered);
  EXPECT_EQ(graph->ConnectDirect(source->stream, sink->GetPin(0), &offered), VFW_E_TYPE_NOT_ACCEPTED);
  // A type the source does not offer is refused by the source itself.
  sink->SetAcceptedType(CMediaType());
  EXPECT_EQ(graph->ConnectDirect(source->stream, sink->GetPin(0), &video), VFW_E_NO_ACCEPTABLE_TYPES);
  // The same pins connect now, so the failed attempts left nothing behind on either side.
  EXPECT_EQ(ConnectPins(), S_OK);
}

TEST_F(GraphFixture, WorkerCommandSequence) {
  ASSERT_EQ(ConnectPins(), S_OK);
  ASSERT_EQ(control->Pause(), S_OK);
  // Makes sure the worker is inside its sample loop, which the answers to the commands below
  // depend on.
  ASSERT_TRUE(sink->WaitForSamples(1, kWait));
  NumberStream* pin = source->stream;
  EXPECT_TRUE(pin->ThreadExists());
  // Pause and run are answered from inside the sample loop.
  EXPECT_EQ(pin->Pause(), S_OK);
  EXPECT_EQ(pin->Run(), S_OK);
  // Init is valid only before the loop starts; here it is refused and the loop goes on.
  EXPECT_EQ(pin->Init(), E_UNEXPECTED);
  // Stop only leaves the sample loop and the thread still waits for commands. Exit then ends the
  // thread, so the order of the two matters.
  EXPECT_EQ(pin->Stop(), S_OK);
  EXPECT_EQ(pin->Exit(), S_OK);
  EXPECT_EQ(pin->Stop(), E_FAIL);  // no worker any more
  ASSERT_EQ(control->Stop(), S_OK);
  std::vector<std::string> lines;
  for (const std::string& line : log.Lines()) {
    // Keeps the worker's own notes and drops the state lines of source and sink, which share the
    // log.
    if (line.find("thread") == 0 || line == "start play") lines.push_back(line);
  }
  // "start play" appears once although both Pause and Run were sent, so neither restarted the
  // loop.
  EXPECT_EQ(lines, (std::vector<std::string>{"thread create", "start play", "thread destroy"}));
}

TEST_F(GraphFixture, FailedPauseLeavesNoWorkerBehind) {
  HRESULT hr = S_OK;
  auto* second = new NumberStream(&hr, source, &log, u"Second");
  // Makes only the second pin's worker fail as it starts, while the first pin has nothing wrong
  // with it.
  second->createResult_ = E_OUTOFMEMORY;
  const auto secondSink = ComRef<CRecordingSink>::Share(new CRecordingSink(nullptr, &hr));
  ASSERT_EQ(graph->AddFilter(secondSink.Get(), u"Second sink"), S_OK);
  ASSERT_EQ(ConnectPins(), S_OK);
  ASSERT_EQ(graph->Connect(second, secondSink->GetPin(0)), S_OK);
  EXPECT_EQ(control->Pause(), E_OUTOFMEMORY);
  // The healthy pin must not keep a worker either, since the filter as a whole failed to pause.
  EXPECT_FALSE(source->stream->ThreadExists());
  EXPECT_FALSE(second->ThreadExists());
  OAFilterState state = -1;
  control->GetState(0, &state);
  EXPECT_EQ(state, State_Stopped);
}

TEST_F(GraphFixture, DownstreamChangesStateFirst) {
  ASSERT_EQ(ConnectPins(), S_OK);
  ASSERT_EQ(control->Run(), S_OK);
  ASSERT_EQ(control->Stop(), S_OK);
  std::vector<std::string> states;
  for (const std::string& line : log.Lines()) {
    if (line.find("sink") == 0 || line.find("source") == 0) states.push_back(line);
  }
  // Run from the stopped state passes through pause. The sink changes first each time, so it is
  // ready before samples come and already refuses them when the source has to end its worker.
  EXPECT_EQ(states, (std::vector<std::string>{"sink pause", "source pause", "sink run", "source run", "sink stop",
                                               "source stop"}));
  OAFilterState state = -1;
  EXPECT_EQ(control->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
}

TEST_F(GraphFixture, NamesAreUniqueAndFound) {
  HRESULT hr = S_OK;
  const auto second = ComRef<CRecordingSink>::Share(new CRecordingSink(nullptr, &hr));
  // The fixture's sink already holds this name. The filter is added all the same under a changed
  // one, and the result is a success code that differs from S_OK.
  EXPECT_EQ(graph->AddFilter(second.Get(), u"Sink"), VFW_S_DUPLICATE_NAME);
  FILTER_INFO info{};
  ASSERT_EQ(second->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.achName), u"Sink 0001");
  ComRef<IFilterGraph> infoGraph;
  infoGraph.Attach(info.pGraph);
  ComRef<IBaseFilter> found;
  ASSERT_EQ(graph->FindFilterByName(u"Sink 0001", found.Put()), S_OK);
  EXPECT_EQ(found.Get(), static_cast<IBaseFilter*>(second.Get()));
  // A filter already in the graph cannot be added a second time, even under a free name.
  EXPECT_EQ(graph->AddFilter(second.Get(), u"Again"), E_INVALIDARG);
  ASSERT_EQ(graph->RemoveFilter(second.Get()), S_OK);
  EXPECT_EQ(graph->FindFilterByName(u"Sink 0001", found.Put()), VFW_E_NOT_FOUND);
  EXPECT_EQ(graph->RemoveFilter(second.Get()), VFW_E_NOT_FOUND);
}

TEST_F(GraphFixture, EnumeratesWhileFiltersComeAndGo) {
  std::atomic<bool> done{false};
  std::thread churn([&] {
    for (int i = 0; i < 20000; ++i) {
      HRESULT hr = S_OK;
      auto* passing = new CRecordingSink(nullptr, &hr);
      passing->AddRef();
      graph->AddFilter(passing, u"Passing");
      passing->Release();  // the graph holds it alone: removing it frees it
      graph->RemoveFilter(passing);
    }
    done = true;
  });
  bool enumerated = true;
  while (!done.load()) {
    ComRef<IEnumFilters> filters;
    // Breaks out instead of asserting. A fatal assertion would return from the test while churn is
    // still joinable, and destroying a joinable std::thread terminates the process.
    if (graph->EnumFilters(filters.Put()) != S_OK) {
      enumerated = false;
      break;
    }
    IBaseFilter* got[3] = {};
    ULONG fetched = 0;
    filters->Next(3, got, &fetched);
    for (ULONG i = 0; i < fetched; ++i) got[i]->Release();  // a batch comes as an array of references
  }
  churn.join();
  EXPECT_TRUE(enumerated);
  ComRef<IEnumFilters> filters;
  ASSERT_EQ(graph->EnumFilters(filters.Put()), S_OK);
  EXPECT_EQ(filters->Skip(2), S_OK);
  EXPECT_EQ(filters->Skip(1), S_FALSE);  // source and sink only
}

TEST_F(GraphFixture, VideoWindowOnlyWithAFilterThatHasOne) {
  ComRef<IVideoWindow> window;
  // The graph has no window of its own; it answers for this interface only once a filter that
  // offers one has been added.
  EXPECT_EQ(graph->QueryInterface(IID_IVideoWindow, window.PutVoid()), E_NOINTERFACE);
  HRESULT hr = S_OK;
  const auto video = ComRef<CVideoSink>::Share(new CVideoSink(nullptr, &hr));
  ASSERT_EQ(graph->AddFilter(video.Get(), nullptr), S_OK);
  ASSERT_EQ(graph->QueryInterface(IID_IVideoWindow, window.PutVoid()), S_OK);
  BSTR caption = SysAllocString(u"Vexlor TV");
  EXPECT_EQ(window->put_Caption(caption), S_OK);
  SysFreeString(caption);
  // Read after the string was freed, so the sink has to keep its own copy.
  EXPECT_EQ(video->Caption(), u"Vexlor TV");
  window.Reset();
  graph->RemoveFilter(video.Get());
}

}  // namespace
