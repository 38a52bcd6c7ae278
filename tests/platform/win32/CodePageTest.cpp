// UTF-8 <-> UTF-16 conversions: round trips with surrogate pairs, the -1
// length, size queries and short buffers, and rejection of malformed input.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/win32/CodePage.h"
#include "platform/win32/WinError.h"

namespace {

// "Aé€" and U+1F600 (a surrogate pair), then the terminator.
const char kUtf8[] = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
// Five code units, as the last character takes two, against ten bytes of UTF-8 (1 + 2 + 3 + 4).
// With the terminator that makes the 6 and 11 expected below.
const char16_t kUtf16[] = u"A\u00E9\u20AC\U0001F600";

TEST(CodePage, ConvertsBothWaysIncludingSurrogatePairs) {
  // CP_ACP must behave as UTF-8 here, so both code pages share the same expected results.
  for (UINT cp : {CP_ACP, CP_UTF8}) {
    SCOPED_TRACE(cp);
    WCHAR wide[16];
    EXPECT_EQ(MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, kUtf8, -1, wide, 16), 6);
    EXPECT_EQ(std::u16string(wide), kUtf16);
    char narrow[16];
    EXPECT_EQ(WideCharToMultiByte(cp, WC_ERR_INVALID_CHARS, kUtf16, -1, narrow, 16, nullptr, nullptr), 11);
    EXPECT_STREQ(narrow, kUtf8);
  }
}

TEST(CodePage, LengthsSizeQueriesAndShortBuffers) {
  // -1 counts the terminator; an explicit length does not add one.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, kUtf8, -1, nullptr, 0), 6);
  // Ten bytes leave out the terminator, so the result is 5 and not 6.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, kUtf8, 10, nullptr, 0), 5);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, kUtf16, -1, nullptr, 0, nullptr, nullptr), 11);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, kUtf16, 5, nullptr, 0, nullptr, nullptr), 10);
  // An embedded null inside an explicit length is an ordinary character.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a\0b", 3, nullptr, 0), 3);

  // Sized to hold the full wide result exactly, so the calls below can state a smaller size and
  // leave real elements behind it to watch for overruns.
  WCHAR wide[6];
  char narrow[4] = {'#', '#', '#', '#'};
  // A size of 0 is a size query even with a buffer, which is left alone.
  wide[0] = u'#';
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, kUtf8, -1, wide, 0), 6);
  EXPECT_EQ(wide[0], u'#');
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, kUtf16, -1, narrow, 0, nullptr, nullptr), 11);
  EXPECT_EQ(narrow[0], '#');

  // These marks sit just past the sizes passed next, 4 and then 5, so a write beyond the stated
  // size would change them.
  wide[4] = u'#';
  wide[5] = u'#';
  // Room for everything but the low half of the pair.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, kUtf8, 10, wide, 4), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(wide[4], u'#') << "nothing written past the buffer";
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, kUtf8, -1, wide, 5), 0) << "no room for the terminator";
  EXPECT_EQ(wide[5], u'#');
  // The euro sign takes three bytes and only two are offered; the mark in narrow[2] shows that the
  // third was not written.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u20AC", 1, narrow, 2, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(narrow[2], '#');
}

struct BadUtf8 {
  const char* what;
  std::string bytes;
  std::u16string replaced;  // what comes out without MB_ERR_INVALID_CHARS
};

TEST(CodePage, MalformedUtf8IsRejectedOrReplaced) {
  // The expected strings follow one rule: a start that was valid until it was cut becomes a single
  // U+FFFD, while bytes that cannot belong together are replaced one by one. E2 82 at the end
  // gives one mark, but ED A0 80 gives three, as A0 may not follow ED.
  const BadUtf8 cases[] = {
      {"lone continuation byte", "a\x80z", u"a\uFFFDz"},
      {"overlong two-byte NUL", "\xC0\x80", u"\uFFFD\uFFFD"},
      {"overlong three-byte slash", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"UTF-8-coded high surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"UTF-8-coded low surrogate", "\xED\xBF\xBF", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"byte F5", "\xF5\x80", u"\uFFFD\uFFFD"},
      {"byte FF", "\xFF", u"\uFFFD"},
      {"sequence cut by the end", "a\xE2\x82", u"a\uFFFD"},
      {"sequence cut by an ASCII byte", "\xF0\x9F\x98z", u"\uFFFDz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int length = static_cast<int>(c.bytes.size());
    WCHAR wide[16];
    // Reset for each case, so an error code left by the one before cannot pass the check.
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, c.bytes.data(), length, wide, 16), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.bytes.data(), length, nullptr, 0), 0)
        << "a size query rejects too";
    const int n = MultiByteToWideChar(CP_UTF8, 0, c.bytes.data(), length, wide, 16);
    // No terminator is written for an explicit length, so the string is built from the returned
    // count. The guard keeps a failed call from being used as a length.
    EXPECT_EQ(std::u16string(wide, n > 0 ? n : 0), c.replaced);
  }
  // The edges that are valid.
  WCHAR wide[4];
  // U+10FFFF, the highest code point, needs a surrogate pair and so two units. The next two are
  // U+FFFF, the last that fits one unit, and U+0080, the lowest that takes two bytes.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\xF4\x8F\xBF\xBF", 4, wide, 4), 2);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\xEF\xBF\xBF", 3, wide, 4), 1);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\xC2\x80", 2, wide, 4), 1);
}

