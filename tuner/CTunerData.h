// The tuning request an application builds one parameter at a time, and the
// tuner state the driver reported at the last poll; turns one into the
// driver's tuner record and reads the other back. No lock: it runs on the
// application thread that calls the tuner interface or opens the adapter.
#pragma once

#include "driver/NuboDll.h"
#include "platform/com/HResult.h"

// The DiSEqC switch control word for a selection (0..6), or a selection of
// 0x10000 and above passed through as a ready word.
DWORD BuildSwitchControlWord(DWORD selection, DWORD toneSelection, DWORD polarity);
// The selection (0..6) a word encodes; tone and polarity bits are not decoded.
DWORD DecodeSwitchControlWord(DWORD word);

class CTunerData {
 public:
  // A message longer than this is refused: the record has room for no more.
  static constexpr LONG kMaxDiseqcMessage = static_cast<LONG>(kNuboMaxDiseqcBytes);
  // Sleep between busy answers of the driver to a DiSEqC message.
  static constexpr DWORD kDiseqcBusySleepMs = 54;
  // A driver that stays busy this long makes the message fail with its busy code.
  static constexpr DWORD kDiseqcBusyLimitMs = 2000;

  CTunerData() = default;
  virtual ~CTunerData() = default;
  CTunerData(const CTunerData&) = delete;
  CTunerData& operator=(const CTunerData&) = delete;

  // Stores the handle; for a real one, loads the tuner type and DiSEqC support.
  void AttachAdapter(LONG handle);

  void SetFrequency(DWORD value, bool unitIsMHz) { frequency_ = unitIsMHz ? value * 1000 : value; }
  void SetLnbFrequency(DWORD value, bool unitIsMHz) { lnbFrequency_ = unitIsMHz ? value * 1000 : value; }
  void SetSymbolRate(DWORD value) { symbolRate_ = value; }
  void SetFec(DWORD value) { fec_ = value; }
  // With tuner type 2 the value is terrestrial parameter 3.
  void SetPolarity(DWORD value);
  void SetDiseqcSelection(DWORD value) { diseqcSelection_ = value; }
  void SetLnbToneSelection(DWORD value) { lnbTone_ = value; }
  void SetModulation(DWORD value) { modulation_ = value; }
  void SetTerrestrialParameter2(DWORD value) { terrestrial_[1] = value; }
  void SetTerrestrialParameter3(DWORD value) { terrestrial_[2] = value; }

  DWORD GetFrequency(bool unitIsMHz) const { return unitIsMHz ? reported_.frequency / 1000 : reported_.frequency; }
  DWORD GetLnbFrequency(bool unitIsMHz) const {
    return unitIsMHz ? reported_.lnbFrequency / 1000 : reported_.lnbFrequency;
  }
  DWORD GetSymbolRate() const { return reported_.symbolRate; }
  DWORD GetFec() const { return reported_.fec; }
  DWORD GetPolarity() const { return reported_.polarity; }
  DWORD GetSwitchControlWord() const { return reported_.switchControlWord; }
  DWORD GetDiseqcSelection() const { return DecodeSwitchControlWord(reported_.switchControlWord); }
  DWORD GetLnbToneSelection() const { return reported_.lnbTone; }
  DWORD GetModulation() const { return reported_.modulation; }
  DWORD GetTerrestrialParameter(int index) const { return reported_.terrestrial[index]; }  // 0..3
  DWORD GetReportValueA() const { return reported_.reportValueA; }
  DWORD GetReportValueB() const { return locked_ ? reported_.reportValueB : 0; }
  DWORD IsLocked() const { return locked_; }
  DWORD IsPending() const { return pending_; }
  LONG GetTunerType() const { return tunerType_; }
  LONG GetAdapterHandle() const { return adapterHandle_; }
  DWORD GetDiseqcSupported() const { return diseqcSupported_; }

  // Builds the record of the current layout and sends it; false without an
  // adapter or when the driver refuses.
  bool SendRequest();
  // Reads the record back into the reported state; false without an adapter
  // (which also clears the locked flag) or when the driver refuses.
  bool PollState();
  // Sends a raw DiSEqC message, retrying while the driver is busy (bounded).
  HRESULT SendDiseqcMessage(LONG length, const BYTE* bytes);

 private:
  LONG tunerType_ = 0;
  // The request. Fields an application is expected to set start at 0 too.
  DWORD frequency_ = 0;     // kHz
  DWORD lnbFrequency_ = 0;  // kHz
  DWORD symbolRate_ = 0;
  DWORD fec_ = 0;
  DWORD polarity_ = 0;
  DWORD diseqcSelection_ = 0;
  DWORD lnbTone_ = 0;
  DWORD modulation_ = 0;
  DWORD terrestrial_[4] = {};
  // What the last poll reported.
  struct Reported {
    DWORD frequency = 0;
    DWORD lnbFrequency = 0;
    DWORD symbolRate = 0;
    DWORD fec = 0;
    DWORD polarity = 0;
    DWORD switchControlWord = 0;
    DWORD lnbTone = 0;
    DWORD modulation = 0;
    DWORD terrestrial[4] = {};
    DWORD reportValueA = 0;
    DWORD reportValueB = 0;
  } reported_;
  DWORD pending_ = 0;
  DWORD locked_ = 0;
  LONG adapterHandle_ = -1;
  DWORD diseqcSupported_ = 0;
};
