// Every header decoder on arbitrary bytes of every small size, each input in
// an exact heap allocation so that the sanitizer sees any read past it. The
// bytes come from a fixed seed and lean on the values that start codes,
// syncs and length fields are made of.
#include <gtest/gtest.h>

#include <random>

#include "formats/AudioHeaderAnalysis.h"
#include "formats/SequenceHeaderAnalysis.h"
#include "tests/formats/StreamFixtures.h"

namespace {

TEST(ArbitraryInput, NoDecoderReadsPastItsBytes) {
  std::mt19937 random(20261222);
  const BYTE favoured[] = {0x00, 0x00, 0x00, 0x01, 0xFF, 0xB3, 0xB5, 0xBD, 0xC0, 0xE0, 0xF0, 0x0B, 0x77, 0x14, 0xFA};
  for (int round = 0; round < 3000; ++round) {
    const size_t size = random() % 700;
    fixtures::Bytes bytes(size);
    for (auto& b : bytes) {
      b = (random() % 4 == 0) ? static_cast<BYTE>(random()) : favoured[random() % sizeof favoured];
    }
    const auto data = fixtures::ExactCopy(bytes, size);
    AudioHeaderInfo audio{};
    ParseMpegAudioHeader(data.get(), size, audio);
    ParseAc3Header(data.get(), size, audio);
    if (size > 0)
      FindAudioSync(data.get(), static_cast<DWORD>(random() % size), static_cast<LONG>(size), static_cast<DWORD>(size));
    bool largeFrame = false;
    const DWORD offset = FindSequenceHeader(data.get(), size, largeFrame);
    ASSERT_TRUE(offset == kSequenceHeaderSearchLimit || offset + 4 <= size);
    const size_t from = offset < size ? offset : 0;
    VideoHeaderInfo video{};
    VideoInfo videoInfo{};
    ParseSequenceHeader(data.get() + from, size - from, video, videoInfo);
    ASSERT_LE(video.sequenceHeaderLength, kMaxSequenceHeaderLength);
  }
}

}  // namespace
