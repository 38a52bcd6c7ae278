// One adapter's frontend through libdvbv5: its name, delivery systems and
// ranges, tuning from a tuning record (with the satellite SEC steps and the
// DVB-S / DVB-S2 search), lock state, signal statistics (DVBv5, or the old
// calls for drivers without them) and raw DiSEqC messages. Its own read-only
// descriptor reads the status, so that a removed frontend is told by ENODEV
// (libdvbv5 turns that into EINVAL). Not thread-safe: its adapter calls it
// under the adapter's lock.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "driver/NuboTunerRecords.h"
#include "driver/linuxdvb/TuningPlan.h"

namespace linuxdvb {

// The lock time the capability record reports: how long the filter's lock
// wait polls. The kernel gives none; this covers a DiSEqC switch and a slow lock.
constexpr DWORD kLockTimeMs = 3000;
// How long one attempt of a satellite search waits for a lock before the next.
constexpr DWORD kAttemptLockMs = 1000;

class CDvbFrontend {
 public:
  // 0 and the frontend of /dev/dvb/adapterN/frontend0, or the library's result
  // with the reason in `why`. readWrite: for tuning, else only to read its info.
  static LONG Open(DWORD adapter, bool readWrite, std::unique_ptr<CDvbFrontend>* frontend, std::string* why);
  ~CDvbFrontend();
  CDvbFrontend(const CDvbFrontend&) = delete;
  CDvbFrontend& operator=(const CDvbFrontend&) = delete;

  std::string Name() const;
  TunerLayout Family() const { return family_; }
  void Capabilities(TunerCapabilityRecord* record) const;

  // Sends the request; 0 once the kernel took it. Of several attempts, each but
  // the last waits up to kAttemptLockMs for a lock.
  LONG Tune(const TunerRecord& request, std::string* why);
  // The attempt that locked ("DVB-S2 8PSK"), or empty while there is no lock.
  std::string LockedSystem() const { return lockedName_; }
  // The last request with the frontend's lock state and signal figures (report
  // value A: signal strength in percent; B: C/N in tenths of a dB).
  LONG ReadState(TunerRecord* record, std::string* why);
  // Statistics since the last call: counts 0/1 post-FEC bits and bit errors,
  // 2/3 uncorrected and all blocks; the value is the pre-FEC bit error ratio
  // (kind 1) when the frontend counts those bits. Count 4 is the caller's.
  LONG ReadPerformance(PerformanceRecord* record, std::string* why);
  LONG SendDiseqc(const BYTE* message, DWORD length, std::string* why);

 private:
  struct Counter {
    ULONGLONG last = 0;
    bool known = false;
  };
  CDvbFrontend(struct dvb_v5_fe_parms* parms, int statusFd, TunerLayout family, std::vector<fe_delivery_system_t> systems);
  LONG RunSec(const SecPlan& sec, std::string* why);
  LONG Send(const TuningAttempt& attempt, std::string* why);
  // FE_READ_STATUS on the status descriptor; ENODEV is the removal result.
  LONG ReadStatus(fe_status_t* status, std::string* why);
  // Statistics through libdvbv5; false when the driver has no DVBv5 ones.
  LONG ReadV5Stats(bool* v5, std::string* why);
  void NoteLock(bool locked);
  // The growth of a kernel counter since the last call, clamped to 32 bits.
  DWORD Delta(unsigned command, Counter* counter);
  static DWORD Grow(ULONGLONG now, Counter* counter);
  static LONG Refuse(std::string* why);

  struct dvb_v5_fe_parms* parms_;
  const int statusFd_;  // read-only descriptor of the same frontend
  const TunerLayout family_;
  const std::vector<fe_delivery_system_t> systems_;
  bool infoInKHz_ = false;  // FE_GET_INFO came while a satellite system was current
  TunerRecord request_{};
  bool tuned_ = false;
  std::string attemptName_;  // the attempt sent last
  std::string lockedName_;   // attemptName_ once it locked
  bool lnbPowered_ = false;  // the LNB has had its voltage since the open
  Counter postBits_, postErrors_, blocks_, errorBlocks_, preBits_, preErrors_, oldBlocks_;
};

}  // namespace linuxdvb
