// The video PID of a 6 Mbit/s MPEG-2 stream (25 frames/s, 12-frame GOPs of
// 90000-byte I, 40000-byte P and 18750-byte B frames, a PCR adaptation field
// on every frame's first packet) through ParseTsPacket -> AvQueue -> GetData,
// drained every 40 packets as a pin worker would, against a memcpy of the same
// TS bytes. Counters: both speeds in MB/s of TS, their ratio, and the
// allocations made while timing (expected 0). Target: path_MBps >= 1000.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "avpath/CVideoPesPacketParser.h"
#include "avpath/VideoSrc.h"
#include "transport/TsPacket.h"

namespace {

// Bumped by the replaced operator new at the bottom of the file, so it counts allocations of the
// whole process. BM_VideoPath reads it just before and after its timed loop and reports the
// difference. Constant initialization makes it usable by allocations that run during static
// construction.
std::atomic<long> g_allocations{0};

using Bytes = std::vector<BYTE>;
constexpr WORD kPid = 0x100;

// Spreads a 33-bit stamp over five bytes as 3, 8, 7, 8 and 7 bits, with a marker bit of 1 ending
// the first, third and fifth. With prefix 3, 90000 becomes 31 00 05 BF 21 in hex.
void AppendStamp(Bytes& out, BYTE prefix, unsigned long long v) {
  out.push_back(static_cast<BYTE>((prefix << 4) | (((v >> 30) & 7) << 1) | 1));
  out.push_back(static_cast<BYTE>(v >> 22));
  out.push_back(static_cast<BYTE>((((v >> 15) & 0x7F) << 1) | 1));
  out.push_back(static_cast<BYTE>(v >> 7));
  out.push_back(static_cast<BYTE>(((v & 0x7F) << 1) | 1));
}

// One frame's PES: header with PTS and DTS, a sequence header on I frames, then slice-like bytes.
Bytes FramePes(std::size_t size, unsigned long long pts, bool intra, unsigned seed) {
  // The PES length is 0, which leaves the size open, as MPEG-2 allows for video. The last byte,
  // 10, must match the two five-byte stamps appended next.
  Bytes pes = {0, 0, 1, 0xE0, 0, 0, 0x80, 0xC0, 10};
  AppendStamp(pes, 3, pts);
  AppendStamp(pes, 1, pts - 3600);
  if (intra) pes.insert(pes.end(), {0, 0, 1, 0xB3, 0x2D, 0x02, 0x40, 0x33, 0x24, 0x9F, 0x23, 0x81});
  pes.insert(pes.end(), {0, 0, 1, 0x00});
  while (pes.size() < size) {
    seed = seed * 1103515245u + 12345u;
    // Values run from 1 to 255, so the filler never holds a zero and cannot form a start code by
    // chance.
    pes.push_back(static_cast<BYTE>((seed >> 16) % 255 + 1));
  }
  return pes;
}

Bytes MakeStream(int frames) {
  // One GOP adds up to 360000 bytes in 12 frames, or 750000 bytes per second at 25 frames/s: the 6
  // Mbit/s of the stream.
  static const std::size_t kGop[12] = {90000, 18750, 18750, 40000, 18750, 18750,
                                       40000, 18750, 18750, 40000, 18750, 18750};
  Bytes ts;
  // Declared outside the frame loop because the continuity counter runs on across frames.
  BYTE cc = 0;
  for (int f = 0; f < frames; ++f) {
    const Bytes pes = FramePes(kGop[f % 12], 90000ull + 3600ull * static_cast<unsigned>(f), f % 12 == 0,
                               static_cast<unsigned>(f));
    std::size_t at = 0;
    bool first = true;
    while (at < pes.size()) {
      BYTE packet[kTsPacketSize];
      std::memset(packet, 0xFF, sizeof packet);
      packet[0] = kTsSyncByte;
      packet[1] = static_cast<BYTE>((first ? 0x40 : 0) | (kPid >> 8));
      packet[2] = static_cast<BYTE>(kPid & 0xFF);
      std::size_t room = 184;
      std::size_t adaptation = first ? 8 : 0;  // length byte + flags + 6-byte PCR
      const std::size_t left = pes.size() - at;
      // The frame's last packet grows its adaptation field until the payload ends exactly at the
      // packet's end. An 18750-byte frame puts 176 bytes in its first packet and 184 in each of
      // the next 100; the last 174 need a field of 10.
      if (left < room - adaptation) adaptation = room - left;
      room -= adaptation;
      packet[3] = static_cast<BYTE>((adaptation ? 0x30 : 0x10) | cc);
      if (adaptation) {
        packet[4] = static_cast<BYTE>(adaptation - 1);
        // A one-byte field is the length byte alone, with value 0, so the flags byte exists only
        // above that. The rest keeps the 0xFF of the memset, as stuffing or as the PCR bytes.
        if (adaptation > 1) packet[5] = first ? 0x10 : 0x00;
      }
      std::memcpy(packet + 4 + adaptation, pes.data() + at, room);
      ts.insert(ts.end(), packet, packet + kTsPacketSize);
      at += room;
      cc = static_cast<BYTE>((cc + 1) & 0x0F);
      first = false;
    }
  }
  return ts;
}

const Bytes& Stream() {
  static const Bytes stream = MakeStream(250);  // ten seconds
  return stream;
}

// Measured once, on the first call, and then cached. BM_VideoPath calls it only after taking its
// own time and allocation count, so neither includes this buffer or these 300 ms.
double MemcpyBytesPerSecond() {
  static const double speed = [] {
    const Bytes& ts = Stream();
    Bytes out(ts.size());
    const auto start = std::chrono::steady_clock::now();
    int reps = 0;
    do {
      std::memcpy(out.data(), ts.data(), ts.size());
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
      ++reps;
    } while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(300));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return static_cast<double>(ts.size()) * reps / seconds;
  }();
  return speed;
}

