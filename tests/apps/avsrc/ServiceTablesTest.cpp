// The programmes of the bundled sample streams as their PAT, PMT and SDT
// describe them (one programme, number 1, PMT 0x1000, video 0x100 with the
// PCR, audio 0x101), and the start of a programme recording at its first
// sequence header.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "apps/avsrc/CCleanStartSink.h"
#include "apps/avsrc/ServiceTables.h"

namespace avsrc {
namespace {

constexpr size_t kPacket = 188;

std::string Stream(const std::string& name) {
  std::ifstream in(std::string(AVSRC_STREAMS_DIR) + "/" + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<Service> Decode(const std::string& bytes) {
  CServiceTables tables;
  for (size_t at = 0; at + kPacket <= bytes.size(); at += kPacket)
    tables.Push(reinterpret_cast<const BYTE*>(bytes.data() + at));
  EXPECT_TRUE(tables.Complete());
  return tables.Services();
}

TEST(AvsrcServiceTables, TheSampleStreamsHoldOneNamedProgramme) {
  struct Case {
    const char* file;
    const char* audio;
    BYTE audioType;
  };
  for (const Case& c : {Case{"mpeg2-mp2.ts", "MPEG-1 audio", 0x03}, Case{"mpeg2-ac3.ts", "AC-3 audio", 0x81}}) {
    const std::vector<Service> services = Decode(Stream(c.file));
    ASSERT_EQ(services.size(), 1u) << c.file;
    const Service& s = services[0];
    EXPECT_EQ(s.number, 1);
    EXPECT_EQ(s.name, c.file);
    EXPECT_EQ(s.provider, "Nubo samples");
    EXPECT_EQ(s.pmtPid, 0x1000);
    EXPECT_EQ(s.pcrPid, 0x100);
    ASSERT_EQ(s.streams.size(), 2u);
    EXPECT_EQ(s.streams[0].pid, 0x100);
    EXPECT_EQ(s.streams[0].kind, "video");
    EXPECT_EQ(s.streams[0].codec, "MPEG-2 video");
    EXPECT_EQ(s.streams[1].pid, 0x101);
    EXPECT_EQ(s.streams[1].streamType, c.audioType);
    EXPECT_EQ(s.streams[1].codec, c.audio) << c.file;
    EXPECT_EQ(RecordingPids(s), (std::vector<WORD>{0x0000, 0x1000, 0x100, 0x101}));
  }
}

TEST(AvsrcServiceTables, WithoutTheSdtTheProgrammeIsThereUnnamed) {
  std::string bytes = Stream("mpeg2-mp2.ts");
  std::string withoutSdt;
  for (size_t at = 0; at + kPacket <= bytes.size(); at += kPacket) {
    const unsigned pid = ((static_cast<unsigned char>(bytes[at + 1]) & 0x1F) << 8) | static_cast<unsigned char>(bytes[at + 2]);
    if (pid != kSdtPid) withoutSdt += bytes.substr(at, kPacket);
  }
  CServiceTables tables;
  for (size_t at = 0; at + kPacket <= withoutSdt.size(); at += kPacket)
    tables.Push(reinterpret_cast<const BYTE*>(withoutSdt.data() + at));
  EXPECT_FALSE(tables.Complete());
  ASSERT_EQ(tables.Services().size(), 1u);
  EXPECT_FALSE(tables.Services()[0].named);
  EXPECT_EQ(tables.Services()[0].streams.size(), 2u);
}

TEST(AvsrcServiceTables, ProgrammesAreFoundByNameOrNumber) {
  const std::vector<Service> services = Decode(Stream("mpeg2-mp2.ts"));
  EXPECT_EQ(FindService(services, "MPEG2-MP2.TS"), &services[0]);
  EXPECT_EQ(FindService(services, "1"), &services[0]);
  EXPECT_EQ(FindService(services, "0x1"), &services[0]);
  EXPECT_EQ(FindService(services, "2"), nullptr);
  EXPECT_EQ(FindService(services, "mpeg2"), nullptr);
}

TEST(AvsrcServiceTables, PrivateStreamsAreNamedByTheirDescriptors) {
  EXPECT_EQ(DescribeStream(0x200, 0x06, {{0x6A, std::string()}}).codec, "AC-3 audio");
  EXPECT_EQ(DescribeStream(0x200, 0x06, {{0x59, std::string()}}).codec, "DVB subtitles");
  const ServiceStream unknown = DescribeStream(0x200, 0x99, {});
  EXPECT_EQ(unknown.kind, "data");
  EXPECT_EQ(unknown.codec, "stream type 0x99");
}

// The recording of mpeg2-mp2.ts from its middle: before the first video
// packet with a sequence header only the PAT and PMT pass.
TEST(AvsrcCleanStart, StartsAtTheFirstSequenceHeader) {
  const std::string bytes = Stream("mpeg2-mp2.ts");
  HRESULT hr = S_OK;
  CCleanStartSink gate(kPatPid, 0x1000, 0x100, true, &hr);
  ASSERT_EQ(hr, S_OK);
  const size_t middle = (bytes.size() / kPacket / 2) * kPacket;
  bool sawOther = false;
  size_t firstKeptVideo = 0;
  for (size_t at = middle; at + kPacket <= bytes.size(); at += kPacket) {
    const BYTE* p = reinterpret_cast<const BYTE*>(bytes.data() + at);
    const WORD pid = static_cast<WORD>(((p[1] & 0x1F) << 8) | p[2]);
    const bool kept = gate.Keep(p);
    if (pid == 0x100 && kept && firstKeptVideo == 0) {
      firstKeptVideo = at;
      const std::string payload(reinterpret_cast<const char*>(p), kPacket);
      EXPECT_NE(payload.find(std::string("\x00\x00\x01\xB3", 4)), std::string::npos);
    }
    if (firstKeptVideo == 0 && kept && pid != kPatPid && pid != 0x1000) sawOther = true;
  }
  EXPECT_NE(firstKeptVideo, 0u);
  EXPECT_FALSE(sawOther);
}

// Scenario: the H.264 and HEVC samples entered halfway (keyframes, with
// their parameter sets, once a second): the first video packet kept starts
// the access unit of the next keyframe, its SPS (HEVC: VPS) right behind the
// access unit delimiter; nothing but PAT and PMT is kept before it.
TEST(AvsrcCleanStart, StartsH264AndHevcAtAnAccessUnitWithItsParameterSets) {
  const struct {
    const char* file;
    BYTE streamType;
    std::string setsHeader;
  } cases[] = {{"h264-aac.ts", 0x1B, std::string("\x00\x00\x00\x01\x67", 5)},
               {"hevc-eac3.ts", 0x24, std::string("\x00\x00\x00\x01\x40\x01", 6)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string bytes = Stream(c.file);
    ASSERT_FALSE(bytes.empty());
    HRESULT hr = S_OK;
    CCleanStartSink gate(kPatPid, 0x1000, 0x100, CCleanStartSink::StartForStreamType(c.streamType), &hr);
    ASSERT_EQ(hr, S_OK);
    const size_t middle = (bytes.size() / kPacket / 2) * kPacket;
    bool sawOther = false;
    size_t firstKeptVideo = 0;
    for (size_t at = middle; at + kPacket <= bytes.size(); at += kPacket) {
      const BYTE* p = reinterpret_cast<const BYTE*>(bytes.data() + at);
      const WORD pid = static_cast<WORD>(((p[1] & 0x1F) << 8) | p[2]);
      const bool kept = gate.Keep(p);
      if (pid == 0x100 && kept && firstKeptVideo == 0) {
        firstKeptVideo = at;
        EXPECT_NE(std::string(reinterpret_cast<const char*>(p), kPacket).find(c.setsHeader), std::string::npos);
      }
      if (firstKeptVideo == 0 && kept && pid != kPatPid && pid != 0x1000) sawOther = true;
    }
    EXPECT_NE(firstKeptVideo, 0u);
    EXPECT_FALSE(sawOther);
  }
}

}  // namespace
}  // namespace avsrc
