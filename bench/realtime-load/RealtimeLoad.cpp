// realtime-load: the whole filter under a full transponder's load, as an
// application would drive it, on one adapter or on many at once. Each filter
// is created through COM from the built module on an adapter of the
// simulated card playing the given stream in real time; its Video and Audio
// pins and four data pins each feed a file writer to /dev/null, a timeshift
// recording runs, and two multicast groups send on loopback. After the given
// time it prints the CPU time per second of wall time (per stream too), the
// peak resident memory (per filter too) and every packet lost, from the
// filters' and the card's own counters. The simulated card runs in the
// process; its threads are told apart by name, so the filters' CPU time is
// that of every other thread, measured in the same time.
//
// realtime-load STREAM.ts [SECONDS [RING_PACKETS [FILTERS]]]
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/realtime-load/LiveBench.h"
#include "include/VexlorAVSrc.h"
#include "driver/sim/NuboControl.h"
#include "platform/com/CoCreate.h"
#include "platform/media/CFileWriterSink.h"
#include "platform/media/CFilterGraph.h"
#include "platform/media/MediaClasses.h"
#include "platform/registry/ScopedRegistryStore.h"
#include "platform/win32/CodePage.h"
#include "transport/TsPacket.h"

namespace {

using livebench::CpuSeconds;
using livebench::Query;
using Clock = std::chrono::steady_clock;

// Returns 1, so that main can report a failed step and leave with that exit status in one
// statement. The other statuses are 2 for bad arguments, 3 for a run that lost packets and 0 for
// one that lost none.
int Fail(const std::string& what, HRESULT hr) {
  std::fprintf(stderr, "realtime-load: %s: 0x%08X\n", what.c_str(), static_cast<unsigned>(hr));
  return 1;
}

// The resident memory now, in MiB.
double ResidentMiB() {
  long pages = 0, resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024 * 1024);
}

// One filter on one adapter with everything on, in a graph of its own.
class LoadedFilter {
 public:
  ~LoadedFilter() { Release(); }

