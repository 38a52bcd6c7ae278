/*
 * Translates between the words a user types for tuning parameters and the tuner's numeric codes.
 * One constant table per parameter serves both directions: Lookup goes from word to code, WordOf
 * from code to word, so a new entry is parsed and reported alike. FEC and DiSEqC also accept plain
 * numbers, tried only after the table has no match. The parsers write their result only on
 * success, so a caller's default survives a refused word.
 */
#include "apps/avsrc/TuningRequest.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "driver/NuboTunerRecords.h"

namespace avsrc {

namespace {

struct Word {
  std::string_view text;
  LONG code;
};

constexpr std::array kPolarities{Word{"high", 0}, Word{"low", 1}};
constexpr std::array kTones{Word{"0", 0}, Word{"22", 1}, Word{"33", 2}, Word{"44", 3}};
// 6/7 is left out: the tuner's code 6 is "auto".
constexpr std::array kFecs{Word{"1/2", 1}, Word{"2/3", 2}, Word{"3/4", 3}, Word{"5/6", 4},
                           Word{"7/8", 5}, Word{"auto", 6}};
constexpr std::array kDiseqcs{Word{"none", 0},        Word{"simple-a", 1},    Word{"simple-b", 2},
                              Word{"pos-a-opt-a", 3}, Word{"pos-b-opt-a", 4}, Word{"pos-a-opt-b", 5},
                              Word{"pos-b-opt-b", 6}};

// The cast to unsigned char matters: std::tolower is undefined for negative values other than EOF,
// which a plain char can hold for non-ASCII bytes.
std::string Lower(const std::string& text) {
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// Only the typed text is lowered, so the table's words must be written in lower case or they can
// never match.
template <size_t N>
bool Lookup(const std::array<Word, N>& words, const std::string& text, LONG* code) {
  const std::string lower = Lower(text);
  for (const Word& w : words)
    if (w.text == lower) {
      *code = w.code;
      return true;
    }
  return false;
}

template <size_t N>
std::string WordOf(const std::array<Word, N>& words, LONG code) {
  for (const Word& w : words)
    if (w.code == code) return std::string(w.text);
  return std::to_string(code);
}

}  // namespace

bool ParseUnsigned(const std::string& text, ULONG* value) {
  // A bare "0x" is not taken as hexadecimal; it then fails as a decimal at the "x".
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const size_t start = hex ? 2 : 0;
  if (text.size() == start) return false;
  unsigned long long v = 0;
  for (size_t i = start; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    unsigned digit;
    if (std::isdigit(c))
      digit = c - '0';
    else if (hex && std::isxdigit(c))
      digit = static_cast<unsigned>(std::tolower(c) - 'a' + 10);
    else
      return false;
    v = v * (hex ? 16 : 10) + digit;
    // Checking after each digit keeps `v` within 32 bits before the next multiplication, so the
    // 64-bit arithmetic cannot wrap however long the text is.
    if (v > 0xFFFFFFFFull) return false;
  }
  *value = static_cast<ULONG>(v);
  return true;
}

bool ParsePolarity(const std::string& word, LONG* code) { return Lookup(kPolarities, word, code); }
// The text is the frequency, not the code: "22" gives 1, while "1" is refused.
bool ParseToneKHz(const std::string& word, LONG* code) { return Lookup(kTones, word, code); }

bool ParseFec(const std::string& word, LONG* code) {
  if (Lookup(kFecs, word, code)) return true;
  ULONG number = 0;
  // The upper limit keeps the number positive once it is cast to the signed LONG.
  if (!ParseUnsigned(word, &number) || number > 0x7FFFFFFF) return false;
  *code = static_cast<LONG>(number);
  return true;
}

bool ParseDiseqc(const std::string& word, LONG* code) {
  if (Lookup(kDiseqcs, word, code)) return true;
  // 0 to 6 select; 0x10000 and up are ready switch control words.
  ULONG number = 0;
  if (!ParseUnsigned(word, &number) || (number > 6 && number < 0x10000) || number > 0x7FFFFFFF) return false;
  *code = static_cast<LONG>(number);
  return true;
}

// Only bit 0 counts, so code 3 also reads "low".
std::string PolarityWord(LONG code) { return (code & 1) ? "low" : "high"; }
std::string ToneWord(LONG code) {
  return code >= 0 && code < static_cast<LONG>(kTones.size()) ? WordOf(kTones, code) + " kHz"
                                                              : "selection " + std::to_string(code);
}
LONG TuningRequest::SymbolRateFor(LONG tunerType) const {
  // Tests whether a rate was given, not its value: an explicit 0 is returned as 0.
  if (symbolRate) return *symbolRate;
  return TunerLayoutOf(tunerType) == TunerLayout::kCable ? kCableSymbolRate : kSatelliteSymbolRate;
}

std::string FecWord(LONG code) { return WordOf(kFecs, code); }
std::string DiseqcWord(LONG selection) { return WordOf(kDiseqcs, selection); }

}  // namespace avsrc
