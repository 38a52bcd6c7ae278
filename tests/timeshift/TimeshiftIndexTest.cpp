// The recording's time-to-offset index on its own: which packets carry a
// PTS, entries a few a second and at sequence headers, one rising time line
// across the 32-bit wrap and across a jump of the stream's clock, and the
// offsets that times give back.
#include <gtest/gtest.h>

#include <vector>

#include "timeshift/CTimeshiftIndex.h"

namespace {

constexpr LONGLONG kSecond = CTimeshiftIndex::kSecond;

// A packet starting a PES packet with a PTS; `adaptation` bytes of
// adaptation field first, a sequence header after the PES header when asked.
std::vector<BYTE> PesStart(ULONGLONG pts, DWORD adaptation = 0, bool sequenceHeader = false, bool unitStart = true) {
  std::vector<BYTE> p(188, 0xFF);
  p[0] = 0x47;
  p[1] = static_cast<BYTE>((unitStart ? 0x40 : 0) | 0x01);
  p[2] = 0x00;
  p[3] = static_cast<BYTE>(adaptation != 0 ? 0x30 : 0x10);
  DWORD at = 4;
  if (adaptation != 0) {
    p[4] = static_cast<BYTE>(adaptation - 1);
    at += adaptation;
  }
  const BYTE header[] = {0, 0, 1, 0xE0, 0, 0, 0x80, 0x80, 5};
  for (BYTE b : header) p[at++] = b;
  p[at++] = static_cast<BYTE>(0x21 | ((pts >> 29) & 0x0E));
  p[at++] = static_cast<BYTE>(pts >> 22);
  p[at++] = static_cast<BYTE>(0x01 | ((pts >> 14) & 0xFE));
  p[at++] = static_cast<BYTE>(pts >> 7);
  p[at++] = static_cast<BYTE>(0x01 | ((pts << 1) & 0xFE));
  if (sequenceHeader) {
    const BYTE code[] = {0, 0, 1, 0xB3};
    for (BYTE b : code) p[at++] = b;
  }
  return p;
}

TEST(TimeshiftIndex, PacketsThatStartAPesPacketWithAPts) {
  struct Case {
    const char* what;
    std::vector<BYTE> packet;
    bool timed;
    DWORD pts;
    bool header;
  };
  const ULONGLONG big = (1ull << 32) + 12345;  // the 33rd bit goes, as the pins drop it
  const Case cases[] = {
      {"a PES start", PesStart(900000), true, 900000, false},
      {"after an adaptation field", PesStart(900000, 20), true, 900000, false},
      {"with a sequence header", PesStart(1234, 0, true), true, 1234, true},
      {"the 33rd bit", PesStart(big), true, 12345, false},
      {"no unit start", PesStart(900000, 0, false, false), false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DWORD pts = 0;
    bool header = false;
    EXPECT_EQ(CTimeshiftIndex::PesStartPts(c.packet.data(), &pts, &header), c.timed);
    if (!c.timed) continue;
    EXPECT_EQ(pts, c.pts);
    EXPECT_EQ(header, c.header);
  }
  // An adaptation field that leaves no room for a PES header.
  std::vector<BYTE> full = PesStart(900000);
  full[3] = 0x30;
  full[4] = 180;
  DWORD none = 0;
  bool noHeader = false;
  EXPECT_FALSE(CTimeshiftIndex::PesStartPts(full.data(), &none, &noHeader));
  std::vector<BYTE> noPts = PesStart(1);
  noPts[4 + 7] = 0;  // no PTS flag
  DWORD pts = 0;
  bool header = false;
  EXPECT_FALSE(CTimeshiftIndex::PesStartPts(noPts.data(), &pts, &header));
}

// 25 pictures a second, one every 1000 bytes: across the 32-bit wrap and a
// clock that jumps 100 s ahead, the time line rises by the pictures' own
// spacing, and times give back the offset of the entry at or before them.
TEST(TimeshiftIndex, OneRisingTimeLineAcrossTheWrapAndAJump) {
  CTimeshiftIndex index;
  EXPECT_FALSE(index.Known());
  EXPECT_EQ(index.TimeAt(0, 0), -1);
  const LONGLONG frame = kSecond / 25;
  const DWORD start = 0xFFFFFFFFu - 2 * kSecond;  // wraps after 2 s, at picture 50
  const auto ptsOf = [&](unsigned picture) {
    return static_cast<DWORD>(start + picture * frame + (picture >= 75 ? 100 * kSecond : 0));  // the jump at 3 s
  };
  for (unsigned i = 0; i < 125; ++i) index.Note(ptsOf(i), i * 1000ull, i == 60);
  EXPECT_TRUE(index.Known());
  EXPECT_EQ(index.LiveTime(), 123 * frame) << "the jump counts as no time";
  // An entry every half second (pictures 0, 13, 26, 39, 52), and one at the sequence header of picture 60.
  EXPECT_EQ(index.OffsetAt(0), 0u);
  EXPECT_EQ(index.OffsetAt(13 * frame - 1), 0u);
  EXPECT_EQ(index.OffsetAt(13 * frame), 13000u);
  EXPECT_EQ(index.OffsetAt(55 * frame), 52000u) << "past the wrap";
  EXPECT_EQ(index.OffsetAt(60 * frame), 60000u) << "the sequence header";
  EXPECT_EQ(index.OffsetAt(10 * kSecond), index.OffsetAt(index.LiveTime()));
  // Times of PTS seen at an offset, and near live.
  EXPECT_EQ(index.TimeAt(55000, ptsOf(55)), 55 * frame);
  EXPECT_EQ(index.TimeAt(100000, ptsOf(100)), 99 * frame) << "after the jump";
  EXPECT_EQ(index.TimeNearLive(ptsOf(124)), index.LiveTime());
  EXPECT_EQ(index.TimeNearLive(ptsOf(122)), index.LiveTime() - 2 * frame);
  index.Reset();
  EXPECT_FALSE(index.Known());
  EXPECT_EQ(index.OffsetAt(kSecond), 0u);
}

}  // namespace
