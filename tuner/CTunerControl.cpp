#include "tuner/CTunerControl.h"

#include <cstring>

#include "include/AVSrcResultCodes.h"
#include "platform/win32/Time.h"
#include "tuner/SLL_App_TunerCapabilities.h"

CTunerControl::CTunerControl() { capabilityCopy_.lTunerType = -1; }

template <class T>
HRESULT CTunerControl::Report(T* out, T value) {
  if (out == nullptr) return E_POINTER;
  *out = value;
  return S_OK;
}

void CTunerControl::RefreshLockTime() {
  lockTime_ = 0;
  CTunerData* tuner = TunerModel();
  if (tuner == nullptr) return;
  SLL_App_TunerCapabilities capabilities(tuner->GetAdapterHandle());
  lockTime_ = capabilities.GetLockTime(FALSE);
}

STDMETHODIMP CTunerControl::SetFrequency(LONG mhz) {
  TunerModel()->SetFrequency(static_cast<DWORD>(mhz), true);
  return S_OK;
}
STDMETHODIMP CTunerControl::SetSymbolRate(LONG v) {
  TunerModel()->SetSymbolRate(static_cast<DWORD>(v));
  return S_OK;
}
STDMETHODIMP CTunerControl::SetLnbFrequency(LONG mhz) {
  TunerModel()->SetLnbFrequency(static_cast<DWORD>(mhz), true);
  return S_OK;
}
STDMETHODIMP CTunerControl::SetFec(LONG v) {
  TunerModel()->SetFec(static_cast<DWORD>(v));
  return S_OK;
}
STDMETHODIMP CTunerControl::SetPolarity(LONG v) {
  TunerModel()->SetPolarity(static_cast<DWORD>(v));
  return S_OK;
}
STDMETHODIMP CTunerControl::SetLnbKHz(LONG v) {
  TunerModel()->SetLnbToneSelection(static_cast<DWORD>(v));
  return S_OK;
}
STDMETHODIMP CTunerControl::SetDiseqc(LONG v) {
  TunerModel()->SetDiseqcSelection(static_cast<DWORD>(v));
  return S_OK;
}
STDMETHODIMP CTunerControl::SetModulation(LONG v) {
  TunerModel()->SetModulation(static_cast<DWORD>(v));
  return S_OK;
}
STDMETHODIMP CTunerControl::SetFrequencyKHz(LONG khz) {
  TunerModel()->SetFrequency(static_cast<DWORD>(khz), false);
  return S_OK;
}
STDMETHODIMP CTunerControl::SetTerrestrialParameter2(LONG v) {
  TunerModel()->SetTerrestrialParameter2(static_cast<DWORD>(v));
  return S_OK;
}
STDMETHODIMP CTunerControl::SetTerrestrialParameter3(LONG v) {
  TunerModel()->SetTerrestrialParameter3(static_cast<DWORD>(v));
  return S_OK;
}

STDMETHODIMP CTunerControl::Initialize() { return GetTunerCapabilities(nullptr, nullptr); }

STDMETHODIMP CTunerControl::Tune() { return Recorded(WaitForLock(-1)); }

STDMETHODIMP CTunerControl::TuneWithPollLimit(LONG pollLimit) { return Recorded(WaitForLock(pollLimit)); }

HRESULT CTunerControl::Recorded(HRESULT hr) {
  // The filter's own failure codes are kept as its last error; platform codes are not.
  if (FAILED(hr) && (static_cast<DWORD>(hr) & 0xF0000000u) == 0x90000000u) RecordLastError(hr);
  return hr;
}

DWORD CTunerControl::PollsPerPhase(DWORD lockTimeMs, LONG pollLimit) {
  const DWORD budget = (lockTimeMs == 0 ? kDefaultLockTimeMs : lockTimeMs) / kPollIntervalMs + 1;
  return (pollLimit < 0 || static_cast<DWORD>(pollLimit) > budget) ? budget : static_cast<DWORD>(pollLimit);
}

HRESULT CTunerControl::WaitForLock(LONG pollLimit) {
  CTunerData* tuner = TunerModel();
  if (!tuner->SendRequest()) return AVSRC_E_TUNE_NOT_SENT;
  RefreshLockTime();
  if (lockTime_ == 0) lockTime_ = kDefaultLockTimeMs;
  const DWORD polls = PollsPerPhase(lockTime_, pollLimit);

  // The card first takes the request (pending clears), then locks.
  DWORD i = 0;
  for (; i < polls; ++i) {
    Sleep(kPollIntervalMs);
    if (!tuner->PollState()) return AVSRC_E_TUNE_NO_LOCK;
    if (tuner->IsPending() == 0) break;
  }
  if (i == polls) return AVSRC_E_TUNE_NO_LOCK;

  DWORD j = 0;
  for (; j < polls; ++j) {
    if (!tuner->PollState()) return AVSRC_E_TUNE_NO_LOCK;
    if (tuner->IsLocked()) break;
    Sleep(kPollIntervalMs);
  }
  if (j == polls) return AVSRC_E_TUNE_NO_LOCK;
  return S_OK;
}

