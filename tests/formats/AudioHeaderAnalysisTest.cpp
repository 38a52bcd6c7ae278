// The audio frame sync search, the MPEG audio header decoder and the AC-3
// sample rate, on hand-made headers.
#include <gtest/gtest.h>

#include "formats/AudioHeaderAnalysis.h"
#include "include/AVSrcResultCodes.h"
#include "tests/formats/StreamFixtures.h"

namespace {

using fixtures::Bytes;
using fixtures::WithBytesAt;

// Runs FindAudioSync, ParseMpegAudioHeader and ParseAc3Header on small hand-made buffers and
// compares offsets, result codes and decoded fields with tables of expected values. A buffer is
// mostly zeros or a PES header, with a few bytes planted by WithBytesAt, so a case differs only
// where it matters. The truncation tests hand growing prefixes to the parsers through
// fixtures::ExactCopy, where a read past the given length leaves the allocation. The tests share
// no mutable state and can run in any order.
constexpr DWORD kAudioRing = 0x100000;

// 512 bytes that start with a 14-byte MPEG audio PES header (5 bytes of
// header data), zeros elsewhere.
Bytes PesWrapped() {
  // Nine fixed header bytes plus 5 bytes of header data put the payload at offset 14, the number
  // the cases below rely on.
  Bytes b = fixtures::PesHeader(0xC0, 5);
  b.resize(512, 0x00);
  return b;
}

struct SyncCase {
  const char* name;
  Bytes ring;
  DWORD start;
  LONG length;
  // Counted from start, not from the beginning of the ring: a sync at 107 with start 100 gives 7.
  DWORD expected;
};

TEST(FindAudioSync, FindsTheFirstSyncWithinItsBounds) {
  const Bytes zeros(512, 0x00);
  // A PES header moves both ends of the search. With 512 bytes and a 14-byte header the first
  // position is 14 and the last is 493, since the header length and 4 more bytes come off the end
  // (512 - 14 - 4 = 494, exclusive). In the stream id 0xFF case the header is 9 bytes long, so the
  // sync at 5 lies inside it; with 0xBF nothing is skipped and 5 is found.
  const SyncCase cases[] = {
      {"sync at 0", WithBytesAt(zeros, 0, {0xFF, 0xFD}), 0, 512, 0},
      {"0xFF 0xF0 is a sync", WithBytesAt(zeros, 7, {0xFF, 0xF0}), 0, 512, 7},
      {"0xFF 0xEF is not", WithBytesAt(zeros, 7, {0xFF, 0xEF}), 0, 512, kNoAudioSync},
      {"searched after the PES header", WithBytesAt(PesWrapped(), 14, {0xFF, 0xFD}), 0, 512, 14},
      {"the PES header itself is not searched", WithBytesAt(PesWrapped(), 9, {0xFF, 0xFD}), 0, 512, kNoAudioSync},
      {"last position of the shortened end", WithBytesAt(PesWrapped(), 493, {0xFF, 0xFD}), 0, 512, 493},
      {"first position past the shortened end", WithBytesAt(PesWrapped(), 494, {0xFF, 0xFD}), 0, 512, kNoAudioSync},
      {"PES stream id 0xFF counts as a header",
       WithBytesAt(WithBytesAt(zeros, 0, {0, 0, 1, 0xFF, 0, 0, 0, 0, 0}), 5, {0xFF, 0xFD}), 0, 512, kNoAudioSync},
      {"stream id 0xBF is no PES header", WithBytesAt(WithBytesAt(zeros, 0, {0, 0, 1, 0xBF}), 5, {0xFF, 0xFD}), 0, 512,
       5},
      {"offset is relative to start", WithBytesAt(zeros, 107, {0xFF, 0xF8}), 100, 412, 7},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindAudioSync(c.ring.data(), c.start, c.length, static_cast<DWORD>(c.ring.size())), c.expected) << c.name;
  }
}

TEST(FindAudioSync, FollowsPositionsAcrossTheRingEnd) {
  // The two sync bytes straddle the end: from start 12, offset 3 is index 15 (0xFF) and the byte
  // after it wraps to index 0 (0xFB).
  Bytes ring(16, 0x00);
  ring[15] = 0xFF;
  ring[0] = 0xFB;
  EXPECT_EQ(FindAudioSync(ring.data(), 12, 12, 16), 3u);
  // A start at or past the ring size stands for that position less the size.
  EXPECT_EQ(FindAudioSync(ring.data(), 28, 12, 16), 3u);
}

