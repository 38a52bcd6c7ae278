/*
 * Setters only change the request held in the tuner model; nothing reaches the driver until a tune
 * sends it. Getters read what the last poll brought back, so a value just set is not seen by its
 * getter until a poll has reported it. A tune sends the request and polls in two phases, while
 * CheckLock polls once and adds the driver's counts to running sums that other calls read and
 * clear. The model and these sums are shared between threads under tunerLock_, which is taken
 * again inside calls that already hold it and so must be re-entrant.
 */
#include "tuner/CTunerControl.h"

#include <cstring>

#include "include/AVSrcResultCodes.h"
#include "platform/win32/Time.h"
#include "tuner/SLL_App_TunerCapabilities.h"

// -1 marks the tuner type as unknown until a fetch succeeds; 0 could be taken for a real type.
CTunerControl::CTunerControl() { capabilityCopy_.lTunerType = -1; }

// S_OK says only that the value was stored: it is not range-checked here, and the driver sees it
// at the next tune.
template <class Setter>
HRESULT CTunerControl::Store(Setter set) {
  CAutoLock lock(&tunerLock_);
  set(*TunerModel());
  return S_OK;
}

template <class Getter>
HRESULT CTunerControl::Report(LONG* out, Getter get) {
  if (out == nullptr) return E_POINTER;
  CAutoLock lock(&tunerLock_);
  *out = static_cast<LONG>(get(*TunerModel()));
  return S_OK;
}

void CTunerControl::AttachTuner(LONG handle) {
  // Held over both steps, so no other thread sees the new handle together with the lock time of
  // the old adapter.
  CAutoLock lock(&tunerLock_);
  if (CTunerData* tuner = TunerModel()) tuner->AttachAdapter(handle);
  RefreshLockTime();
}

void CTunerControl::RefreshLockTime() {
  CAutoLock lock(&tunerLock_);
  lockTime_ = 0;
  SLL_App_TunerCapabilities capabilities(AdapterHandle());
  lockTime_ = capabilities.GetLockTime(FALSE);
}

DWORD CTunerControl::LockTime() const {
  CAutoLock lock(&tunerLock_);
  return lockTime_;
}

STDMETHODIMP CTunerControl::SetFrequency(LONG mhz) {
  return Store([&](CTunerData& t) { t.SetFrequency(static_cast<DWORD>(mhz), true); });
}
STDMETHODIMP CTunerControl::SetSymbolRate(LONG v) {
  return Store([&](CTunerData& t) { t.SetSymbolRate(static_cast<DWORD>(v)); });
}
STDMETHODIMP CTunerControl::SetLnbFrequency(LONG mhz) {
  return Store([&](CTunerData& t) { t.SetLnbFrequency(static_cast<DWORD>(mhz), true); });
}
STDMETHODIMP CTunerControl::SetFec(LONG v) {
  return Store([&](CTunerData& t) { t.SetFec(static_cast<DWORD>(v)); });
}
STDMETHODIMP CTunerControl::SetPolarity(LONG v) {
  return Store([&](CTunerData& t) { t.SetPolarity(static_cast<DWORD>(v)); });
}
STDMETHODIMP CTunerControl::SetLnbKHz(LONG v) {
  return Store([&](CTunerData& t) { t.SetLnbToneSelection(static_cast<DWORD>(v)); });
}
STDMETHODIMP CTunerControl::SetDiseqc(LONG v) {
  return Store([&](CTunerData& t) { t.SetDiseqcSelection(static_cast<DWORD>(v)); });
}
STDMETHODIMP CTunerControl::SetModulation(LONG v) {
  return Store([&](CTunerData& t) { t.SetModulation(static_cast<DWORD>(v)); });
}
// Writes the same field as SetFrequency, which multiplies by 1000 first: 474 there and 474000 here
// store the same request. The later call wins.
STDMETHODIMP CTunerControl::SetFrequencyKHz(LONG khz) {
  return Store([&](CTunerData& t) { t.SetFrequency(static_cast<DWORD>(khz), false); });
}
STDMETHODIMP CTunerControl::SetTerrestrialParameter2(LONG v) {
  return Store([&](CTunerData& t) { t.SetTerrestrialParameter2(static_cast<DWORD>(v)); });
}
STDMETHODIMP CTunerControl::SetTerrestrialParameter3(LONG v) {
  return Store([&](CTunerData& t) { t.SetTerrestrialParameter3(static_cast<DWORD>(v)); });
}

