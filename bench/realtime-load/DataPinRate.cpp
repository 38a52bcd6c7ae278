// datapin-rate: how fast one data pin carrying the whole stream (PID 0x2000)
// keeps up, against the ring's own limit in the same run. The simulated card
// plays the stream at rising bit rates; at each rate, first bare readers
// empty the ring every 10 ms and look at nothing (the baseline: the rate the
// card and the ring carry without loss), then the filter, created through COM
// from the built module, takes the ring with only "Data 0" connected, to a
// file writer on /dev/null. Each line gives the rate asked, what the baseline
// carried and lost, what the pin's sink wrote and every packet lost on the
// way (card ring, pin buffer), and the process's CPU. The rates rise until
// the baseline itself loses or falls short of the rate asked.
//
// datapin-rate STREAM.ts [SECONDS_PER_RATE [RING_PACKETS [MBITS...]]]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/realtime-load/LiveBench.h"
#include "include/VexlorAVSrc.h"
#include "driver/sim/NuboControl.h"
#include "transport/TsPacket.h"
#include "platform/com/ComRef.h"
#include "platform/com/CoCreate.h"
#include "platform/media/CFileWriterSink.h"
#include "platform/media/CFilterGraph.h"
#include "platform/media/MediaClasses.h"
#include "platform/registry/ScopedRegistryStore.h"

namespace {

using livebench::Query;
using Clock = std::chrono::steady_clock;

struct PinRun {
  std::string failure;  // empty when it ran
  double wallSeconds = 0;
  double cpuSeconds = 0;
  ULONGLONG written = 0;      // bytes the sink wrote
  ULONGLONG read = 0;         // packets the reader took from the ring
  ULONGLONG cardDropped = 0;  // packets that found the ring full
  ULONGLONG pinDropped = 0;   // packets the pin buffer dropped
};

// The filter on adapter 0 with "Data 0" taking every PID, for `seconds`.
PinRun RunDataPin(double seconds) {
  PinRun run;
  const auto fail = [&run](const char* step) {
    run.failure = step;
    return run;
  };
  HRESULT hr = S_OK;
  // Declared in the order they go back in reverse: the graph first, the sink last.
  ComRef<CFileWriterSink> sink = ComRef<CFileWriterSink>::Share(new CFileWriterSink(nullptr, &hr));
  (void)sink->SetFileName("/dev/null");
  ComRef<IBaseFilter> filter;
  ComRef<IAVSrcPvtCtrl2> privateControl;
  ComRef<IVexlorMPEG2DataCtrl6> data;
  ComRef<IAVSrcIntakeStats> stats;
  ComRef<IGraphBuilder> graph;
  ComRef<IMediaControl> control;
  if (FAILED(CoCreateInstance(CLSID_VexlorMPEG2Source, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              filter.PutVoid()))) {
    return fail("creating the filter");
  }
  (void)filter.QueryInto(IID_IAVSrcPvtCtrl2, &privateControl);
  (void)filter.QueryInto(IID_IVexlorMPEG2DataCtrl6, &data);
  (void)filter.QueryInto(IID_IAVSrcIntakeStats, &stats);
  if (!privateControl || !data || !stats) return fail("asking for the interfaces");
  if (FAILED(privateControl->OpenAdapter(0))) return fail("opening the adapter");
  LONG count = 1;
  LONG every[1] = {0x2000};
  if (FAILED(data->AddPidsToPin(&count, every, 0))) return fail("routing every PID to Data 0");
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                              graph.PutVoid()))) {
    return fail("creating the graph");
  }
  (void)graph.QueryInto(IID_IMediaControl, &control);
  graph->AddFilter(filter.Get(), u"Vexlor MPEG-2 Source");
  graph->AddFilter(sink.Get(), nullptr);
  ComRef<IPin> pin;
  if (FAILED(filter->FindPin(u"Data 0", pin.Put()))) return fail("finding Data 0");
  if (FAILED(graph->ConnectDirect(pin.Get(), sink->GetPin(0), nullptr))) return fail("connecting Data 0");
  AvSrcIntakeStats before{}, after{};
  const NuboPacketCounts cardBefore = NuboControlPacketCounts(0);
  stats->GetIntakeStats(&before);
  if (!control || FAILED(control->Run())) return fail("running the graph");
  const ULONGLONG writtenBefore = sink->BytesWritten();
  const double cpuStart = livebench::CpuSeconds();
  const Clock::time_point start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  run.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.cpuSeconds = livebench::CpuSeconds() - cpuStart;
  run.written = sink->BytesWritten() - writtenBefore;
  stats->GetIntakeStats(&after);
  const NuboPacketCounts cardAfter = NuboControlPacketCounts(0);
  control->Stop();
  run.read = after.ullPacketsRead - before.ullPacketsRead;
  run.cardDropped = cardAfter.ullDropped - cardBefore.ullDropped;
  run.pinDropped = after.aullPinBufferDrops[0] - before.aullPinBufferDrops[0];
  return run;
}

