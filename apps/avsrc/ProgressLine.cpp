/*
 * Formats a status line, redraws it in place with carriage returns and lets other output appear
 * above it. Show stores the text and its length and makes the object the active line; PrintAbove
 * uses both to blank the line, write its message and draw the line again; Close ends the line and
 * withdraws it.
 */
#include "apps/avsrc/ProgressLine.h"

#include <mutex>

namespace avsrc {

std::string FormatBytes(ULONGLONG bytes) {
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  // The second test stops at the last unit, so larger values stay in TiB. For 2621440 bytes the
  // value starts at 2560 KiB and one round makes it 2.5 MiB.
  while (value >= 1024 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string FormatProgressLine(const ProgressFigures& f) {
  char text[160];
  char rate[48] = "";
  if (f.packetsPerSecond >= 0) std::snprintf(rate, sizeof rate, "  %.0f packets/s", f.packetsPerSecond);
  std::snprintf(text, sizeof text, "%7.1f s  %s%s  %s  %llu dropped", f.elapsedSeconds, FormatBytes(f.bytes).c_str(),
                rate, f.locked ? "locked" : "no lock", static_cast<unsigned long long>(f.dropped));
  std::string line = text;
  if (f.videoSeconds >= 0 || f.audioSeconds >= 0) {
    char av[96];
    // A stream without a time yet prints as a dash: video at 12.34 and no audio gives "A/V 12.3/-
    // s".
    const auto time = [](double seconds, char* out, size_t size) {
      if (seconds >= 0) {
        std::snprintf(out, size, "%.1f", seconds);
      } else {
        std::snprintf(out, size, "-");
      }
    };
    char video[24], audio[24];
    time(f.videoSeconds, video, sizeof video);
    time(f.audioSeconds, audio, sizeof audio);
    std::snprintf(av, sizeof av, "  A/V %s/%s s  %llu muxer drops", video, audio,
                  static_cast<unsigned long long>(f.sinkDropped));
    line += av;
  }
  if (!f.extra.empty()) line += "  " + f.extra;
  return line;
}

namespace {
std::mutex g_drawing;
CProgressLine* g_active = nullptr;  // g_drawing: the line on standard error now
}  // namespace

CProgressLine::CProgressLine(std::FILE* out, bool enabled) : out_(out), enabled_(enabled) {}

CProgressLine::~CProgressLine() {
  Close();
  std::lock_guard<std::mutex> lock(g_drawing);
  if (g_active == this) g_active = nullptr;
}

void CProgressLine::Show(const ProgressFigures& figures) {
  if (!enabled_) return;
  std::string line = FormatProgressLine(figures);
  std::lock_guard<std::mutex> lock(g_drawing);
  g_active = this;
  // Kept without the padding added below. After 60 characters, a line of 55 is drawn with 5
  // spaces, but 55 is remembered, which is all the next drawing has to cover.
  shown_ = line;
  // Blank out what is left of a longer previous line.
  const size_t length = line.size();
  if (length < shownLength_) line.append(shownLength_ - length, ' ');
  shownLength_ = length;
  std::fprintf(out_, "\r%s", line.c_str());
  std::fflush(out_);
}

void CProgressLine::Close() {
  std::lock_guard<std::mutex> lock(g_drawing);
  if (g_active == this) g_active = nullptr;
  // The zero length makes a second Close do nothing, so the destructor adds no empty line after an
  // explicit one.
  if (!enabled_ || shownLength_ == 0) return;
  std::fputc('\n', out_);
  std::fflush(out_);
  shownLength_ = 0;
}

void CProgressLine::PrintAbove(std::string_view text) {
  std::lock_guard<std::mutex> lock(g_drawing);
  CProgressLine* line = g_active != nullptr && g_active->shownLength_ > 0 ? g_active : nullptr;
  std::FILE* out = line != nullptr ? line->out_ : stderr;
  if (line != nullptr) std::fprintf(out, "\r%s\r", std::string(line->shownLength_, ' ').c_str());
  std::fwrite(text.data(), 1, text.size(), out);
  // Without this break the redrawn progress line would continue on the message's own line.
  if (text.empty() || text.back() != '\n') std::fputc('\n', out);
  if (line != nullptr) std::fprintf(out, "%s", line->shown_.c_str());
  std::fflush(out);
}

}  // namespace avsrc
