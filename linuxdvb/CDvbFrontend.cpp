/*
 * Drives one DVB frontend through libdvbv5: opening it, tuning with any satellite switching first,
 * and reading its status and statistics. Tune turns a request into a plan, carries it out and
 * remembers the request, which ReadState later returns together with the measured values.
 * ReadPerformance reports differences between reads, kept in counters that Tune clears. The object
 * owns the library's state from a successful Open until its destructor, and takes no lock itself,
 * so calls have to be serialised by its user.
 */
#include "linuxdvb/CDvbFrontend.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "driver/NuboDll.h"
#include "linuxdvb/DvbDevices.h"

// libdvbv5 exports this path-based open without declaring it; the public
// opens find devices through udev, which a container or a test device lacks.
extern "C" int dvb_fe_open_fname(void* parms, char* fname, int flags);

namespace linuxdvb {

namespace {

constexpr DWORD kUniversalLowKHz = 9750000;
constexpr DWORD kUniversalHighKHz = 10600000;

// Settling time between SEC steps that DiSEqC asks for.
constexpr auto kSecSettle = std::chrono::milliseconds(15);

// libdvbv5's messages go to standard error only when asked for.
void QuietLog(int level, const char* format, ...) {
  // The environment is looked at once, at the first message; changing the variable later has no
  // effect.
  static const bool show = std::getenv("NUBO_DVB_VERBOSE") != nullptr;
  if (!show) return;
  std::fprintf(stderr, "libdvbv5 (%d): ", level);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
}

// Library calls return a negative errno, plain system calls set errno: -5 is taken as error 5,
// while a result of 0 or above means that errno holds the reason. The caller must therefore not
// run anything in between that could change errno.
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

DWORD SignalPercent(const dtv_stats* stat) {
  if (stat == nullptr) return 0;
  // The relative scale runs from 0 to 65535, so 32768 gives 50 %.
  if (stat->scale == FE_SCALE_RELATIVE) return static_cast<DWORD>(stat->uvalue * 100 / 65535);
  // 0.001 dBm: -100 dBm and below is 0 %, -20 dBm and above 100 %.
  const long long dbm = stat->svalue;
  // For example, -60 dBm arrives as -60000 and gives 40000 / 800 = 50 %.
  return static_cast<DWORD>(std::clamp((dbm + 100000) / 800, 0LL, 100LL));
}

DWORD CnrTenths(const dtv_stats* stat) {
  if (stat == nullptr || stat->scale != FE_SCALE_DECIBEL || stat->svalue < 0) return 0;
  // From thousandths of a dB to tenths: 12300 becomes 123, which is 12.3 dB.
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
  // The library takes a writable name, so it gets a copy of its own instead of the buffer inside
  // path.
  const int result = dvb_fe_open_fname(parms, ::strdup(path.c_str()), readWrite ? O_RDWR : O_RDONLY);
  if (result < 0) {
    std::free(parms);
    return Failed(why, "opening " + path + " through libdvbv5", result);
  }
  std::vector<fe_delivery_system_t> systems(parms->systems, parms->systems + std::max(parms->num_systems, 0));
  TunerFamily family;
  if (!FamilyOf(systems, &family)) {
    dvb_fe_close(parms);
    *why = path + " serves no satellite, cable or terrestrial delivery system";
    return kNuboErrorNotSupported;
  }
  // From here on the object closes the library state in its destructor; the failure paths above
  // have to release it themselves.
  frontend->reset(new CDvbFrontend(parms, family, std::move(systems)));
  return 0;
}

LONG CDvbFrontend::Refuse(std::string* why) {
  *why = "libdvbv5 could not allocate its frontend state";
  return kNuboErrorOutOfMemory;
}

CDvbFrontend::CDvbFrontend(dvb_v5_fe_parms* parms, TunerFamily family, std::vector<fe_delivery_system_t> systems)
    : parms_(parms), family_(family), systems_(std::move(systems)) {}

CDvbFrontend::~CDvbFrontend() { dvb_fe_close(parms_); }

// The length is bounded by the array, so a name that fills it without a terminator is still read
// correctly.
std::string CDvbFrontend::Name() const { return std::string(parms_->info.name, strnlen(parms_->info.name, sizeof parms_->info.name)); }

void CDvbFrontend::Capabilities(TunerCapabilityRecord* r) const {
  *r = TunerCapabilityRecord{};
  r->lTunerType = TunerTypeOf(family_);
  // Frequencies in kHz. A satellite frontend takes intermediate frequencies;
  // shown are the ones a universal LNB (9750/10600 MHz) brings into its range.
  const dvb_frontend_info& info = parms_->info;
  const bool satellite = family_ == TunerFamily::kSatellite;
  // The kernel gives satellite limits in kHz and the others in Hz, hence the division only for the
  // latter. A satellite range of 950000 to 2150000 becomes 10700000 to 12750000 kHz, with the low
  // oscillator added to the lower end and the high one to the upper.
  r->adwValues4[0] = satellite ? info.frequency_min + kUniversalLowKHz : info.frequency_min / 1000;
  r->adwValues4[1] = satellite ? info.frequency_max + kUniversalHighKHz : info.frequency_max / 1000;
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
  // The switch gets its supply from the LNB voltage, so it needs this pause before it can take a
  // command.
  std::this_thread::sleep_for(kSecSettle);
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
  // The continuous tone comes last, because DiSEqC commands and bursts are sent on the same 22 kHz
  // carrier and would be drowned by it.
  if (sec.toneOn)
    if (int r = dvb_fe_sec_tone(parms_, SEC_TONE_ON); r != 0) return Failed(why, "turning the 22 kHz tone on", r);
  return 0;
}

LONG CDvbFrontend::Tune(const TunerRecord& request, std::string* why) {
  TuningPlan plan;
  // Planning comes before any device call, so a refused request leaves the current tuning and the
  // remembered request untouched.
  if (const LONG refused = PlanTuning(request, family_, systems_, &plan, why)) return refused;
  if (plan.hasSec)
    if (const LONG failed = RunSec(plan.sec, why)) return failed;
  // The system goes first because it decides which properties the library keeps; storing one that
  // is not in that set fails.
  if (int r = dvb_set_sys(parms_, plan.system); r != 0) return Failed(why, "choosing the delivery system", r);
  for (const auto& [command, value] : plan.properties)
    if (int r = dvb_fe_store_parm(parms_, command, value); r != 0) return Failed(why, "storing a tuning property", r);
  // Success means that the driver took the properties, not that the signal is locked; the lock
  // shows up later in ReadState.
  if (int r = dvb_fe_set_parms(parms_); r != 0) return Failed(why, "sending the tuning properties", r);
  request_ = request;
  tuned_ = true;
  // A new transponder's counters start again.
  for (Counter* c : {&postBits_, &postErrors_, &blocks_, &errorBlocks_, &preBits_, &preErrors_}) *c = Counter{};
  return 0;
}

LONG CDvbFrontend::ReadState(TunerRecord* r, std::string* why) {
  *r = tuned_ ? request_ : TunerRecord{};
  r->dwPending = 0;
  r->dwStatus = 0;
  // Fetches fresh values from the driver into the library's state; the retrieve calls below only
  // read them from there.
  if (int result = dvb_fe_get_stats(parms_); result != 0) return Failed(why, "reading the frontend status", result);
  uint32_t status = 0;
  dvb_fe_retrieve_stats(parms_, DTV_STATUS, &status);
  // A lock counts only after a successful Tune on this object. One left over from earlier use is
  // reported as 1, signal present, and its strength and CNR stay 0.
  const bool locked = tuned_ && (status & FE_HAS_LOCK) != 0;
  r->dwStatus = locked ? kNuboTunerStatusLocked : ((status & FE_HAS_SIGNAL) != 0 ? 1 : 0);
  r->dwReportValueA = locked ? SignalPercent(Stat(parms_, DTV_STAT_SIGNAL_STRENGTH)) : 0;
  r->dwReportValueB = locked ? CnrTenths(Stat(parms_, DTV_STAT_CNR)) : 0;
  return 0;
}

// Returns the growth since the last read. Readings of 100, 250 and 40 give 0, 150 and 40: the
// first only sets the base, and the last follows a restart. When the statistic is missing the
// result is 0 and the base stays, so the next valid reading covers the whole gap.
DWORD CDvbFrontend::Delta(unsigned command, Counter* counter) {
  const dtv_stats* stat = Stat(parms_, command);
  if (stat == nullptr || stat->scale != FE_SCALE_COUNTER) return 0;
  const ULONGLONG now = stat->uvalue;
  // A counter that went back (the driver restarted it) counts from 0.
  const ULONGLONG delta = !counter->known ? 0 : now >= counter->last ? now - counter->last : now;
  counter->last = now;
  counter->known = true;
  // Growth beyond 32 bits is held at the largest DWORD instead of wrapping to a small number.
  return static_cast<DWORD>(std::min<ULONGLONG>(delta, 0xFFFFFFFFu));
}

LONG CDvbFrontend::ReadPerformance(PerformanceRecord* r, std::string* why) {
  *r = PerformanceRecord{};
  if (int result = dvb_fe_get_stats(parms_); result != 0) return Failed(why, "reading the frontend statistics", result);
  r->adwCount[0] = Delta(DTV_STAT_POST_TOTAL_BIT_COUNT, &postBits_);
  r->adwCount[1] = Delta(DTV_STAT_POST_ERROR_BIT_COUNT, &postErrors_);
  r->adwCount[2] = Delta(DTV_STAT_ERROR_BLOCK_COUNT, &errorBlocks_);
  r->adwCount[3] = Delta(DTV_STAT_TOTAL_BLOCK_COUNT, &blocks_);
  const DWORD preBits = Delta(DTV_STAT_PRE_TOTAL_BIT_COUNT, &preBits_);
  const DWORD preErrors = Delta(DTV_STAT_PRE_ERROR_BIT_COUNT, &preErrors_);
  // Without pre-correction bits the ratio fields and the kind stay 0, so a kind of 1 guarantees a
  // nonzero denominator.
  if (preBits != 0) {
    r->dwValueNumerator = preErrors;
    r->dwValueDenominator = preBits;
    r->lValueKind = 1;
  }
  return 0;
}

LONG CDvbFrontend::SendDiseqc(const BYTE* message, DWORD length, std::string* why) {
  if (family_ != TunerFamily::kSatellite) {
    *why = "DiSEqC needs a satellite frontend";
    return kNuboErrorNotSupported;
  }
  // The kernel's master command carries 3 to 6 bytes.
  if (length < 3 || length > 6) {
    *why = "a DiSEqC message for a Linux DVB frontend has 3 to 6 bytes, not " + std::to_string(length);
    return kNuboErrorInvalidArgument;
  }
  // The library call takes a writable buffer, so the message is copied; the length check above
  // keeps the copy within 6 bytes.
  unsigned char bytes[6];
  std::memcpy(bytes, message, length);
  if (int r = dvb_fe_diseqc_cmd(parms_, length, bytes); r != 0) return Failed(why, "sending the DiSEqC message", r);
  return 0;
}

}  // namespace linuxdvb