// With no buffer this just opens the adapter and refreshes the capability copy.
STDMETHODIMP CTunerControl::Initialize() { return GetTunerCapabilities(nullptr, nullptr); }

STDMETHODIMP CTunerControl::Tune() { return TuneWithPollLimit(-1); }

STDMETHODIMP CTunerControl::TuneWithPollLimit(LONG pollLimit) {
  OnRetuneBegin();
  const HRESULT hr = WaitForLock(pollLimit);
  OnRetuneEnd();
  return Recorded(hr);
}

// The top four bits decide. A code starting with 9 is recorded, while E_FAIL (0x80004005) starts
// with 8 and is not. The caller gets hr unchanged either way.
HRESULT CTunerControl::Recorded(HRESULT hr) {
  // The filter's own failure codes are kept as its last error; platform codes are not.
  if (FAILED(hr) && (static_cast<DWORD>(hr) & 0xF0000000u) == 0x90000000u) RecordLastError(hr);
  return hr;
}

// The added 1 gives a lock time below 50 ms one poll. A lock time of 1000 gives 1000 / 50 + 1 =
// 21; a limit of 5 then gives 5, and -1 or 100 gives 21. A limit of 0 gives 0 polls, so the wait
// fails right after the request is sent.
DWORD CTunerControl::PollsPerPhase(DWORD lockTimeMs, LONG pollLimit) {
  const DWORD budget = (lockTimeMs == 0 ? kDefaultLockTimeMs : lockTimeMs) / kPollIntervalMs + 1;
  return (pollLimit < 0 || static_cast<DWORD>(pollLimit) > budget) ? budget : static_cast<DWORD>(pollLimit);
}

HRESULT CTunerControl::WaitForLock(LONG pollLimit) {
  DWORD polls;
  {
    CAutoLock lock(&tunerLock_);
    if (!TunerModel()->SendRequest()) return AVSRC_E_TUNE_NOT_SENT;
    RefreshLockTime();
    // Stored back, so LockTime() reports the default after such a tune, not 0.
    if (lockTime_ == 0) lockTime_ = kDefaultLockTimeMs;
    // Kept in a local because an adapter attached during the wait may change lockTime_; both
    // phases keep the same bound.
    polls = PollsPerPhase(lockTime_, pollLimit);
  }
  // One poll and what it read, under the lock; 1 pending or locked, 0 not, -1 failed.
  auto poll = [this](bool wantLock) -> int {
    // Taken anew for each poll, so other calls get in during the sleeps. An adapter detached
    // meanwhile makes PollState fail, which ends the wait.
    CAutoLock lock(&tunerLock_);
    CTunerData* tuner = TunerModel();
    if (!tuner->PollState()) return -1;
    return (wantLock ? tuner->IsLocked() : tuner->IsPending()) != 0 ? 1 : 0;
  };

  // The card first takes the request (pending clears), then locks.
  DWORD i = 0;
  for (; i < polls; ++i) {
    // Sleeps before the first look, giving the card one interval to take the request.
    Sleep(kPollIntervalMs);
    const int pending = poll(false);
    if (pending < 0) return AVSRC_E_TUNE_NO_LOCK;
    if (pending == 0) break;
  }
  // A break on the last allowed poll leaves i at polls - 1, so equality means pending never
  // cleared.
  if (i == polls) return AVSRC_E_TUNE_NO_LOCK;

  DWORD j = 0;
  for (; j < polls; ++j) {
    // Polls before sleeping here, so a card that has already locked costs no further interval.
    const int locked = poll(true);
    if (locked < 0) return AVSRC_E_TUNE_NO_LOCK;
    if (locked == 1) break;
    Sleep(kPollIntervalMs);
  }
  if (j == polls) return AVSRC_E_TUNE_NO_LOCK;
  return S_OK;
}