void BM_Memcpy(benchmark::State& state) {
  const Bytes& ts = Stream();
  Bytes out(ts.size());
  for (auto _ : state) {
    std::memcpy(out.data(), ts.data(), ts.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(ts.size()));
}
BENCHMARK(BM_Memcpy);

void BM_VideoPath(benchmark::State& state) {
  // Fetched before the counter is read, so building the stream is not counted as an allocation of
  // the path.
  const Bytes& ts = Stream();
  const std::size_t packets = ts.size() / kTsPacketSize;
  AvStartState start;
  VideoSrc video(&start);
  video.FullReset();
  video.bActive = 1;
  CVideoPesPacketParser parser;
  std::vector<BYTE> sample(0x10000);
  std::size_t handedOut = 0;
  const auto drain = [&] {
    for (;;) {
      // Set again on every pass, because GetData takes the buffer's capacity here and replaces it
      // with the bytes delivered.
      LONG length = static_cast<LONG>(sample.size());
      PesTimestamps stamps;
      if (video.GetData(sample.data(), &length, &stamps) != S_OK) break;
      handedOut += static_cast<std::size_t>(length);
    }
  };
  const long allocationsBefore = g_allocations.load();
  const auto begin = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (std::size_t i = 0; i < packets; ++i) {
      parser.ParseTsPacket(ts.data() + i * kTsPacketSize, &video.avQueue);
      if (i % 40 == 39) drain();
    }
    // Empties what the last incomplete group of 40 packets left in the queue.
    drain();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  const double pathSpeed = static_cast<double>(ts.size()) * static_cast<double>(state.iterations()) / seconds;
  const long allocations = g_allocations.load() - allocationsBefore;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(ts.size()));
  state.counters["allocations"] = static_cast<double>(allocations);
  state.counters["payload_per_iter"] = static_cast<double>(handedOut) / static_cast<double>(state.iterations());
  // Based on wall time, while the library's own bytes-per-second figure uses CPU time by default.
  state.counters["path_MBps"] = pathSpeed / 1e6;
  state.counters["memcpy_MBps"] = MemcpyBytesPerSecond() / 1e6;
  state.counters["path_vs_memcpy"] = pathSpeed / MemcpyBytesPerSecond();
}
BENCHMARK(BM_VideoPath)->Unit(benchmark::kMillisecond);

}  // namespace

// Counting replacements of the global allocator; the pragma quiets a false
// mismatch warning between these malloc-based operators.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like a failure here, so a zero size asks for one
  // byte.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

BENCHMARK_MAIN();
