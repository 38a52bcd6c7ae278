// Helpers for the filter tests: a filter made directly on the simulated
// card (reset to its built-in configuration), a probe that tells which
// driver entry points an action called, and a graph with recording sinks.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "filter/CAVSrcFilter.h"
#include "filter/CAVSrcStream.h"
#include "filter/CAudioSourceStream.h"
#include "filter/CVideoSourceStream.h"
#include "driver/sim/NuboControl.h"
#include "platform/com/ComRef.h"
#include "platform/media/CFilterGraph.h"
#include "tests/support/CRecordingSink.h"
#include "tests/support/NuboTestSupport.h"

namespace filter_test {

using nubo_test::kAudioPid;
using nubo_test::kVideoPid;
using nubo_test::kWaitMs;
using nubo_test::WaitFor;

// The card back to its default, and a filter holding one reference.
class FilterOnCard {
 public:
  explicit FilterOnCard(CAVSrcFilter::PinFaultHook pinFault = nullptr);
  ~FilterOnCard();
  FilterOnCard(const FilterOnCard&) = delete;
  FilterOnCard& operator=(const FilterOnCard&) = delete;

  CAVSrcFilter* operator->() const { return filter; }
  // Drops the reference (the filter is destroyed); idempotent.
  void Release();

  CAVSrcFilter* filter = nullptr;
  HRESULT constructed = E_FAIL;
};

// Which of `functions` an action called, from the simulated card's call log.
std::set<std::string> DriverCallsDuring(const std::vector<std::string>& functions, const std::function<void()>& action);
// Every entry point the adapter connection and the PID selection use.
const std::vector<std::string>& ConnectionEntryPoints();

// Whether the card's first adapter has the PID in its mask.
bool MaskHas(WORD pid);

// A 188-byte packet of a PID with a continuity counter and a marker byte.
std::vector<BYTE> Packet(WORD pid, BYTE counter, BYTE marker = 0);

// A graph holding the filter and one recording sink per connected pin.
class PinGraph {
 public:
  explicit PinGraph(IBaseFilter* source);
  ~PinGraph();
  PinGraph(const PinGraph&) = delete;
  PinGraph& operator=(const PinGraph&) = delete;

  // A new sink, connected directly to `pin`; null when the connection failed
  // (its result in *hr).
  CRecordingSink* Attach(IPin* pin, HRESULT* hr = nullptr, LONG maxBufferBytes = 0);
  // The next queued event code (0 when none came in time).
  LONG NextEvent(LONG_PTR* param1 = nullptr, DWORD timeoutMs = kWaitMs);

  ComRef<IGraphBuilder> graph;
  ComRef<IMediaControl> control;
  ComRef<IMediaEventEx> events;

 private:
  std::vector<ComRef<CRecordingSink>> sinks_;
};

// A filter on the card's default adapter with the programme's PIDs, its
// "Video" and "Audio" pins connected to recording sinks.
class AvPinsOnCard : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(filter->OpenDefaultAdapter(), S_OK);
    ASSERT_EQ(filter->SetAudioVideoPids(kAudioPid, kVideoPid), S_OK);
    video = graph.Attach(filter->VideoPin());
    audio = graph.Attach(filter->AudioPin());
    ASSERT_NE(video, nullptr);
    ASSERT_NE(audio, nullptr);
  }

  FilterOnCard filter;
  PinGraph graph{filter.filter};
  CRecordingSink* video = nullptr;
  CRecordingSink* audio = nullptr;
};

}  // namespace filter_test