STDMETHODIMP CTunerControl::CheckLock() {
  // Opened before tunerLock_ is taken, in keeping with the order of adapter lock first.
  HRESULT hr = EnsureAdapterOpen();
  if (FAILED(hr)) return hr;
  CAutoLock lock(&tunerLock_);
  CTunerData* tuner = TunerModel();
  // The result is kept for the end instead of returned now, so the counts are still gathered when
  // this poll fails.
  const bool stateOk = tuner->PollState();
  PerformanceRecord performance{};
  if (NuboAdapterGetPerformInfo(AdapterHandle(), &performance, sizeof performance) != 0) return E_FAIL;
  // Adds to what earlier checks left; a sum starts again from 0 only when one of the reading calls
  // clears it.
  for (int k = 0; k < 5; ++k) sums_[k] += performance.adwCount[k];
  // For another kind or a zero denominator the previous value stays.
  if ((performance.lValueKind == 1 || performance.lValueKind == 2) && performance.dwValueDenominator != 0)
    performanceValue_ = static_cast<float>(static_cast<double>(performance.dwValueNumerator) /
                                           static_cast<double>(performance.dwValueDenominator));
  // stateOk is needed besides IsLocked(): when the driver refuses a poll, the locked flag keeps
  // its older value.
  return stateOk && tuner->IsLocked() ? S_OK : E_FAIL;
}

// *length is the buffer size on entry and the number of bytes copied on return. A smaller buffer
// gets just the start of the record, and a larger size is cut to the record's. On failure neither
// is written.
STDMETHODIMP CTunerControl::GetTunerCapabilities(BYTE* buffer, LONG* length) {
  if (buffer != nullptr && length == nullptr) return E_POINTER;
  if (buffer != nullptr && *length < 0) return E_INVALIDARG;
  HRESULT hr = EnsureAdapterOpen();
  if (FAILED(hr)) return hr;
  CAutoLock lock(&tunerLock_);
  // Cleared first, so a failed fetch does not leave the data of an earlier one.
  capabilityCopy_ = TunerCapabilityRecord{};
  capabilityCopy_.lTunerType = -1;
  if (NuboAdapterGetTunerCapabilities(AdapterHandle(), &capabilityCopy_, sizeof capabilityCopy_) != 0) {
    RecordLastError(AVSRC_E_TUNER_CAPABILITIES);
    return AVSRC_E_TUNER_CAPABILITIES;
  }
  if (buffer != nullptr) {
    if (*length > static_cast<LONG>(sizeof capabilityCopy_)) *length = sizeof capabilityCopy_;
    std::memcpy(buffer, &capabilityCopy_, static_cast<size_t>(*length));
  }
  return S_OK;
}

STDMETHODIMP CTunerControl::GetFrequency(LONG* mhz) {
  return Report(mhz, [](const CTunerData& t) { return t.GetFrequency(true); });
}
STDMETHODIMP CTunerControl::GetSymbolRate(LONG* v) {
  return Report(v, [](const CTunerData& t) { return t.GetSymbolRate(); });
}
STDMETHODIMP CTunerControl::GetModulation(LONG* v) {
  return Report(v, [](const CTunerData& t) { return t.GetModulation(); });
}
STDMETHODIMP CTunerControl::GetReportValueA(LONG* v) {
  return Report(v, [](const CTunerData& t) { return t.GetReportValueA(); });
}
STDMETHODIMP CTunerControl::GetReservedStatus(LONG) { return kReservedStatus; }
STDMETHODIMP CTunerControl::GetPerformanceValue(float* v) {
  if (v == nullptr) return E_POINTER;
  CAutoLock lock(&tunerLock_);
  *v = performanceValue_;
  return S_OK;
}

