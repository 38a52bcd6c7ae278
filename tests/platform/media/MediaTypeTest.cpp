/*
 * Checks who owns the format block of a media type and what counts as equal. WaveType builds a
 * type with an 18-byte block, and the tests copy, change, shrink and grow it, then compare GUIDs
 * and bytes. Allocation failures are injected through a counter shared by the process, so a test
 * that sets it must also clear it.
 */
#include "platform/media/MediaType.h"

#include <gtest/gtest.h>

#include "platform/com/TaskMem.h"

namespace {

CMediaType WaveType(BYTE firstByte) {
  CMediaType mt(&MEDIATYPE_Audio);
  mt.SetSubtype(&MEDIASUBTYPE_MPEG2_AUDIO);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  // The bytes not listed are zero. The 2 at index 2 is what the test of setting a format from its
  // own bytes looks for.
  BYTE block[18] = {firstByte, 0x00, 2};
  // The block is a local array, so the type has to copy it.
  EXPECT_TRUE(mt.SetFormat(block, sizeof block));
  return mt;
}

TEST(MediaType, NewTypeIsZeroButFixedSizeOfOne) {
  CMediaType mt;
  EXPECT_EQ(mt.majortype, GUID_NULL);
  EXPECT_EQ(mt.formattype, GUID_NULL);
  EXPECT_EQ(mt.bFixedSizeSamples, TRUE);
  EXPECT_EQ(mt.bTemporalCompression, FALSE);
  EXPECT_EQ(mt.lSampleSize, 1u);
  EXPECT_EQ(mt.cbFormat, 0u);
  EXPECT_EQ(mt.pbFormat, nullptr);
}

TEST(MediaType, CopyIsDeepAndEqual) {
  CMediaType original = WaveType(0x50);
  CMediaType copy(original);
  ASSERT_NE(copy.pbFormat, original.pbFormat);
  EXPECT_TRUE(copy == original);
  // Writing to the copy shows that the blocks are separate, which equal contents alone would not.
  copy.pbFormat[0] = 0x51;
  EXPECT_EQ(original.pbFormat[0], 0x50);
}

TEST(MediaType, EqualityLooksAtGuidsAndFormatBytes) {
  CMediaType base = WaveType(0x50);
  struct Case {
    const char* what;
    CMediaType other;
  };
  // All five start equal to base, and each is then changed in the one respect its label names.
  Case cases[] = {{"format byte", WaveType(0x51)}, {"subtype", WaveType(0x50)}, {"format type", WaveType(0x50)},
                  {"format length", WaveType(0x50)}, {"major type", WaveType(0x50)}};
  cases[1].other.SetSubtype(&MEDIASUBTYPE_DOLBY_AC3);
  cases[2].other.SetFormatType(&FORMAT_None);
  // Cuts 18 bytes to 17, so only the length differs.
  cases[3].other.ReallocFormatBuffer(17);
  cases[4].other.SetType(&MEDIATYPE_Video);
  for (const Case& c : cases) EXPECT_FALSE(base == c.other) << c.what;
  // Flags and sample size are not part of equality.
  CMediaType flags = WaveType(0x50);
  flags.SetSampleSize(0);
  EXPECT_TRUE(base == flags);
}

TEST(MediaType, FormatMayBeSetFromItsOwnBytes) {
  CMediaType mt = WaveType(0x50);
  // Drops the two leading bytes of the block the type holds.
  ASSERT_TRUE(mt.SetFormat(mt.Format() + 2, mt.FormatLength() - 2));
  ASSERT_EQ(mt.FormatLength(), 16u);
  // Of 18 bytes 16 remain, and the old index 2 is now index 0. Freeing the old block before
  // copying would lose the source bytes.
  EXPECT_EQ(mt.Format()[0], 2);
  // Growing keeps the bytes and zeroes the rest.
  ASSERT_NE(mt.ReallocFormatBuffer(20), nullptr);
  EXPECT_EQ(mt.Format()[0], 2);
  EXPECT_EQ(mt.Format()[19], 0);
}

TEST(MediaType, OutOfMemoryLeavesNoFormat) {
  CMediaType source = WaveType(0x50);
  platform::FailNextTaskMemAllocs(1);
  HRESULT hr = S_OK;
  CMediaType copy(source, &hr);
  // Clears the counter so that an unused failure cannot hit a later allocation.
  platform::FailNextTaskMemAllocs(0);
  EXPECT_EQ(hr, E_OUTOFMEMORY);
  EXPECT_EQ(copy.cbFormat, 0u);
  EXPECT_EQ(copy.pbFormat, nullptr);
}

TEST(MediaType, CreateAndDeleteRoundTrip) {
  CMediaType source = WaveType(0x50);
  AM_MEDIA_TYPE* made = CreateMediaType(&source);
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(CMediaType(*made) == source);
  DeleteMediaType(made);
  // Null is accepted and does nothing.
  DeleteMediaType(nullptr);
}

}  // namespace