STDMETHODIMP CTunerControl::CheckLock() {
  HRESULT hr = EnsureAdapterOpen();
  if (FAILED(hr)) return hr;
  CTunerData* tuner = TunerModel();
  const bool stateOk = tuner->PollState();
  PerformanceRecord performance{};
  if (NuboAdapterGetPerformInfo(tuner->GetAdapterHandle(), &performance, sizeof performance) != 0) return E_FAIL;
  for (int k = 0; k < 5; ++k) sums_[k] += performance.adwCount[k];
  if ((performance.lValueKind == 1 || performance.lValueKind == 2) && performance.dwValueDenominator != 0)
    performanceValue_ = static_cast<float>(static_cast<double>(performance.dwValueNumerator) /
                                           static_cast<double>(performance.dwValueDenominator));
  return stateOk && tuner->IsLocked() ? S_OK : E_FAIL;
}

STDMETHODIMP CTunerControl::GetTunerCapabilities(BYTE* buffer, LONG* length) {
  if (buffer != nullptr && length == nullptr) return E_POINTER;
  if (buffer != nullptr && *length < 0) return E_INVALIDARG;
  HRESULT hr = EnsureAdapterOpen();
  if (FAILED(hr)) return hr;
  capabilityCopy_ = TunerCapabilityRecord{};
  capabilityCopy_.lTunerType = -1;
  if (NuboAdapterGetTunerCapabilities(TunerModel()->GetAdapterHandle(), &capabilityCopy_, sizeof capabilityCopy_) !=
      0) {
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
  return Report(mhz, static_cast<LONG>(TunerModel()->GetFrequency(true)));
}
STDMETHODIMP CTunerControl::GetSymbolRate(LONG* v) { return Report(v, static_cast<LONG>(TunerModel()->GetSymbolRate())); }
STDMETHODIMP CTunerControl::GetModulation(LONG* v) { return Report(v, static_cast<LONG>(TunerModel()->GetModulation())); }
STDMETHODIMP CTunerControl::GetReportValueA(LONG* v) {
  return Report(v, static_cast<LONG>(TunerModel()->GetReportValueA()));
}
STDMETHODIMP CTunerControl::GetReservedStatus(LONG) { return kReservedStatus; }
STDMETHODIMP CTunerControl::GetPerformanceValue(float* v) { return Report(v, performanceValue_); }

STDMETHODIMP CTunerControl::GetCountRatio(float* ratio) {
  if (ratio == nullptr) return E_POINTER;
  if (sums_[0] != 0) {
    *ratio = static_cast<float>(static_cast<double>(sums_[1]) / static_cast<double>(sums_[0]));
    sums_[0] = 0;
    sums_[1] = 0;
  }
  return S_OK;
}

namespace {
HRESULT Take(ULONG* out, DWORD& sum) {
  if (out == nullptr) return E_POINTER;
  *out = sum;
  sum = 0;
  return S_OK;
}
}  // namespace

STDMETHODIMP CTunerControl::TakeCount4(ULONG* count) { return Take(count, sums_[4]); }
STDMETHODIMP CTunerControl::TakeCount2(ULONG* count) { return Take(count, sums_[2]); }
STDMETHODIMP CTunerControl::TakeCount3(ULONG* count) { return Take(count, sums_[3]); }
STDMETHODIMP CTunerControl::ReservedNotImplemented(LONG) { return E_FAIL; }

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

STDMETHODIMP CTunerControl::GetTerrestrialParameter2(LONG* v) {
  return Report(v, static_cast<LONG>(TunerModel()->GetTerrestrialParameter(1)));
}
STDMETHODIMP CTunerControl::GetTerrestrialParameter3(LONG* v) {
  return Report(v, static_cast<LONG>(TunerModel()->GetTerrestrialParameter(2)));
}
STDMETHODIMP CTunerControl::GetFec(LONG* v) { return Report(v, static_cast<LONG>(TunerModel()->GetFec())); }
STDMETHODIMP CTunerControl::GetPolarity(LONG* v) { return Report(v, static_cast<LONG>(TunerModel()->GetPolarity())); }
STDMETHODIMP CTunerControl::GetDiseqc(LONG* v) {
  return Report(v, static_cast<LONG>(TunerModel()->GetDiseqcSelection()));
}
STDMETHODIMP CTunerControl::GetLnbKHz(LONG* v) {
  return Report(v, static_cast<LONG>(TunerModel()->GetLnbToneSelection()));
}
STDMETHODIMP CTunerControl::GetLnbFrequency(LONG* mhz) {
  return Report(mhz, static_cast<LONG>(TunerModel()->GetLnbFrequency(true)));
}
STDMETHODIMP CTunerControl::GetReportValueB(LONG* v) {
  return Report(v, static_cast<LONG>(TunerModel()->GetReportValueB()));
}

STDMETHODIMP CTunerControl::SendDiseqcCommand(LONG length, const BYTE* message) {
  return Recorded(TunerModel()->SendDiseqcMessage(length, message));
}