  // Creates, connects and routes; the first failure's line, or empty.
  std::string Set(LONG adapter) {
    adapter_ = adapter;
    if (FAILED(CoCreateInstance(CLSID_VexlorMPEG2Source, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(&filter_)))) {
      return "creating the filter";
    }
    privateControl_ = Query<IAVSrcPvtCtrl2>(filter_, IID_IAVSrcPvtCtrl2);
    av_ = Query<IVexlorMPEG2AVCtrl3>(filter_, IID_IVexlorMPEG2AVCtrl3);
    timeshift_ = Query<IVexlorMPEG2TimeshiftCtrl>(filter_, IID_IVexlorMPEG2TimeshiftCtrl);
    multicast_ = Query<IVexlorMPEG2MulticastCtrl>(filter_, IID_IVexlorMPEG2MulticastCtrl);
    stats_ = Query<IAVSrcIntakeStats>(filter_, IID_IAVSrcIntakeStats);
    if (!privateControl_ || !av_ || !timeshift_ || !multicast_ || !stats_) return "asking for the interfaces";
    if (FAILED(privateControl_->OpenAdapter(adapter))) return "opening the adapter";
    if (FAILED(av_->SetAudioVideoPids(0x101, 0x100))) return "applying the A/V PIDs";

    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&graph_)))) {
      return "creating the graph";
    }
    control_ = Query<IMediaControl>(graph_, IID_IMediaControl);
    graph_->AddFilter(filter_, u"Vexlor MPEG-2 Source");
    const char16_t* pins[6] = {u"Video", u"Audio", u"Data 0", u"Data 1", u"Data 2", u"Data 3"};
    for (int i = 0; i < 6; ++i) {
      HRESULT hr = S_OK;
      sinks_[i] = new CFileWriterSink(nullptr, &hr);
      sinks_[i]->AddRef();
      sinks_[i]->SetFileName("/dev/null");
      graph_->AddFilter(sinks_[i], nullptr);
      IPin* pin = nullptr;
      if (FAILED(filter_->FindPin(pins[i], &pin))) return "finding a pin";
      hr = graph_->ConnectDirect(pin, sinks_[i]->GetPin(0), nullptr);
      pin->Release();
      if (FAILED(hr)) return "connecting a pin";
    }
    // The data pins take the programme's PIDs, its tables and, on Data 3,
    // every other PID (0x2000): the padding, which is most of a full
    // transponder's packets. 0x1FFF itself names no PID in a route.
    auto* data = Query<IVexlorMPEG2DataCtrl6>(filter_, IID_IVexlorMPEG2DataCtrl6);
    const LONG routes[4][2] = {{0x100, -1}, {0x101, -1}, {0x0000, 0x1000}, {0x2000, -1}};
    for (LONG index = 0; index < 4; ++index) {
      LONG list[2] = {routes[index][0], routes[index][1]};
      LONG count = list[1] < 0 ? 1 : 2;
      if (FAILED(data->AddPidsToPin(&count, list, index))) {
        data->Release();
        return "routing data PIDs";
      }
    }
    data->Release();

    char folder[] = "/tmp/avsrc-load-XXXXXX";
    if (mkdtemp(folder) == nullptr) return "making a folder for the timeshift file";
    folder_ = folder;
    timeshiftFile_ = folder_ + "/timeshift.ts";
    WCHAR name[kTimeshiftNameUnits];
    MultiByteToWideChar(CP_UTF8, 0, timeshiftFile_.c_str(), -1, name, kTimeshiftNameUnits);
    timeshift_->SetTimeshiftFile(name);
    // Groups of their own per filter: 239.255.N.1 and .2.
    const ULONG groupA[2] = {0x100, 0x101};
    const ULONG groupB[1] = {kNullPid};
    const std::string a = "239.255." + std::to_string(adapter % 250) + ".1";
    const std::string b = "239.255." + std::to_string(adapter % 250) + ".2";
    multicast_->SetMulticastInterface("127.0.0.1");
    multicast_->AddMulticastGroup(a.c_str(), 5004, 2, groupA);
    multicast_->AddMulticastGroup(b.c_str(), 5006, 1, groupB);
    return "";
  }

  std::string Run() {
    stats_->GetIntakeStats(&before_);
    cardBefore_ = NuboControlPacketCounts(static_cast<DWORD>(adapter_));
    if (FAILED(control_->Run())) return "running the graph";
    return "";
  }

  void StartRecordingAndMulticast() {
    timeshift_->StartRecording();
    multicast_->StartMulticast();
  }

  // The rates count from here; the losses from the graph's run on.
  void MarkWindow() {
    AvSrcIntakeStats now{};
    stats_->GetIntakeStats(&now);
    readAtWindow_ = now.ullPacketsRead;
    for (int i = 0; i < 6; ++i) writtenAtWindow_[i] = sinks_[i]->BytesWritten();
  }

  void Stop() {
    stats_->GetIntakeStats(&after_);
    cardAfter_ = NuboControlPacketCounts(static_cast<DWORD>(adapter_));
    timeshift_->GetRecordedSize(&recorded_);
    multicast_->StopMulticast();
    timeshift_->StopRecording();
    control_->Stop();
  }

  ULONGLONG Read() const { return after_.ullPacketsRead - readAtWindow_; }
  ULONGLONG PinDrops(int pin) const { return after_.aullPinBufferDrops[pin] - before_.aullPinBufferDrops[pin]; }
  ULONGLONG Ring() const { return after_.ullRingOverflows - before_.ullRingOverflows; }
  ULONGLONG Queues() const {
    return (after_.ullVideoQueueDrops - before_.ullVideoQueueDrops) +
           (after_.ullAudioQueueDrops - before_.ullAudioQueueDrops);
  }
  ULONGLONG Multicast() const { return after_.ullMulticastDrops - before_.ullMulticastDrops; }
  ULONGLONG Timeshift() const { return after_.ullTimeshiftDrops - before_.ullTimeshiftDrops; }
  ULONGLONG CardDropped() const { return cardAfter_.ullDropped - cardBefore_.ullDropped; }
  ULONGLONG BadOffsets() const { return after_.ullRingBadOffsets - before_.ullRingBadOffsets; }
  ULONGLONG Recorded() const { return recorded_; }
  ULONGLONG Written(int pin) const { return sinks_[pin]->BytesWritten() - writtenAtWindow_[pin]; }

 private:
  void Release() {
    for (CFileWriterSink*& sink : sinks_) {
      if (sink != nullptr) sink->Release();
      sink = nullptr;
    }
    for (IUnknown* p : std::initializer_list<IUnknown*>{control_, graph_, stats_, multicast_, timeshift_, av_,
                                                        privateControl_, filter_}) {
      if (p != nullptr) p->Release();
    }
    control_ = nullptr;
    graph_ = nullptr;
    filter_ = nullptr;
    if (!timeshiftFile_.empty()) std::remove(timeshiftFile_.c_str());
    if (!folder_.empty()) rmdir(folder_.c_str());
  }

  LONG adapter_ = 0;
  IBaseFilter* filter_ = nullptr;
  IAVSrcPvtCtrl2* privateControl_ = nullptr;
  IVexlorMPEG2AVCtrl3* av_ = nullptr;
  IVexlorMPEG2TimeshiftCtrl* timeshift_ = nullptr;
  IVexlorMPEG2MulticastCtrl* multicast_ = nullptr;
  IAVSrcIntakeStats* stats_ = nullptr;
  IGraphBuilder* graph_ = nullptr;
  IMediaControl* control_ = nullptr;
  CFileWriterSink* sinks_[6] = {};
  std::string folder_;
  std::string timeshiftFile_;
  AvSrcIntakeStats before_{};
  AvSrcIntakeStats after_{};
  ULONGLONG readAtWindow_ = 0;
  ULONGLONG writtenAtWindow_[6] = {};
  NuboPacketCounts cardBefore_{};
  NuboPacketCounts cardAfter_{};
  ULONGLONG recorded_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: realtime-load STREAM.ts [SECONDS [RING_PACKETS [FILTERS]]]\n");
    return 2;
  }
  const std::string stream = argv[1];
  const double seconds = argc > 2 ? std::atof(argv[2]) : 60;
  const DWORD ringPackets = argc > 3 ? static_cast<DWORD>(std::atol(argv[3])) : 16384;
  const int filters = argc > 4 ? std::atoi(argv[4]) : 1;
  if (!(seconds > 0 && seconds < 86400) || ringPackets < 2 || filters < 1 || filters > 1000) {
    std::fprintf(stderr, "realtime-load: seconds must be above 0, ring packets at least 2, filters 1 to 1000\n");
    return 2;
  }

  platform::ScopedRegistryStore store;
  if (const std::string error = livebench::ConfigureCard(stream, ringPackets, filters); !error.empty()) {
    std::fprintf(stderr, "realtime-load: the card refused the stream: %s\n", error.c_str());
    return 1;
  }
  if (HRESULT hr = livebench::RegisterModule(); FAILED(hr)) return Fail("registering " AVSRC_MODULE_PATH, hr);
  platform::RegisterMediaClasses();
  const double residentBefore = ResidentMiB();

  // Each graph runs as soon as its filter is routed: a data pin buffer routed
  // long before its graph runs is full when the pin starts (with 60 filters
  // set up one after another, the first ones' buffers waited seconds), and
  // what it drops then is the setup's, not the running filter's. The
  // recordings all start together, so that none has filled the page cache
  // before the measured time.
  std::vector<std::unique_ptr<LoadedFilter>> loaded;
  for (int i = 0; i < filters; ++i) {
    loaded.push_back(std::make_unique<LoadedFilter>());
    if (std::string failed = loaded.back()->Set(i); !failed.empty()) return Fail(failed + " " + std::to_string(i), E_FAIL);
    if (std::string failed = loaded.back()->Run(); !failed.empty()) return Fail(failed, E_FAIL);
  }
  for (auto& f : loaded) f->StartRecordingAndMulticast();
  for (auto& f : loaded) f->MarkWindow();

  const double cpuStart = CpuSeconds();
  const livebench::ThreadCpu threadsStart = livebench::ThreadCpuSeconds();
  const Clock::time_point start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const livebench::ThreadCpu threadsEnd = livebench::ThreadCpuSeconds();
  const double cpu = CpuSeconds() - cpuStart;
  const double cardCpu = threadsEnd.card - threadsStart.card;
  const double residentRunning = ResidentMiB();
  for (auto& f : loaded) f->Stop();

  ULONGLONG read = 0, ring = 0, pinDrops = 0, queues = 0, sent = 0, cardDropped = 0, bad = 0, recorded = 0, timeshift = 0;
  ULONGLONG written[6] = {};
  ULONGLONG pinDropsOf[4] = {};
  for (const auto& f : loaded) {
    read += f->Read();
    ring += f->Ring();
    for (int i = 0; i < 4; ++i) {
      pinDropsOf[i] += f->PinDrops(i);
      pinDrops += f->PinDrops(i);
    }
    queues += f->Queues();
    sent += f->Multicast();
    timeshift += f->Timeshift();
    cardDropped += f->CardDropped();
    bad += f->BadOffsets();
    recorded += f->Recorded();
    for (int i = 0; i < 6; ++i) written[i] += f->Written(i);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double n = filters;
  const double filterCpu = (threadsEnd.others - threadsStart.others) / wall * 100;
  std::printf("realtime-load: %.1f s of %s on %d filter%s, %.1f Mbit/s through the filters (%.1f each)\n", wall,
              stream.c_str(), filters, filters == 1 ? "" : "s", static_cast<double>(read) * kTsPacketSize * 8 / wall / 1e6,
              static_cast<double>(read) * kTsPacketSize * 8 / wall / 1e6 / n);
  std::printf("  CPU of the filters: %.1f %% of one core, %.2f %% per stream (the process %.1f %% in all, the "
              "simulated card's threads %.1f %%)\n",
              filterCpu, filterCpu / n, cpu / wall * 100, cardCpu / wall * 100);
  std::printf("  written by the pins' sinks (MB/s per filter): Video %.2f, Audio %.2f, Data 0 %.2f, Data 1 %.2f, "
              "Data 2 %.2f, Data 3 %.2f\n",
              written[0] / wall / 1e6 / n, written[1] / wall / 1e6 / n, written[2] / wall / 1e6 / n,
              written[3] / wall / 1e6 / n, written[4] / wall / 1e6 / n, written[5] / wall / 1e6 / n);
  std::printf("  peak resident memory: %.1f MiB; running, %.1f MiB more than before the filters (%.1f per filter)\n",
              static_cast<double>(usage.ru_maxrss) / 1024, residentRunning - residentBefore,
              (residentRunning - residentBefore) / n);
  std::printf("  timeshift recorded: %.1f MiB\n", static_cast<double>(recorded) / (1024 * 1024));
  std::printf("  lost: card ring %llu (card's own count %llu), pin buffers %llu (Data 0 to 3: %llu, %llu, %llu, %llu), "
              "A/V queues %llu, multicast %llu, timeshift %llu, bad ring offsets %llu\n",
              static_cast<unsigned long long>(ring), static_cast<unsigned long long>(cardDropped),
              static_cast<unsigned long long>(pinDrops), static_cast<unsigned long long>(pinDropsOf[0]),
              static_cast<unsigned long long>(pinDropsOf[1]), static_cast<unsigned long long>(pinDropsOf[2]),
              static_cast<unsigned long long>(pinDropsOf[3]), static_cast<unsigned long long>(queues),
              static_cast<unsigned long long>(sent), static_cast<unsigned long long>(timeshift),
              static_cast<unsigned long long>(bad));
  const bool lost = ring + cardDropped + pinDrops + queues + sent + timeshift != 0;
  loaded.clear();
  return lost ? 3 : 0;
}
