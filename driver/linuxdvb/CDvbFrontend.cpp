#include "driver/linuxdvb/CDvbFrontend.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "driver/NuboDll.h"
#include "driver/linuxdvb/DvbDevices.h"
#include "platform/win32/DebugOutput.h"

// libdvbv5 exports this path-based open without declaring it; the public
// opens find devices through udev, which a container or a test device lacks.
extern "C" int dvb_fe_open_fname(void* parms, char* fname, int flags);

namespace linuxdvb {

namespace {

constexpr DWORD kUniversalLowKHz = 9750000;
constexpr DWORD kUniversalHighKHz = 10600000;

// Settling time between SEC steps that DiSEqC asks for; switches need longer
// after the LNB first gets its power.
constexpr auto kSecSettle = std::chrono::milliseconds(15);
constexpr auto kPowerUpSettle = std::chrono::milliseconds(100);
constexpr auto kLockPoll = std::chrono::milliseconds(10);

bool IsSatelliteSystem(fe_delivery_system_t system) {
  return system == SYS_DVBS || system == SYS_DVBS2 || system == SYS_TURBO || system == SYS_ISDBS || system == SYS_DSS;
}

// "NUBO_DVB_SATELLITE_ORDER=s2-first" tries DVB-S2 before DVB-S.
SatelliteOrder ChosenSatelliteOrder() {
  const char* order = std::getenv("NUBO_DVB_SATELLITE_ORDER");
  return order != nullptr && std::strcmp(order, "s2-first") == 0 ? SatelliteOrder::kS2First : SatelliteOrder::kS2Last;
}

// libdvbv5's messages go to standard error only when asked for.
void QuietLog(int level, const char* format, ...) {
  static const bool show = std::getenv("NUBO_DVB_VERBOSE") != nullptr;
  if (!show) return;
  std::fprintf(stderr, "libdvbv5 (%d): ", level);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
}

LONG Failed(std::string* why, const std::string& step, int result) {
  const int error = result < 0 ? -result : errno;
  *why = step + ": " + std::strerror(error);
  return ResultOfErrno(error);
}

// A statistic of layer 0, or nullptr when the frontend does not give it.
const dtv_stats* Stat(dvb_v5_fe_parms* parms, unsigned command) {
  const dtv_stats* stat = dvb_fe_retrieve_stats_layer(parms, command, 0);
  return stat != nullptr && stat->scale != FE_SCALE_NOT_AVAILABLE ? stat : nullptr;
}

DWORD RelativePercent(unsigned value) { return static_cast<DWORD>(std::min(value, 65535u) * 100 / 65535); }

DWORD SignalPercent(const dtv_stats* stat) {
  if (stat == nullptr) return 0;
  if (stat->scale == FE_SCALE_RELATIVE) return RelativePercent(static_cast<unsigned>(stat->uvalue));
  // 0.001 dBm: -100 dBm and below is 0 %, -20 dBm and above 100 %.
  const long long dbm = stat->svalue;
  return static_cast<DWORD>(std::clamp((dbm + 100000) / 800, 0LL, 100LL));
}

DWORD CnrTenths(const dtv_stats* stat) {
  if (stat == nullptr || stat->scale != FE_SCALE_DECIBEL || stat->svalue < 0) return 0;
  return static_cast<DWORD>(stat->svalue / 100);
}

}  // namespace

LONG CDvbFrontend::Open(DWORD adapter, bool readWrite, std::unique_ptr<CDvbFrontend>* frontend, std::string* why) {
  const std::string path = FrontendPath(adapter);
  // Checked first: libdvbv5 leaks the name when the open itself fails late.
  const int probe = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (probe < 0) return Failed(why, "opening " + path, 0);
  ::close(probe);
  dvb_v5_fe_parms* parms = dvb_fe_dummy();
  if (parms == nullptr) return Refuse(why);
  parms->logfunc = QuietLog;
  parms->verbose = 0;
  const int result = dvb_fe_open_fname(parms, ::strdup(path.c_str()), readWrite ? O_RDWR : O_RDONLY);
  if (result < 0) {
    std::free(parms);
    return Failed(why, "opening " + path + " through libdvbv5", result);
  }
  std::vector<fe_delivery_system_t> systems(parms->systems, parms->systems + std::max(parms->num_systems, 0));
  TunerLayout family;
  if (!FamilyOf(systems, &family)) {
    dvb_fe_close(parms);
    *why = path + " serves no satellite, cable or terrestrial delivery system";
    return kNuboErrorNotSupported;
  }
  const int statusFd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (statusFd < 0) {
    const LONG failed = Failed(why, "opening " + path + " for its status", 0);
    dvb_fe_close(parms);
    return failed;
  }
  frontend->reset(new CDvbFrontend(parms, statusFd, family, std::move(systems)));
  return 0;
}

LONG CDvbFrontend::Refuse(std::string* why) {
  *why = "libdvbv5 could not allocate its frontend state";
  return kNuboErrorOutOfMemory;
}

CDvbFrontend::CDvbFrontend(dvb_v5_fe_parms* parms, int statusFd, TunerLayout family,
                           std::vector<fe_delivery_system_t> systems)
    : parms_(parms),
      statusFd_(statusFd),
      family_(family),
      systems_(std::move(systems)),
      // libdvbv5 read the info before it chose a system: the kernel's current one.
      infoInKHz_(IsSatelliteSystem(parms->current_sys)) {}

CDvbFrontend::~CDvbFrontend() {
  ::close(statusFd_);
  dvb_fe_close(parms_);
}

std::string CDvbFrontend::Name() const { return std::string(parms_->info.name, strnlen(parms_->info.name, sizeof parms_->info.name)); }

void CDvbFrontend::Capabilities(TunerCapabilityRecord* r) const {
  *r = TunerCapabilityRecord{};
  r->lTunerType = TunerTypeOf(family_);
  // Frequencies in kHz. A satellite frontend takes intermediate frequencies;
  // shown are the ones a universal LNB (9750/10600 MHz) brings into its range.
  // The kernel gives kHz while a satellite system is current, else Hz.
  const dvb_frontend_info& info = parms_->info;
  const bool satellite = family_ == TunerLayout::kSatellite;
  const DWORD lowKHz = infoInKHz_ ? info.frequency_min : info.frequency_min / 1000;
  const DWORD highKHz = infoInKHz_ ? info.frequency_max : info.frequency_max / 1000;
  r->adwValues4[0] = satellite ? lowKHz + kUniversalLowKHz : lowKHz;
  r->adwValues4[1] = satellite ? highKHz + kUniversalHighKHz : highKHz;
  r->adwValues4[2] = info.symbol_rate_min / 1000;
  r->adwValues4[3] = info.symbol_rate_max / 1000;
  r->dwLockTime = kLockTimeMs;
  r->dwFlags = satellite ? kNuboCapDiseqc : 0;
}

LONG CDvbFrontend::RunSec(const SecPlan& sec, std::string* why) {
  // The tone must be off while the switch listens.
  if (int r = dvb_fe_sec_tone(parms_, SEC_TONE_OFF); r != 0) return Failed(why, "turning the 22 kHz tone off", r);
  if (int r = dvb_fe_sec_voltage(parms_, 1, sec.voltage18 ? 1 : 0); r != 0)
    return Failed(why, std::string("setting the LNB voltage to ") + (sec.voltage18 ? "18 V" : "13 V"), r);
  std::this_thread::sleep_for(lnbPowered_ ? kSecSettle : kPowerUpSettle);
  lnbPowered_ = true;
  if (sec.switchKind == SecPlan::Switch::kCommitted) {
    unsigned char command[4] = {0xE0, 0x10, 0x38, sec.committedData};
    if (int r = dvb_fe_diseqc_cmd(parms_, sizeof command, command); r != 0)
      return Failed(why, "sending the DiSEqC committed switch command", r);
    std::this_thread::sleep_for(kSecSettle);
  }
  if (sec.switchKind == SecPlan::Switch::kBurstA || sec.switchKind == SecPlan::Switch::kBurstB) {
    if (int r = dvb_fe_diseqc_burst(parms_, sec.switchKind == SecPlan::Switch::kBurstB ? 1 : 0); r != 0)
      return Failed(why, "sending the tone burst", r);
    std::this_thread::sleep_for(kSecSettle);
  }
  if (sec.toneOn)
    if (int r = dvb_fe_sec_tone(parms_, SEC_TONE_ON); r != 0) return Failed(why, "turning the 22 kHz tone on", r);
  return 0;
}

LONG CDvbFrontend::Send(const TuningAttempt& attempt, std::string* why) {
  if (int r = dvb_set_sys(parms_, attempt.system); r != 0)
    return Failed(why, "choosing " + attempt.name, r > 0 ? -r : r);
  for (const auto& [command, value] : attempt.properties)
    if (int r = dvb_fe_store_parm(parms_, command, value); r != 0)
      return Failed(why, "storing " + std::string(dvb_cmd_name(static_cast<int>(command))) + " for " + attempt.name,
                    r > 0 ? -r : r);
  if (int r = dvb_fe_set_parms(parms_); r != 0) {
    // libdvbv5 hides the kernel's errno: ask the frontend whether it is still there.
    fe_status_t status;
    if (const LONG gone = ReadStatus(&status, why); gone == kNuboErrorDeviceRemoved) return gone;
    return Failed(why, "sending the tuning properties for " + attempt.name, r > 0 ? -r : r);
  }
  attemptName_ = attempt.name;
  return 0;
}

LONG CDvbFrontend::Tune(const TunerRecord& request, std::string* why) {
  TuningPlan plan;
  const TunerLayout family = FamilyOfRecord(request, family_, systems_);
  if (const LONG refused = PlanTuning(request, family, systems_, &plan, why, ChosenSatelliteOrder())) return refused;
  fe_status_t status;
  if (const LONG gone = ReadStatus(&status, why)) return gone;
  tuned_ = false;
  lockedName_.clear();
  if (plan.hasSec)
    if (const LONG failed = RunSec(plan.sec, why)) return failed;
  for (size_t i = 0; i < plan.attempts.size(); ++i) {
    if (const LONG failed = Send(plan.attempts[i], why)) return failed;
    request_ = request;
    tuned_ = true;
    if (i + 1 == plan.attempts.size()) break;
    // The kernel does not tell DVB-S from DVB-S2: wait for this one's lock.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAttemptLockMs);
    for (;;) {
      if (const LONG gone = ReadStatus(&status, why)) return gone;
      if ((status & (FE_HAS_LOCK | FE_TIMEDOUT)) != 0 || std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(kLockPoll);
    }
    if ((status & FE_HAS_LOCK) != 0) break;
  }
  // A new transponder's counters start again.
  for (Counter* c : {&postBits_, &postErrors_, &blocks_, &errorBlocks_, &preBits_, &preErrors_, &oldBlocks_}) *c = Counter{};
  return 0;
}

LONG CDvbFrontend::ReadStatus(fe_status_t* status, std::string* why) {
  *status = static_cast<fe_status_t>(0);
  if (::ioctl(statusFd_, FE_READ_STATUS, status) == 0) return 0;
  const int error = errno;
  if (error == ENODEV) {
    *why = "the frontend went away (ENODEV)";
    return kNuboErrorDeviceRemoved;
  }
  return Failed(why, "reading the frontend status", -error);
}

void CDvbFrontend::NoteLock(bool locked) {
  if (locked && lockedName_.empty()) {
    lockedName_ = attemptName_;
    platform::DebugPrintf("NuboDll (Linux DVB): %s locked on %s\n", Name().c_str(), lockedName_.c_str());
  }
  if (!locked) lockedName_.clear();
}

LONG CDvbFrontend::ReadV5Stats(bool* v5, std::string* why) {
  if (int result = dvb_fe_get_stats(parms_); result != 0) {
    fe_status_t status;
    if (const LONG gone = ReadStatus(&status, why)) return gone;
    return Failed(why, "reading the frontend statistics", result);
  }
  // libdvbv5 falls back to the old calls, and reads them wrong.
  *v5 = parms_->has_v5_stats != 0;
  return 0;
}

LONG CDvbFrontend::ReadState(TunerRecord* r, std::string* why) {
  *r = tuned_ ? request_ : TunerRecord{};
  r->dwPending = 0;
  r->dwStatus = 0;
  fe_status_t status;
  if (const LONG failed = ReadStatus(&status, why)) return failed;
  bool v5 = false;
  if (const LONG failed = ReadV5Stats(&v5, why)) return failed;
  const bool locked = tuned_ && (status & FE_HAS_LOCK) != 0;
  NoteLock(locked);
  r->dwStatus = locked ? kNuboTunerStatusLocked : ((status & FE_HAS_SIGNAL) != 0 ? 1 : 0);
  if (!locked) return 0;
  if (v5) {
    r->dwReportValueA = SignalPercent(Stat(parms_, DTV_STAT_SIGNAL_STRENGTH));
    r->dwReportValueB = CnrTenths(Stat(parms_, DTV_STAT_CNR));
    return 0;
  }
  // The old calls: strength on the relative scale; the SNR's scale is the
  // driver's own, no decibels, so B stays 0.
  uint16_t strength = 0;
  if (::ioctl(statusFd_, FE_READ_SIGNAL_STRENGTH, &strength) == 0) r->dwReportValueA = RelativePercent(strength);
  return 0;
}

DWORD CDvbFrontend::Grow(ULONGLONG now, Counter* counter) {
  // A counter that went back (the driver restarted it) counts from 0.
  const ULONGLONG delta = !counter->known ? 0 : now >= counter->last ? now - counter->last : now;
  counter->last = now;
  counter->known = true;
  return static_cast<DWORD>(std::min<ULONGLONG>(delta, 0xFFFFFFFFu));
}

DWORD CDvbFrontend::Delta(unsigned command, Counter* counter) {
  const dtv_stats* stat = Stat(parms_, command);
  if (stat == nullptr || stat->scale != FE_SCALE_COUNTER) return 0;
  return Grow(stat->uvalue, counter);
}

LONG CDvbFrontend::ReadPerformance(PerformanceRecord* r, std::string* why) {
  *r = PerformanceRecord{};
  fe_status_t status;
  if (const LONG failed = ReadStatus(&status, why)) return failed;
  bool v5 = false;
  if (const LONG failed = ReadV5Stats(&v5, why)) return failed;
  if (!v5) {
    // The old calls give only uncorrected blocks as a count; bits and blocks
    // stay 0 and the value is marked not valid.
    uint32_t blocks = 0;
    if (::ioctl(statusFd_, FE_READ_UNCORRECTED_BLOCKS, &blocks) == 0) r->adwCount[2] = Grow(blocks, &oldBlocks_);
    return 0;
  }
  r->adwCount[0] = Delta(DTV_STAT_POST_TOTAL_BIT_COUNT, &postBits_);
  r->adwCount[1] = Delta(DTV_STAT_POST_ERROR_BIT_COUNT, &postErrors_);
  r->adwCount[2] = Delta(DTV_STAT_ERROR_BLOCK_COUNT, &errorBlocks_);
  r->adwCount[3] = Delta(DTV_STAT_TOTAL_BLOCK_COUNT, &blocks_);
  const DWORD preBits = Delta(DTV_STAT_PRE_TOTAL_BIT_COUNT, &preBits_);
  const DWORD preErrors = Delta(DTV_STAT_PRE_ERROR_BIT_COUNT, &preErrors_);
  if (preBits != 0) {
    r->dwValueNumerator = preErrors;
    r->dwValueDenominator = preBits;
    r->lValueKind = 1;
  }
  return 0;
}

LONG CDvbFrontend::SendDiseqc(const BYTE* message, DWORD length, std::string* why) {
  if (family_ != TunerLayout::kSatellite) {
    *why = "DiSEqC needs a satellite frontend";
    return kNuboErrorNotSupported;
  }
  // The kernel's master command carries 3 to 6 bytes.
  if (length < 3 || length > 6) {
    *why = "a DiSEqC message for a Linux DVB frontend has 3 to 6 bytes, not " + std::to_string(length);
    return kNuboErrorInvalidArgument;
  }
  unsigned char bytes[6];
  std::memcpy(bytes, message, length);
  if (int r = dvb_fe_diseqc_cmd(parms_, length, bytes); r != 0) return Failed(why, "sending the DiSEqC message", r);
  return 0;
}

}  // namespace linuxdvb
