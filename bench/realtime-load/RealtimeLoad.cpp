// realtime-load: the whole filter under a full transponder's load, as an
// application would drive it. The built module is created through COM on the
// simulated card playing a given stream in real time; the Video and Audio
// pins and the four data pins each feed a file writer to /dev/null, a
// timeshift recording runs, and two multicast groups send on loopback. After
// the given time it prints the CPU time per second of wall time, the peak
// resident memory and every packet lost, from the filter's and the card's
// own counters. The simulated card runs in the process: a first phase plays
// the stream with a bare reader that only empties the ring, and its CPU time
// is the card's own, told apart from the filter's.
//
// realtime-load STREAM.ts [SECONDS [RING_PACKETS]]
#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "include/VexlorAVSrc.h"
#include "nubo/NuboControl.h"
#include "platform/com/CoCreate.h"
#include "platform/media/CFileWriterSink.h"
#include "platform/media/CFilterGraph.h"
#include "platform/media/MediaClasses.h"
#include "platform/registry/ScopedRegistryStore.h"
#include "platform/win32/CodePage.h"

namespace {

using Clock = std::chrono::steady_clock;

int Fail(const std::string& what, HRESULT hr) {
  std::fprintf(stderr, "realtime-load: %s: 0x%08X\n", what.c_str(), static_cast<unsigned>(hr));
  return 1;
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The card alone for the given time: streaming into its ring, emptied by a
// reader that looks at nothing. The process's CPU seconds it took.
double CardOnlyCpu(double seconds) {
  DWORD number = 0;
  LONG handle = -1;
  if (NuboOpen(0, &number, kNuboStreamTs, 0) != 0 || NuboAdapterGetHandle(number, &handle) != 0) return -1;
  StreamRecord streams{};
  streams.dwStreamType = kNuboStreamTs;
  streams.dwPid0 = streams.dwPid1 = streams.dwPid2 = streams.dwPid3 = kNuboNullPid;
  NuboAdapterOpenStreams(handle, &streams, sizeof streams);
  RingQueueHeader* ring = nullptr;
  NuboAdapterGetRing3QueueAddr(handle, 10, &ring);
  PidMaskRecord mask{};
  mask.dwStreamType = kNuboStreamTs;
  mask.dwPidCount = 1;
  mask.awPids[0] = 0x2000;  // every PID
  mask.dwOperation = 1;
  NuboAdapterMaskPidSetExtra(handle, &mask, sizeof mask);
  StreamingRecord streaming{};
  streaming.dwStreamType = kNuboStreamTs;
  streaming.dwParameter = 1;
  NuboAdapterStreamingStart(handle, &streaming, sizeof streaming);
  const double cpuStart = CpuSeconds();
  const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (ring != nullptr && Clock::now() < end) {
    const DWORD written = std::atomic_ref<DWORD>(ring->dwWriteOffset).load();
    std::atomic_ref<DWORD>(ring->dwReadOffset).store(written);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const double cpu = CpuSeconds() - cpuStart;
  NuboAdapterStreamingStop(handle, &streaming, sizeof streaming);
  NuboAdapterCloseStreams(handle, &streams, sizeof streams);
  NuboClose(kNuboStreamTs);
  return ring != nullptr ? cpu : -1;
}

HRESULT RegisterModule() {
  void* module = dlopen(AVSRC_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return E_FAIL;
  auto entry = reinterpret_cast<HRESULT (*)()>(dlsym(module, "DllRegisterServer"));
  const HRESULT hr = entry != nullptr ? entry() : E_FAIL;
  dlclose(module);
  return hr;
}

template <class T>
T* Query(IUnknown* unknown, REFIID iid) {
  T* out = nullptr;
  return SUCCEEDED(unknown->QueryInterface(iid, reinterpret_cast<void**>(&out))) ? out : nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: realtime-load STREAM.ts [SECONDS [RING_PACKETS]]\n");
    return 2;
  }
  const std::string stream = argv[1];
  const double seconds = argc > 2 ? std::atof(argv[2]) : 60;
  const DWORD ringPackets = argc > 3 ? static_cast<DWORD>(std::atol(argv[3])) : 16384;
  if (!(seconds > 0 && seconds < 86400) || ringPackets < 2) {
    std::fprintf(stderr, "realtime-load: seconds must be above 0, ring packets at least 2\n");
    return 2;
  }

  platform::ScopedRegistryStore store;
  NuboTransponderConfig transponder;
  transponder.dwFrequencyKHz = 11778000;
  transponder.stream = stream;
  NuboAdapterConfig adapter;
  adapter.dwRingPackets = ringPackets;
  adapter.transponders = {transponder};
  std::string error;
  if (NuboControlConfigure({adapter}, &error) != 0) {
    std::fprintf(stderr, "realtime-load: the card refused the stream: %s\n", error.c_str());
    return 1;
  }
  const double cardCpu = CardOnlyCpu(seconds);
  if (cardCpu < 0) return Fail("playing the stream on the card alone", E_FAIL);
  if (HRESULT hr = RegisterModule(); FAILED(hr)) return Fail("registering " AVSRC_MODULE_PATH, hr);
  IBaseFilter* filter = nullptr;
  if (HRESULT hr = CoCreateInstance(CLSID_VexlorMPEG2Source, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                    reinterpret_cast<void**>(&filter));
      FAILED(hr)) {
    return Fail("creating the filter", hr);
  }
  auto* privateControl = Query<IAVSrcPvtCtrl2>(filter, IID_IAVSrcPvtCtrl2);
  auto* av = Query<IVexlorMPEG2AVCtrl3>(filter, IID_IVexlorMPEG2AVCtrl3);
  auto* timeshift = Query<IVexlorMPEG2TimeshiftCtrl>(filter, IID_IVexlorMPEG2TimeshiftCtrl);
  auto* multicast = Query<IVexlorMPEG2MulticastCtrl>(filter, IID_IVexlorMPEG2MulticastCtrl);
  auto* stats = Query<IAVSrcIntakeStats>(filter, IID_IAVSrcIntakeStats);
  if (!privateControl || !av || !timeshift || !multicast || !stats) return Fail("asking for the interfaces", E_NOINTERFACE);
  if (HRESULT hr = privateControl->OpenDefaultAdapter(); FAILED(hr)) return Fail("opening the adapter", hr);
  if (HRESULT hr = av->SetAudioVideoPids(0x101, 0x100); FAILED(hr)) return Fail("applying the A/V PIDs", hr);

  platform::RegisterMediaClasses();
  IGraphBuilder* graph = nullptr;
  if (HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                    reinterpret_cast<void**>(&graph));
      FAILED(hr)) {
    return Fail("creating the graph", hr);
  }
  auto* control = Query<IMediaControl>(graph, IID_IMediaControl);
  graph->AddFilter(filter, u"Vexlor MPEG-2 Source");
  const char16_t* pins[6] = {u"Video", u"Audio", u"Data 0", u"Data 1", u"Data 2", u"Data 3"};
  CFileWriterSink* sinks[6] = {};
  for (int i = 0; i < 6; ++i) {
    HRESULT hr = S_OK;
    sinks[i] = new CFileWriterSink(nullptr, &hr);
    sinks[i]->AddRef();
    sinks[i]->SetFileName("/dev/null");
    graph->AddFilter(sinks[i], nullptr);
    IPin* pin = nullptr;
    if (FAILED(filter->FindPin(pins[i], &pin))) return Fail("finding a pin", E_FAIL);
    hr = graph->ConnectDirect(pin, sinks[i]->GetPin(0), nullptr);
    pin->Release();
    if (FAILED(hr)) return Fail("connecting a pin", hr);
  }
  // The data pins take the programme's PIDs, its tables and, on Data 3, every
  // other PID (0x2000): the padding, which is most of a full transponder's
  // packets. 0x1FFF itself names no PID in a route.
  auto* data = Query<IVexlorMPEG2DataCtrl6>(filter, IID_IVexlorMPEG2DataCtrl6);
  const LONG routes[4][2] = {{0x100, -1}, {0x101, -1}, {0x0000, 0x1000}, {0x2000, -1}};
  for (LONG index = 0; index < 4; ++index) {
    LONG list[2] = {routes[index][0], routes[index][1]};
    LONG count = list[1] < 0 ? 1 : 2;
    if (HRESULT hr = data->AddPidsToPin(&count, list, index); FAILED(hr)) return Fail("routing data PIDs", hr);
  }
  data->Release();

  char folder[] = "/tmp/avsrc-load-XXXXXX";
  if (mkdtemp(folder) == nullptr) return Fail("making a folder for the timeshift file", E_FAIL);
  const std::string timeshiftFile = std::string(folder) + "/timeshift.ts";
  WCHAR name[kTimeshiftNameUnits];
  MultiByteToWideChar(CP_UTF8, 0, timeshiftFile.c_str(), -1, name, kTimeshiftNameUnits);
  timeshift->SetTimeshiftFile(name);
  const ULONG groupA[2] = {0x100, 0x101};
  const ULONG groupB[1] = {0x1FFF};
  multicast->SetMulticastInterface("127.0.0.1");
  multicast->AddMulticastGroup("239.255.0.1", 5004, 2, groupA);
  multicast->AddMulticastGroup("239.255.0.2", 5006, 1, groupB);

  AvSrcIntakeStats before{};
  stats->GetIntakeStats(&before);
  const NuboPacketCounts cardBefore = NuboControlPacketCounts(0);
  if (HRESULT hr = control->Run(); FAILED(hr)) return Fail("running the graph", hr);
  timeshift->StartRecording();
  multicast->StartMulticast();

  const double cpuStart = CpuSeconds();
  const Clock::time_point start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = CpuSeconds() - cpuStart;

  AvSrcIntakeStats after{};
  stats->GetIntakeStats(&after);
  const NuboPacketCounts cardAfter = NuboControlPacketCounts(0);
  ULONGLONG recorded = 0;
  timeshift->GetRecordedSize(&recorded);
  multicast->StopMulticast();
  timeshift->StopRecording();
  control->Stop();

  const ULONGLONG read = after.ullPacketsRead - before.ullPacketsRead;
  ULONGLONG pinDrops = 0;
  for (int i = 0; i < 4; ++i) pinDrops += after.aullPinBufferDrops[i] - before.aullPinBufferDrops[i];
  const ULONGLONG ring = after.ullRingOverflows - before.ullRingOverflows;
  const ULONGLONG queues = (after.ullVideoQueueDrops - before.ullVideoQueueDrops) +
                           (after.ullAudioQueueDrops - before.ullAudioQueueDrops);
  const ULONGLONG sent = after.ullMulticastDrops - before.ullMulticastDrops;
  const ULONGLONG cardDropped = cardAfter.ullDropped - cardBefore.ullDropped;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("realtime-load: %.1f s of %s, %.1f Mbit/s through the filter\n", wall, stream.c_str(),
              static_cast<double>(read) * 188 * 8 / wall / 1e6);
  std::printf("  CPU of the filter: %.1f %% of one core (%.1f %% in all, less the simulated card's own %.1f %%)\n",
              (cpu - cardCpu) / wall * 100, cpu / wall * 100, cardCpu / wall * 100);
  std::printf("  written by the pins' sinks (MB/s): Video %.2f, Audio %.2f, Data 0 %.2f, Data 1 %.2f, Data 2 %.2f, "
              "Data 3 %.2f\n",
              sinks[0]->BytesWritten() / wall / 1e6, sinks[1]->BytesWritten() / wall / 1e6,
              sinks[2]->BytesWritten() / wall / 1e6, sinks[3]->BytesWritten() / wall / 1e6,
              sinks[4]->BytesWritten() / wall / 1e6, sinks[5]->BytesWritten() / wall / 1e6);
  std::printf("  peak resident memory: %.1f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024);
  std::printf("  timeshift recorded: %.1f MiB\n", static_cast<double>(recorded) / (1024 * 1024));
  std::printf("  lost: card ring %llu (card's own count %llu), pin buffers %llu, A/V queues %llu, multicast %llu, "
              "bad ring offsets %llu\n",
              static_cast<unsigned long long>(ring), static_cast<unsigned long long>(cardDropped),
              static_cast<unsigned long long>(pinDrops), static_cast<unsigned long long>(queues),
              static_cast<unsigned long long>(sent),
              static_cast<unsigned long long>(after.ullRingBadOffsets - before.ullRingBadOffsets));
  const bool lost = ring + cardDropped + pinDrops + queues + sent != 0;

  for (CFileWriterSink* sink : sinks) sink->Release();
  control->Release();
  graph->Release();
  stats->Release();
  multicast->Release();
  timeshift->Release();
  av->Release();
  privateControl->Release();
  filter->Release();
  std::remove(timeshiftFile.c_str());
  rmdir(folder);
  return lost ? 3 : 0;
}
