// The tuner control interface of the filter: setters that store into the
// CTunerData request, getters of the last reported state, the tune with its
// two-phase lock wait, the lock check with the performance sums, the
// capability copy and the channel table. The filter derives from it and
// supplies the adapter connection. Application threads call it, and the
// adapter connection re-attaches the tuner model (AttachTuner) while a tune
// may run: tunerLock_ guards the tuner model, the lock time, the capability
// copy, the sums and the performance value. It is never held across a sleep
// of the lock wait and is taken after the adapter lock. Tune blocks its
// caller for up to about 2 x polls x 50 ms.
#pragma once

#include "include/IVexlorMPEG2TunerCtrl.h"
#include "platform/win32/CriticalSection.h"
#include "tuner/CTunerData.h"

class CTunerControl : public IVexlorMPEG2TunerCtrl4 {
 public:
  static constexpr DWORD kPollIntervalMs = 50;
  static constexpr DWORD kDefaultLockTimeMs = 1000;
  static constexpr LONG kReservedStatus = 50;

  // Attaches the tuner model to an adapter (-1 detaches it) and re-reads the
  // lock time: what the adapter connection does at every open.
  void AttachTuner(LONG handle);
  // Re-reads the lock time from the open adapter's capabilities (0 when that
  // fails). Called at every tune and through AttachTuner.
  void RefreshLockTime();
  DWORD LockTime() const;
  // Polls per phase of the lock wait: the lock time's budget (0 counts as
  // 1000 ms), or the caller's limit when it is smaller and not negative.
  static DWORD PollsPerPhase(DWORD lockTimeMs, LONG pollLimit);

  STDMETHODIMP SetFrequency(LONG mhz) override;
  STDMETHODIMP SetSymbolRate(LONG symbolRate) override;
  STDMETHODIMP SetLnbFrequency(LONG mhz) override;
  STDMETHODIMP SetFec(LONG fec) override;
  STDMETHODIMP SetPolarity(LONG polarity) override;
  STDMETHODIMP SetLnbKHz(LONG toneSelection) override;
  STDMETHODIMP SetDiseqc(LONG selectionOrWord) override;
  STDMETHODIMP SetModulation(LONG modulation) override;
  STDMETHODIMP Initialize() override;
  STDMETHODIMP Tune() override;
  STDMETHODIMP CheckLock() override;
  STDMETHODIMP GetTunerCapabilities(BYTE* buffer, LONG* length) override;
  STDMETHODIMP GetFrequency(LONG* mhz) override;
  STDMETHODIMP GetSymbolRate(LONG* symbolRate) override;
  STDMETHODIMP GetModulation(LONG* modulation) override;
  STDMETHODIMP GetReportValueA(LONG* value) override;
  STDMETHODIMP GetReservedStatus(LONG unused) override;
  STDMETHODIMP GetPerformanceValue(float* value) override;
  STDMETHODIMP GetCountRatio(float* ratio) override;
  STDMETHODIMP TakeCount4(ULONG* count) override;
  STDMETHODIMP TakeCount2(ULONG* count) override;
  STDMETHODIMP ReservedNotImplemented(LONG unused) override;
  STDMETHODIMP SetChannel(LONG channel) override;
  STDMETHODIMP TuneWithPollLimit(LONG pollLimit) override;
  STDMETHODIMP SetFrequencyKHz(LONG khz) override;
  STDMETHODIMP SetTerrestrialParameter2(LONG value) override;
  STDMETHODIMP GetTerrestrialParameter2(LONG* value) override;
  STDMETHODIMP GetFec(LONG* fec) override;
  STDMETHODIMP GetPolarity(LONG* polarity) override;
  STDMETHODIMP GetDiseqc(LONG* selection) override;
  STDMETHODIMP GetLnbKHz(LONG* toneSelection) override;
  STDMETHODIMP GetLnbFrequency(LONG* mhz) override;
  STDMETHODIMP TakeCount3(ULONG* count) override;
  STDMETHODIMP GetReportValueB(LONG* value) override;
  STDMETHODIMP SetTerrestrialParameter3(LONG value) override;
  STDMETHODIMP GetTerrestrialParameter3(LONG* value) override;
  STDMETHODIMP SendDiseqcCommand(LONG length, const BYTE* message) override;

 protected:
  CTunerControl();
  ~CTunerControl() = default;

  // What the filter supplies: the open-on-demand step, the open adapter's
  // handle (-1 when none), its tuner model (may be null only if the filter
  // failed to construct), and its last error.
  virtual HRESULT EnsureAdapterOpen() = 0;
  virtual LONG AdapterHandle() = 0;
  virtual CTunerData* TunerModel() = 0;
  virtual void RecordLastError(HRESULT hr) = 0;
  // Around every tune, whether it locks or not.
  virtual void OnRetuneBegin() {}
  virtual void OnRetuneEnd() {}

 private:
  HRESULT WaitForLock(LONG pollLimit);
  HRESULT Recorded(HRESULT hr);
  // One request field stored under tunerLock_.
  template <class Setter>
  HRESULT Store(Setter set);
  // One reported value read under tunerLock_ and written to *out.
  template <class Getter>
  HRESULT Report(LONG* out, Getter get);
  HRESULT Take(ULONG* out, int sum);  // sums_[sum]

  mutable CCritSec tunerLock_;
  DWORD lockTime_ GUARDED_BY(tunerLock_) = 0;
  TunerCapabilityRecord capabilityCopy_ GUARDED_BY(tunerLock_){};
  DWORD sums_[5] GUARDED_BY(tunerLock_) = {};
  float performanceValue_ GUARDED_BY(tunerLock_) = 0.0f;
};
