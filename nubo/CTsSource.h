// A transport stream file played as an adapter's input: whole packets in a
// loop, resynchronised on the 0x47 sync byte, each released when it is due
// (from the stream's PCRs, at a fixed bit rate, or at once). Used by one
// adapter's card thread under the adapter's lock.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "nubo/NuboControl.h"

namespace nubo {

class CTsSource {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kPacketSize = 188;
  // The PID of a 188-byte packet.
  static WORD PidOf(const BYTE* packet) { return static_cast<WORD>(((packet[1] & 0x1F) << 8) | packet[2]); }

  // False when the file cannot be read or holds no synchronised packet.
  bool Open(const std::string& path, NuboPacing pacing, DWORD bitRate, Clock::time_point now);
  void Close();
  bool IsOpen() const { return data_ != nullptr; }
  bool Unpaced() const { return pacing_ == NuboPacing::kUnpaced; }

  // Copies the next packet to `packet` when it is due at `now`.
  bool TakeDue(Clock::time_point now, BYTE* packet);
  // Bytes skipped so far to find the sync byte again.
  ULONGLONG SkippedBytes() const { return skipped_; }

 private:
  // A whole packet with its sync byte starts at pos.
  bool SyncedAt(size_t pos) const;
  // So do the next two, as far as the file goes.
  bool ConfirmedAt(size_t pos) const;
  // Where the next packet after pos starts: pos + 188, earlier when the
  // packet at pos is torn, later when junk follows it.
  size_t NextPacketAfter(size_t pos) const;
  // Moves pos_ to the next synchronised packet, looping at the end.
  void Resync();
  Clock::time_point DueTime(const BYTE* packet);

  std::shared_ptr<const std::vector<BYTE>> data_;
  size_t pos_ = 0;
  NuboPacing pacing_ = NuboPacing::kPcr;
  DWORD bitRate_ = 4000000;
  WORD pcrPid_ = 0xFFFF;  // none
  ULONGLONG skipped_ = 0;
  // Bit-rate pacing: packets released since start_.
  Clock::time_point start_;
  ULONGLONG released_ = 0;
  // PCR pacing: the last PCR released and the time it was due.
  bool havePcr_ = false;
  ULONGLONG lastPcr_ = 0;
  Clock::time_point lastPcrTime_;
};

}  // namespace nubo
