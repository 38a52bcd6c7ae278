/*
 * Measures how the driver's counters grew since the stored baseline and turns two pairs of growths
 * into percentages, each successful call starting the next interval.
 */
#include "datactrl/CReceptionCounters.h"

namespace {

// The low 32 bits of a counter's growth, taken as signed.
LONG Growth(const DataReceptionRecord& now, const DataReceptionRecord& before, int index) {
  // Unsigned subtraction survives a carry: from 0xFFFFFFFF to 0x100000004 gives 5.
  return static_cast<LONG>(static_cast<DWORD>(now.aullCounters[index] - before.aullCounters[index]));
}

}  // namespace

LONG CReceptionCounters::Percent(LONG part, LONG other) {
  // Added as unsigned because signed overflow is undefined. Growths 2 and 1 give 66; 10 and -5
  // give 200, cut to 100.
  const LONG sum = static_cast<LONG>(static_cast<DWORD>(part) + static_cast<DWORD>(other));
  if (sum < 1) return 0;
  const double percent = static_cast<double>(part) / static_cast<double>(sum) * 100.0;
  if (percent <= 0.0) return 0;
  if (percent >= 100.0) return 100;
  return static_cast<LONG>(percent);
}

HRESULT CReceptionCounters::ResetBaseline(LONG handle) {
  baseline_ = DataReceptionRecord{};
  if (handle == -1) return E_FAIL;
  return NuboAdapterGetDataReceptionNumber(handle, &baseline_, sizeof baseline_) < 0 ? E_FAIL : S_OK;
}

HRESULT CReceptionCounters::Percentages(LONG handle, LONG* first, LONG* second) {
  if (first == nullptr || second == nullptr) return E_POINTER;
  if (handle == -1) return E_FAIL;
  DataReceptionRecord now{};
  const LONG result = NuboAdapterGetDataReceptionNumber(handle, &now, sizeof now);
  if (result != 0) {
    // The outputs stay unwritten, and the next interval starts from whatever the failed call left
    // in the zeroed record.
    baseline_ = now;
    return E_FAIL;
  }
  *first = Percent(Growth(now, baseline_, 4), Growth(now, baseline_, 5));
  *second = Percent(Growth(now, baseline_, 0), Growth(now, baseline_, 1));
  baseline_ = now;
  return S_OK;
}
