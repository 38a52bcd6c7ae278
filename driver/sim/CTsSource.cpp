#include "driver/sim/CTsSource.h"

#include <cstring>

#include "driver/sim/TsPacketFields.h"

namespace nubo {

namespace {

constexpr ULONGLONG kPcrHz = 27000000;
// A PCR step beyond this is a discontinuity (a marked loop, a splice), not
// time to wait.
constexpr ULONGLONG kMaxPcrStep = 2 * kPcrHz;
constexpr auto kDiscontinuityGap = std::chrono::milliseconds(40);

}  // namespace

void CTsSource::Open(std::shared_ptr<const CStreamFile> file, NuboPacing pacing, DWORD bitRate,
                     NuboLoopMark loopMark, Clock::time_point now) {
  file_ = std::move(file);
  pacing_ = pacing;
  loopMark_ = loopMark;
  bitRate_ = bitRate ? bitRate : 4000000;
  pcrPaced_ = file_ && file_->PcrCount() >= 2;
  pass_ = 0;
  index_ = 0;
  shiftTicks_ = 0;
  haveNext_ = false;
  lastCounter_.fill(kNoCounter);
  counterOffset_.fill(0);
  counterPass_.fill(0);
  markPending_ = false;
  start_ = now;
  released_ = 0;
  havePcr_ = false;
  if (file_) skipped_ += file_->DroppedBytes();
}

void CTsSource::Close() {
  file_.reset();
  haveNext_ = false;
}

void CTsSource::BeginPass() {
  ++pass_;
  index_ = 0;
  skipped_ += file_->DroppedBytes();
  if (loopMark_ == NuboLoopMark::kContinuous)
    shiftTicks_ = (shiftTicks_ + file_->LoopTicks()) % ts::kTimestampWrap;
  else
    markPending_ = true;
}

void CTsSource::PrepareNext() {
  if (index_ == file_->Packets()) BeginPass();
  BYTE* p = next_;
  std::memcpy(p, file_->Packet(index_++), kTsPacketSize);
  const WORD pid = TsPacketPid(p);
  if (pass_ > 0) {
    // The first packet of a PID in this pass picks up where its counter was.
    if (counterPass_[pid] != pass_) {
      counterPass_[pid] = pass_;
      const BYTE last = lastCounter_[pid];
      if (last != kNoCounter) {
        const int target = TsPacketHasPayload(p) ? last + 1 : last;
        counterOffset_[pid] = static_cast<BYTE>((target - TsPacketContinuity(p)) & 0x0F);
      }
    }
    SetTsPacketContinuity(p, static_cast<BYTE>(TsPacketContinuity(p) + counterOffset_[pid]));
    if (shiftTicks_ != 0) {
      ts::ShiftPcr(p, shiftTicks_);
      const ts::PesTimestamps found = ts::FindPesTimestamps(p);
      if (found.pts) ts::ShiftTimestamp(p + found.pts, shiftTicks_);
      if (found.dts) ts::ShiftTimestamp(p + found.dts, shiftTicks_);
    }
    ULONGLONG pcr;
    if (markPending_ && pid == file_->PcrPid() && ts::ReadPcr(p, &pcr)) {
      SetTsDiscontinuityIndicator(p);
      markPending_ = false;
    }
  }
  lastCounter_[pid] = TsPacketContinuity(p);
  haveNext_ = true;
}

CTsSource::Clock::time_point CTsSource::DueTime() const {
  switch (pacing_) {
    case NuboPacing::kUnpaced:
      return Clock::time_point::min();
    case NuboPacing::kPcr:
      if (pcrPaced_) {
        ULONGLONG pcr;
        if (TsPacketPid(next_) != file_->PcrPid() || !ts::ReadPcr(next_, &pcr)) return havePcr_ ? lastPcrTime_ : start_;
        if (!havePcr_) return start_;
        const ULONGLONG step = (pcr + ts::kPcrWrap - lastPcr_) % ts::kPcrWrap;
        if (step > kMaxPcrStep) return lastPcrTime_ + kDiscontinuityGap;
        return lastPcrTime_ + std::chrono::nanoseconds(step * 1000 / 27);
      }
      [[fallthrough]];
    case NuboPacing::kBitRate: {
      // Whole seconds first: bits x 1e9 would overflow after 12 million packets.
      const ULONGLONG bits = released_ * kTsPacketSize * 8;
      const ULONGLONG ns = bits / bitRate_ * 1000000000ull + bits % bitRate_ * 1000000000ull / bitRate_;
      return start_ + std::chrono::nanoseconds(ns);
    }
  }
  return Clock::time_point::min();
}

bool CTsSource::TakeDue(Clock::time_point now, BYTE* packet) {
  if (!file_) return false;
  if (!haveNext_) PrepareNext();
  const Clock::time_point due = DueTime();
  if (due > now) return false;
  ULONGLONG pcr;
  if (PcrPaced() && TsPacketPid(next_) == file_->PcrPid() && ts::ReadPcr(next_, &pcr)) {
    havePcr_ = true;
    lastPcr_ = pcr;
    lastPcrTime_ = due;
  }
  std::memcpy(packet, next_, kTsPacketSize);
  ++released_;
  haveNext_ = false;
  return true;
}

}  // namespace nubo
