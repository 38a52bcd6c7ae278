// The data pin path, as the reader thread and a data pin worker run it: one
// piece of the ring queue through Dispatch (every consumer present, none of
// the others taking the packets), StorePacket into the mapped buffer, and Read
// in 64 KiB samples. Baseline in the same run: memcpy of the same packets into
// the same sample buffer. Prints packets per second of both and their ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "intake/CPacketDispatcher.h"
#include "transport/TsPacket.h"

namespace {

constexpr DWORD kPiecePackets = 1024;  // about 10 ms of a 150 Mbit/s stream
constexpr WORD kDataPid = 0x0200;
constexpr DWORD kSampleBytes = 348 * kTsPacketSize;

struct IdleParser : IPacketParser {
  STDMETHODIMP ParsePacket(WORD, const BYTE*) override { return S_FALSE; }
};
struct IdleTimeshift : ITimeshiftPacketSink {
  STDMETHODIMP RecordPacket(WORD, const BYTE*, PacketPiece*) override { return S_OK; }
  STDMETHODIMP FlushRecording(PacketPiece*) override { return S_OK; }
  STDMETHODIMP IsHolding() override { return S_FALSE; }
};
struct IdleSender : IPacketSender {
  STDMETHODIMP SendPacket(WORD, const BYTE*, PacketPiece*) override { return S_OK; }
  STDMETHODIMP SendQueued(PacketPiece*) override { return S_OK; }
};
LONG IdleCallback(ULONG, const BYTE*) { return 0; }

std::vector<BYTE> MakePiece() {
  std::vector<BYTE> piece(kPiecePackets * kTsPacketSize);
  for (DWORD i = 0; i < kPiecePackets; ++i) {
    BYTE* p = &piece[i * kTsPacketSize];
    p[0] = kTsSyncByte;
    p[1] = static_cast<BYTE>(kDataPid >> 8);
    p[2] = static_cast<BYTE>(kDataPid);
    std::memset(p + 3, static_cast<int>(i), kTsPacketSize - 3);
  }
  return piece;
}

void BM_DataPinPath(benchmark::State& state) {
  const std::vector<BYTE> piece = MakePiece();
  std::vector<BYTE> sample(kSampleBytes);
  CDataPinInBuffers buffers;
  // A few other routes, so that the lookup is not the one-entry case.
  const DWORD pids[] = {0x0100, 0x0101, 0x0102, kDataPid};
  LONG count = 4;
  buffers.AddPinPids(pids, &count, 1);
  CPacketDispatcher dispatcher(&buffers);
  IdleParser video, audio;
  IdleTimeshift timeshift;
  IdleSender sender;
  dispatcher.SetPacketCallback(&IdleCallback);
  dispatcher.SetVideoParser(&video);
  dispatcher.SetAudioParser(&audio);
  dispatcher.SetTimeshift(&timeshift);
  dispatcher.SetMulticast(&sender);
  CPinBuffer& buffer = *buffers.Buffer(1);
  for (auto _ : state) {
    dispatcher.Dispatch(piece.data(), static_cast<DWORD>(piece.size()));
    for (;;) {
      DWORD length = kSampleBytes;
      buffer.Read(sample.data(), &length);
      if (length == 0) break;
      benchmark::DoNotOptimize(sample.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kPiecePackets);
  state.SetBytesProcessed(state.iterations() * piece.size());
}

void BM_MemcpyBaseline(benchmark::State& state) {
  const std::vector<BYTE> piece = MakePiece();
  std::vector<BYTE> sample(kSampleBytes);
  for (auto _ : state) {
    for (size_t at = 0; at < piece.size(); at += kSampleBytes) {
      const size_t n = std::min<size_t>(kSampleBytes, piece.size() - at);
      std::memcpy(sample.data(), piece.data() + at, n);
      benchmark::DoNotOptimize(sample.data());
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * kPiecePackets);
  state.SetBytesProcessed(state.iterations() * piece.size());
}

BENCHMARK(BM_DataPinPath);
BENCHMARK(BM_MemcpyBaseline);

// Console output plus the packet rates and their ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& reports) override {
    ConsoleReporter::ReportRuns(reports);
    for (const Run& run : reports) {
      auto it = run.counters.find("items_per_second");
      if (it != run.counters.end()) rates_[run.benchmark_name()] = it->second.value;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double path = rates_["BM_DataPinPath"];
    const double copy = rates_["BM_MemcpyBaseline"];
    if (path <= 0 || copy <= 0) return;
    std::printf("data pin path: %.2f M packets/s; memcpy: %.2f M packets/s; path/memcpy: %.3f\n", path / 1e6,
                copy / 1e6, path / copy);
    std::printf("target 5 M packets/s: %s\n", path >= 5e6 ? "met" : "NOT met");
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
