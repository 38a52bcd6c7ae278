// Programmes by name: avsrc scan lists what the bundled streams' tables say,
// and record --service writes a file that players read as one programme,
// without a warning, on the default card and after a tune.
#include <gtest/gtest.h>

#include <string>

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

  AvsrcProcess avsrc_;
};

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