TEST(FindAudioSync, ShortLengthsReadNoMoreThanTheyAreGiven) {
  // Ring size far beyond the real bytes: a read past them is the sanitizer's to catch.
  EXPECT_EQ(FindAudioSync(nullptr, 0, 3, kAudioRing), kNoAudioSync);
  // The length is signed, so a negative one must end the search before the null pointer is
  // touched.
  EXPECT_EQ(FindAudioSync(nullptr, 0, -1, kAudioRing), kNoAudioSync);
  const Bytes sync = {0xFF, 0xFD, 0xA4, 0x04};
  EXPECT_EQ(FindAudioSync(fixtures::ExactCopy(sync, 4).get(), 0, 4, kAudioRing), kNoAudioSync);
  const Bytes pes = {0x00, 0x00, 0x01, 0xC0, 0xFF, 0xFD, 0xA4, 0x04};
  // The header data length sits at byte 8, which none of these sizes includes, so the payload
  // start can't be known. The copy lives until the end of the full expression, long enough for the
  // call.
  for (LONG n = 4; n <= 8; ++n) {
    EXPECT_EQ(FindAudioSync(fixtures::ExactCopy(pes, static_cast<size_t>(n)).get(), 0, n, kAudioRing), kNoAudioSync);
  }
}

struct HeaderCase {
  const char* name;
  Bytes data;
  HRESULT hr;
  AudioHeaderInfo info;  // layer, bitRate, sampleRate, mode, modeExtension, emphasis, flags
};

TEST(ParseMpegAudioHeader, DecodesEveryField) {
  const Bytes zeros(600, 0x00);
  auto header = [&](Bytes h) { return WithBytesAt(zeros, 0, h); };
  // The expected layer and mode are bit values, not the header's raw codes: Layer III is 4, single
  // channel 8; emphasis is the code plus one. In the first case 0xFD gives MPEG-1 (0x10), Layer II
  // and no CRC (0x08), 0xA4 gives index 10 and 48 kHz, and 0x04 is the original bit, so flags are
  // 0x1C. 0xF4 with layer 00 has two errors and pins the order: the bit-rate index is checked
  // first.
  const HeaderCase cases[] = {
      {"Layer II 192 kbit/s 48 kHz stereo", header({0xFF, 0xFD, 0xA4, 0x04}), S_OK, {2, 192, 48000, 1, 0, 1, 0x1C}},
      {"Layer I with CRC, private, copyright", header({0xFF, 0xFE, 0xE9, 0x08}), S_OK, {1, 448, 32000, 1, 0, 1, 0x13}},
      {"Layer III, reserved sample rate", header({0xFF, 0xFB, 0x9C, 0x00}), S_OK, {4, 128, 0, 1, 0, 1, 0x18}},
      {"free format", header({0xFF, 0xFD, 0x04, 0x00}), S_OK, {2, 0, 48000, 1, 0, 1, 0x18}},
      {"MPEG-2 LSF keeps MPEG-1 rates", header({0xFF, 0xF5, 0x84, 0x00}), S_OK, {2, 128, 48000, 1, 0, 1, 0x08}},
      {"single channel", header({0xFF, 0xFD, 0xA4, 0xC0}), S_OK, {2, 192, 48000, 8, 0, 1, 0x18}},
      {"dual channel", header({0xFF, 0xFD, 0xA4, 0x80}), S_OK, {2, 192, 48000, 4, 0, 1, 0x18}},
      {"joint stereo, extension 3, emphasis 11",
       header({0xFF, 0xFD, 0xA4, 0x73}),
       S_OK,
       {2, 192, 48000, 2, 3, 4, 0x18}},
      {"emphasis 00", header({0xFF, 0xFD, 0xA4, 0x00}), S_OK, {2, 192, 48000, 1, 0, 1, 0x18}},
      {"0xFF 0xEF is skipped", header({0xFF, 0xEF, 0xFF, 0xFD, 0xA4, 0x04}), S_OK, {2, 192, 48000, 1, 0, 1, 0x1C}},
      {"sync at offset 511", WithBytesAt(zeros, 511, {0xFF, 0xFD, 0xA4, 0x04}), S_OK, {2, 192, 48000, 1, 0, 1, 0x1C}},
      {"sync at offset 512", WithBytesAt(zeros, 512, {0xFF, 0xFD, 0xA4, 0x04}), AVSRC_E_NO_AUDIO_SYNC, {}},
      {"bit-rate index 15 before layer 00", header({0xFF, 0xF9, 0xF4, 0x00}), AVSRC_E_AUDIO_BITRATE_INDEX, {}},
      {"layer 00", header({0xFF, 0xF9, 0xA4, 0x00}), AVSRC_E_AUDIO_LAYER, {}},
      {"0xFF 0xF0 is a sync", header({0xFF, 0xF0, 0xA4, 0x00}), AVSRC_E_AUDIO_LAYER, {}},
      {"0xFF 0xEF alone is none", header({0xFF, 0xEF, 0xA4, 0x04}), AVSRC_E_NO_AUDIO_SYNC, {}},
      // A layer-00 decoy inside the PES header data shows where the search starts.
      {"payload of an audio PES packet",
       WithBytesAt(WithBytesAt(PesWrapped(), 9, {0xFF, 0xF9, 0xA4, 0x00}), 14, {0xFF, 0xFD, 0xA4, 0x04}),
       S_OK,
       {2, 192, 48000, 1, 0, 1, 0x1C}},
      {"stream id 0xE0 is not skipped",
       WithBytesAt(WithBytesAt(zeros, 0, {0, 0, 1, 0xE0, 0, 0, 0, 0, 5}), 9, {0xFF, 0xF9, 0xA4, 0x00}),
       AVSRC_E_AUDIO_LAYER,
       {}},
  };
  for (const auto& c : cases) {
    // Zeroed anew for each case, so the failing cases also prove that these fields are still zero
    // after an error.
    AudioHeaderInfo info{};
    EXPECT_EQ(ParseMpegAudioHeader(c.data.data(), c.data.size(), info), c.hr) << c.name;
    EXPECT_EQ(info.layer, c.info.layer) << c.name;
    EXPECT_EQ(info.bitRate, c.info.bitRate) << c.name;
    EXPECT_EQ(info.sampleRate, c.info.sampleRate) << c.name;
    EXPECT_EQ(info.mode, c.info.mode) << c.name;
    EXPECT_EQ(info.modeExtension, c.info.modeExtension) << c.name;
    EXPECT_EQ(info.emphasis, c.info.emphasis) << c.name;
    EXPECT_EQ(info.flags, c.info.flags) << c.name;
  }
}

