// Helpers for driving the simulated card as the filter does: a session on
// one adapter, a hand-drained ring, and the bundled sample streams as
// reference packets.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "driver/sim/NuboControl.h"
#include "transport/TsPacket.h"

namespace nubo_test {
constexpr WORD kVideoPid = 0x100;
constexpr WORD kAudioPid = 0x101;
constexpr WORD kPmtPid = 0x1000;
// Generous bound for anything the card thread has to do.
constexpr DWORD kWaitMs = 10000;

bool PcrOf(const BYTE* packet, ULONGLONG* pcr27MHz);
std::vector<BYTE> ReadFile(const std::string& path);
std::vector<BYTE> SampleStream(const std::string& name);
std::vector<BYTE> PacketsOfPid(const std::vector<BYTE>& packets, WORD pid);
// True when `got` is a run of consecutive packets of `reference`, which
// repeats (the card loops its file). Where the card makes the loop one
// broadcast it rewrites the continuity counter, PCR, PTS and DTS and may set
// the discontinuity indicator; those fields are left out of the comparison
// (BroadcastFaults checks them), every other byte must be the file's.
bool IsCyclicRun(const std::vector<BYTE>& got, const std::vector<BYTE>& reference);

// What breaks one broadcast in `packets`, empty when nothing: per PID a
// continuity counter that does not go on, a PCR or decoding time (DTS, else
// PTS) that does not rise (by more than 0 and at most 2 s, across the 33-bit
// wrap), a PTS more than 1 s before the latest one.
std::string BroadcastFaults(const std::vector<BYTE>& packets);

// A file of the test's own, removed with the object.
class TempFile {
 public:
  TempFile(const std::string& name, const std::vector<BYTE>& bytes);
  ~TempFile();
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

NuboTransponderConfig Transponder(const std::string& stream, NuboPacing pacing, DWORD frequencyKHz = 11778000);
NuboAdapterConfig AdapterPlaying(const std::string& stream, NuboPacing pacing, DWORD ringPackets = 4096);

// Reads the ring as the filter's reader does: whole packets from the read
// offset up to the write offset, then moves the read offset on.
class RingDrainer {
 public:
  explicit RingDrainer(RingQueueHeader* header) : header_(header) {}
  size_t Drain(std::vector<BYTE>* out, size_t maxPackets = SIZE_MAX);
  DWORD WriteOffset() const;
  DWORD ReadOffset() const;

 private:
  RingQueueHeader* header_;
};

// The library opened on one adapter of a fresh configuration; closed and
// the card reset again at the end.
class CardSession {
 public:
  explicit CardSession(const std::vector<NuboAdapterConfig>& adapters, DWORD adapterNumber = 0);
  // On the configuration in force.
  CardSession();
  ~CardSession();

  LONG handle = -1;
  DWORD adapter = 0;

  LONG OpenStreams(DWORD type = kNuboStreamTs);
  LONG CloseStreams(DWORD type = kNuboStreamTs);
  LONG Streaming(bool start, DWORD type = kNuboStreamTs);
  LONG Mask(bool add, const std::vector<WORD>& pids);
  RingQueueHeader* Ring();
  // Open, map, mask and start: the transport-stream path as the filter opens it.
  RingQueueHeader* StartTs(const std::vector<WORD>& pids);
  TunerRecord TunerState();
  LONG Tune(const TunerRecord& request);
};

// Drains until `packets` packets were read or the bound ran out.
std::vector<BYTE> DrainPackets(RingDrainer& ring, size_t packets, DWORD timeoutMs = kWaitMs);

// Polls `condition` every few milliseconds up to timeoutMs.
template <class Condition>
bool WaitFor(Condition condition, DWORD timeoutMs = kWaitMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace nubo_test
