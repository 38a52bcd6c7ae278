// Records of the card's tuner: the tuning record in its three layouts, the
// capabilities, a raw DiSEqC message and the reception performance counts.
// Plain little-endian layouts; no state, no locks.
#pragma once

#include <cstddef>

#include "platform/win32/WinTypes.h"

// Passed to NuboAdapterTunerSet / NuboAdapterTunerGet (128 bytes). Which
// fields it carries depends on the layout the tuner type selects (below).
struct TunerRecord {
  DWORD dwFrequency;             // kHz
  DWORD dwLnbFrequency;          // kHz, satellite
  DWORD dwSymbolRate;            // ksymbol/s
  DWORD dwFec;                   // satellite, terrestrial
  DWORD dwPolarity;              // satellite; bit 0 set = low
  DWORD dwLnbTone;               // satellite; index of 0/22/33/44 kHz
  DWORD dwSwitchControlWord;     // satellite
  DWORD dwModulation;            // cable, terrestrial
  DWORD dwStatus;                // get: locked when bits 0 and 1 are both set
  DWORD dwReserved36;
  DWORD dwPending;               // 1 on a set; 0 once the card has taken the request
  DWORD adwReserved44[2];
  DWORD dwReportValueA;
  DWORD adwReserved56[2];
  DWORD adwTerrestrial[4];       // terrestrial parameters 1 to 4
  DWORD dwReportValueB;
  DWORD adwReserved84[11];
};

constexpr DWORD kNuboTunerStatusLocked = 0x3;

// The record layouts. The capability record's tuner type selects one:
// 1 cable, 2 or 3 terrestrial, anything else (0, negative, 4 and above) satellite.
enum class TunerLayout { kSatellite, kCable, kTerrestrial };

// The tuner type a card reports for each layout.
constexpr LONG kTunerTypeSatellite = 0;
constexpr LONG kTunerTypeCable = 1;
constexpr LONG kTunerTypeTerrestrial = 3;

constexpr TunerLayout TunerLayoutOf(LONG tunerType) {
  if (tunerType == 1) return TunerLayout::kCable;
  if (tunerType == 2 || tunerType == 3) return TunerLayout::kTerrestrial;
  return TunerLayout::kSatellite;
}

constexpr LONG TunerTypeOf(TunerLayout layout) {
  switch (layout) {
    case TunerLayout::kCable: return kTunerTypeCable;
    case TunerLayout::kTerrestrial: return kTunerTypeTerrestrial;
    case TunerLayout::kSatellite: break;
  }
  return kTunerTypeSatellite;
}

// The fields of a TunerRecord a layout carries, besides the frequency, the
// status and the pending flag that every layout has. A set sends the request
// fields (the symbol rate in every layout); a get reads them back, except a
// terrestrial tuner's symbol rate, plus the report values.
struct TunerLayoutFields {
  bool lnbFrequency;
  bool fec;
  bool polarity;
  bool lnbTone;
  bool switchControlWord;
  bool modulation;
  bool terrestrial;         // terrestrial parameters 1 to 4
  bool symbolRateReported;
  bool reportValues;        // report values A and B
};

constexpr TunerLayoutFields TunerLayoutFieldsOf(TunerLayout layout) {
  switch (layout) {
    case TunerLayout::kCable:
      return {.modulation = true, .symbolRateReported = true};
    case TunerLayout::kTerrestrial:
      return {.fec = true, .modulation = true, .terrestrial = true, .reportValues = true};
    case TunerLayout::kSatellite: break;
  }
  return {.lnbFrequency = true, .fec = true, .polarity = true, .lnbTone = true, .switchControlWord = true,
          .symbolRateReported = true, .reportValues = true};
}

