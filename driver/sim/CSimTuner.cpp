#include "driver/sim/CSimTuner.h"

namespace nubo {

namespace {

// Report values while locked: signal strength in percent and the signal to
// noise ratio in tenths of a dB.
constexpr DWORD kSignalStrength = 78;
constexpr DWORD kSignalToNoise = 132;

DWORD Distance(DWORD a, DWORD b) { return a > b ? a - b : b - a; }

// The switch input that a switch control word selects, or -1 for none.
LONG SwitchInput(DWORD word) {
  switch (word >> 16) {
    case 1:
      return (word >> 2) & 1;
    case 2:
      return (word >> 2) & 3;
    default:
      return -1;
  }
}

}  // namespace

CSimTuner::CSimTuner(const NuboAdapterConfig& config) : config_(config) {}

TunerRecord CSimTuner::RecordFor(const NuboTransponderConfig& t) const {
  TunerRecord r{};
  r.dwFrequency = t.dwFrequencyKHz;
  r.dwSymbolRate = t.dwSymbolRate;
  r.dwPolarity = t.dwPolarity;
  r.dwModulation = t.lModulation < 0 ? 0 : static_cast<DWORD>(t.lModulation);
  if (t.lDiseqcInput >= 0) r.dwSwitchControlWord = (2u << 16) | 0x80 | (static_cast<DWORD>(t.lDiseqcInput) << 2);
  return r;
}

void CSimTuner::Start(Clock::time_point now) {
  const LONG initial = config_.lInitialTransponder;
  target_ = initial >= 0 && static_cast<size_t>(initial) < config_.transponders.size() ? initial : -1;
  request_ = target_ >= 0 ? RecordFor(config_.transponders[static_cast<size_t>(target_)]) : TunerRecord{};
  requested_ = now;
  initial_ = true;
  ++generation_;
}

LONG CSimTuner::Match(const TunerRecord& r) const {
  const TunerLayout layout = LayoutOf();
  for (size_t i = 0; i < config_.transponders.size(); ++i) {
    const NuboTransponderConfig& t = config_.transponders[i];
    if (Distance(r.dwFrequency, t.dwFrequencyKHz) > config_.dwToleranceKHz) continue;
    if (layout != TunerLayout::kTerrestrial && t.dwSymbolRate && r.dwSymbolRate != t.dwSymbolRate) continue;
    if (layout != TunerLayout::kSatellite && t.lModulation >= 0 && r.dwModulation != static_cast<DWORD>(t.lModulation))
      continue;
    if (layout == TunerLayout::kSatellite) {
      if ((r.dwPolarity & 1) != (t.dwPolarity & 1)) continue;
      if (t.lDiseqcInput >= 0 && SwitchInput(r.dwSwitchControlWord) != t.lDiseqcInput) continue;
    }
    return static_cast<LONG>(i);
  }
  return -1;
}

void CSimTuner::Set(const TunerRecord& request, Clock::time_point now) {
  request_ = request;
  target_ = Match(request);
  requested_ = now;
  initial_ = false;
  ++generation_;
}

LONG CSimTuner::LockedTransponder(Clock::time_point now) const {
  if (target_ < 0) return -1;
  if (initial_) return target_;
  const DWORD lockMs = config_.dwLockTimeMs > config_.dwAcceptDelayMs ? config_.dwLockTimeMs : config_.dwAcceptDelayMs;
  return now - requested_ >= std::chrono::milliseconds(lockMs) ? target_ : -1;
}

void CSimTuner::Get(TunerRecord* out, Clock::time_point now) const {
  const bool locked = LockedTransponder(now) >= 0;
  const bool taken = initial_ || now - requested_ >= std::chrono::milliseconds(config_.dwAcceptDelayMs);
  // The request as the layout carries it, the terrestrial symbol rate included.
  TunerRecord r = TunerRequestOf(LayoutOf(), request_);
  if (TunerLayoutFieldsOf(LayoutOf()).reportValues) {
    r.dwReportValueA = locked ? kSignalStrength : 0;
    r.dwReportValueB = locked ? kSignalToNoise : 0;
  }
  r.dwStatus = locked ? kNuboTunerStatusLocked : 0;
  r.dwPending = taken ? 0 : 1;
  *out = r;
}

void CSimTuner::Capabilities(TunerCapabilityRecord* out) const {
  TunerCapabilityRecord r{};
  r.lTunerType = config_.lTunerType;
  // Frequency and symbol-rate ranges of the tuner, for applications to show.
  switch (LayoutOf()) {
    case TunerLayout::kCable:
      r.adwValues4[0] = 47000, r.adwValues4[1] = 862000, r.adwValues4[2] = 870, r.adwValues4[3] = 7000;
      break;
    case TunerLayout::kTerrestrial:
      r.adwValues4[0] = 47000, r.adwValues4[1] = 862000;
      break;
    case TunerLayout::kSatellite:
      r.adwValues4[0] = 10700000, r.adwValues4[1] = 12750000, r.adwValues4[2] = 1000, r.adwValues4[3] = 45000;
      break;
  }
  r.dwLockTime = config_.dwLockTimeMs;
  r.dwFlags = config_.dwCapabilityFlags;
  *out = r;
}

}  // namespace nubo
