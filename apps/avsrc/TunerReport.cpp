/*
 * Turns a filled TunerReport into "name: value" lines. The tuner type is first reduced to one of
 * three layout names, and that name then decides which lines appear, so a field that means nothing
 * for the layout is not shown. Codes become words through the functions of TuningRequest.h, the
 * same tables that parse the command line. Nothing is read from the tuner here.
 */
#include "apps/avsrc/TunerReport.h"

#include <cstdio>

#include "apps/avsrc/TuningRequest.h"
#include "driver/NuboTunerRecords.h"

namespace avsrc {

namespace {

std::string Line(const char* name, const std::string& value) { return std::string(name) + ": " + value + "\n"; }

std::string Number(LONG value) { return std::to_string(value); }

}  // namespace

namespace {
// A filter that has not tuned reports 0 for what only a tune gives it.
const std::string kNotTuned = "not set (this run did not tune)";
}  // namespace

// Satellite is the fallback after the switch, so the function returns a name for whatever layout
// comes back. FormatTunerReport compares these exact strings: changing one here without changing
// it there drops or adds lines.
std::string TunerTypeName(LONG tunerType) {
  switch (TunerLayoutOf(tunerType)) {
    case TunerLayout::kCable: return "cable";
    case TunerLayout::kTerrestrial: return "terrestrial";
    case TunerLayout::kSatellite: break;
  }
  return "satellite";
}

std::string FormatTunerReport(const TunerReport& r) {
  const std::string layout = TunerTypeName(r.tunerType);
  std::string text = Line("lock", r.locked ? "locked" : "not locked");
  text += Line("tuner", layout);
  if (!r.deliverySystem.empty()) text += Line("delivery system", r.deliverySystem);
  text += Line("frequency", Number(r.frequencyMHz) + " MHz");
  if (layout != "terrestrial") text += Line("symbol rate", Number(r.symbolRate) + " ksymbol/s");
  if (layout == "satellite") {
    text += Line("polarity", PolarityWord(r.polarity));
    // Zero stands for "no tune in this run", here and for the FEC below; without the test it would
    // be printed as a real setting.
    text += Line("LNB frequency", r.lnbFrequencyMHz != 0 ? Number(r.lnbFrequencyMHz) + " MHz" : kNotTuned);
    text += Line("LNB tone", ToneWord(r.toneSelection));
    text += Line("DiSEqC", DiseqcWord(r.diseqc));
  }
  if (layout != "cable") text += Line("FEC", r.fec != 0 ? FecWord(r.fec) : kNotTuned);
  // The card defines its modulation codes; no name is known for them.
  if (layout != "satellite") text += Line("modulation", "code " + Number(r.modulation) + " (the card's own code)");
  if (layout == "terrestrial") {
    text += Line("terrestrial 2", Number(r.terrestrial2));
    text += Line("terrestrial 3", Number(r.terrestrial3));
  }
  // The card gives these without units or a definition: shown as its raw values.
  char figures[128];
  // Values A and B are printed only for satellite and terrestrial tuners; a cable report carries
  // the performance value alone.
  if (layout != "cable") {
    std::snprintf(figures, sizeof figures, "report value A %ld, report value B %ld, performance value %.2f",
                  static_cast<long>(r.signalA), static_cast<long>(r.signalB), static_cast<double>(r.performance));
  } else {
    std::snprintf(figures, sizeof figures, "performance value %.2f", static_cast<double>(r.performance));
  }
  text += Line("signal (the card's raw values)", figures);
  std::string reception = "unavailable";
  // Percentages need both flags: known but not routed gives "n/a", and not known stays
  // "unavailable" whatever `routed` says.
  if (r.receptionKnown && !r.routed) reception = "n/a (no PID is routed, so nothing is received)";
  if (r.receptionKnown && r.routed)
    reception = Number(r.deliveredPercent) + "% delivered, " + Number(r.errorFreePercent) + "% error-free";
  text += Line("reception", reception);
  return text;
}

}  // namespace avsrc
