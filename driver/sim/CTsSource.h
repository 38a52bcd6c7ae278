// A loaded stream file played as an adapter's input: its packets in a loop,
// each released when it is due (from the stream's PCRs, at a fixed bit rate,
// or at once). Each pass of the file goes on as one broadcast: its PCR, PTS
// and DTS are moved on by the file's duration and the continuity counters
// carry on, or, when asked, the loop is marked with the discontinuity
// indicator. Used by one adapter's card thread under the adapter's lock.
#pragma once

#include <array>
#include <chrono>
#include <memory>

#include "driver/sim/CStreamFile.h"
#include "driver/sim/NuboControl.h"
#include "transport/TsPacket.h"

namespace nubo {

class CTsSource {
 public:
  using Clock = std::chrono::steady_clock;
  // PCR pacing falls back to the bit rate when the file has fewer than two PCRs.
  void Open(std::shared_ptr<const CStreamFile> file, NuboPacing pacing, DWORD bitRate, NuboLoopMark loopMark,
            Clock::time_point now);
  void Close();
  bool IsOpen() const { return file_ != nullptr; }
  bool Unpaced() const { return pacing_ == NuboPacing::kUnpaced; }
  // Paced by PCRs, not by the bit rate.
  bool PcrPaced() const { return pacing_ == NuboPacing::kPcr && pcrPaced_; }

  // Copies the next packet to `packet` when it is due at `now`.
  bool TakeDue(Clock::time_point now, BYTE* packet);
  // Bytes of the file that were no whole packet, once for each pass begun.
  ULONGLONG SkippedBytes() const { return skipped_; }

 private:
  static constexpr BYTE kNoCounter = 0xFF;
  void BeginPass();
  // Brings the packet at index_ into next_, made part of the running broadcast.
  void PrepareNext();
  Clock::time_point DueTime() const;

  std::shared_ptr<const CStreamFile> file_;
  NuboPacing pacing_ = NuboPacing::kPcr;
  NuboLoopMark loopMark_ = NuboLoopMark::kContinuous;
  DWORD bitRate_ = 4000000;
  bool pcrPaced_ = false;
  ULONGLONG skipped_ = 0;
  // The pass of the file under way, from 0, and where in it.
  ULONGLONG pass_ = 0;
  size_t index_ = 0;
  ULONGLONG shiftTicks_ = 0;  // 90 kHz, modulo 2^33
  BYTE next_[kTsPacketSize];
  bool haveNext_ = false;
  // Continuity per PID: the last counter sent, the offset of this pass and
  // the pass that offset belongs to.
  std::array<BYTE, 0x2000> lastCounter_;
  std::array<BYTE, 0x2000> counterOffset_;
  std::array<ULONGLONG, 0x2000> counterPass_;
  bool markPending_ = false;  // the next PCR of this pass gets the discontinuity indicator
  // Bit-rate pacing: packets released since start_.
  Clock::time_point start_;
  ULONGLONG released_ = 0;
  // PCR pacing: the last PCR released and the time it was due.
  bool havePcr_ = false;
  ULONGLONG lastPcr_ = 0;
  Clock::time_point lastPcrTime_;
};

}  // namespace nubo
