/*
 * Builds the text for one adapter from up to two records, each of which may be null. FormatAdapter
 * appends line by line to a single string and leaves out what the records do not supply, while the
 * small helpers turn raw numbers into ranges with units. Nothing is kept between calls and nothing
 * is printed here.
 */
#include "apps/avsrc/AdapterReport.h"

#include <cstdio>
#include <cstring>

#include "apps/avsrc/TunerReport.h"

namespace avsrc {

namespace {

std::string Range(DWORD low, DWORD high, const char* unit) {
  return std::to_string(low) + " to " + std::to_string(high) + " " + unit;
}

// MHz, with the kHz after a point when there are any.
std::string MHz(DWORD khz) {
  std::string text = std::to_string(khz / 1000);
  if (khz % 1000 != 0) {
    char fraction[8];
    // Leading zeros keep the place value: 10700050 kHz leaves a remainder of 50, written as ".050"
    // and trimmed to ".05", so the text is 10700.05. The trimming stops before the point, because
    // a remainder other than 0 has a nonzero digit.
    std::snprintf(fraction, sizeof fraction, ".%03u", static_cast<unsigned>(khz % 1000));
    std::string f = fraction;
    while (f.back() == '0') f.pop_back();
    text += f;
  }
  return text;
}

}  // namespace

std::string FormatFrequencyRange(DWORD lowKHz, DWORD highKHz) { return MHz(lowKHz) + " to " + MHz(highKHz) + " MHz"; }

std::string FormatAdapter(LONG number, const AdapterListEntry* entry, const TunerCapabilityRecord* caps) {
  std::string text = "adapter " + std::to_string(number);
  if (entry != nullptr) {
    // The name need not be terminated inside its field.
    text += ": " + std::string(entry->szName, strnlen(entry->szName, sizeof entry->szName));
    char mac[32];
    std::snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", entry->abHwMac[0], entry->abHwMac[1],
                  entry->abHwMac[2], entry->abHwMac[3], entry->abHwMac[4], entry->abHwMac[5]);
    text += std::string("\n  MAC address: ") + mac;
  }
  text += "\n";
  // Ends the report early, so the name and MAC address above still reach the reader.
  if (caps == nullptr) return text + "  tuner capabilities: unavailable\n";
  text += "  tuner: " + TunerTypeName(caps->lTunerType) + " (type " + std::to_string(caps->lTunerType) + ")\n";
  // The card's first four capability values: frequency and symbol-rate ranges.
  const DWORD* v = caps->adwValues4;
  // A pair is left out when both ends are 0; a single 0 is still printed as a bound.
  if (v[0] != 0 || v[1] != 0) text += "  frequencies: " + FormatFrequencyRange(v[0], v[1]) + "\n";
  if (v[2] != 0 || v[3] != 0) text += "  symbol rates: " + Range(v[2], v[3], "ksymbol/s") + "\n";
  text += "  lock time: " + std::to_string(caps->dwLockTime) + " ms\n";
  text += std::string("  DiSEqC: ") + ((caps->dwFlags & kNuboCapDiseqc) ? "supported" : "not supported") + "\n";
  return text;
}

}  // namespace avsrc
