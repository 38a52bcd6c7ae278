#include "nubo/CTsSource.h"

#include <cstring>
#include <fstream>

namespace nubo {

namespace {

constexpr BYTE kSync = 0x47;
constexpr ULONGLONG kPcrWrap = (1ull << 33) * 300;
constexpr ULONGLONG kPcrHz = 27000000;
// A PCR step beyond this is a discontinuity (loop, splice), not time to wait.
constexpr ULONGLONG kMaxPcrStep = 2 * kPcrHz;
constexpr auto kDiscontinuityGap = std::chrono::milliseconds(40);

bool PcrOf(const BYTE* packet, ULONGLONG* pcr) {
  if (!(packet[3] & 0x20) || packet[4] < 7 || !(packet[5] & 0x10)) return false;
  const ULONGLONG base = (ULONGLONG{packet[6]} << 25) | (ULONGLONG{packet[7]} << 17) | (ULONGLONG{packet[8]} << 9) |
                         (ULONGLONG{packet[9]} << 1) | (packet[10] >> 7);
  const ULONGLONG extension = ((packet[10] & 0x01u) << 8) | packet[11];
  *pcr = base * 300 + extension;
  return true;
}

}  // namespace

bool CTsSource::Open(const std::string& path, NuboPacing pacing, DWORD bitRate, Clock::time_point now) {
  Close();
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) return false;
  const std::streamoff size = file.tellg();
  if (size <= 0) return false;
  auto bytes = std::make_shared<std::vector<BYTE>>(static_cast<size_t>(size));
  file.seekg(0);
  if (!file.read(reinterpret_cast<char*>(bytes->data()), size)) return false;
  data_ = std::move(bytes);
  pos_ = 0;
  if (!ConfirmedAt(0)) {
    Resync();
    if (!ConfirmedAt(pos_)) {
      Close();
      return false;
    }
  }
  pacing_ = pacing;
  bitRate_ = bitRate ? bitRate : 4000000;
  pcrPid_ = 0xFFFF;
  if (pacing_ == NuboPacing::kPcr) {
    for (size_t p = pos_; p + kPacketSize <= data_->size(); p += kPacketSize) {
      ULONGLONG pcr;
      if ((*data_)[p] == kSync && PcrOf(data_->data() + p, &pcr)) {
        pcrPid_ = PidOf(data_->data() + p);
        break;
      }
    }
  }
  start_ = now;
  released_ = 0;
  havePcr_ = false;
  return true;
}

void CTsSource::Close() {
  data_.reset();
  pos_ = 0;
}

bool CTsSource::SyncedAt(size_t pos) const {
  return pos + kPacketSize <= data_->size() && (*data_)[pos] == kSync;
}

bool CTsSource::ConfirmedAt(size_t pos) const {
  // Two more sync bytes (as far as the file goes) make a false start inside
  // junk unlikely.
  const std::vector<BYTE>& d = *data_;
  for (size_t at = pos, n = 0; n < 3 && at < d.size(); at += kPacketSize, ++n)
    if (!SyncedAt(at)) return false;
  return true;
}

void CTsSource::Resync() {
  const size_t size = data_->size();
  if (pos_ + kPacketSize > size) {
    skipped_ += size - pos_;
    pos_ = 0;
  }
  if (SyncedAt(pos_)) return;
  // One pass over the whole file at most, so a file without sync ends here.
  for (size_t tried = 0; tried < size; ++tried) {
    ++pos_;
    ++skipped_;
    if (pos_ + kPacketSize > size) {
      skipped_ += size - pos_;
      pos_ = 0;
    }
    if (ConfirmedAt(pos_)) return;
  }
}

CTsSource::Clock::time_point CTsSource::DueTime(const BYTE* packet) {
  switch (pacing_) {
    case NuboPacing::kUnpaced:
      return Clock::time_point::min();
    case NuboPacing::kPcr: {
      ULONGLONG pcr;
      if (pcrPid_ != 0xFFFF) {
        if (PidOf(packet) != pcrPid_ || !PcrOf(packet, &pcr)) return havePcr_ ? lastPcrTime_ : start_;
        if (!havePcr_) return start_;
        const ULONGLONG step = (pcr + kPcrWrap - lastPcr_) % kPcrWrap;
        if (step > kMaxPcrStep) return lastPcrTime_ + kDiscontinuityGap;
        return lastPcrTime_ + std::chrono::nanoseconds(step * 1000 / 27);
      }
      [[fallthrough]];
    }
    case NuboPacing::kBitRate: {
      // Whole seconds first: bits x 1e9 would overflow after 12 million packets.
      const ULONGLONG bits = released_ * kPacketSize * 8;
      const ULONGLONG ns = bits / bitRate_ * 1000000000ull + bits % bitRate_ * 1000000000ull / bitRate_;
      return start_ + std::chrono::nanoseconds(ns);
    }
  }
  return Clock::time_point::min();
}

size_t CTsSource::NextPacketAfter(size_t pos) const {
  const std::vector<BYTE>& d = *data_;
  if (pos + kPacketSize >= d.size() || d[pos + kPacketSize] == kSync) return pos + kPacketSize;
  for (size_t at = pos + 1; at < d.size(); ++at)
    if (ConfirmedAt(at)) return at;
  return d.size();
}

bool CTsSource::TakeDue(Clock::time_point now, BYTE* packet) {
  if (!data_) return false;
  // A packet cut short by the next one is dropped; one followed by junk is
  // whole and kept.
  for (size_t tries = 0;; ++tries) {
    Resync();
    if (!SyncedAt(pos_) || tries > data_->size()) return false;
    const size_t next = NextPacketAfter(pos_);
    if (next - pos_ >= kPacketSize) break;
    skipped_ += next - pos_;
    pos_ = next;
  }
  const BYTE* next = data_->data() + pos_;
  const Clock::time_point due = DueTime(next);
  if (due > now) return false;
  ULONGLONG pcr;
  if (pacing_ == NuboPacing::kPcr && PidOf(next) == pcrPid_ && PcrOf(next, &pcr)) {
    havePcr_ = true;
    lastPcr_ = pcr;
    lastPcrTime_ = due;
  }
  std::memcpy(packet, next, kPacketSize);
  ++released_;
  pos_ += kPacketSize;
  return true;
}

}  // namespace nubo
