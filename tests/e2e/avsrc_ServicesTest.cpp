// Programmes by name: avsrc scan lists what the bundled streams' tables say,
// and record --service writes a file that players read as one programme,
// without a warning, on the default card and after a tune.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/apps/avsrc/ProgrammeStream.h"
#include "tests/e2e/avsrc_Process.h"

namespace avsrc_e2e {
namespace {

class AvsrcServices : public ::testing::Test {
 protected:
  void SetUp() override {
    const AvsrcResult r = avsrc_.Run({"register"});
    ASSERT_TRUE(r.exited && r.status == 0) << r.err;
  }

  // Everything ffprobe says at its warning level, and the programmes it counts.
  static std::string Warnings(const std::string& file) {
    return CommandOutput(std::string(AVSRC_FFPROBE) + " -v warning '" + file + "' 2>&1");
  }
  static std::string Programmes(const std::string& file) {
    return CommandOutput(std::string(AVSRC_FFPROBE) +
                         " -v error -show_entries program=program_num -of default=nw=1:nk=1 '" +
                         file + "' 2>/dev/null");
  }

  // A card whose one transponder plays these programmes (ProgrammeStream); its configuration file.
  std::string CardPlaying(const std::vector<avsrc_test::TestProgramme>& programmes) {
    const std::string stream = avsrc_.PathOf("programmes.ts");
    std::ofstream(stream, std::ios::binary)
        << avsrc_test::ProgrammeStream(std::string(AVSRC_STREAMS_DIR) + "/mpeg2-mp2.ts", programmes);
    const std::string config = avsrc_.PathOf("programmes.json");
    std::ofstream(config) << R"({"adapters": [{"transponders": [{"frequencyKHz": 11778000, "symbolRate": 27500,
      "stream": ")" << stream << R"("}]}]})";
    return config;
  }

  AvsrcProcess avsrc_;
};

// 60 programmes, each with a PMT PID of its own: more than the pin routes at once.
TEST_F(AvsrcServices, ScanListsEveryProgrammeOfALargeTransponder) {
  std::vector<avsrc_test::TestProgramme> programmes{avsrc_test::SampleProgramme()};
  for (WORD n = 2; n <= 60; ++n)
    programmes.push_back({n, static_cast<WORD>(0x1100 + n), 0x1FFF, {{0x06, static_cast<WORD>(0x200 + n)}}});
  const AvsrcResult r = avsrc_.Run({"--card-config", CardPlaying(programmes), "scan"});
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (WORD n = 2; n <= 60; ++n) {
    char pid[8];
    std::snprintf(pid, sizeof pid, "0x%04X", 0x200 + n);
    EXPECT_NE(r.out.find("service " + std::to_string(n) + ":"), std::string::npos) << n;
    EXPECT_NE(r.out.find(std::string("  data ") + pid + ":"), std::string::npos) << n << "\n" << r.out;
  }
}

// Programme 1 lists 43 data streams before its video and audio, on a
// transponder of three programmes: the file holds programme 1 alone, with
// its video and audio, and the PIDs that did not fit are named.
TEST_F(AvsrcServices, RecordingOneProgrammeOfManyKeepsWhatAPlayerNeeds) {
  avsrc_test::TestProgramme crowded{1, 0x1000, 0x100, {}};
  for (WORD i = 0; i < 43; ++i) crowded.streams.push_back({0x06, static_cast<WORD>(0x200 + i)});
  crowded.streams.push_back({0x02, 0x100});
  crowded.streams.push_back({0x03, 0x101});
  const std::string config =
      CardPlaying({crowded, {2, 0x1002, 0x1FFF, {{0x06, 0x300}}}, {3, 0x1003, 0x1FFF, {{0x06, 0x301}}}});
  const std::string file = avsrc_.PathOf("crowded.ts");
  const AvsrcResult r = avsrc_.Run({"--card-config", config, "record", "-S", "1", "-d", "3", "-o", file, "--quiet"});
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "avsrc: the \"Data 0\" pin routes 39 PIDs at most; left out 0x0223, 0x0224, 0x0225, 0x0226, "
            "0x0227, 0x0228, 0x0229, 0x022A\n");
  EXPECT_EQ(Programmes(file), "1\n");
  // ffprobe lists the PMT's data streams too, packets or not.
  const std::string kinds = CommandOutput(std::string(AVSRC_FFPROBE) +
                                          " -v error -show_entries stream=codec_type -of default=nw=1:nk=1 '" + file +
                                          "' 2>/dev/null");
  EXPECT_NE(kinds.find("video\naudio\n"), std::string::npos) << kinds;
}

TEST_F(AvsrcServices, ScanListsTheProgrammesOfTheTransponder) {
  AvsrcResult r = avsrc_.Run({"scan"});
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "service 1: \"mpeg2-mp2.ts\", provider \"Nubo samples\"\n"
            "  PMT 0x1000, PCR 0x0100\n"
            "  video 0x0100: MPEG-2 video (stream type 0x02)\n"
            "  audio 0x0101: MPEG-1 audio (stream type 0x03)\n");
  r = avsrc_.Run({"scan", "-f", "11836", "-p", "low", "--diseqc", "pos-a-opt-a"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"mpeg2-ac3.ts\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("audio 0x0101: AC-3 audio (stream type 0x81)"), std::string::npos) << r.out;
}

TEST_F(AvsrcServices, RecordingAServiceGivesOneProgrammeWithoutWarnings) {
  struct Case {
    std::vector<std::string> args;
    const char* name;
  };
  const Case cases[] = {
      {{"--service", "mpeg2-mp2.ts"}, "mpeg2-mp2.ts"},
      {{}, "mpeg2-mp2.ts"},  // neither PIDs nor a service: the transponder's first programme
      {{"-S", "1", "-f", "11836", "-p", "low", "--diseqc", "pos-a-opt-a"}, "mpeg2-ac3.ts"},
  };
  for (const Case& c : cases) {
    const std::string file = avsrc_.PathOf(std::string(c.name) + ".rec.ts");
    std::vector<std::string> args{"record", "-d", "3", "-o", file};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const AvsrcResult r = avsrc_.Run(args);
    ASSERT_TRUE(r.exited) << r.err;
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("avsrc: recording service 1 \"" + std::string(c.name) + "\": PAT 0x0000, PMT 0x1000"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(Warnings(file), "") << c.name;
    EXPECT_EQ(Programmes(file), "1\n") << c.name;
  }
}

TEST_F(AvsrcServices, AnUnknownServiceNamesTheOnesThereAre) {
  const AvsrcResult r = avsrc_.Run({"record", "-S", "news", "-d", "1", "-o", avsrc_.PathOf("news.ts")});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "avsrc: finding the service \"news\": the transponder has 1 \"mpeg2-mp2.ts\" (see avsrc scan)\n");
}

}  // namespace
}  // namespace avsrc_e2e
