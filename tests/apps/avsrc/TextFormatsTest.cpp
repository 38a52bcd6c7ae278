// What avsrc prints: failure lines, numbers typed by the user, the progress
// line, the tuner report and the adapter list.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "AVSrcResultCodes.h"
#include "apps/avsrc/AdapterReport.h"
#include "apps/avsrc/FailureLine.h"
#include "apps/avsrc/DebugTrace.h"
#include "apps/avsrc/ProgressLine.h"
#include "apps/avsrc/TunerReport.h"
#include "apps/avsrc/TuningRequest.h"
#include "platform/media/MediaResults.h"

namespace avsrc {
namespace {

TEST(AvsrcFailureLine, ASystemErrorShowsTheSystemsReason) {
  // The errno is translated, not embedded: the low half 0x70 is 112, the Win32 code for a full
  // disk, under the 0x8007 prefix of Win32 errors.
  EXPECT_EQ(FormatFailureLine("opening /x/y.ts", ResultFromErrno(ENOSPC)),
            "avsrc: opening /x/y.ts: 0x80070070 (no space left on the device)");
  // A finding has words in place of a result code, so no hex number is printed.
  EXPECT_EQ(FormatFailureLine(StepResult::Finding("opening y.ts", "in use: another recording is writing it")),
            "avsrc: opening y.ts: in use: another recording is writing it");
}

TEST(AvsrcFailureLine, NamesTheStepTheCodeInHexAndItsMeaning) {
  EXPECT_EQ(FormatFailureLine("tuning to 11900 MHz", AVSRC_E_TUNE_NO_LOCK),
            std::string("avsrc: tuning to 11900 MHz: 0x90010115 (") + AVSrcResultCodeMeaning(AVSRC_E_TUNE_NO_LOCK) +
                ")");
  // An unknown code still prints in hex with a fallback text, and the extra detail follows the
  // meaning after a colon.
  EXPECT_EQ(FormatFailureLine("loading", static_cast<HRESULT>(0x8123ABCD), "libfoo.so: not found"),
            "avsrc: loading: 0x8123ABCD (no known meaning): libfoo.so: not found");
}

// The media framework's codes that a graph step can return.
TEST(AvsrcFailureLine, MediaFrameworkCodesSayWhatTheyMean) {
  // Looks only for the absence of the fallback text, so the wording of a meaning can change
  // without breaking the loop; a code that lost its meaning is printed with the failure.
  for (HRESULT hr : {VFW_E_NO_ACCEPTABLE_TYPES, VFW_E_NOT_CONNECTED, VFW_E_NOT_STOPPED, VFW_E_CANNOT_CONNECT,
                     VFW_E_ALREADY_CONNECTED, VFW_E_NO_ALLOCATOR, VFW_E_WRONG_STATE, VFW_E_TYPE_NOT_ACCEPTED,
                     VFW_E_NOT_IN_GRAPH, VFW_E_TIMEOUT, VFW_E_NOT_FOUND})
    EXPECT_EQ(FormatResultCode(hr).find("no known meaning"), std::string::npos) << FormatResultCode(hr);
  EXPECT_EQ(FormatResultCode(VFW_E_NO_ACCEPTABLE_TYPES),
            "0x80040207 (the pins have no media type in common: the connection was refused)");
}

TEST(AvsrcParseUnsigned, DecimalOrHexOnly) {
  struct Case {
    const char* text;
    bool ok;
    ULONG value;
  };
  // A leading zero does not mean octal: "0100" is 100, not 64. 4294967295 is the largest 32-bit
  // value, and one more is refused instead of wrapping to 0. Signs, blanks and trailing letters,
  // which strtoul would let through, are refused too.
  const Case cases[] = {{"0", true, 0},           {"0100", true, 100},      {"0x1FFF", true, 0x1FFF},
                        {"0XabC", true, 0xABC},   {"4294967295", true, ~0u}, {"4294967296", false, 0},
                        {"0x100000000", false, 0}, {"", false, 0},           {"0x", false, 0},
                        {"-1", false, 0},         {"+1", false, 0},         {"12a", false, 0},
                        {" 1", false, 0}};
  for (const Case& c : cases) {
    // 77 is a marker that no case expects as a result: finding it afterwards shows that a refused
    // text leaves the caller's value alone.
    ULONG value = 77;
    EXPECT_EQ(ParseUnsigned(c.text, &value), c.ok) << c.text;
    EXPECT_EQ(value, c.ok ? c.value : 77u) << c.text;
  }
}

TEST(AvsrcProgressLine, FormatsBytesInBinaryUnits) {
  EXPECT_EQ(FormatBytes(0), "0 B");
  EXPECT_EQ(FormatBytes(1023), "1023 B");
  EXPECT_EQ(FormatBytes(1024), "1.0 KiB");
  EXPECT_EQ(FormatBytes(1536), "1.5 KiB");
  EXPECT_EQ(FormatBytes(5ull << 20), "5.0 MiB");
  EXPECT_EQ(FormatBytes(3ull << 40), "3.0 TiB");
  // TiB is the largest unit, so 2048 TiB is not turned into 2 PiB.
  EXPECT_EQ(FormatBytes(2048ull << 40), "2048.0 TiB");
}

TEST(AvsrcProgressLine, ShowsEveryFigure) {
  ProgressFigures f;
  f.elapsedSeconds = 12.34;
  // 3 << 20 is 3145728 bytes, exactly 3.0 MiB.
  f.bytes = 3 << 20;
  f.packetsPerSecond = 1203.4;
  f.locked = true;
  f.dropped = 7;
  EXPECT_EQ(FormatProgressLine(f), "   12.3 s  3.0 MiB  1203 packets/s  locked  7 dropped");
  f.locked = false;
  EXPECT_NE(FormatProgressLine(f).find("no lock"), std::string::npos);
  // watch: no packet rate, the container's times and the muxer's drops.
  f.packetsPerSecond = -1;
  // 11.96 is rounded to one decimal, so it shows as 12.0, and the negative packet rate set above
  // removes that figure from the line.
  f.videoSeconds = 11.96;
  f.audioSeconds = 12.0;
  f.sinkDropped = 2;
  EXPECT_EQ(FormatProgressLine(f), "   12.3 s  3.0 MiB  no lock  7 dropped  A/V 12.0/12.0 s  2 muxer drops");
}

// The display's output, read back from a memory stream.
std::string Drawn(bool enabled, const std::function<void(CProgressLine&)>& draw) {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  {
    // The inner scope matters: destroying the line writes the final line break, which has to
    // happen while the stream is still open.
    CProgressLine line(out, enabled);
    draw(line);
  }
  // Closing the stream flushes it and settles buffer and size; only then can they be read, and the
  // buffer is freed by hand.
  std::fclose(out);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

TEST(AvsrcProgressLine, RedrawsInPlaceAndBlanksALongerPreviousLine) {
  ProgressFigures longer;
  longer.dropped = 123456789;
  ProgressFigures shorter;
  const std::string text = Drawn(true, [&](CProgressLine& line) {
    line.Show(longer);
    line.Show(shorter);
  });
  const std::string first = FormatProgressLine(longer);
  const std::string second = FormatProgressLine(shorter);
  // Guards the subtraction below: were the second line the longer one, the unsigned difference
  // would wrap to a huge count of blanks.
  ASSERT_LT(second.size(), first.size());
  // The second line is padded by exactly the difference in length, so nothing of the first stays
  // on screen. The last line break comes from the destructor, as nothing here calls Close.
  EXPECT_EQ(text, "\r" + first + "\r" + second + std::string(first.size() - second.size(), ' ') + "\n");
}

// A debug line while the progress line shows: the progress line is blanked,
// the debug line takes a line of its own, and the progress line comes back below.
TEST(AvsrcProgressLine, OtherLinesGoAboveIt) {
  ProgressFigures figures;
  const std::string progress = FormatProgressLine(figures);
  const std::string text = Drawn(true, [&](CProgressLine& line) {
    line.Show(figures);
    // PrintAbove is called on the class, not on the line object, so it has to find the line on
    // display by itself.
    CProgressLine::PrintAbove("avsrc: filter: Tune: ok\n");
    // Text without a line break is given one; otherwise the progress line would be drawn right
    // behind it.
    CProgressLine::PrintAbove("without a line break");
  });
  // Return, overwrite with blanks, return again: the cursor ends at the first column, where the
  // other line starts.
  const std::string blank = "\r" + std::string(progress.size(), ' ') + "\r";
  EXPECT_EQ(text, "\r" + progress + blank + "avsrc: filter: Tune: ok\n" + progress + blank + "without a line break\n" +
                      progress + "\n");
}

TEST(AvsrcDebugLine, TheFiltersLinesThatAreNoFailureSaySo) {
  // The explanation goes in before the line break, so the message stays one line.
  EXPECT_EQ(ExplainDebugLine("CoCreateInstance Failed for Audio Decoder\n"),
            "CoCreateInstance Failed for Audio Decoder (no audio decoder of the filter's choice is installed, so none "
            "is in the graph; avsrc needs none)\n");
  // A line that is not recognised passes through unchanged.
  EXPECT_EQ(ExplainDebugLine("avsrc: filter: Tune: ok\n"), "avsrc: filter: Tune: ok\n");
}

TEST(AvsrcProgressLine, DisabledDrawsNothing) {
  // Closes the line by hand and then destroys it: neither step may write anything when drawing is
  // disabled.
  EXPECT_EQ(Drawn(false, [](CProgressLine& line) { line.Show({}); line.Close(); }), "");
  // Enabled but never shown: no stray newline either.
  EXPECT_EQ(Drawn(true, [](CProgressLine&) {}), "");
}

TEST(AvsrcTunerReport, ShowsTheFieldsOfTheTunersLayout) {
  TunerReport r;
  r.tunerType = 0;
  r.locked = true;
  r.frequencyMHz = 11778;
  r.symbolRate = 27500;
  r.polarity = 1;
  r.toneSelection = 1;
  r.fec = 6;
  r.diseqc = 3;
  r.signalA = 78;
  r.signalB = 132;
  r.performance = 0.92f;
  r.deliveredPercent = 100;
  r.errorFreePercent = 99;
  r.receptionKnown = true;
  r.routed = true;
  const std::string satellite = FormatTunerReport(r);
  for (const char* line : {"lock: locked\n", "frequency: 11778 MHz\n", "symbol rate: 27500 ksymbol/s\n",
                           "polarity: low\n", "LNB tone: 22 kHz\n", "FEC: auto\n", "DiSEqC: pos-a-opt-a\n",
                           "signal (the card's raw values): report value A 78, report value B 132, "
                           "performance value 0.92\n",
                           "reception: 100% delivered, 99% error-free\n"})
    EXPECT_NE(satellite.find(line), std::string::npos) << line << satellite;
  // Modulation belongs to the cable report and must not appear for tuner type 0.
  EXPECT_EQ(satellite.find("modulation"), std::string::npos);
  // What only a tune tells the filter, before one: not shown as 0 MHz or a FEC code 0.
  TunerReport untuned = r;
  untuned.fec = 0;
  untuned.lnbFrequencyMHz = 0;
  const std::string before = FormatTunerReport(untuned);
  EXPECT_NE(before.find("LNB frequency: not set (this run did not tune)\n"), std::string::npos) << before;
  EXPECT_NE(before.find("FEC: not set (this run did not tune)\n"), std::string::npos) << before;

  // The same report is reused with only type and lock changed, so the satellite fields still hold
  // their values. Their absence from the cable text therefore comes from the tuner type, not from
  // empty fields.
  r.tunerType = 1;
  r.locked = false;
  const std::string cable = FormatTunerReport(r);
  EXPECT_NE(cable.find("lock: not locked\n"), std::string::npos);
  EXPECT_NE(cable.find("modulation: code 0 (the card's own code)\n"), std::string::npos);
  // Percentages of nothing routed say nothing: they are not shown as 0% or 100%.
  r.routed = false;
  EXPECT_NE(FormatTunerReport(r).find("reception: n/a (no PID is routed, so nothing is received)\n"),
            std::string::npos);
  // Now neither reception nor routing is known to be there, and the unknown reception takes
  // precedence over the missing PID.
  r.receptionKnown = false;
  EXPECT_NE(FormatTunerReport(r).find("reception: unavailable\n"), std::string::npos);
  for (const char* absent : {"polarity", "DiSEqC", "FEC", "A 78"})
    EXPECT_EQ(cable.find(absent), std::string::npos) << absent << cable;
}

TEST(AvsrcAdapterReport, ReadsTheEntryAndTheCapabilities) {
  AdapterListEntry entry{};
  std::strcpy(entry.szName, "Test adapter");
  entry.dwAdapterNumber = 2;
  const BYTE mac[6] = {0x02, 0x4E, 0x42, 0, 0, 0x0A};
  std::memcpy(entry.abHwMac, mac, 6);
  TunerCapabilityRecord caps{};
  caps.lTunerType = 1;
  // The limits are in kHz: 47000 and 862000 print as 47 and 862 MHz.
  caps.adwValues4[0] = 47000;
  caps.adwValues4[1] = 862000;
  caps.dwLockTime = 300;
  const std::string text = FormatAdapter(2, &entry, &caps);
  // Bytes of the MAC address keep their leading zero and use lower-case hex. The zeroed rest of
  // the capabilities gives the DiSEqC line.
  EXPECT_EQ(text,
            "adapter 2: Test adapter\n"
            "  MAC address: 02:4e:42:00:00:0a\n"
            "  tuner: cable (type 1)\n"
            "  frequencies: 47 to 862 MHz\n"
            "  lock time: 300 ms\n"
            "  DiSEqC: not supported\n");
  // Either record may be null: without the entry the name and MAC address are left out, without
  // the capabilities a single line says so.
  EXPECT_EQ(FormatAdapter(0, nullptr, nullptr), "adapter 0\n  tuner capabilities: unavailable\n");
}

TEST(AvsrcAdapterReport, FrequencyRangesInMHzKeepTheirKHz) {
  EXPECT_EQ(FormatFrequencyRange(10700000, 12750000), "10700 to 12750 MHz");
  // 474250 kHz is 474.25 MHz: up to three decimals are kept and trailing zeros dropped, which is
  // why whole values above show no decimal point.
  EXPECT_EQ(FormatFrequencyRange(474250, 858125), "474.25 to 858.125 MHz");
}

TEST(AvsrcAdapterReport, AnUnterminatedNameStaysInsideItsField) {
  AdapterListEntry entry{};
  // Fills the field to its last byte, leaving no terminator; a formatter that relied on one would
  // read on into the fields behind it.
  std::memset(entry.szName, 'n', sizeof entry.szName);
  const std::string text = FormatAdapter(0, &entry, nullptr);
  // Compares the first line alone, since the MAC address and capability lines follow it.
  EXPECT_EQ(text.substr(0, text.find('\n')), "adapter 0: " + std::string(sizeof entry.szName, 'n'));
}

}  // namespace
}  // namespace avsrc
