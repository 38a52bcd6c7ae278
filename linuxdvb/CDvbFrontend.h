// One adapter's frontend through libdvbv5: its name, delivery systems and
// ranges, tuning from a tuning record (with the satellite SEC steps), lock
// state, signal statistics and raw DiSEqC messages. Not thread-safe: its
// adapter calls it under the adapter's lock.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "driver/NuboTunerRecords.h"
#include "linuxdvb/TuningPlan.h"

namespace linuxdvb {

// The lock time the capability record reports: how long the filter's lock
// wait polls. The kernel gives none; this covers a DiSEqC switch and a slow lock.
constexpr DWORD kLockTimeMs = 3000;

class CDvbFrontend {
 public:
  // 0 and the frontend of /dev/dvb/adapterN/frontend0, or the library's result
  // with the reason in `why`. readWrite: for tuning, else only to read its info.
  static LONG Open(DWORD adapter, bool readWrite, std::unique_ptr<CDvbFrontend>* frontend, std::string* why);
  ~CDvbFrontend();
  CDvbFrontend(const CDvbFrontend&) = delete;
  CDvbFrontend& operator=(const CDvbFrontend&) = delete;

  std::string Name() const;
  TunerFamily Family() const { return family_; }
  void Capabilities(TunerCapabilityRecord* record) const;

  // Sends the request; 0 once the kernel took it.
  LONG Tune(const TunerRecord& request, std::string* why);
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
  CDvbFrontend(struct dvb_v5_fe_parms* parms, TunerFamily family, std::vector<fe_delivery_system_t> systems);
  LONG RunSec(const SecPlan& sec, std::string* why);
  // The growth of a kernel counter since the last call, clamped to 32 bits.
  DWORD Delta(unsigned command, Counter* counter);
  static LONG Refuse(std::string* why);

  struct dvb_v5_fe_parms* parms_;
  const TunerFamily family_;
  const std::vector<fe_delivery_system_t> systems_;
  TunerRecord request_{};
  bool tuned_ = false;
  Counter postBits_, postErrors_, blocks_, errorBlocks_, preBits_, preErrors_;
};

}  // namespace linuxdvb
