// A filter graph made through COM with one source (whose pin is `stream`)
// and one sink added, for the media framework tests. Holds a reference on
// each filter and stops the graph before letting go.
#pragma once

#include <gtest/gtest.h>

#include "platform/com/CoCreate.h"
#include "platform/com/ComRef.h"
#include "platform/media/CFilterGraph.h"
#include "platform/media/MediaClasses.h"

constexpr DWORD kWait = 10000;  // generous bound for anything a worker thread does

template <class Source, class Sink>
struct TestGraph {
  TestGraph(Source* madeSource, Sink* madeSink)
      : source(ComRef<Source>::Share(madeSource)), sink(ComRef<Sink>::Share(madeSink)) {
    EXPECT_EQ(platform::RegisterMediaClasses(), S_OK);
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.PutVoid()),
              S_OK);
    if (!graph) return;
    graph.QueryInto(IID_IMediaControl, &control);
    graph.QueryInto(IID_IMediaEventEx, &events);
    EXPECT_EQ(graph->AddFilter(source.Get(), u"Source"), S_OK);
    EXPECT_EQ(graph->AddFilter(sink.Get(), u"Sink"), S_OK);
  }
  // The members go in reverse: the graph before the filters it holds.
  ~TestGraph() {
    if (control) control->Stop();
  }
  TestGraph(const TestGraph&) = delete;
  TestGraph& operator=(const TestGraph&) = delete;

  HRESULT Connect() { return graph->Connect(source->stream, sink->GetPin(0)); }
  // Runs and waits for the run to end; the completion code, 0 when none came.
  LONG RunToCompletion() {
    LONG code = 0;
    if (control->Run() != S_OK || events->WaitForCompletion(kWait, &code) != S_OK) return 0;
    return code;
  }
  // The next queued event; 0 when none comes in time.
  LONG NextEvent(LONG_PTR* param1 = nullptr) {
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    if (events->GetEvent(&code, &p1, &p2, kWait) != S_OK) return 0;
    if (param1 != nullptr) *param1 = p1;
    return code;
  }

  ComRef<Source> source;
  ComRef<Sink> sink;
  ComRef<IGraphBuilder> graph;
  ComRef<IMediaControl> control;
  ComRef<IMediaEventEx> events;
};
