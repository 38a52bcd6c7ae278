// A tuning request as the user gives it on the command line, already in the
// codes of the tuner control interface, and the parsers of the words the user
// types for them. Plain data and stateless functions.
#pragma once

#include <optional>
#include <string>

#include "platform/win32/WinTypes.h"

namespace avsrc {

struct TuningRequest {
  // Exactly one of the three selects the frequency; none means "do not tune".
  std::optional<LONG> frequencyMHz;
  std::optional<LONG> frequencyKHz;
  std::optional<LONG> channel;
  // Every other parameter of a layout is always sent: the filter keeps no
  // defaults of its own for them.
  std::optional<LONG> symbolRate;  // ksymbol/s; unset: the tuner type's usual rate (SymbolRateFor)
  LONG polarity = 0;            // bit 0 set: low
  LONG lnbFrequencyMHz = 9750;
  LONG toneSelection = 0;       // index of 0/22/33/44 kHz
  LONG fec = 6;                 // auto
  LONG diseqc = 0;              // selection 0 to 6, or a ready switch control word
  LONG modulation = 0;
  std::optional<LONG> terrestrial2;
  std::optional<LONG> terrestrial3;

  bool SelectsFrequency() const { return frequencyMHz || frequencyKHz || channel; }
  // The symbol rate given, else 6900 for a cable tuner and 27500 for the others.
  LONG SymbolRateFor(LONG tunerType) const;
};

constexpr LONG kSatelliteSymbolRate = 27500;
constexpr LONG kCableSymbolRate = 6900;

// Each returns false for a word it does not know and leaves *code alone.
bool ParsePolarity(const std::string& word, LONG* code);   // high, low
bool ParseToneKHz(const std::string& word, LONG* code);    // 0, 22, 33, 44
bool ParseFec(const std::string& word, LONG* code);        // 1/2 ... 7/8, auto, or a code
bool ParseDiseqc(const std::string& word, LONG* code);     // none, simple-a ... pos-b-opt-b, or a number

// The words back, for reports; the number itself for a code without a word.
std::string PolarityWord(LONG code);
std::string ToneWord(LONG code);
std::string FecWord(LONG code);
std::string DiseqcWord(LONG selection);

// Decimal, or hexadecimal after 0x; no sign, no octal. False on overflow
// past 32 bits or any other character.
bool ParseUnsigned(const std::string& text, ULONG* value);

}  // namespace avsrc