TEST(CodePage, LoneSurrogatesAreRejectedOrReplaced) {
  const std::u16string cases[] = {u"a\xD800", u"\xD800z", u"\xDC00", u"\xDC00\xDC00", u"\xDBFF\xDBFF"};
  for (const auto& c : cases) {
    const int length = static_cast<int>(c.size());
    char narrow[16];
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, c.data(), length, narrow, 16, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    const int n = WideCharToMultiByte(CP_UTF8, 0, c.data(), length, narrow, 16, nullptr, nullptr);
    // EF BF BD is U+FFFD in UTF-8. The check asks only that it appears, not how often.
    EXPECT_NE(std::string(narrow, n > 0 ? n : 0).find("\xEF\xBF\xBD"), std::string::npos);
  }
}

TEST(CodePage, BadArgumentsFail) {
  WCHAR wide[4];
  char narrow[4];
  BOOL used = FALSE;
  // The calls are stored as functions so that each runs inside the loop, after the last error has
  // been reset. They hold references to the buffers above, which outlive the table.
  const struct {
    const char* what;
    std::function<int()> call;
    DWORD error;
  } cases[] = {
      {"unknown code page", [&] { return MultiByteToWideChar(1252, 0, "a", 1, wide, 4); }, ERROR_INVALID_PARAMETER},
      {"null source", [&] { return MultiByteToWideChar(CP_UTF8, 0, nullptr, 1, wide, 4); }, ERROR_INVALID_PARAMETER},
      {"zero length", [&] { return MultiByteToWideChar(CP_UTF8, 0, "a", 0, wide, 4); }, ERROR_INVALID_PARAMETER},
      {"length below -1", [&] { return MultiByteToWideChar(CP_UTF8, 0, "a", -2, wide, 4); }, ERROR_INVALID_PARAMETER},
      {"null target with a size", [&] { return MultiByteToWideChar(CP_UTF8, 0, "a", 1, nullptr, 4); },
       ERROR_INVALID_PARAMETER},
      {"negative target size", [&] { return WideCharToMultiByte(CP_UTF8, 0, u"a", 1, narrow, -1, nullptr, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"UTF-8 takes no precomposed flag", [&] { return MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "a", 1, wide, 4); },
       ERROR_INVALID_FLAGS},
      {"narrow-side flag on the wide side",
       [&] { return WideCharToMultiByte(CP_UTF8, MB_ERR_INVALID_CHARS, u"a", 1, narrow, 4, nullptr, nullptr); },
       ERROR_INVALID_FLAGS},
      {"default character", [&] { return WideCharToMultiByte(CP_ACP, 0, u"a", 1, narrow, 4, "?", nullptr); },
       ERROR_INVALID_PARAMETER},
      {"used-default flag", [&] { return WideCharToMultiByte(CP_UTF8, 0, u"a", 1, narrow, 4, nullptr, &used); },
       ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetLastError(0);
    // Zero is the failure result for both functions, so the error code is what tells the cases
    // apart.
    EXPECT_EQ(c.call(), 0);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // The same flag is refused with ERROR_INVALID_FLAGS for CP_UTF8 in the table above, so the two
  // code pages differ in the flags they take even though they convert alike.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED | MB_ERR_INVALID_CHARS, "a", 1, wide, 4), 1)
      << "the ANSI code page takes the usual precomposed flag";
}

}  // namespace
