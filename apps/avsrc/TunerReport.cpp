#include "apps/avsrc/TunerReport.h"

#include <cstdio>

#include "apps/avsrc/TuningRequest.h"

namespace avsrc {

namespace {

std::string Line(const char* name, const std::string& value) { return std::string(name) + ": " + value + "\n"; }

std::string Number(LONG value) { return std::to_string(value); }

}  // namespace

std::string TunerTypeName(LONG tunerType) {
  if (tunerType == 1) return "cable";
  if (tunerType == 2 || tunerType == 3) return "terrestrial";
  return "satellite";
}

std::string FormatTunerReport(const TunerReport& r) {
  const std::string layout = TunerTypeName(r.tunerType);
  std::string text = Line("lock", r.locked ? "locked" : "not locked");
  text += Line("tuner", layout);
  text += Line("frequency", Number(r.frequencyMHz) + " MHz");
  if (layout != "terrestrial") text += Line("symbol rate", Number(r.symbolRate) + " ksymbol/s");
  if (layout == "satellite") {
    text += Line("polarity", PolarityWord(r.polarity));
    text += Line("LNB frequency", Number(r.lnbFrequencyMHz) + " MHz");
    text += Line("LNB tone", ToneWord(r.toneSelection));
    text += Line("DiSEqC", DiseqcWord(r.diseqc));
  }
  if (layout != "cable") text += Line("FEC", FecWord(r.fec));
  if (layout != "satellite") text += Line("modulation", Number(r.modulation));
  if (layout == "terrestrial") {
    text += Line("terrestrial 2", Number(r.terrestrial2));
    text += Line("terrestrial 3", Number(r.terrestrial3));
  }
  char figures[96];
  if (layout != "cable") {
    std::snprintf(figures, sizeof figures, "A %ld, B %ld, performance %.2f", static_cast<long>(r.signalA),
                  static_cast<long>(r.signalB), static_cast<double>(r.performance));
  } else {
    std::snprintf(figures, sizeof figures, "performance %.2f", static_cast<double>(r.performance));
  }
  text += Line("signal", figures);
  text += Line("reception", r.receptionKnown ? Number(r.deliveredPercent) + "% delivered, " +
                                                   Number(r.errorFreePercent) + "% error-free"
                                             : std::string("unavailable"));
  return text;
}

}  // namespace avsrc
