// The sequence header search with its large-frame flag, the header length,
// the extension search and the sequence header decoder, on hand-made headers.
#include <gtest/gtest.h>

#include <cstring>

#include "formats/SequenceHeaderAnalysis.h"
#include "tests/formats/StreamFixtures.h"

namespace {

using fixtures::Bytes;

// SequenceExtension splits this value over two bytes: the high nibble 4 lands in byte 4 (0x14) and
// the low nibble 8 in byte 5 (0x8A). The decoder tests expect it to come out as profile 2 and
// level 2.
constexpr BYTE kMainAtMain = 0x48;

// The size compared is PES_packet_length plus the 6 bytes before and including that field, and the
// flag is set only above 65536. So 0xFFFA gives 65530 + 6 = 65536 and clears it, while 0xFFFB
// gives 65537 and sets it. A second byte of 0x01 counts as another 65536. Data that starts with
// anything but a video packet leaves the flag as it was.
TEST(FindSequenceHeader, SetsTheLargeFrameFlagFromTheFirstPacketSize) {
  const struct {
    const char* name;
    Bytes start;
    // Where a video packet decides the flag, this is the opposite of flagAfter, so a search that
    // never wrote the flag would fail the case.
    bool flagBefore;
    bool flagAfter;
  } cases[] = {
      {"length 0: 6 bytes", {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00}, true, false},
      {"length 0xFFFA: 65536 bytes", {0x00, 0x00, 0x01, 0xE0, 0xFF, 0xFA}, true, false},
      {"length 65531: 65537 bytes", {0x00, 0x00, 0x01, 0xE0, 0xFF, 0xFB}, false, true},
      {"second byte 0x01: 65542 bytes", {0x00, 0x01, 0x01, 0xE0, 0x00, 0x00}, false, true},
      {"marked stream id 0xF0", {0x00, 0x00, 0x01, 0xF0, 0xFF, 0xFB}, false, true},
      {"stream id 0xEF", {0x00, 0x00, 0x01, 0xEF, 0x00, 0x00}, true, false},
      {"sequence header first keeps it set", {0x00, 0x00, 0x01, 0xB3, 0xFF, 0xFF}, true, true},
      {"sequence header first keeps it clear", {0x00, 0x00, 0x01, 0xB3, 0xFF, 0xFF}, false, false},
      {"audio stream id keeps it", {0x00, 0x00, 0x01, 0xC0, 0xFF, 0xFF}, false, false},
      {"second byte 0x10 is no video packet", {0x00, 0x10, 0x01, 0xE0, 0xFF, 0xFF}, false, false},
  };
  for (const auto& c : cases) {
    Bytes buf = c.start;
    buf.resize(64, 0x00);
    bool largeFrame = c.flagBefore;
    // The result is ignored on purpose. Most cases hold no sequence header at all, which shows
    // that the flag is updated even when the search finds nothing.
    FindSequenceHeader(buf.data(), buf.size(), largeFrame);
    EXPECT_EQ(largeFrame, c.flagAfter) << c.name;
  }
}

// A hit needs all four start code bytes inside the data: at offset 8 the code fills bytes 8 to 11,
// so 12 bytes are enough and 11 are not. Offset 16383 is the last one examined, and
// kSequenceHeaderSearchLimit is the result for not found.
TEST(FindSequenceHeader, SearchesTheFirst16384Offsets) {
  const struct {
    size_t at;
    size_t size;
    DWORD expected;
  } cases[] = {
      {0, 16400, 0},
      {100, 16400, 100},
      {16383, 16400, 16383},
      {16384, 16400, kSequenceHeaderSearchLimit},
      // The data ends inside the start code: not found, and not read past.
      {16383, 16386, kSequenceHeaderSearchLimit},
      {8, 12, 8},
      {8, 11, kSequenceHeaderSearchLimit},
  };
  for (const auto& c : cases) {
    // The buffer keeps its full 16400 bytes whatever c.size is, so the code can be written whole
    // even at 16384. The cut to c.size happens only in the exact copy below.
    Bytes buf(16400, 0x00);
    const BYTE code[] = {0x00, 0x00, 0x01, 0xB3};
    std::memcpy(buf.data() + c.at, code, 4);
    bool largeFrame = false;
    EXPECT_EQ(FindSequenceHeader(fixtures::ExactCopy(buf, c.size).get(), c.size, largeFrame), c.expected)
        << c.at << " of " << c.size;
  }
  // Null data with size 0 is a valid call: it reports not found, and without a first packet to
  // judge, the flag stays set.
  bool largeFrame = true;
  EXPECT_EQ(FindSequenceHeader(nullptr, 0, largeFrame), kSequenceHeaderSearchLimit);
  EXPECT_TRUE(largeFrame);
}

// The length is 12 bytes plus 64 for each matrix. Bit 0x02 of byte 11 announces the intra matrix,
// and this decides where the non-intra flag lies: in bit 0x01 of byte 75 if the intra matrix is
// there, otherwise in bit 0x01 of byte 11. So 0xFB with 0x00 gives 76, not 140, because the low
// bit of byte 11 then already belongs to the matrix.
TEST(SequenceHeaderLength, FollowsTheQuantiserMatrixFlags) {
  const struct {
    BYTE byte11;
    BYTE byte75;
    DWORD expected;
  } cases[] = {
      {0xF8, 0x01, 12}, {0xF9, 0x01, 76}, {0xFA, 0x00, 76}, {0xFA, 0x01, 140}, {0xFB, 0x00, 76}, {0xFB, 0x01, 140},
  };
  for (const auto& c : cases) {
    Bytes s(140, 0x00);
    s[11] = c.byte11;
    s[75] = c.byte75;
    EXPECT_EQ(SequenceHeaderLength(s.data(), s.size()), c.expected) << int{c.byte11} << "/" << int{c.byte75};
  }
  // With the matrix flag byte beyond the data, the shortest possible length.
  Bytes s(140, 0x00);
  s[11] = 0xFA;
  s[75] = 0x01;
  // Byte 75 would say 140, but it is just outside the 75 bytes given. The result can thus be
  // longer than the data, here 76 against 75 and below 12 against 11, so a caller has to compare
  // it with the size before using that many bytes.
  EXPECT_EQ(SequenceHeaderLength(fixtures::ExactCopy(s, 75).get(), 75), 76u);
  EXPECT_EQ(SequenceHeaderLength(fixtures::ExactCopy(s, 11).get(), 11), 12u);
}

TEST(FindSequenceExtension, LooksAt512PositionsForASequenceExtension) {
  auto at = [](size_t offset, const Bytes& what) {
    Bytes b(offset, 0x00);
    fixtures::Append(b, what);
    b.resize(b.size() + 4, 0x00);
    return b;
  };
  auto find = [](const Bytes& b) { return FindSequenceExtension(b.data(), b.size()); };
  const Bytes ext = fixtures::SequenceExtension(kMainAtMain);
  // Same start code, but extension id 2 instead of 1. The search must check the id and not stop at
  // the first extension start code.
  const Bytes display = fixtures::SequenceExtension(kMainAtMain, 0, 2);
  EXPECT_EQ(find(at(0, ext)), 0u);
  EXPECT_EQ(find(at(511, ext)), 511u);
  EXPECT_FALSE(find(at(512, ext)));
  EXPECT_FALSE(find(at(0, display)));
  Bytes both = at(0, display);
  fixtures::Append(both, ext);
  // The display extension takes 10 bytes and the helper adds 4 zeros, so the sequence extension
  // begins at 14. The search has to carry on past the one it rejected.
  EXPECT_EQ(find(both), 14u);
  // An extension whose used bytes run past the data does not count.
  EXPECT_FALSE(FindSequenceExtension(fixtures::ExactCopy(ext, 7).get(), 7));
  // The fixture writes 10 bytes, yet the first 8 are enough to count as found, since the last two
  // are not used.
  EXPECT_EQ(FindSequenceExtension(fixtures::ExactCopy(ext, 8).get(), 8), 0u);
}

// The extension is put directly behind the header, matrices included, so it starts at
// header.size(). The header is taken by value, which leaves the caller's copy free for later
// comparison.
Bytes HeaderWithExtension(Bytes header, BYTE profileAndLevel, unsigned bitRateExtension = 0) {
  fixtures::Append(header, fixtures::SequenceExtension(profileAndLevel, bitRateExtension));
  return header;
}

TEST(ParseSequenceHeader, DecodesA720x576MainAtMainHeader) {
  const Bytes header = fixtures::SequenceHeader(720, 576, 2, 3, 15000);
  const Bytes s = HeaderWithExtension(header, kMainAtMain);
  VideoHeaderInfo info{};
  VideoInfo videoInfo{};
  ASSERT_TRUE(ParseSequenceHeader(s.data(), s.size(), info, videoInfo));
  EXPECT_EQ(info.width, 720u);
  EXPECT_EQ(info.height, 576u);
  EXPECT_EQ(info.avgTimePerFrame, 400000);
  // The 15000 in the header counts units of 400 bits per second, and 15000 * 400 = 6000000.
  EXPECT_EQ(info.bitRate, 6000000u);
  EXPECT_EQ(info.aspectX, 4u);
  EXPECT_EQ(info.aspectY, 3u);
  EXPECT_EQ(info.profile, 2u);
  EXPECT_EQ(info.level, 2u);
  EXPECT_EQ(info.xPelsPerMeter, 2000u);
  EXPECT_EQ(info.yPelsPerMeter, 53031u);
  // Only the 12 header bytes are kept, not the 10 extension bytes behind them. The assertion comes
  // first because the comparison below relies on that length.
  ASSERT_EQ(info.sequenceHeaderLength, 12u);
  EXPECT_EQ(0, std::memcmp(info.sequenceHeader, header.data(), 12));
  EXPECT_EQ(int{videoInfo.width}, 720);
  EXPECT_EQ(int{videoInfo.height}, 576);
  // VideoInfo keeps the raw codes 2 and 3, where VideoHeaderInfo holds what they decode to, 4:3
  // and 400000 units of 100 ns.
  EXPECT_EQ(int{videoInfo.aspectRatioCode}, 2);
  EXPECT_EQ(int{videoInfo.frameRateCode}, 3);
}

TEST(ParseSequenceHeader, DecodesEachFieldByItsTable) {
  using fixtures::SequenceHeader;
  const struct {
    const char* name;
    Bytes s;
    // Aspect codes 2, 4, 6, 8 and 15 all report 4:3, so yPels is what tells their table entries
    // apart. Code 15 has no density and gives 0.
    DWORD aspectX, aspectY, yPels;
    LONGLONG frameTime;
    // The code after folding: values above 8 lose 8, so 12 is stored as 4 and takes the frame time
    // of 4, while 8 itself stays 8.
    BYTE videoFrameRateCode;
    // The extension adds bits above the 18-bit rate value: (15000 + 262144) * 400 = 110857600. The
    // all-ones value 0x3FFFF without extension gives 0. Profile and level run against their
    // nibbles, as 0x5A gives 1 and 1 but 0x14 gives 5 and 4. Unlisted nibbles such as level 12 or
    // profile 0 fall back to 2, and both are 0 only when there is no extension.
    DWORD bitRate, profile, level;
  } cases[] = {
      {"aspect 1 is square", HeaderWithExtension(SequenceHeader(720, 576, 1, 3, 15000), kMainAtMain), 1, 1, 78740,
       400000, 3, 6000000, 2, 2},
      {"aspect 3 is 16:9", HeaderWithExtension(SequenceHeader(720, 576, 3, 3, 15000), kMainAtMain), 16, 9, 55362,
       400000, 3, 6000000, 2, 2},
      {"aspect 4 is 4:3", HeaderWithExtension(SequenceHeader(720, 576, 4, 3, 15000), kMainAtMain), 4, 3, 59960, 400000,
       3, 6000000, 2, 2},
      {"aspect 6 rounds up", HeaderWithExtension(SequenceHeader(720, 576, 6, 3, 15000), kMainAtMain), 4, 3, 66433,
       400000, 3, 6000000, 2, 2},
      {"aspect 8 rounds up", HeaderWithExtension(SequenceHeader(720, 576, 8, 3, 15000), kMainAtMain), 4, 3, 73819,
       400000, 3, 6000000, 2, 2},
      {"aspect 15", HeaderWithExtension(SequenceHeader(720, 576, 15, 3, 15000), kMainAtMain), 4, 3, 0, 400000, 3,
       6000000, 2, 2},
      {"frame rate 1", HeaderWithExtension(SequenceHeader(720, 576, 2, 1, 15000), kMainAtMain), 4, 3, 53031, 417083, 1,
       6000000, 2, 2},
      {"frame rate 8", HeaderWithExtension(SequenceHeader(720, 576, 2, 8, 15000), kMainAtMain), 4, 3, 53031, 166666, 8,
       6000000, 2, 2},
      {"frame rate 9 folds to 1", HeaderWithExtension(SequenceHeader(720, 576, 2, 9, 15000), kMainAtMain), 4, 3, 53031,
       417083, 1, 6000000, 2, 2},
      {"frame rate 12 folds to 4", HeaderWithExtension(SequenceHeader(720, 576, 2, 12, 15000), kMainAtMain), 4, 3,
       53031, 333667, 4, 6000000, 2, 2},
      {"frame rate 15 folds to 7", HeaderWithExtension(SequenceHeader(720, 576, 2, 15, 15000), kMainAtMain), 4, 3,
       53031, 166833, 7, 6000000, 2, 2},
      {"no extension", SequenceHeader(720, 576, 2, 3, 15000), 4, 3, 53031, 400000, 3, 6000000, 0, 0},
      {"variable rate marker", SequenceHeader(720, 576, 2, 3, 0x3FFFF), 4, 3, 53031, 400000, 3, 0, 0, 0},
      {"bit-rate extension", HeaderWithExtension(SequenceHeader(720, 576, 2, 3, 15000), kMainAtMain, 1), 4, 3, 53031,
       400000, 3, (15000 + (1u << 18)) * 400, 2, 2},
      {"Simple at Low", HeaderWithExtension(SequenceHeader(352, 288, 2, 3, 15000), 0x5A), 4, 3, 53031, 400000, 3,
       6000000, 1, 1},
      {"High at High", HeaderWithExtension(SequenceHeader(352, 288, 2, 3, 15000), 0x14), 4, 3, 53031, 400000, 3,
       6000000, 5, 4},
      {"SNR at High-1440", HeaderWithExtension(SequenceHeader(352, 288, 2, 3, 15000), 0x36), 4, 3, 53031, 400000, 3,
       6000000, 3, 3},
      {"spatial, level nibble 12", HeaderWithExtension(SequenceHeader(352, 288, 2, 3, 15000), 0x2C), 4, 3, 53031,
       400000, 3, 6000000, 4, 2},
      {"escape bit, reserved profile 0", HeaderWithExtension(SequenceHeader(352, 288, 2, 3, 15000), 0x80), 4, 3, 53031,
       400000, 3, 6000000, 2, 2},
      {"reserved profile 0", HeaderWithExtension(SequenceHeader(352, 288, 2, 3, 15000), 0x08), 4, 3, 53031, 400000, 3,
       6000000, 2, 2},
  };
  for (const auto& c : cases) {
    VideoHeaderInfo info{};
    VideoInfo videoInfo{};
    ASSERT_TRUE(ParseSequenceHeader(c.s.data(), c.s.size(), info, videoInfo)) << c.name;
    EXPECT_EQ(info.aspectX, c.aspectX) << c.name;
    EXPECT_EQ(info.aspectY, c.aspectY) << c.name;
    EXPECT_EQ(info.yPelsPerMeter, c.yPels) << c.name;
    EXPECT_EQ(info.avgTimePerFrame, c.frameTime) << c.name;
    EXPECT_EQ(int{videoInfo.frameRateCode}, c.videoFrameRateCode) << c.name;
    EXPECT_EQ(info.bitRate, c.bitRate) << c.name;
    EXPECT_EQ(info.profile, c.profile) << c.name;
    EXPECT_EQ(info.level, c.level) << c.name;
  }
}

// Code 0 is forbidden for the aspect as well as the frame rate. The values 1234 and 7 are planted
// beforehand, so a decoder that filled in some fields before noticing the bad code would be
// caught.
TEST(ParseSequenceHeader, RefusesForbiddenCodesAndLeavesItsOutputsAlone) {
  for (const auto& [aspect, frameRate] : {std::pair{0u, 3u}, std::pair{2u, 0u}, std::pair{0u, 0u}}) {
    const Bytes s = HeaderWithExtension(fixtures::SequenceHeader(720, 576, aspect, frameRate, 15000), kMainAtMain);
    VideoHeaderInfo info{};
    info.width = 1234;
    VideoInfo videoInfo{7, 7, 7, 7};
    EXPECT_FALSE(ParseSequenceHeader(s.data(), s.size(), info, videoInfo)) << aspect << "/" << frameRate;
    EXPECT_EQ(info.width, 1234u);
    EXPECT_EQ(int{videoInfo.width}, 7);
    EXPECT_EQ(int{videoInfo.frameRateCode}, 7);
  }
}

TEST(ParseSequenceHeader, LooksForTheExtensionAfterTheMatrices) {
  // Decoy Simple-profile extensions inside the matrix bytes must not be taken.
  for (unsigned matrices : {1u, 2u, 3u}) {
    Bytes header = fixtures::SequenceHeader(720, 576, 2, 3, 15000, matrices);
    const Bytes decoy = fixtures::SequenceExtension(0x5A);
    // Only the 8 used bytes are copied, to 20 and to 64 or 128 depending on the header size.
    // Neither place touches byte 11 or byte 75, so the matrix flags and the header length stay
    // intact.
    for (size_t at : {size_t{20}, header.size() - 12}) std::memcpy(header.data() + at, decoy.data(), 8);
    const Bytes s = HeaderWithExtension(header, kMainAtMain);
    VideoHeaderInfo info{};
    VideoInfo videoInfo{};
    ASSERT_TRUE(ParseSequenceHeader(s.data(), s.size(), info, videoInfo)) << matrices;
    EXPECT_EQ(info.sequenceHeaderLength, matrices == 3 ? 140u : 76u);
    // A decoy carries 0x5A and would give profile 1, so 2 proves that the search began behind the
    // last matrix.
    EXPECT_EQ(info.profile, 2u) << matrices;
    EXPECT_EQ(0, std::memcmp(info.sequenceHeader, header.data(), info.sequenceHeaderLength));
  }
}

TEST(ParseSequenceHeader, TruncatedDataIsNeverReadPast) {
  for (unsigned matrices : {0u, 3u}) {
    const Bytes header = fixtures::SequenceHeader(720, 576, 2, 3, 15000, matrices);
    const Bytes s = HeaderWithExtension(header, kMainAtMain);
    for (size_t n = 0; n <= s.size(); ++n) {
      VideoHeaderInfo info{};
      VideoInfo videoInfo{};
      const bool parsed = ParseSequenceHeader(fixtures::ExactCopy(s, n).get(), n, info, videoInfo);
      // The whole header must be there, matrices included: 12 bytes without them, 140 with both. A
      // shorter input is refused, not decoded in part.
      EXPECT_EQ(parsed, n >= header.size()) << n;
      if (parsed) {
        // A cut extension is no error. With the 12-byte header, sizes 12 to 19 parse with profile
        // 0, and from 20 on the extension counts and gives 2.
        EXPECT_EQ(info.profile, n >= header.size() + 8 ? 2u : 0u) << n;
      }
    }
  }
}

}  // namespace
