// avsrc watch --timeshift driven as a script drives it: commands one a line
// on standard input, a few seconds apart (pause, seek, play, live, quit), on
// the default card's programme (mpeg2-mp2.ts); the container plays, its times
// rise throughout; a timeshift file that hits a size limit ends in one line
// while the picture goes on live.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/avsrc_Process.h"

namespace avsrc_e2e {
namespace {

class AvsrcTimeshift : public ::testing::Test {
 protected:
  void SetUp() override {
    const AvsrcResult r = avsrc_.Run({"register"});
    ASSERT_TRUE(r.exited && r.status == 0) << r.err;
  }

  // Runs `script | [limits;] avsrc arguments` in the shell; returns the exit
  // status, standard error in *err.
  int RunScripted(const std::string& script, const std::string& limits, const std::string& arguments,
                  std::string* err) {
    const std::string errPath = avsrc_.PathOf("timeshift-err.txt");
    const std::string command = "(" + script + ") | (" + limits + " AVSRC_REGISTRY='" +
                                avsrc_.PathOf("registry.txt") + "' exec '" + AVSRC_PROGRAM + "' " + arguments +
                                " 2>'" + errPath + "'); echo $?";
    const std::string status = CommandOutput(command);
    *err = ReadFile(errPath);
    return std::atoi(status.c_str());
  }

  AvsrcProcess avsrc_;
};

std::vector<double> VideoTimes(const std::string& file) {
  std::istringstream lines(CommandOutput(std::string(AVSRC_FFPROBE) +
                                         " -v error -select_streams v -show_entries packet=pts_time -of csv=p=0 '" +
                                         file + "' 2>&1"));
  std::vector<double> times;
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) times.push_back(std::stod(line));
  std::sort(times.begin(), times.end());
  return times;
}

TEST_F(AvsrcTimeshift, PauseSeekPlayLiveAndQuitGiveAContainerThatPlays) {
  const std::string file = avsrc_.PathOf("timeshift.mkv");
  std::string err;
  const int status = RunScripted(
      "sleep 1.5; echo pause; sleep 3; echo 'seek -1'; sleep 0.5; echo play; sleep 2; echo live; sleep 1.5; echo quit",
      "", "watch --timeshift '" + avsrc_.PathOf("live.ts") + "' -d 30 -o '" + file + "'", &err);
  EXPECT_EQ(status, 0) << err;
  EXPECT_NE(err.find("avsrc: timeshift through "), std::string::npos) << err;
  EXPECT_NE(err.find("avsrc: watched "), std::string::npos) << err;
  EXPECT_EQ(err.find("failed"), std::string::npos) << err;
  EXPECT_EQ(CommandOutput("ffmpeg -v error -nostdin -i '" + file + "' -f null - 2>&1"), "") << "decodes cleanly";
  const std::vector<double> times = VideoTimes(file);
  ASSERT_GT(times.size(), 50u);
  for (size_t i = 1; i < times.size(); ++i) {
    EXPECT_GT(times[i], times[i - 1]) << "packet " << i;
    EXPECT_LT(times[i] - times[i - 1], 0.25) << "packet " << i << ": times go on across pause, seek and live";
  }
}

TEST_F(AvsrcTimeshift, AFullTimeshiftFileIsOneLineAndLiveGoesOn) {
  std::string err;
  // 100 KiB for any file the process writes: the timeshift file fills in
  // under a second of pause; the output goes to a device the limit spares.
  const int status = RunScripted("sleep 1.5; echo pause; sleep 3; echo quit", "ulimit -f 100;",
                                 "watch --timeshift '" + avsrc_.PathOf("small.ts") + "' -d 30 -o /dev/null", &err);
  EXPECT_EQ(status, 0) << err;
  const std::string line = "avsrc: timeshift stopped: writing " + avsrc_.PathOf("small.ts") + " failed after ";
  const size_t at = err.find(line);
  ASSERT_NE(at, std::string::npos) << err;
  const std::string told = err.substr(at, err.find('\n', at) - at);
  EXPECT_NE(told.find("(file too large): watching live again"), std::string::npos) << told;
  EXPECT_NE(err.find("avsrc: watched "), std::string::npos) << "the run went on to its end: " << err;
}

TEST_F(AvsrcTimeshift, AnUnknownCommandIsTold) {
  std::string err;
  const int status = RunScripted("sleep 2; echo rewind; sleep 2; echo quit", "",
                                 "watch --timeshift '" + avsrc_.PathOf("t.ts") + "' -d 30 -o /dev/null", &err);
  EXPECT_EQ(status, 0) << err;
  EXPECT_NE(err.find("avsrc: \"rewind\" is no timeshift command; they are pause, play, seek SECONDS, live, quit"),
            std::string::npos)
      << err;
}

}  // namespace
}  // namespace avsrc_e2e