double Mbits(double bytes, double seconds) { return seconds > 0 ? bytes * 8 / seconds / 1e6 : 0; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: datapin-rate STREAM.ts [SECONDS_PER_RATE [RING_PACKETS [MBITS...]]]\n");
    return 2;
  }
  const std::string stream = argv[1];
  const double seconds = argc > 2 ? std::atof(argv[2]) : 5;
  const DWORD ringPackets = argc > 3 ? static_cast<DWORD>(std::atol(argv[3])) : 16384;
  std::vector<double> rates;
  for (int i = 4; i < argc; ++i) rates.push_back(std::atof(argv[i]));
  if (rates.empty()) rates = {81, 162, 324, 648, 1000, 1250, 1500, 1750, 2000, 2500, 3000, 4000};
  if (!(seconds > 0 && seconds < 3600) || ringPackets < 2 || ringPackets > kNuboMaxRingPackets) {
    std::fprintf(stderr, "datapin-rate: seconds must be above 0, ring packets 2 to %u\n", kNuboMaxRingPackets);
    return 2;
  }
  for (double rate : rates) {
    if (!(rate >= 1 && rate <= 4000)) {
      std::fprintf(stderr, "datapin-rate: rates are Mbit/s from 1 to 4000\n");
      return 2;
    }
  }

  platform::ScopedRegistryStore store;
  if (HRESULT hr = livebench::RegisterModule(); FAILED(hr)) {
    std::fprintf(stderr, "datapin-rate: registering %s: 0x%08X\n", AVSRC_MODULE_PATH, static_cast<unsigned>(hr));
    return 1;
  }
  platform::RegisterMediaClasses();
  std::printf("datapin-rate: %s, %.0f s per rate and side, ring of %u packets; one data pin takes every PID\n",
              stream.c_str(), seconds, static_cast<unsigned>(ringPackets));
  std::printf("%8s | %-27s | %-48s\n", "asked", "bare readers (the ring's own)", "the filter's Data 0 pin");
  std::printf("%8s | %9s %8s %8s | %9s %8s %8s %8s %10s\n", "Mbit/s", "Mbit/s", "lost", "CPU %", "Mbit/s", "ring", "pin",
              "CPU %", "of bare");
  double ringLimit = 0, pinLimit = 0;
  bool pinLost = false, ringReached = false;
  for (double rate : rates) {
    const std::string error =
        livebench::ConfigureCard(stream, ringPackets, 1, NuboPacing::kBitRate, static_cast<DWORD>(rate * 1e6));
    if (!error.empty()) {
      std::fprintf(stderr, "datapin-rate: the card refused the stream: %s\n", error.c_str());
      return 1;
    }
    const livebench::BareRun bare = livebench::PlayIntoBareReaders(seconds, 1);
    if (bare.cpuSeconds < 0) {
      std::fprintf(stderr, "datapin-rate: the card would not stream to a bare reader\n");
      return 1;
    }
    const double bareRate = Mbits(static_cast<double>(bare.delivered) * kTsPacketSize, bare.wallSeconds);
    // The baseline falls short: the card or the ring can carry no more.
    const bool ringHolds = bare.dropped == 0 && bareRate >= rate * 0.98;
    const PinRun pin = RunDataPin(seconds);
    if (!pin.failure.empty()) {
      std::fprintf(stderr, "datapin-rate: %s\n", pin.failure.c_str());
      return 1;
    }
    const double pinRate = Mbits(static_cast<double>(pin.written), pin.wallSeconds);
    std::printf("%8.0f | %9.1f %8llu %8.1f | %9.1f %8llu %8llu %8.1f %9.2fx\n", rate, bareRate,
                static_cast<unsigned long long>(bare.dropped), bare.cpuSeconds / bare.wallSeconds * 100, pinRate,
                static_cast<unsigned long long>(pin.cardDropped), static_cast<unsigned long long>(pin.pinDropped),
                pin.cpuSeconds / pin.wallSeconds * 100, bareRate > 0 ? pinRate / bareRate : 0);
    std::fflush(stdout);
    if (!ringHolds) {
      ringReached = true;
      break;
    }
    ringLimit = bareRate;
    if (pin.cardDropped + pin.pinDropped != 0) pinLost = true;
    if (!pinLost) pinLimit = pinRate;
  }
  if (ringReached) {
    std::printf("the ring's own limit: %.0f Mbit/s (the highest rate the bare readers carried without loss)\n",
                ringLimit);
  } else {
    std::printf("the ring's own limit: not reached; the bare readers carried every rate asked, up to %.0f Mbit/s\n",
                ringLimit);
  }
  std::printf("one data pin: %.0f Mbit/s without loss up to there%s\n", pinLimit,
              pinLost ? "; it lost packets above that" : ", as far as the ring went");
  return pinLost ? 3 : 0;
}
