// The tuner control interface, versions 1 to 4: tuning requests, the lock
// wait, reported tuner state, statistics, capabilities and DiSEqC.
// QueryInterface answers all four identifiers with the one interface.
//
// Setters only store into the filter's tuning request and take effect at the
// next Tune; they return S_OK and never open the adapter. Getters return what
// the driver reported at the last poll (made by Tune, TuneWithPollLimit and
// CheckLock, never by a getter), all 0 before the first; they return S_OK, or
// E_POINTER for a null out pointer. Every method may be called from any
// application thread: one lock inside keeps the calls apart. The reader
// thread keeps streaming while a tune waits.
//
// Which request fields a tune sends depends on the tuner type of the card's
// capability record (offset 0): 1 cable (frequency, symbol rate, modulation),
// 2 or 3 terrestrial (frequency, symbol rate, FEC, modulation, terrestrial
// parameters), anything else, or an unreadable record, satellite (frequency,
// LNB frequency, symbol rate, FEC, polarity, LNB tone, DiSEqC word).
// FEC, modulation and the terrestrial parameters are the driver's codes and
// the symbol rate is in ksymbol/s; all of them pass through unchanged.
#pragma once

#include "platform/com/Unknown.h"

// Each version has an IID of its own, so a client can ask for the highest version it knows and
// fall back to a lower one when QueryInterface refuses.
DEFINE_GUID(IID_IVexlorMPEG2TunerCtrl, 0xD875D4A9, 0x0749, 0x4FE8, 0xAD, 0xB9, 0xCC, 0x13, 0xF9, 0xB3, 0xDD, 0x45);
DEFINE_GUID(IID_IVexlorMPEG2TunerCtrl2, 0xCD900832, 0x50DF, 0x4F8F, 0x88, 0x2D, 0x1C, 0x35, 0x8F, 0x90, 0xB3, 0xF2);
DEFINE_GUID(IID_IVexlorMPEG2TunerCtrl3, 0x4B39EB78, 0xD3CD, 0x4223, 0xB6, 0x82, 0x46, 0xAE, 0x66, 0x96, 0x81, 0x18);
DEFINE_GUID(IID_IVexlorMPEG2TunerCtrl4, 0x61A9051F, 0x04C4, 0x435E, 0x87, 0x42, 0x9E, 0xDD, 0x2C, 0x54, 0x3C, 0xE9);

// Slots follow declaration order after the three of IUnknown, so methods must not be moved,
// inserted or dropped here.
struct IVexlorMPEG2TunerCtrl : public IUnknown {
  // Transponder frequency in MHz, stored as mhz x 1000 kHz (SetFrequencyKHz
  // for kHz precision).
  STDMETHOD(SetFrequency)(LONG mhz) PURE;
  // Symbol rate in ksymbol/s (27500 for 27.5 Msymbol/s), sent unchanged.
  STDMETHOD(SetSymbolRate)(LONG symbolRate) PURE;
  // Satellite: the LNB's local oscillator in MHz (9750, 10600), stored in kHz.
  STDMETHOD(SetLnbFrequency)(LONG mhz) PURE;
  // The driver's FEC code, sent unchanged (satellite and terrestrial).
  STDMETHOD(SetFec)(LONG fec) PURE;
  // Satellite: bit 0 clear selects high polarity, set selects low. With
  // tuner type 2 the value is stored as terrestrial parameter 3 instead.
  STDMETHOD(SetPolarity)(LONG polarity) PURE;
  // Satellite: the LNB tone as an index, not in kHz: 0 none, 1 22 kHz (the
  // high band; it also sets the band bit of a DiSEqC word), 2 33 kHz, 3 44 kHz.
  STDMETHOD(SetLnbKHz)(LONG toneSelection) PURE;
  // Satellite DiSEqC switch: 0 no command, 1/2 tone burst input A/B, 3 to 6
  // committed switch position A/B with option A (3, 4) or B (5, 6); a value
  // of 0x10000 or more is a ready switch control word, sent unchanged.
  STDMETHOD(SetDiseqc)(LONG selectionOrWord) PURE;
  // The driver's modulation code (cable and terrestrial), sent unchanged.
  STDMETHOD(SetModulation)(LONG modulation) PURE;
  // Opens the adapter if none is open and reads the tuner capabilities: as
  // GetTunerCapabilities(nullptr, nullptr).
  STDMETHOD(Initialize)() PURE;
  // Sends the whole request and waits for the card to take it and lock:
  // TuneWithPollLimit(-1).
  STDMETHOD(Tune)() PURE;
  // Opens the adapter if needed, polls the tuner and adds the driver's five
  // performance counts to the sums the Take methods hand out. S_OK when
  // locked; E_FAIL when not locked or the poll failed (the counts are still
  // added) or the performance read failed (nothing added); an open failure
  // as OpenAdapter returns it.
  STDMETHOD(CheckLock)() PURE;
  // Opens the adapter if needed and reads the 56-byte capability record
  // (offset 0 tuner type, 44 lock time in ms, 52 flags with 0x80 = DiSEqC);
  // copies min(*length, 56) bytes to buffer and sets *length to that count.
  // A null buffer only refreshes the filter's copy. E_POINTER (buffer without
  // length), E_INVALIDARG (*length < 0), AVSRC_E_TUNER_CAPABILITIES (driver
  // failed; also the filter's last error).
  STDMETHOD(GetTunerCapabilities)(BYTE* buffer, LONG* length) PURE;
  // Reported frequency in MHz (kHz / 1000, truncated).
  STDMETHOD(GetFrequency)(LONG* mhz) PURE;
  // Reported symbol rate in ksymbol/s (satellite and cable).
  STDMETHOD(GetSymbolRate)(LONG* symbolRate) PURE;
  // Reported modulation code (cable and terrestrial).
  STDMETHOD(GetModulation)(LONG* modulation) PURE;
  // Reported value A, whatever the driver measures there (satellite and
  // terrestrial).
  STDMETHOD(GetReportValueA)(LONG* value) PURE;
  // Writes nothing and always returns 50.
  STDMETHOD(GetReservedStatus)(LONG unused) PURE;
  // The driver's performance value (numerator / denominator) at the last
  // CheckLock that reported one; 0.0 before.
  STDMETHOD(GetPerformanceValue)(float* value) PURE;
  // Sum of count 1 / sum of count 0 since the last call, then clears both;
  // when sum 0 is 0 it writes nothing (still S_OK).
  STDMETHOD(GetCountRatio)(float* ratio) PURE;
  // The sum of the driver's performance count 4 since the last take, then
  // clears it. The counts are the driver's (errors, blocks); they grow only
  // with CheckLock and wrap at 2^32.
  STDMETHOD(TakeCount4)(ULONG* count) PURE;
  // As TakeCount4, for count 2.
  STDMETHOD(TakeCount2)(ULONG* count) PURE;
  // Does nothing and always returns E_FAIL.
  STDMETHOD(ReservedNotImplemented)(LONG unused) PURE;

