// GUID text round trips and rejections; BSTR layout; task allocator failures.
#include <gtest/gtest.h>

#include "platform/com/Bstr.h"
#include "platform/com/Guid.h"
#include "platform/com/TaskMem.h"

namespace {

// Checks the text form of GUIDs in both directions, the length and terminator that a BSTR carries,
// and how the task allocator behaves when told to fail. The tests share only the sample id and use
// no registry or objects.
DEFINE_GUID(CLSID_Sample, 0xE82536A0, 0x94DA, 0x11D2, 0xA4, 0x63, 0x00, 0xA0, 0xC9, 0x5D, 0x30, 0x8D);

TEST(Guid, FormatsAndParsesTheBracedForm) {
  EXPECT_EQ(platform::GuidToString(CLSID_Sample), "{E82536A0-94DA-11D2-A463-00A0C95D308D}");
  auto parsed = platform::GuidFromString("{e82536a0-94da-11d2-a463-00a0c95d308d}");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, CLSID_Sample);
  // 38 characters for the braced form plus the terminator make 39, which is also the count
  // returned. With room for 38 the call writes no shortened text but returns 0, as checked below.
  OLECHAR wide[39];
  EXPECT_EQ(StringFromGUID2(CLSID_Sample, wide, 39), 39);
  CLSID back{};
  EXPECT_EQ(CLSIDFromString(wide, &back), S_OK);
  EXPECT_EQ(back, CLSID_Sample);
  EXPECT_EQ(StringFromGUID2(CLSID_Sample, wide, 38), 0);
}

TEST(Guid, RejectsEveryMalformedForm) {
  // In order: empty, no braces, no closing brace, one character too many, a wrong separator, a
  // letter that is no hex digit, and a space among the digits.
  for (const char* bad : {"", "E82536A0-94DA-11D2-A463-00A0C95D308D", "{E82536A0-94DA-11D2-A463-00A0C95D308D",
                          "{E82536A0-94DA-11D2-A463-00A0C95D308DX}", "{E82536A0_94DA-11D2-A463-00A0C95D308D}",
                          "{G82536A0-94DA-11D2-A463-00A0C95D308D}", "{E82536A0-94DA-11D2-A463-00A0C95D30 D}"}) {
    EXPECT_FALSE(platform::GuidFromString(bad)) << bad;
  }
  CLSID out{};
  EXPECT_EQ(CLSIDFromString(u"{nonsense}", &out), CO_E_CLASSSTRING);
  EXPECT_EQ(CLSIDFromString(nullptr, &out), E_INVALIDARG);
}

TEST(Bstr, CarriesItsLengthAndATerminator) {
  BSTR s = SysAllocString(u"Caption");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 7u);
  // Seven characters of two bytes each, without the terminator.
  EXPECT_EQ(SysStringByteLen(s), 14u);
  EXPECT_EQ(s[7], 0);
  SysFreeString(s);
  // The explicit length keeps the zero in the middle; a scan for the terminator would stop after
  // one character.
  BSTR embedded = SysAllocStringLen(u"a\0b", 3);
  EXPECT_EQ(SysStringLen(embedded), 3u);
  EXPECT_EQ(embedded[2], u'b');
  SysFreeString(embedded);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
}

TEST(TaskMem, InjectedFailuresCountDown) {
  // BSTRs draw on the same count of failures: the plain allocation uses the first, the string the
  // second, and the third request succeeds.
  platform::FailNextTaskMemAllocs(2);
  EXPECT_EQ(CoTaskMemAlloc(8), nullptr);
  EXPECT_EQ(SysAllocString(u"x"), nullptr);
  void* p = CoTaskMemAlloc(8);
  EXPECT_NE(p, nullptr);
  CoTaskMemFree(p);
  CoTaskMemFree(nullptr);
}

}  // namespace
