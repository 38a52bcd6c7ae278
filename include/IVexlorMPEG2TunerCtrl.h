// The tuner control interface, versions 1 to 4: tuning requests, the lock
// wait, reported tuner state, statistics, capabilities and DiSEqC.
// Setters take effect at the next tune; getters report the last poll.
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
  STDMETHOD(SetFrequency)(LONG mhz) PURE;
  STDMETHOD(SetSymbolRate)(LONG symbolRate) PURE;
  STDMETHOD(SetLnbFrequency)(LONG mhz) PURE;
  STDMETHOD(SetFec)(LONG fec) PURE;
  STDMETHOD(SetPolarity)(LONG polarity) PURE;
  STDMETHOD(SetLnbKHz)(LONG toneSelection) PURE;
  STDMETHOD(SetDiseqc)(LONG selectionOrWord) PURE;
  STDMETHOD(SetModulation)(LONG modulation) PURE;
  STDMETHOD(Initialize)() PURE;
  STDMETHOD(Tune)() PURE;
  STDMETHOD(CheckLock)() PURE;
  STDMETHOD(GetTunerCapabilities)(BYTE* buffer, LONG* length) PURE;
  STDMETHOD(GetFrequency)(LONG* mhz) PURE;
  STDMETHOD(GetSymbolRate)(LONG* symbolRate) PURE;
  STDMETHOD(GetModulation)(LONG* modulation) PURE;
  STDMETHOD(GetReportValueA)(LONG* value) PURE;
  STDMETHOD(GetReservedStatus)(LONG unused) PURE;
  STDMETHOD(GetPerformanceValue)(float* value) PURE;
  STDMETHOD(GetCountRatio)(float* ratio) PURE;
  STDMETHOD(TakeCount4)(ULONG* count) PURE;
  STDMETHOD(TakeCount2)(ULONG* count) PURE;
  // Keeps its place in the table: without this slot SetChannel, the first method of version 2,
  // would move from slot 25 to 24 and callers would reach the wrong method.
  STDMETHOD(ReservedNotImplemented)(LONG unused) PURE;

 protected:
  // Not reachable for clients, which give up the interface through Release instead of delete.
  ~IVexlorMPEG2TunerCtrl() = default;
};

struct IVexlorMPEG2TunerCtrl2 : public IVexlorMPEG2TunerCtrl {
  STDMETHOD(SetChannel)(LONG channel) PURE;
  STDMETHOD(TuneWithPollLimit)(LONG pollLimit) PURE;

 protected:
  ~IVexlorMPEG2TunerCtrl2() = default;
};

struct IVexlorMPEG2TunerCtrl3 : public IVexlorMPEG2TunerCtrl2 {
  // A whole number of MHz cannot express a frequency such as 474.166 MHz; in this unit it is
  // 474166.
  STDMETHOD(SetFrequencyKHz)(LONG khz) PURE;
  STDMETHOD(SetTerrestrialParameter2)(LONG value) PURE;
  STDMETHOD(GetTerrestrialParameter2)(LONG* value) PURE;
  STDMETHOD(GetFec)(LONG* fec) PURE;
  STDMETHOD(GetPolarity)(LONG* polarity) PURE;
  STDMETHOD(GetDiseqc)(LONG* selection) PURE;
  STDMETHOD(GetLnbKHz)(LONG* toneSelection) PURE;
  STDMETHOD(GetLnbFrequency)(LONG* mhz) PURE;
  STDMETHOD(TakeCount3)(ULONG* count) PURE;
  STDMETHOD(GetReportValueB)(LONG* value) PURE;
  STDMETHOD(SetTerrestrialParameter3)(LONG value) PURE;
  STDMETHOD(GetTerrestrialParameter3)(LONG* value) PURE;

 protected:
  ~IVexlorMPEG2TunerCtrl3() = default;
};

struct IVexlorMPEG2TunerCtrl4 : public IVexlorMPEG2TunerCtrl3 {
  // The message is raw bytes without a terminator, so length alone tells where it ends.
  STDMETHOD(SendDiseqcCommand)(LONG length, const BYTE* message) PURE;

 protected:
  ~IVexlorMPEG2TunerCtrl4() = default;
};
