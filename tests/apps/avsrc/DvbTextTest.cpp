// Service and provider names as broadcast, in the character tables a
// selector byte names, and as avsrc shows them.
#include <gtest/gtest.h>

#include <string>

#include "apps/avsrc/DvbText.h"

namespace avsrc {
namespace {

TEST(AvsrcDvbText, NamesAreConvertedByTheirCharacterTable) {
  struct Case {
    const char* what;
    std::string broadcast;
    std::string shown;
  };
  const Case cases[] = {
      {"plain ASCII in the default table", "Das Erste", "Das Erste"},
      {"the default table's diacritic before its letter", "Caf\xC2" "e", "Caf\xC3\xA9"},
      {"emphasis codes dropped, a line break a space", "\x86News\x87\x8A" "24", "News 24"},
      {"ISO 8859-5 (Cyrillic)", "\x01\xBF\xD5\xE0\xD2\xEB\xD9", "\xD0\x9F\xD0\xB5\xD1\x80\xD0\xB2\xD1\x8B\xD0\xB9"},
      {"ISO 8859-9 (Turkish) with its C1 codes dropped", "\x05\xDE\x80\x9F" "ow", "\xC5\x9E" "ow"},
      {"ISO 8859-15 by its three-byte selector", std::string("\x10\x00\x0F\xA4uro", 7), "\xE2\x82\xAC" "uro"},
      {"UTF-8", "\x15M\xC3\xBCnchen", "M\xC3\xBCnchen"},
      {"UTF-8 with a C1 code and a broken sequence", "\x15" "a\xC2\x85" "b\xC3", "ab\xEF\xBF\xBD"},
      {"UCS-2 with its own line-break code", std::string("\x11\x00H\xE0\x8A\x00i", 7), "H i"},
      {"a table without a converter here", "\x1F\x01xyz", "\xEF\xBF\xBD"},
      {"a reserved selector", "\x0C" "abc", "\xEF\xBF\xBD"},
      {"only a selector", "\x15", ""},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DvbTextToUtf8(reinterpret_cast<const uint8_t*>(c.broadcast.data()), c.broadcast.size()), c.shown);
  }
}

}  // namespace
}  // namespace avsrc
