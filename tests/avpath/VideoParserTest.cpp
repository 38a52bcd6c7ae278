// The video parser on hand-made packets of PID 0x100: lock-on, framing and
// continuity faults, the overflow hold-off, and how PES packets reach the
// queue; on H.264 and HEVC (hand-made and bundled), where it locks on and
// what kinds of stream it says it saw.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "TsFixture.h"
#include "avpath/CVideoPesPacketParser.h"
#include "avpath/VideoAccessUnit.h"
#include "transport/TsPacket.h"

namespace {

using namespace avtest;

struct VideoPath {
  AvQueue queue;
  CVideoPesPacketParser parser;
  std::uint8_t cc = 0;

  explicit VideoPath(LONG ring = AvQueue::kVideoBufLen) { EXPECT_EQ(queue.Reset(ring), S_OK); }
  void Feed(const std::vector<Packet>& packets) {
    for (const auto& p : packets) parser.ParseTsPacket(p.data(), &queue);
  }
  void Feed(const Packet& p) { parser.ParseTsPacket(p.data(), &queue); }
  bool Locked() const { return parser.bSearching == 0; }
  VideoCodec Codec() const { return static_cast<VideoCodec>(parser.bVideoCodec.load()); }
};

Bytes PayloadWithSequenceHeaderAt(std::size_t offset, std::size_t size) {
  Bytes payload = Filler(size);
  const Bytes seq = SequenceHeader();
  std::copy(seq.begin(), seq.end(), payload.begin() + static_cast<long>(offset));
  return payload;
}

Bytes VideoPes(std::size_t payloadSize, std::uint64_t pts, std::uint8_t seed = 1) {
  Bytes payload = Filler(payloadSize, seed);
  const Bytes seq = SequenceHeader();
  std::copy(seq.begin(), seq.end(), payload.begin());
  return MakePes({.hasPts = true, .pts = pts}, payload);
}

// Scenario: one video PES (header with PTS, 14 bytes) whose sequence header
// sits at a given payload offset, followed by the unit start of the next PES.
TEST(VideoParser, LocksOnASequenceHeaderInTheStartPacketOrWithin564CollectedBytes) {
  struct Case {
    const char* name;
    std::size_t seqOffset;
    int lockedAfterPacket;  // -1: never
  };
  const Case cases[] = {
      {"in the unit-start packet", 0, 0},
      {"in the second packet", 200, 1},
      {"in the fourth packet, 722 bytes collected", 705, 3},
      {"beyond the collection window", 800, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VideoPath path;
    const Bytes pes = MakePes({.hasPts = true, .pts = 9000}, PayloadWithSequenceHeaderAt(c.seqOffset, 2000));
    const auto packets = Packetize(kVideoPid, pes, path.cc);
    int lockedAt = -1;
    for (std::size_t i = 0; i < packets.size(); ++i) {
      path.Feed(packets[i]);
      if (lockedAt < 0 && path.Locked()) lockedAt = static_cast<int>(i);
    }
    EXPECT_EQ(lockedAt, c.lockedAfterPacket);
    path.Feed(Packetize(kVideoPid, VideoPes(300, 12600), path.cc));
    // Locked: the whole first PES is queued as it was, from its first byte.
    EXPECT_EQ(Committed(path.queue), c.lockedAfterPacket >= 0 ? pes : Bytes{});
  }
}

// Scenario: locked on PES 1 (10 packets), then a faulty packet in place of
// packet 6, then the remaining packets and PES 2, then the start of PES 3.
TEST(VideoParser, FramingFaultsResetAndMarkTheNextPacketRepeatsAreDropped) {
  struct Case {
    const char* name;
    bool resets;
    Packet (*fault)(const std::vector<Packet>& sent);
  };
  const Case cases[] = {
      {"repeated continuity counter", false, [](const std::vector<Packet>& sent) { return sent.back(); }},
      {"continuity gap", true,
       [](const std::vector<Packet>& sent) {
         Packet p = sent.back();
         p[3] = static_cast<std::uint8_t>((p[3] & 0xF0) | ((p[3] + 2) & 0x0F));
         return p;
       }},
      {"lost sync byte", true,
       [](const std::vector<Packet>& sent) {
         Packet p = sent.back();
         p[0] = 0x46;
         p[3] = static_cast<std::uint8_t>((p[3] & 0xF0) | ((p[3] + 1) & 0x0F));
         return p;
       }},
      {"adaptation_field_control 00", true,
       [](const std::vector<Packet>& sent) {
         Packet p = sent.back();
         p[3] = static_cast<std::uint8_t>((p[3] + 1) & 0x0F);
         return p;
       }},
      {"adaptation field 183 bytes, no payload", true,
       [](const std::vector<Packet>& sent) {
         Packet p(kTsPacketSize, 0xFF);
         std::copy(sent.back().begin(), sent.back().begin() + 4, p.begin());
         p[3] = static_cast<std::uint8_t>(0x30 | ((sent.back()[3] + 1) & 0x0F));
         p[4] = 183;
         p[5] = 0;
         return p;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VideoPath path;
    const Bytes pes1 = VideoPes(1800, 9000, 3);
    const Bytes pes2 = VideoPes(900, 12600, 5);
    auto packets1 = Packetize(kVideoPid, pes1, path.cc);
    std::vector<Packet> sent(packets1.begin(), packets1.begin() + 6);
    path.Feed(sent);
    ASSERT_TRUE(path.Locked());
    if (!c.resets) {
      path.Feed(c.fault(sent));
      EXPECT_TRUE(path.Locked());
    } else {
      path.Feed(c.fault(sent));
      EXPECT_FALSE(path.Locked());
      EXPECT_EQ(path.queue.bDiscontinuityPending, 1u);
    }
    path.Feed(std::vector<Packet>(packets1.begin() + 6, packets1.end()));
    path.Feed(Packetize(kVideoPid, pes2, path.cc));
    path.Feed(Packetize(kVideoPid, VideoPes(300, 16200), path.cc));

    Bytes expected;
    if (!c.resets) {
      expected = pes1;
      expected.insert(expected.end(), pes2.begin(), pes2.end());
    } else {
      expected = pes2;
      expected[3] = 0xF0;  // the first packet after the reset carries the mark
    }
    EXPECT_EQ(Committed(path.queue), expected);
  }
}

// Scenario: a ring of 4 x 65536 bytes filled with 30000-byte PES packets until
// a copy is refused; then the reader frees space byte by byte around 90 %.
TEST(VideoParser, HoldsOffAfterAFullQueueUntilNinetyPercentIsFree) {
  constexpr LONG kRing = 0x40000;
  VideoPath path(kRing);
  std::uint64_t pts = 9000;
  int guard = 0;
  while (!(path.queue.dwFlags & AvQueue::kOverflowHoldOff) && ++guard < 100) {
    path.Feed(Packetize(kVideoPid, VideoPes(30000, pts), path.cc));
    pts += 3600;
  }
  ASSERT_TRUE(path.queue.dwFlags & AvQueue::kOverflowHoldOff);
  EXPECT_FALSE(path.Locked());
  const LONG committed = path.queue.CommittedBytes();
  EXPECT_EQ(path.queue.BytesInQueue(), committed);  // the refused packet was rolled back
  const ULONGLONG droppedAtFull = path.queue.nDroppedPackets;
  EXPECT_GT(droppedAtFull, 0u) << "the packets that found the queue full";

  // 26215 bytes left in the queue: 89 % free, still held off.
  path.queue.Consume(committed - 26215);
  path.Feed(Packetize(kVideoPid, VideoPes(30000, pts), path.cc));
  path.Feed(Packetize(kVideoPid, VideoPes(300, pts + 3600), path.cc));
  EXPECT_EQ(path.queue.BytesInQueue(), 26215);
  EXPECT_TRUE(path.queue.dwFlags & AvQueue::kOverflowHoldOff);
  EXPECT_GT(path.queue.nDroppedPackets.load(), droppedAtFull) << "packets held off are counted as dropped";

  // 26214 bytes: 90 % free, the parser resumes and locks on the next start.
  path.queue.Consume(1);
  const Bytes next = VideoPes(1000, pts + 7200);
  path.Feed(Packetize(kVideoPid, next, path.cc));
  EXPECT_FALSE(path.queue.dwFlags & AvQueue::kOverflowHoldOff);
  path.Feed(Packetize(kVideoPid, VideoPes(300, pts + 10800), path.cc));
  EXPECT_EQ(path.queue.CommittedBytes(), 26214 + static_cast<LONG>(next.size()));
}

// Scenario: one video PES of 100000 bytes (PTS, length field 0) followed by
// the start of the next one.
TEST(VideoParser, CutsLongPacketsInto65536BytePiecesWithTheHeaderTemplate) {
  VideoPath path;
  const Bytes pes =
      MakePes({.hasPts = true, .pts = 9000, .flags1 = 0x8C}, PayloadWithSequenceHeaderAt(0, 100000 - 14));
  ASSERT_EQ(pes.size(), 100000u);
  path.Feed(Packetize(kVideoPid, pes, path.cc));
  path.Feed(Packetize(kVideoPid, VideoPes(300, 12600), path.cc));

  Bytes expected(pes.begin(), pes.begin() + 65536);
  expected[4] = 0xFF;
  expected[5] = 0xFA;
  const Bytes tail = {0, 0, 1, 0xE0, 0x86, 0xA3, 0x84, 0, 0};  // length 34467, data alignment bit cleared
  expected.insert(expected.end(), tail.begin(), tail.end());
  expected.insert(expected.end(), pes.begin() + 65536, pes.end());
  EXPECT_EQ(Committed(path.queue), expected);
}

// Scenario: the long packet above twice in a ring that the second one runs
// across the end of, so a header template is put in where the ring wraps.
TEST(VideoParser, CutsLongPacketsAcrossTheRingsEnd) {
  VideoPath path(0x20000);
  const Bytes pes =
      MakePes({.hasPts = true, .pts = 9000, .flags1 = 0x8C}, PayloadWithSequenceHeaderAt(0, 100000 - 14));
  const Bytes next = VideoPes(300, 12600);
  Bytes expected = next;
  expected.insert(expected.end(), pes.begin(), pes.begin() + 65536);
  expected[next.size() + 4] = 0xFF;
  expected[next.size() + 5] = 0xFA;
  const Bytes tail = {0, 0, 1, 0xE0, 0x86, 0xA3, 0x84, 0, 0};
  expected.insert(expected.end(), tail.begin(), tail.end());
  expected.insert(expected.end(), pes.begin() + 65536, pes.end());

  path.Feed(Packetize(kVideoPid, pes, path.cc));
  path.Feed(Packetize(kVideoPid, next, path.cc));
  path.queue.Consume(path.queue.CommittedBytes());
  path.Feed(Packetize(kVideoPid, pes, path.cc));
  path.Feed(Packetize(kVideoPid, VideoPes(300, 16200), path.cc));
  ASSERT_LT(path.queue.nHead.load(), path.queue.nTail.load()) << "the ring has wrapped";
  EXPECT_EQ(Committed(path.queue), expected);
}

// Scenario: a stop (or the end of playback) clears the parser halfway through
// a packet; the stream then starts again with a fresh packet.
TEST(VideoParser, APacketCutShortByAClearLeavesNothingInTheQueue) {
  VideoPath path;
  const auto first = Packetize(kVideoPid, VideoPes(3000, 9000), path.cc);
  path.Feed(std::vector<Packet>(first.begin(), first.begin() + 8));
  path.parser.ClearParserState();
  const Bytes fresh = VideoPes(2000, 90000, 5);
  path.Feed(Packetize(kVideoPid, fresh, path.cc));
  path.Feed(Packetize(kVideoPid, VideoPes(300, 93600), path.cc));
  EXPECT_EQ(Committed(path.queue), fresh);
}

// Scenario: one 30000-byte video PES with a PTS and a given length field,
// followed by the start of the next one.
TEST(VideoParser, FillsInAZeroLengthAndKeepsAnyOther) {
  struct Case {
    long lengthField;
    std::uint16_t queued;
  };
  for (const Case c : {Case{0, 29994}, Case{29994, 29994}, Case{0x1234, 0x1234}}) {
    VideoPath path;
    const Bytes pes =
        MakePes({.hasPts = true, .pts = 9000, .lengthField = c.lengthField},
                PayloadWithSequenceHeaderAt(0, 30000 - 14));
    path.Feed(Packetize(kVideoPid, pes, path.cc));
    path.Feed(Packetize(kVideoPid, VideoPes(300, 12600), path.cc));
    const Bytes queued = Committed(path.queue);
    ASSERT_EQ(queued.size(), 30000u);
    EXPECT_EQ((queued[4] << 8) | queued[5], c.queued) << c.lengthField;
  }
}

// Scenario: two PES packets sharing a TS packet, the second starting mid-packet.
TEST(VideoParser, SplitsATsPacketThatEndsOnePesAndStartsTheNext) {
  VideoPath path;
  const Bytes pes1 = VideoPes(250, 9000);  // 264 bytes: PES 2 begins at payload byte 80 of packet 2
  const Bytes pes2 = VideoPes(400, 12600, 7);
  path.Feed(PacketizeStream(kVideoPid, {pes1, pes2}, path.cc));
  EXPECT_EQ(Committed(path.queue), pes1);
  path.Feed(Packetize(kVideoPid, VideoPes(300, 16200), path.cc));
  Bytes both = pes1;
  both.insert(both.end(), pes2.begin(), pes2.end());
  EXPECT_EQ(Committed(path.queue), both);
}

// The payload of the first committed PES packet.
Bytes FirstPayload(const AvQueue& queue) {
  const Bytes all = Committed(queue);
  if (all.size() < 9) return {};
  const size_t end = 6 + (size_t{all[4]} << 8 | all[5]);
  return Bytes(all.begin() + 9 + all[8], all.begin() + static_cast<long>(std::min(end, all.size())));
}

std::vector<Packet> PacketsOfPid(const std::string& file, unsigned pid) {
  std::ifstream in(std::string(AVSRC_STREAMS_DIR) + "/" + file, std::ios::binary);
  std::vector<Packet> out;
  Packet packet(kTsPacketSize);
  while (in.read(reinterpret_cast<char*>(packet.data()), kTsPacketSize)) {
    if (TsPacketPid(packet.data()) == pid) out.push_back(packet);
  }
  return out;
}

Bytes Nal(std::initializer_list<std::uint8_t> bytes) {
  Bytes out(4 + bytes.size(), 0);
  out[3] = 1;
  std::copy(bytes.begin(), bytes.end(), out.begin() + 4);
  return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Scenario: the bundled streams' video PID from about half a second in (mid
// GOP, keyframes once a second). The first queued PES is the next keyframe's
// access unit, with its parameter sets; nothing before it is queued.
TEST(VideoParser, ABundledStreamEnteredMidGopStartsAtItsNextKeyframe) {
  const struct {
    const char* file;
    VideoCodec codec;
    Bytes start;  // access unit delimiter, then the first parameter set's NAL header
  } cases[] = {
      {"h264-aac.ts", VideoCodec::kH264, {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x67}},
      {"hevc-eac3.ts", VideoCodec::kHevc, {0, 0, 0, 1, 0x46, 0x01, 0x50, 0, 0, 0, 1, 0x40, 0x01}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<Packet> packets = PacketsOfPid(c.file, kVideoPid);
    ASSERT_GT(packets.size(), 400u);
    VideoPath path;
    path.Feed(std::vector<Packet>(packets.begin() + static_cast<long>(packets.size() / 6), packets.end()));
    EXPECT_EQ(path.Codec(), c.codec);
    const Bytes payload = FirstPayload(path.queue);
    ASSERT_GE(payload.size(), c.start.size());
    EXPECT_EQ(Bytes(payload.begin(), payload.begin() + static_cast<long>(c.start.size())), c.start);
    EXPECT_TRUE(IsRandomAccessUnit(c.codec, payload.data(), static_cast<DWORD>(payload.size())));
  }
}

// Scenario: hand-made H.264 PES packets with PTS on PID 0x100, each followed
// by the next one's start. Parameter sets before a non-IDR slice are no
// place to start; an IDR slice or a recovery point SEI before the slice is.
TEST(VideoParser, H264LocksOnlyOnAnAccessUnitADecoderCanStartFrom) {
  const Bytes aud = Nal({0x09, 0xF0});
  const Bytes sps = Nal({0x67, 0x64, 0x00, 0x1E, 0xAC});
  const Bytes pps = Nal({0x68, 0xEF, 0xBC});
  const Bytes recoveryPoint = Nal({0x06, 0x06, 0x01, 0xC4, 0x80});
  const Bytes userData = Nal({0x06, 0x05, 0x02, 0x11, 0x22, 0x80});
  const Bytes idr = Concat({Nal({0x65, 0x88, 0x84}), Filler(400)});
  const Bytes nonIdr = Concat({Nal({0x41, 0x9A, 0x02}), Filler(400)});
  const struct {
    const char* name;
    Bytes first;
    bool locksOnFirst;
  } cases[] = {
      {"parameter sets, IDR", Concat({aud, sps, pps, idr}), true},
      {"parameter sets, recovery point, slice", Concat({aud, sps, pps, userData, recoveryPoint, nonIdr}), true},
      {"parameter sets, slice", Concat({aud, sps, pps, userData, nonIdr}), false},
      {"IDR without parameter sets", Concat({aud, idr}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VideoPath path;
    const Bytes first = MakePes({.hasPts = true, .pts = 9000}, c.first);
    const Bytes second = MakePes({.hasPts = true, .pts = 12600}, Concat({aud, sps, pps, idr}));
    const Bytes third = MakePes({.hasPts = true, .pts = 16200}, Concat({aud, nonIdr}));
    path.Feed(PacketizeStream(kVideoPid, {first, second, third}, path.cc));
    EXPECT_EQ(path.Codec(), VideoCodec::kH264);
    const Bytes payload = FirstPayload(path.queue);
    EXPECT_EQ(payload, c.locksOnFirst ? c.first : Concat({aud, sps, pps, idr}));
  }
}

// Scenario: video PES packets whose payloads begin with start codes of no
// codec the parser knows (a VC-1 sequence header 0x0F, an MPEG-4 visual
// object sequence 0xB0) never lock; the parser says it saw only that kind,
// while an MPEG-2 or H.264 stream says so.
TEST(VideoParser, TheKindsOfPesStartSeenAreKept) {
  const struct {
    const char* name;
    Bytes payload;
    BYTE kinds;
  } cases[] = {
      {"VC-1", Concat({Bytes{0, 0, 1, 0x0F, 0x12}, Filler(300)}), 1 << 4},
      {"MPEG-4 visual", Concat({Bytes{0, 0, 1, 0xB0, 0x01}, Filler(300)}), 1 << 4},
      {"MPEG-2 picture", Concat({Bytes{0, 0, 1, 0x00, 0x01, 0x0F}, Filler(300)}), 1 << 1},
      {"H.264 without parameter sets", Concat({Nal({0x09, 0x30}), Nal({0x41, 0x9A}), Filler(300)}), 1 << 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VideoPath path;
    std::vector<Bytes> pes;
    for (int i = 0; i < 4; ++i) pes.push_back(MakePes({.hasPts = true, .pts = 9000u + 3600u * i}, c.payload));
    path.Feed(PacketizeStream(kVideoPid, pes, path.cc));
    EXPECT_EQ(path.parser.bSearching.load(), 1);
    EXPECT_EQ(path.parser.bKindsSeen.load(), c.kinds);
    path.parser.ClearParserState();
    EXPECT_EQ(path.parser.bKindsSeen.load(), 0) << "a new stream starts over";
  }
}

}  // namespace
