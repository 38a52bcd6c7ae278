/*
 * Measures CPU time from process totals and from per-thread kernel counters, and prepares and
 * drives a simulated card for the benches. A run registers the module and configures the card,
 * after which filters or the bare readers consume its rings. The bare run sets up every adapter
 * before its timed loop, then stops each one and sums the packet count differences.
 */
#include "bench/realtime-load/LiveBench.h"

#include <dlfcn.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace livebench {

using Clock = std::chrono::steady_clock;

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

ThreadCpu ThreadCpuSeconds() {
  ThreadCpu cpu;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream schedstat(task.path() / "schedstat");
    std::ifstream comm(task.path() / "comm");
    unsigned long long runNs = 0;
    std::string name;
    // Only the first field is read, the nanoseconds spent on a CPU; 2500000000 adds 2.5 seconds.
    if (!(schedstat >> runNs)) continue;  // a thread that ended meanwhile
    // If the name can't be read it stays empty, and the time counts under others.
    std::getline(comm, name);
    (name == kNuboCardThreadName ? cpu.card : cpu.others) += static_cast<double>(runNs) / 1e9;
  }
  return cpu;
}

HRESULT RegisterModule() {
  void* module = dlopen(AVSRC_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return E_FAIL;
  auto entry = reinterpret_cast<HRESULT (*)()>(dlsym(module, "DllRegisterServer"));
  const HRESULT hr = entry != nullptr ? entry() : E_FAIL;
  // The result is taken before the close, since the entry point lies in the module's own code.
  dlclose(module);
  return hr;
}

std::string ConfigureCard(const std::string& stream, DWORD ringPackets, int adapters, NuboPacing pacing,
                          DWORD bitRate) {
  NuboTransponderConfig transponder;
  transponder.dwFrequencyKHz = 11778000;
  transponder.stream = stream;
  transponder.pacing = pacing;
  transponder.dwBitRate = bitRate;
  NuboAdapterConfig adapter;
  adapter.dwRingPackets = ringPackets;
  adapter.transponders = {transponder};
  std::string error;
  // Every adapter gets a copy of the same configuration, so all play the same stream.
  if (NuboControlConfigure(std::vector<NuboAdapterConfig>(static_cast<size_t>(adapters), adapter), &error) == 0) {
    return "";
  }
  // An empty string means success to callers, so a failure without a message still needs some
  // text.
  return error.empty() ? "refused" : error;
}

BareRun PlayIntoBareReaders(double seconds, int adapters) {
  struct Bare {
    LONG handle = -1;
    StreamRecord streams{};
    StreamingRecord streaming{};
    RingQueueHeader* ring = nullptr;
    NuboPacketCounts before{};
  };
  BareRun run;
  std::vector<Bare> bare(static_cast<size_t>(adapters));
  for (int i = 0; i < adapters; ++i) {
    Bare& b = bare[static_cast<size_t>(i)];
    DWORD number = static_cast<DWORD>(i);
    if (NuboOpen(static_cast<DWORD>(i), &number, kNuboStreamTs, 0) != 0 || NuboAdapterGetHandle(number, &b.handle) != 0)
      return run;
    b.streams.dwStreamType = kNuboStreamTs;
    b.streams.dwPid0 = b.streams.dwPid1 = b.streams.dwPid2 = b.streams.dwPid3 = kNullPid;
    NuboAdapterOpenStreams(b.handle, &b.streams, sizeof b.streams);
    NuboAdapterGetRing3QueueAddr(b.handle, 10, &b.ring);
    if (b.ring == nullptr) return run;
    PidMaskRecord mask{};
    mask.dwStreamType = kNuboStreamTs;
    mask.dwPidCount = 1;
    mask.awPids[0] = 0x2000;  // every PID
    mask.dwOperation = 1;
    NuboAdapterMaskPidSetExtra(b.handle, &mask, sizeof mask);
    b.streaming.dwStreamType = kNuboStreamTs;
    b.streaming.dwParameter = 1;
    // Taken before streaming starts, so that the later difference leaves out what earlier runs
    // counted.
    b.before = NuboControlPacketCounts(static_cast<DWORD>(i));
    NuboAdapterStreamingStart(b.handle, &b.streaming, sizeof b.streaming);
  }
  // The clocks start once all adapters stream, which keeps the setup's CPU time out of the result.
  const double cpuStart = CpuSeconds();
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (Clock::now() < end) {
    for (Bare& b : bare) {
      // The offset is loaded once and stored as the read position: with write at 900 and read at
      // 400, read becomes 900 and the ring is empty. Packets arriving between the two steps remain
      // for the next pass.
      const DWORD written = std::atomic_ref<DWORD>(b.ring->dwWriteOffset).load();
      std::atomic_ref<DWORD>(b.ring->dwReadOffset).store(written);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Both times are read before the streams stop, so teardown isn't measured.
  run.cpuSeconds = CpuSeconds() - cpuStart;
  run.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (size_t i = 0; i < bare.size(); ++i) {
    Bare& b = bare[i];
    NuboAdapterStreamingStop(b.handle, &b.streaming, sizeof b.streaming);
    const NuboPacketCounts after = NuboControlPacketCounts(static_cast<DWORD>(i));
    run.delivered += after.ullDelivered - b.before.ullDelivered;
    run.dropped += after.ullDropped - b.before.ullDropped;
    NuboAdapterCloseStreams(b.handle, &b.streams, sizeof b.streams);
  }
  NuboClose(kNuboStreamTs);
  return run;
}

}  // namespace livebench
