// The programmes of the bundled sample streams as their PAT, PMT and SDT
// describe them (one programme, number 1, PMT 0x1000, video 0x100 with the
// PCR, audio 0x101), and the start of a programme recording at its first
// sequence header.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "apps/avsrc/CCleanStartSink.h"
#include "apps/avsrc/ServiceTables.h"
#include "tests/apps/avsrc/ProgrammeStream.h"
#include "transport/TsPacket.h"

namespace avsrc {
namespace {
// Reads the file in binary as one string. A file that cannot be opened gives an empty string and
// no error, so it shows up only in the checks of the tests.
std::string Stream(const std::string& name) {
  std::ifstream in(std::string(AVSRC_STREAMS_DIR) + "/" + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

using avsrc_test::ProgrammeStream;
using avsrc_test::SampleProgramme;
using avsrc_test::TestProgramme;

std::string SamplePath() { return std::string(AVSRC_STREAMS_DIR) + "/mpeg2-mp2.ts"; }

std::vector<Service> Decode(const std::string& bytes) {
  CServiceTables tables;
  for (size_t at = 0; at + kTsPacketSize <= bytes.size(); at += kTsPacketSize)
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
    // The sample streams carry their own file name as the programme name.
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
    // The PAT and the PMT come first, so that the recording can be decoded on its own. The PCR
    // shares PID 0x100 with the video and is not listed twice.
    EXPECT_EQ(RecordingPids(s), (std::vector<WORD>{0x0000, 0x1000, 0x100, 0x101}));
  }
}

TEST(AvsrcServiceTables, WithoutTheSdtTheProgrammeIsThereUnnamed) {
  std::string bytes = Stream("mpeg2-mp2.ts");
  std::string withoutSdt;
  for (size_t at = 0; at + kTsPacketSize <= bytes.size(); at += kTsPacketSize) {
    const unsigned pid = TsPacketPid(reinterpret_cast<const BYTE*>(bytes.data() + at));
    if (pid != kSdtPid) withoutSdt += bytes.substr(at, kTsPacketSize);
  }
  CServiceTables tables;
  for (size_t at = 0; at + kTsPacketSize <= withoutSdt.size(); at += kTsPacketSize)
    tables.Push(reinterpret_cast<const BYTE*>(withoutSdt.data() + at));
  EXPECT_FALSE(tables.Complete());
  ASSERT_EQ(tables.Services().size(), 1u);
  EXPECT_FALSE(tables.Services()[0].named);
  EXPECT_EQ(tables.Services()[0].streams.size(), 2u);
}

// Programmes 1 and 2 whose PMT sections share PID 0x1000 (told apart by
// their programme numbers), and a PAT of 60 programmes that spans two
// packets, programmes 2 to 60 each with a PMT of its own.
TEST(AvsrcServiceTables, EveryProgrammeGetsItsPmtWhetherItsPidIsSharedOrThePatIsLarge) {
  struct Case {
    const char* what;
    std::vector<TestProgramme> programmes;
  };
  std::vector<TestProgramme> many{SampleProgramme()};
  for (WORD n = 2; n <= 60; ++n) many.push_back({n, static_cast<WORD>(0x1100 + n), 0x1FFF, {{0x06, static_cast<WORD>(0x200 + n)}}});
  const Case cases[] = {
      {"shared PMT PID", {SampleProgramme(), {2, 0x1000, 0x1FFF, {{0x06, 0x300}}}}},
      {"60 programmes", many},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Service> services = Decode(ProgrammeStream(SamplePath(), c.programmes));
    ASSERT_EQ(services.size(), c.programmes.size());
    for (size_t i = 0; i < services.size(); ++i) {
      EXPECT_EQ(services[i].number, c.programmes[i].number);
      EXPECT_EQ(services[i].pmtPid, c.programmes[i].pmtPid);
      EXPECT_TRUE(services[i].hasPmt) << services[i].number;
      ASSERT_EQ(services[i].streams.size(), c.programmes[i].streams.size()) << services[i].number;
      EXPECT_EQ(services[i].streams.back().pid, c.programmes[i].streams.back().pid);
    }
  }
}

// A programme that lists 43 data streams before its video and audio: what
// a player needs comes first, and the data streams fill the room left.
TEST(AvsrcServiceTables, RecordingPidsPutThePmtPcrVideoAndAudioFirst) {
  TestProgramme crowded{1, 0x1000, 0x102, {}};
  for (WORD i = 0; i < 43; ++i) crowded.streams.push_back({0x06, static_cast<WORD>(0x200 + i)});
  crowded.streams.push_back({0x02, 0x100});
  crowded.streams.push_back({0x03, 0x101});
  const std::vector<Service> services = Decode(ProgrammeStream(SamplePath(), {crowded}));
  ASSERT_EQ(services.size(), 1u);
  const std::vector<WORD> pids = RecordingPids(services[0]);
  ASSERT_EQ(pids.size(), 2u + 1 + 2 + 43);
  EXPECT_EQ(std::vector<WORD>(pids.begin(), pids.begin() + 6),
            (std::vector<WORD>{0x0000, 0x1000, 0x102, 0x100, 0x101, 0x200}));
  EXPECT_EQ(pids.back(), 0x22A);
}

// A name matches in any case but only as a whole, so "mpeg2" finds nothing; a number may be
// decimal or hexadecimal. The result points into the caller's vector, which must outlive it.
TEST(AvsrcServiceTables, ProgrammesAreFoundByNameOrNumber) {
  const std::vector<Service> services = Decode(Stream("mpeg2-mp2.ts"));
  EXPECT_EQ(FindService(services, "MPEG2-MP2.TS"), &services[0]);
  EXPECT_EQ(FindService(services, "1"), &services[0]);
  EXPECT_EQ(FindService(services, "0x1"), &services[0]);
  EXPECT_EQ(FindService(services, "2"), nullptr);
  EXPECT_EQ(FindService(services, "mpeg2"), nullptr);
}

// Stream type 0x06 says only that the data is private, so the descriptor's tag decides. A type
// that is not known is still described, by its number.
TEST(AvsrcServiceTables, PrivateStreamsAreNamedByTheirDescriptors) {
  EXPECT_EQ(DescribeStream(0x200, 0x06, {{0x6A, std::string()}}).codec, "AC-3 audio");
  EXPECT_EQ(DescribeStream(0x200, 0x06, {{0x59, std::string()}}).codec, "DVB subtitles");
  const ServiceStream unknown = DescribeStream(0x200, 0x99, {});
  EXPECT_EQ(unknown.kind, "data");
  EXPECT_EQ(unknown.codec, "stream type 0x99");
}

// Table packets whose pointer field or section start lie past the packet's
// end, each placed at the end of a page with an unreadable page after it: a
// read beyond the 188 bytes faults. The table reader drops them; well-formed
// packets around them still decode.
TEST(AvsrcServiceTables, PacketsWhosePayloadEndsOutsideThePacketAreDropped) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  void* pages = ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  ASSERT_EQ(::mprotect(static_cast<BYTE*>(pages) + page, page, PROT_NONE), 0);
  BYTE* packet = static_cast<BYTE*>(pages) + page - kTsPacketSize;
  struct Case {
    const char* what;
    BYTE control;         // adaptation field control and continuity counter
    BYTE adaptation;      // adaptation field length
    BYTE pointerAt182;    // the pointer field, where there is room for one
  };
  const Case cases[] = {
      {"adaptation field of 183, no room for the pointer field", 0x30, 183, 0},
      {"adaptation field of 255, past the end", 0x30, 255, 0},
      {"pointer field naming a start past the end", 0x30, 181, 0xB6},
      {"pointer field of 255", 0x10, 0, 0xFF},
  };
  for (WORD pid : {kPatPid, kSdtPid, WORD{0x1000}}) {
    CServiceTables tables;
    const std::string sample = Stream("mpeg2-mp2.ts");
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      std::memset(packet, 0xFF, kTsPacketSize);
      packet[0] = 0x47;
      packet[1] = static_cast<BYTE>(0x40 | (pid >> 8));
      packet[2] = static_cast<BYTE>(pid & 0xFF);
      packet[3] = c.control;
      if (c.control & 0x20) {
        packet[4] = c.adaptation;
        if (c.adaptation < 183) packet[5 + c.adaptation] = c.pointerAt182;
      } else {
        packet[4] = c.pointerAt182;
      }
      EXPECT_FALSE(PsiPayloadInsidePacket(packet));
      tables.Push(packet);
      // Fed the sample's first table packets between the bad ones, so the decoders are mid-table.
      for (size_t at = 0; at + kTsPacketSize <= sample.size() && at < 40 * kTsPacketSize; at += kTsPacketSize)
        tables.Push(reinterpret_cast<const BYTE*>(sample.data() + at));
    }
    EXPECT_TRUE(tables.HasPat());
  }
  ::munmap(pages, 2 * page);
}

// A transponder of three programmes, 1 (the sample's), 2 and 3, recorded as
// programme 1: the file's PAT lists programme 1 alone, its CRC holds (the
// table library checks it), and its continuity counter counts on from 0.
TEST(AvsrcCleanStart, ThePatListsTheRecordedProgrammeAlone) {
  const std::string bytes =
      ProgrammeStream(SamplePath(), {SampleProgramme(), {2, 0x1002, 0x1FFF, {{0x06, 0x300}}}, {3, 0x1003, 0x1FFF, {}}});
  ASSERT_EQ(Decode(bytes).size(), 3u);
  HRESULT hr = S_OK;
  CCleanStartSink gate(1, 0x1000, 0x100, true, &hr);
  ASSERT_EQ(hr, S_OK);
  CServiceTables recorded;
  int pats = 0;
  for (size_t at = 0; at + kTsPacketSize <= bytes.size(); at += kTsPacketSize) {
    BYTE p[kTsPacketSize];
    std::memcpy(p, bytes.data() + at, kTsPacketSize);
    if (!gate.Keep(p)) continue;
    const WORD pid = TsPacketPid(p);
    if (pid != kPatPid) continue;
    EXPECT_EQ(TsPacketContinuity(p), pats % 16);
    ++pats;
    recorded.Push(p);
  }
  EXPECT_GT(pats, 1);
  EXPECT_TRUE(recorded.HasPat());
  EXPECT_EQ(recorded.PmtPids(), std::vector<WORD>{0x1000});
}

// Scenario: the samples entered halfway: the first video packet kept holds
// the next MPEG-2 sequence header, or starts the access unit of the next
// H.264 or HEVC keyframe (parameter sets once a second), its SPS (HEVC: VPS)
// right behind the access unit delimiter; nothing but PAT and PMT is kept
// before it.
TEST(AvsrcCleanStart, StartsWhereADecoderCan) {
  const struct {
    const char* file;
    BYTE streamType;
    std::string setsHeader;
  } cases[] = {{"mpeg2-mp2.ts", 0x02, std::string("\x00\x00\x01\xB3", 4)},
               {"h264-aac.ts", 0x1B, std::string("\x00\x00\x00\x01\x67", 5)},
               {"hevc-eac3.ts", 0x24, std::string("\x00\x00\x00\x01\x40\x01", 6)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string bytes = Stream(c.file);
    ASSERT_FALSE(bytes.empty());
    HRESULT hr = S_OK;
    CCleanStartSink gate(1, 0x1000, 0x100, CCleanStartSink::StartForStreamType(c.streamType), &hr);
    ASSERT_EQ(hr, S_OK);
    const size_t middle = (bytes.size() / kTsPacketSize / 2) * kTsPacketSize;
    bool sawOther = false;
    size_t firstKeptVideo = 0;
    for (size_t at = middle; at + kTsPacketSize <= bytes.size(); at += kTsPacketSize) {
      BYTE p[kTsPacketSize];
      std::memcpy(p, bytes.data() + at, kTsPacketSize);
      const WORD pid = TsPacketPid(p);
      const bool kept = gate.Keep(p);
      if (pid == 0x100 && kept && firstKeptVideo == 0) {
        firstKeptVideo = at;
        EXPECT_NE(std::string(reinterpret_cast<const char*>(p), kTsPacketSize).find(c.setsHeader), std::string::npos);
      }
      if (firstKeptVideo == 0 && kept && pid != kPatPid && pid != 0x1000) sawOther = true;
    }
    EXPECT_NE(firstKeptVideo, 0u);
    EXPECT_FALSE(sawOther);
  }
}

}  // namespace
}  // namespace avsrc