 protected:
  // Not reachable for clients, which give up the interface through Release instead of delete.
  ~IVexlorMPEG2TunerCtrl() = default;
};

struct IVexlorMPEG2TunerCtrl2 : public IVexlorMPEG2TunerCtrl {
  // Terrestrial 6 MHz channel to frequency: 2-6 from 57000 kHz, 7-13 from
  // 177000 kHz, 14-69 from 473000 kHz, 6000 kHz a channel; stored as
  // SetFrequencyKHz. Any other channel: E_FAIL, nothing stored.
  STDMETHOD(SetChannel)(LONG channel) PURE;
  // The tune: sends the request, then polls every 50 ms, first until the card
  // has taken it, then until it locks, each phase at most min(pollLimit,
  // lock time / 50 + 1) polls (a negative limit: no limit below that; a lock
  // time of 0 counts as 1000 ms). Blocks the caller for up to about
  // 2 x polls x 50 ms. S_OK locked; AVSRC_E_TUNE_NOT_SENT (no adapter open,
  // or the driver refused the request); AVSRC_E_TUNE_NO_LOCK (a poll failed,
  // or no acceptance or lock within the polls). Failures are also the
  // filter's last error. With A/V PIDs applied, the pins treat the retune as
  // a new stream and the format detection runs again (up to 3000 ms more).
  STDMETHOD(TuneWithPollLimit)(LONG pollLimit) PURE;

 protected:
  ~IVexlorMPEG2TunerCtrl2() = default;
};

struct IVexlorMPEG2TunerCtrl3 : public IVexlorMPEG2TunerCtrl2 {
  // Transponder frequency in kHz, stored unchanged.
  STDMETHOD(SetFrequencyKHz)(LONG khz) PURE;
  // Terrestrial parameter 2 (the driver's code), sent unchanged.
  STDMETHOD(SetTerrestrialParameter2)(LONG value) PURE;
  // Reported terrestrial parameter 2.
  STDMETHOD(GetTerrestrialParameter2)(LONG* value) PURE;
  // Reported FEC code (satellite and terrestrial).
  STDMETHOD(GetFec)(LONG* fec) PURE;
  // Reported polarity, as SetPolarity codes it (satellite).
  STDMETHOD(GetPolarity)(LONG* polarity) PURE;
  // Reported DiSEqC word decoded to a selection 0 to 6 as SetDiseqc codes it
  // (tone and polarity bits are not decoded; a ready word reads as 0 unless
  // it is of the two known kinds).
  STDMETHOD(GetDiseqc)(LONG* selection) PURE;
  // Reported LNB tone index, as SetLnbKHz codes it (satellite).
  STDMETHOD(GetLnbKHz)(LONG* toneSelection) PURE;
  // Reported LNB frequency in MHz (kHz / 1000, truncated; satellite).
  STDMETHOD(GetLnbFrequency)(LONG* mhz) PURE;
  // As TakeCount4, for count 3.
  STDMETHOD(TakeCount3)(ULONG* count) PURE;
  // Reported value B when the tuner was locked at the last poll, else 0
  // (satellite and terrestrial; what it measures is the driver's).
  STDMETHOD(GetReportValueB)(LONG* value) PURE;
  // Terrestrial parameter 3 (the driver's code), sent unchanged.
  STDMETHOD(SetTerrestrialParameter3)(LONG value) PURE;
  // Reported terrestrial parameter 3.
  STDMETHOD(GetTerrestrialParameter3)(LONG* value) PURE;

 protected:
  ~IVexlorMPEG2TunerCtrl3() = default;
};

struct IVexlorMPEG2TunerCtrl4 : public IVexlorMPEG2TunerCtrl3 {
  // Sends a raw DiSEqC message of length bytes (0 to 16) now, not at the next
  // tune, retrying every 54 ms for up to 2 s while the driver is busy; does
  // not open the adapter. S_OK sent; AVSRC_E_DISEQC_NO_ADAPTER;
  // AVSRC_E_DISEQC_UNSUPPORTED (the tuner reports no DiSEqC); E_INVALIDARG
  // (length outside 0 to 16); E_POINTER (null message with a length);
  // AVSRC_E_DISEQC_BUSY (still busy after 2 s); otherwise the driver's
  // result, unchanged. The filter's own codes also become its last error.
  STDMETHOD(SendDiseqcCommand)(LONG length, const BYTE* message) PURE;

 protected:
  ~IVexlorMPEG2TunerCtrl4() = default;
};
