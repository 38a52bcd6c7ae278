#include "apps/avsrc/DvbText.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace avsrc {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

enum class Width { kSingle, kWide, kMulti };  // kWide: two bytes a character, as UCS-2

struct Table {
  const char* charset;  // iconv's name; null for one this system does not convert
  size_t skip;          // the selector's own bytes
  Width width;
};

// The character table the first bytes select; no selector is the default, ISO/IEC 6937.
Table SelectTable(const uint8_t* text, size_t length) {
  static const char* const kLatin[] = {nullptr,      "ISO-8859-5",  "ISO-8859-6",  "ISO-8859-7",
                                       "ISO-8859-8", "ISO-8859-9",  "ISO-8859-10", "ISO-8859-11",
                                       nullptr,      "ISO-8859-13", "ISO-8859-14", "ISO-8859-15"};
  static const char* const kPart[] = {nullptr,       "ISO-8859-1",  "ISO-8859-2",  "ISO-8859-3",
                                      "ISO-8859-4",  "ISO-8859-5",  "ISO-8859-6",  "ISO-8859-7",
                                      "ISO-8859-8",  "ISO-8859-9",  "ISO-8859-10", "ISO-8859-11",
                                      nullptr,       "ISO-8859-13", "ISO-8859-14", "ISO-8859-15"};
  if (length == 0 || text[0] >= 0x20) return {"ISO6937", 0, Width::kSingle};
  const uint8_t first = text[0];
  if (first >= 0x01 && first <= 0x0B) return {kLatin[first], 1, Width::kSingle};
  if (first == 0x10) {
    if (length < 3 || text[1] != 0x00 || text[2] == 0 || text[2] > 0x0F) return {nullptr, length < 3 ? length : 3, Width::kSingle};
    return {kPart[text[2]], 3, Width::kSingle};
  }
  switch (first) {
    case 0x11: return {"UCS-2BE", 1, Width::kWide};
    case 0x12: return {"EUC-KR", 1, Width::kMulti};
    case 0x13: return {"GB2312", 1, Width::kMulti};
    case 0x14: return {"BIG5", 1, Width::kMulti};
    case 0x15: return {"UTF-8", 1, Width::kMulti};
    case 0x1F: return {nullptr, length < 2 ? size_t{1} : size_t{2}, Width::kSingle};  // an encoding_type_id without a table here
    default: return {nullptr, 1, Width::kSingle};                      // reserved
  }
}

// The text without control codes: a single-byte table's 0x80 to 0x9F (and
// 0x00 to 0x1F), the wide table's 0xE080 to 0xE09F; the multi-byte tables'
// bytes above 0x7F belong to their characters. 0x8A, a line break, is a space.
std::string WithoutControls(const uint8_t* text, size_t length, Width width) {
  std::string out;
  if (width == Width::kWide) {
    for (size_t i = 0; i + 1 < length; i += 2) {
      if (text[i] == 0xE0 && text[i + 1] >= 0x80 && text[i + 1] <= 0x9F) {
        if (text[i + 1] == 0x8A) out.append("\x00\x20", 2);
        continue;
      }
      if (text[i] == 0x00 && text[i + 1] < 0x20) continue;
      out += static_cast<char>(text[i]);
      out += static_cast<char>(text[i + 1]);
    }
    return out;
  }
  for (size_t i = 0; i < length; ++i) {
    const uint8_t c = text[i];
    const bool single = width == Width::kSingle;
    if (single && c == 0x8A) out += ' ';
    if (c < 0x20 || c == 0x7F || (single && c >= 0x80 && c <= 0x9F)) continue;
    out += static_cast<char>(c);
  }
  return out;
}

}  // namespace

std::string DvbTextToUtf8(const uint8_t* text, size_t length) {
  const Table table = SelectTable(text, length);
  if (table.charset == nullptr) return length > table.skip ? std::string(kReplacement) : std::string();
  const std::string input = WithoutControls(text + table.skip, length - table.skip, table.width);
  iconv_t converter = ::iconv_open("UTF-8", table.charset);
  if (converter == reinterpret_cast<iconv_t>(-1)) return input.empty() ? std::string() : std::string(kReplacement);
  std::string out;
  char* in = const_cast<char*>(input.data());
  size_t inLeft = input.size();
  char buffer[256];
  while (inLeft > 0) {
    char* put = buffer;
    size_t putLeft = sizeof buffer;
    const size_t done = ::iconv(converter, &in, &inLeft, &put, &putLeft);
    out.append(buffer, static_cast<size_t>(put - buffer));
    if (done != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // A character this table cannot give (or cut short): shown as U+FFFD, one character's bytes skipped.
    out += kReplacement;
    const size_t skip = std::min(inLeft, table.width == Width::kWide ? size_t{2} : size_t{1});
    in += skip;
    inLeft -= skip;
  }
  ::iconv_close(converter);
  // What a converter passes through as C0 or C1 codes is not shown either.
  std::string shown;
  for (size_t i = 0; i < out.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(out[i]);
    if (c < 0x20 || c == 0x7F) continue;
    if (c == 0xC2 && i + 1 < out.size() && static_cast<unsigned char>(out[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(out[i + 1]) <= 0x9F) {
      ++i;
      continue;
    }
    shown += out[i];
  }
  return shown;
}

}  // namespace avsrc