TEST(ParseMpegAudioHeader, TruncatedDataIsNeverReadPast) {
  const Bytes pes = WithBytesAt(PesWrapped(), 14, {0xFF, 0xFD, 0xA4, 0x04});
  for (size_t n = 0; n <= 20; ++n) {
    AudioHeaderInfo info{};
    const HRESULT hr = ParseMpegAudioHeader(fixtures::ExactCopy(pes, n).get(), n, info);
    // The sync is at 14 and the header takes 4 bytes, so 18 is the first sufficient size. With 14
    // to 17 bytes the cut header counts as no sync.
    EXPECT_EQ(hr, n >= 18 ? S_OK : AVSRC_E_NO_AUDIO_SYNC) << n;
  }
}

TEST(ParseAc3Header, TakesTheSampleRateOfAPrivateStreamPayload) {
  auto ac3 = [](BYTE startCodeId, Bytes payload) {
    Bytes b = fixtures::PesHeader(startCodeId, 5);
    fixtures::Append(b, payload);
    return b;
  };
  // The top two bits of the fifth payload byte choose the rate: 0x1C is 00 (48 kHz), 0xDC is 11,
  // which succeeds with rate 0. The sync word must open the payload; one byte later gives S_FALSE.
  // E_FAIL is kept for a packet that is not private stream 1.
  const struct {
    const char* name;
    Bytes data;
    HRESULT hr;
    DWORD sampleRate;
  } cases[] = {
      {"48 kHz", ac3(0xBD, {0x0B, 0x77, 0x12, 0x34, 0x1C}), S_OK, 48000},
      {"44.1 kHz", ac3(0xBD, {0x0B, 0x77, 0x12, 0x34, 0x5C}), S_OK, 44100},
      {"32 kHz", ac3(0xBD, {0x0B, 0x77, 0x12, 0x34, 0x9C}), S_OK, 32000},
      {"reserved fscod", ac3(0xBD, {0x0B, 0x77, 0x12, 0x34, 0xDC}), S_OK, 0},
      {"no sync word", ac3(0xBD, {0x0B, 0x78, 0x12, 0x34, 0x1C}), S_FALSE, 0},
      {"sync word after the payload start", ac3(0xBD, {0x00, 0x0B, 0x77, 0x12, 0x34, 0x1C}), S_FALSE, 0},
      {"MPEG audio packet", ac3(0xC0, {0x0B, 0x77, 0x12, 0x34, 0x1C}), E_FAIL, 0},
  };
  for (const auto& c : cases) {
    AudioHeaderInfo info{};
    EXPECT_EQ(ParseAc3Header(c.data.data(), c.data.size(), info), c.hr) << c.name;
    EXPECT_EQ(info.sampleRate, c.sampleRate) << c.name;
    EXPECT_EQ(info.layer, 0) << c.name;
  }
}

TEST(ParseAc3Header, TruncatedDataIsNeverReadPast) {
  Bytes b = fixtures::PesHeader(0xBD, 5);
  fixtures::Append(b, {0x0B, 0x77, 0x12, 0x34, 0x1C});
  for (size_t n = 0; n <= b.size(); ++n) {
    AudioHeaderInfo info{};
    // Below 4 bytes the stream id can't be read. From 4 to 18 the packet is recognised but the
    // rate byte at offset 18 is absent, even once the sync word is complete.
    const HRESULT expected = n < 4 ? E_FAIL : n < b.size() ? S_FALSE : S_OK;
    EXPECT_EQ(ParseAc3Header(fixtures::ExactCopy(b, n).get(), n, info), expected) << n;
  }
}

}  // namespace