// The request fields of `all` that a set in this layout sends; every other
// field, the pending flag included, 0.
constexpr TunerRecord TunerRequestOf(TunerLayout layout, const TunerRecord& all) {
  const TunerLayoutFields f = TunerLayoutFieldsOf(layout);
  TunerRecord r{};
  r.dwFrequency = all.dwFrequency;
  r.dwSymbolRate = all.dwSymbolRate;
  if (f.lnbFrequency) r.dwLnbFrequency = all.dwLnbFrequency;
  if (f.fec) r.dwFec = all.dwFec;
  if (f.polarity) r.dwPolarity = all.dwPolarity;
  if (f.lnbTone) r.dwLnbTone = all.dwLnbTone;
  if (f.switchControlWord) r.dwSwitchControlWord = all.dwSwitchControlWord;
  if (f.modulation) r.dwModulation = all.dwModulation;
  if (f.terrestrial)
    for (int i = 0; i < 4; ++i) r.adwTerrestrial[i] = all.adwTerrestrial[i];
  return r;
}

// Filled by NuboAdapterGetTunerCapabilities (56 bytes).
struct TunerCapabilityRecord {
  LONG lTunerType;               // selects the layout: TunerLayoutOf
  DWORD adwValues4[10];          // passed to applications uninterpreted
  DWORD dwLockTime;              // ms
  DWORD dwValue48;               // passed to applications uninterpreted
  DWORD dwFlags;                 // kNuboCapDiseqc
};

constexpr DWORD kNuboCapDiseqc = 0x80;

constexpr DWORD kNuboMaxDiseqcBytes = 16;

// Passed to NuboAdapterSendDiSEqCCommand (20 bytes).
struct DiseqcMessageRecord {
  DWORD dwLength;                       // message bytes, at most 16
  BYTE abMessage[kNuboMaxDiseqcBytes];
};

// Filled by NuboAdapterGetPerformInfo (32 bytes).
struct PerformanceRecord {
  DWORD adwCount[5];
  DWORD dwValueNumerator;
  DWORD dwValueDenominator;
  LONG lValueKind;               // the value is valid for kind 1 or 2 only
};

static_assert(sizeof(TunerRecord) == 128);
static_assert(offsetof(TunerRecord, dwFrequency) == 0);
static_assert(offsetof(TunerRecord, dwLnbFrequency) == 4);
static_assert(offsetof(TunerRecord, dwSymbolRate) == 8);
static_assert(offsetof(TunerRecord, dwFec) == 12);
static_assert(offsetof(TunerRecord, dwPolarity) == 16);
static_assert(offsetof(TunerRecord, dwLnbTone) == 20);
static_assert(offsetof(TunerRecord, dwSwitchControlWord) == 24);
static_assert(offsetof(TunerRecord, dwModulation) == 28);
static_assert(offsetof(TunerRecord, dwStatus) == 32);
static_assert(offsetof(TunerRecord, dwPending) == 40);
static_assert(offsetof(TunerRecord, dwReportValueA) == 52);
static_assert(offsetof(TunerRecord, adwTerrestrial) == 64);
static_assert(offsetof(TunerRecord, dwReportValueB) == 80);

static_assert(sizeof(TunerCapabilityRecord) == 56);
static_assert(offsetof(TunerCapabilityRecord, lTunerType) == 0);
static_assert(offsetof(TunerCapabilityRecord, adwValues4) == 4);
static_assert(offsetof(TunerCapabilityRecord, dwLockTime) == 44);
static_assert(offsetof(TunerCapabilityRecord, dwValue48) == 48);
static_assert(offsetof(TunerCapabilityRecord, dwFlags) == 52);

static_assert(sizeof(DiseqcMessageRecord) == 20);
static_assert(offsetof(DiseqcMessageRecord, dwLength) == 0);
static_assert(offsetof(DiseqcMessageRecord, abMessage) == 4);

static_assert(sizeof(PerformanceRecord) == 32);
static_assert(offsetof(PerformanceRecord, adwCount) == 0);
static_assert(offsetof(PerformanceRecord, dwValueNumerator) == 20);
static_assert(offsetof(PerformanceRecord, dwValueDenominator) == 24);
static_assert(offsetof(PerformanceRecord, lValueKind) == 28);
