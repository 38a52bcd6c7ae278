// The audio parser on hand-made packets of PID 0x101: frame sync alignment,
// pending bytes, start packets it refuses, the frame sync search, and the
// LOAS sync of AAC in LATM.
#include <gtest/gtest.h>

#include "TsFixture.h"
#include "avpath/CAudioPesPacketParser.h"

namespace {

using namespace avtest;

struct AudioPath {
  AvQueue queue;
  CAudioPesPacketParser parser;
  std::uint8_t cc = 0;

  AudioPath() { EXPECT_EQ(queue.Reset(AvQueue::kAudioBufLen), S_OK); }
  void Feed(const std::vector<Packet>& packets) {
    for (const auto& p : packets) parser.ParseTsPacket(p.data(), &queue);
  }
};

const Bytes kFrameSync = {0xFF, 0xFD, 0x84, 0x04};

Bytes AudioPes(const Bytes& payload, std::uint64_t pts = 9000, std::uint8_t id = 0xC0) {
  return MakePes({.streamId = id, .hasPts = true, .pts = pts}, payload);
}

Bytes FramedPayload(std::size_t size, std::uint8_t seed = 1) {
  Bytes payload = Filler(size, seed);
  std::copy(kFrameSync.begin(), kFrameSync.end(), payload.begin());
  return payload;
}

// Scenario: PES 1 (header 14 bytes) whose first 400 payload bytes hold no
// frame sync; the sync follows in its third TS packet; then PES 2 starts.
TEST(AudioParser, PayloadWithoutAFrameSyncWaitsInThePendingHalf) {
  AudioPath path;
  Bytes payload = Filler(600);
  std::copy(kFrameSync.begin(), kFrameSync.end(), payload.begin() + 400);
  const Bytes pes = AudioPes(payload);
  const auto packets = Packetize(kAudioPid, pes, path.cc);

  path.Feed({packets[0]});
  EXPECT_EQ(path.parser.bSearching, 0);
  EXPECT_EQ(path.parser.nStagingFill, 14u);
  EXPECT_EQ(path.parser.nPendingFill, 184u - 14u);
  path.Feed({packets[1]});
  EXPECT_EQ(path.parser.nPendingFill, 184u + 170u) << "the sync is in packet 3";
  path.Feed({packets.begin() + 2, packets.end()});
  EXPECT_EQ(path.parser.nPendingFill, 0u);
  path.Feed(Packetize(kAudioPid, AudioPes(FramedPayload(200), 12600), path.cc));

  Bytes expected(pes.begin(), pes.begin() + 14);
  expected.insert(expected.end(), pes.begin() + 14 + 400, pes.end());
  const long length = static_cast<long>(expected.size()) - 6;
  expected[4] = static_cast<std::uint8_t>(length >> 8);
  expected[5] = static_cast<std::uint8_t>(length);
  EXPECT_EQ(Committed(path.queue), expected);
}

// Scenario: three PES packets, the second and third starting mid-packet; every
// queued packet gets its length from the bytes collected.
TEST(AudioParser, CommitsEveryPacketWithItsCollectedLength) {
  AudioPath path;
  Bytes pes1 = AudioPes(FramedPayload(500, 2), 9000);
  Bytes pes2 = AudioPes(FramedPayload(333, 3), 11160);
  Bytes pes3 = AudioPes(FramedPayload(100, 4), 13320);
  pes2[4] = pes2[5] = 0;  // a zero length is rewritten as well
  path.Feed(PacketizeStream(kAudioPid, {pes1, pes2, pes3}, path.cc));
  path.Feed(Packetize(kAudioPid, AudioPes(FramedPayload(50), 15480), path.cc));
  pes2[4] = 0x01;
  pes2[5] = 0x55;  // 341
  Bytes expected = pes1;
  expected.insert(expected.end(), pes2.begin(), pes2.end());
  expected.insert(expected.end(), pes3.begin(), pes3.end());
  EXPECT_EQ(Committed(path.queue), expected);
}

// Scenario: one audio PES whose collected bytes (70014) run past what its
// 16-bit length can say, then a short one. The long one is dropped whole.
TEST(AudioParser, APacketLongerThanItsLengthFieldIsDroppedNotCut) {
  AudioPath path;
  const Bytes shortOne = AudioPes(FramedPayload(200, 5), 9000);
  const Bytes longOne = AudioPes(FramedPayload(70000, 6), 11160);
  const Bytes next = AudioPes(FramedPayload(100, 7), 13320);
  path.Feed(PacketizeStream(kAudioPid, {shortOne, longOne, next}, path.cc));
  path.Feed(Packetize(kAudioPid, AudioPes(FramedPayload(50), 15480), path.cc));
  const Bytes committed = Committed(path.queue);
  ASSERT_GE(committed.size(), shortOne.size());
  EXPECT_EQ(Bytes(committed.begin(), committed.begin() + static_cast<long>(shortOne.size())), shortOne);
  EXPECT_LT(committed.size(), 65541u) << "no cut piece of the long packet is queued";
}

// Scenario: a unit-start packet that cannot begin a packet, then a good one.
TEST(AudioParser, RefusesStartsTooShortForTheirHeader) {
  struct Case {
    const char* name;
    Packet (*start)();
  };
  const Case cases[] = {
      {"header length beyond the TS packet",
       [] {
         Bytes pes = AudioPes(FramedPayload(300));
         pes[8] = 200;
         return MakePacket(kAudioPid, true, 0, Bytes(pes.begin(), pes.begin() + 184));
       }},
      {"MPEG audio start with 16 payload bytes",
       [] {
         Bytes pes = AudioPes(FramedPayload(300));
         return MakePacket(kAudioPid, true, 0, Bytes(pes.begin(), pes.begin() + 16));
       }},
      {"private stream 1 start with 7 payload bytes",
       [] {
         Bytes pes = AudioPes(FramedPayload(300), 9000, 0xBD);
         return MakePacket(kAudioPid, true, 0, Bytes(pes.begin(), pes.begin() + 7));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AudioPath path;
    path.cc = 1;
    path.Feed({c.start()});
    EXPECT_EQ(path.parser.bSearching, 1);
    EXPECT_EQ(path.parser.nStagingFill, 0u);
    const Bytes good = AudioPes(FramedPayload(400));
    path.Feed(Packetize(kAudioPid, good, path.cc));
    path.Feed(Packetize(kAudioPid, AudioPes(FramedPayload(100), 12600), path.cc));
    EXPECT_EQ(Committed(path.queue), good);
  }
}

TEST(AudioParser, FindAudioFrameStart) {
  struct Case {
    const char* name;
    Bytes bytes;
    DWORD found;
  };
  const Bytes header = {0, 0, 1, 0xC0, 0, 0, 0x80, 0x80, 2, 0xFF, 0xF1};
  auto withHeader = [&](Bytes tail) {
    Bytes b = header;
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  const Case cases[] = {
      {"sync right after the header", withHeader({0xFF, 0xFB, 1}), 11},
      {"FF FF right after the header counts there", withHeader({0xFF, 0xFF, 1}), 11},
      {"sync later, header bytes skipped", withHeader({1, 2, 0xFF, 0xF3}), 13},
      {"no header, sync scanned", {7, 7, 7, 0xFF, 0xF0, 1}, 3},
      {"FF FF is no sync in the scan", {1, 0xFF, 0xFF, 0xEF, 1}, 5},
      {"sync in the last two bytes", {1, 2, 0xFF, 0xFC}, 2},
      {"nothing", {1, 2, 3, 0xFF}, 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CPesPacketParser::FindAudioFrameStart(c.bytes.data(), 0, static_cast<DWORD>(c.bytes.size())),
              c.found)
        << c.name;
  }
  // The span is honoured: a sync just outside it is not seen.
  const Bytes b = {1, 0xFF, 0xF3, 1};
  EXPECT_EQ(CPesPacketParser::FindAudioFrameStart(b.data(), 2, 2), 2u);
}

// Scenario: AAC in LATM/LOAS, whose frames begin with the LOAS sync word
// 56 Ex rather than an MPEG audio frame sync, one frame per PES. The parser
// starts at a frame that carries its StreamMuxConfig (the bit after the
// 13-bit length is 0), never at one without it nor at an FF Fx inside a
// LOAS frame.
TEST(AudioParser, StartsLatmAtAFrameWithItsStreamMuxConfig) {
  const Bytes withConfig = {0x56, 0xE1, 0x2C, 0x20, 0x00, 0x11, 0x90};
  const Bytes withoutConfig = {0x56, 0xE1, 0x2C, 0x80, 0xFF, 0xF1, 0x50};
  auto frame = [](const Bytes& head) {
    Bytes f = head;
    const Bytes filler = Filler(293);
    f.insert(f.end(), filler.begin(), filler.end());
    return f;
  };
  AudioPath path;
  path.Feed(PacketizeStream(
      kAudioPid, {AudioPes(frame(withoutConfig)), AudioPes(frame(withConfig), 12600), AudioPes(frame(withoutConfig), 16200)},
      path.cc));
  const Bytes committed = Committed(path.queue);
  ASSERT_GE(committed.size(), 14 + withConfig.size());
  EXPECT_EQ(Bytes(committed.begin() + 14, committed.begin() + 14 + static_cast<long>(withConfig.size())), withConfig);
  EXPECT_EQ(committed.size(), 14 + frame(withConfig).size()) << "the second PES alone; the third waits for its end";
}

}  // namespace