// The ratio covers the checks since the last call that found a count: sums of 200 and 3 give
// 0.015, then both restart at 0. With sums_[0] at 0, *ratio is not written and the result is still
// S_OK, so the caller should preset it.
STDMETHODIMP CTunerControl::GetCountRatio(float* ratio) {
  if (ratio == nullptr) return E_POINTER;
  CAutoLock lock(&tunerLock_);
  if (sums_[0] != 0) {
    *ratio = static_cast<float>(static_cast<double>(sums_[1]) / static_cast<double>(sums_[0]));
    sums_[0] = 0;
    sums_[1] = 0;
  }
  return S_OK;
}

// Reading and clearing share one lock, so counts added by a CheckLock on another thread are not
// lost between them.
HRESULT CTunerControl::Take(ULONG* out, int sum) {
  if (out == nullptr) return E_POINTER;
  CAutoLock lock(&tunerLock_);
  *out = sums_[sum];
  sums_[sum] = 0;
  return S_OK;
}

STDMETHODIMP CTunerControl::TakeCount4(ULONG* count) { return Take(count, 4); }
STDMETHODIMP CTunerControl::TakeCount2(ULONG* count) { return Take(count, 2); }
STDMETHODIMP CTunerControl::TakeCount3(ULONG* count) { return Take(count, 3); }
STDMETHODIMP CTunerControl::ReservedNotImplemented(LONG) { return E_FAIL; }

// Stores a frequency without tuning: channel 20 gives 473000 + 6000 * 6 = 509000 kHz. Outside 2 to
// 69 the stored request stays as it was.
STDMETHODIMP CTunerControl::SetChannel(LONG channel) {
  LONG khz;
  if (channel >= 2 && channel <= 6)
    khz = 57000 + 6000 * (channel - 2);
  else if (channel >= 7 && channel <= 13)
    khz = 177000 + 6000 * (channel - 7);
  else if (channel >= 14 && channel <= 69)
    khz = 473000 + 6000 * (channel - 14);
  else
    return E_FAIL;
  return SetFrequencyKHz(khz);
}

// The model's index counts from 0, so parameter 2 is index 1.
STDMETHODIMP CTunerControl::GetTerrestrialParameter2(LONG* v) {
  return Report(v, [](const CTunerData& t) { return t.GetTerrestrialParameter(1); });
}
STDMETHODIMP CTunerControl::GetTerrestrialParameter3(LONG* v) {
  return Report(v, [](const CTunerData& t) { return t.GetTerrestrialParameter(2); });
}
STDMETHODIMP CTunerControl::GetFec(LONG* v) {
  return Report(v, [](const CTunerData& t) { return t.GetFec(); });
}
STDMETHODIMP CTunerControl::GetPolarity(LONG* v) {
  return Report(v, [](const CTunerData& t) { return t.GetPolarity(); });
}
STDMETHODIMP CTunerControl::GetDiseqc(LONG* v) {
  return Report(v, [](const CTunerData& t) { return t.GetDiseqcSelection(); });
}
STDMETHODIMP CTunerControl::GetLnbKHz(LONG* v) {
  return Report(v, [](const CTunerData& t) { return t.GetLnbToneSelection(); });
}
STDMETHODIMP CTunerControl::GetLnbFrequency(LONG* mhz) {
  return Report(mhz, [](const CTunerData& t) { return t.GetLnbFrequency(true); });
}
STDMETHODIMP CTunerControl::GetReportValueB(LONG* v) {
  return Report(v, [](const CTunerData& t) { return t.GetReportValueB(); });
}

STDMETHODIMP CTunerControl::SendDiseqcCommand(LONG length, const BYTE* message) {
  // Stays held through the retries of a busy driver, so other calls needing this lock can wait for
  // about two seconds.
  CAutoLock lock(&tunerLock_);
  return Recorded(TunerModel()->SendDiseqcMessage(length, message));
}
