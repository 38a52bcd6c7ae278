// The A/V intake as a packet stream: the input's 188-byte packets go through
// the packet dispatcher to the video and audio PES parsers (PIDs 0x100 and
// 0x101, as in the bundled streams) and to a data pin buffer; the video and
// audio data sources drain their queues every few packets, as the pins'
// workers would. Single-threaded so that a finding replays exactly.
//
// Input: one control byte (how many packets between drains), then packets.
// Byte 0 of each packet is forced to the sync byte; every other byte is the
// fuzzer's.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "avpath/AudioSrc.h"
#include "avpath/CAudioPesPacketParser.h"
#include "avpath/CVideoPesPacketParser.h"
#include "avpath/VideoSrc.h"
#include "intake/CDataPinInBuffers.h"
#include "intake/CPacketDispatcher.h"
#include "transport/TsPacket.h"

namespace {

constexpr WORD kVideoPid = 0x100;
constexpr WORD kAudioPid = 0x101;
constexpr WORD kDataPid = 0x1000;

// The pins' parser entries, as the filter's A/V pins implement them.
template <class Parser>
class PinParser : public IPacketParser {
 public:
  PinParser(WORD pid, AvQueue* queue) : queue_(queue) { parser.wPid = pid; }
  STDMETHODIMP ParsePacket(WORD pid, const BYTE* packet) override {
    if (pid != parser.wPid.load()) return S_FALSE;
    parser.ParseTsPacket(packet, queue_);
    return S_OK;
  }
  Parser parser;

 private:
  AvQueue* queue_;
};

struct Path {
  AvStartState startState;
  VideoSrc video{&startState};
  AudioSrc audio{&startState};
  CDataPinInBuffers dataPins;
  CPacketDispatcher dispatcher{&dataPins};
  PinParser<CVideoPesPacketParser> videoParser{kVideoPid, &video.avQueue};
  PinParser<CAudioPesPacketParser> audioParser{kAudioPid, &audio.avQueue};
  std::vector<BYTE> sample = std::vector<BYTE>(0xA0000);
  std::vector<BYTE> pinBytes = std::vector<BYTE>(kTsPacketSize * 64);

  Path() {
    if (video.FullReset() != S_OK || audio.Reset() != S_OK) std::abort();
    video.bActive = 1;
    audio.bActive = 1;
    const DWORD pids[] = {kDataPid};
    LONG count = 1;
    if (dataPins.AddPinPids(pids, &count, 0) != S_OK) std::abort();
    dispatcher.SetVideoParser(&videoParser);
    dispatcher.SetAudioParser(&audioParser);
  }

  // Takes every whole packet the sources hold; the queues must not claim
  // more committed bytes than they have.
  void Drain() {
    for (DataSource* source : {static_cast<DataSource*>(&video), static_cast<DataSource*>(&audio)}) {
      for (int i = 0; i < 4096; ++i) {
        if (source->queue->CommittedBytes() > source->queue->nBufLen) std::abort();
        LONG length = static_cast<LONG>(sample.size());
        PesTimestamps timestamps;
        const HRESULT hr = source->GetData(sample.data(), &length, &timestamps);
        if (hr != S_OK && hr != S_FALSE) std::abort();
        if (length < 0 || length > static_cast<LONG>(sample.size())) std::abort();
        if (hr == S_FALSE && source->queue->CommittedBytes() == 0) break;
      }
    }
    DWORD length = static_cast<DWORD>(pinBytes.size());
    dataPins.Buffer(0)->Read(pinBytes.data(), &length);
  }

  // Back to a fresh start for the next input, keeping the allocations.
  void Reset() {
    videoParser.parser.ResetParser(&video.avQueue);
    audioParser.parser.ResetParser(&audio.avQueue);
    videoParser.parser.ClearParserState();
    audioParser.parser.ClearParserState();
    video.FullReset();
    audio.Reset();
    Drain();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Path* path = new Path;
  if (size < 1) return 0;
  const unsigned drainEvery = data[0] % 32 + 1;
  ++data;
  --size;
  BYTE packet[kTsPacketSize];
  unsigned sinceDrain = 0;
  for (size_t offset = 0; offset + kTsPacketSize <= size; offset += kTsPacketSize) {
    std::memcpy(packet, data + offset, kTsPacketSize);
    packet[0] = kTsSyncByte;
    if (path->dispatcher.Dispatch(packet, kTsPacketSize) != kTsPacketSize) std::abort();
    if (++sinceDrain == drainEvery) {
      path->Drain();
      sinceDrain = 0;
    }
  }
  path->Drain();
  path->Reset();
  return 0;
}
