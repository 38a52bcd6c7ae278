// avsrc watch --timeshift driven as a script drives it: commands one a line
// on standard input, a few seconds apart (pause, seek, play, live, quit), on
// the default card's programme (mpeg2-mp2.ts); the container plays, its times
// rise throughout; a timeshift file that hits a size limit ends in one line
// while the picture goes on live.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <thread>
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
  // status, standard error in *err. The script may `await TEXT`: wait until
  // avsrc has written TEXT to standard error (for a minute at most), so that
  // its pauses count from what avsrc did, not from when it was started.
  int RunScripted(const std::string& script, const std::string& limits, const std::string& arguments,
                  std::string* err, const std::string& run = "timeshift") {
    const std::string errPath = avsrc_.PathOf(run + "-err.txt");
    const std::string await = "await() { n=0; until grep -qsF -- \"$1\" '" + errPath +
                              "' || [ $n -ge 1200 ]; do n=$((n+1)); sleep 0.05; done; }; ";
    const std::string command = "(" + await + script + ") | (" + limits + " AVSRC_REGISTRY='" +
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
      "await 'avsrc: timeshift through '; sleep 1.5; echo pause; sleep 3; echo 'seek -1'; sleep 0.5; echo play; "
      "sleep 2; echo live; sleep 1.5; echo quit",
      "", "watch --timeshift '" + avsrc_.PathOf("live.ts") + "' -d 30 -o '" + file + "'", &err);
  EXPECT_EQ(status, 0) << err;
  EXPECT_NE(err.find("avsrc: timeshift through "), std::string::npos) << err;
  EXPECT_NE(err.find("avsrc: watched "), std::string::npos) << err;
  EXPECT_EQ(err.find("failed"), std::string::npos) << err;
  EXPECT_EQ(CommandOutput("ffmpeg -v error -nostdin -i '" + file + "' -f null - 2>&1"), "") << "decodes cleanly";
  const std::vector<double> times = VideoTimes(file);
  ASSERT_GT(times.size(), 50u);
  // A seek, also one to the pause point itself, restarts decoding at the next
  // key picture: the pictures before it (at most a group of pictures, under
  // half a second here) cannot be shown. Elsewhere pictures follow one another.
  for (size_t i = 1; i < times.size(); ++i) {
    EXPECT_GT(times[i], times[i - 1]) << "packet " << i;
    EXPECT_LT(times[i] - times[i - 1], 0.6) << "packet " << i << ": times go on across pause, seek and live";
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

// The video packets of a file, each as the digest of its bytes, in order.
std::vector<std::string> VideoPacketDigests(const std::string& file) {
  std::istringstream lines(
      CommandOutput("ffmpeg -v error -nostdin -i '" + file + "' -map 0:v -c copy -f framemd5 - 2>/dev/null"));
  std::vector<std::string> digests;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    // stream, dts, pts, duration, size, digest[, side data]
    std::istringstream fields(line);
    std::string field;
    for (int i = 0; i < 6; ++i) std::getline(fields, field, ',');
    digests.push_back(field.substr(field.find_first_not_of(' ')));
  }
  return digests;
}

// Paused twice and played on: every picture of the card's looping programme
// (75 distinct pictures) is in the container once and in order, across both
// pauses and the loop's seams. Only the two pictures shown before the first
// key frame of the run are left out, as any start of a recording does.
TEST_F(AvsrcTimeshift, PauseAndPlayLoseAndRepeatNoPicture) {
  const std::string file = avsrc_.PathOf("pictures.mkv");
  std::string err;
  const int status = RunScripted(
      "await 'avsrc: timeshift through '; sleep 1.5; echo pause; sleep 2; echo play; sleep 2; echo pause; sleep 1; "
      "echo play; sleep 2; echo quit",
      "",
      "watch --timeshift '" + avsrc_.PathOf("pictures.ts") + "' -d 30 -o '" + file + "'", &err);
  ASSERT_EQ(status, 0) << err;
  const std::vector<std::string> source = VideoPacketDigests(std::string(AVSRC_STREAMS_DIR) + "/mpeg2-mp2.ts");
  const std::vector<std::string> out = VideoPacketDigests(file);
  ASSERT_EQ(source.size(), 75u);
  ASSERT_GT(out.size(), 100u) << "5 s of pictures or more";
  const auto first = std::find(source.begin(), source.end(), out[1]);
  ASSERT_NE(first, source.end());
  size_t at = static_cast<size_t>(first - source.begin());
  for (size_t i = 1; i < out.size(); ++i, ++at) {
    ASSERT_EQ(out[i], source[at % source.size()]) << "picture " << i << " of the container";
  }
}

// What the progress line says at each command, against the truth of the
// script: a 3 s pause is 3 s behind live, a seek moves that by its seconds,
// and live is live. Each wait counts from when avsrc said it did the command
// before. The picture lands where the index has an entry and the
// next picture that decodes: within a second.
TEST_F(AvsrcTimeshift, BehindLiveIsTrueAtEveryStep) {
  std::string err;
  const int status = RunScripted(
      "await 'avsrc: timeshift through '; sleep 1.5; echo pause; await 'avsrc: timeshift: pause'; sleep 3; echo play; "
      "await 'avsrc: timeshift: play'; sleep 2; echo 'seek -2'; await 'avsrc: timeshift: seek -2'; sleep 2; "
      "echo 'seek 1'; await 'avsrc: timeshift: seek 1'; sleep 2; echo live; await 'avsrc: timeshift: back to live'; "
      "sleep 1.5; echo quit",
      "", "--debug watch --timeshift '" + avsrc_.PathOf("behind.ts") + "' -d 30 -o /dev/null", &err);
  ASSERT_EQ(status, 0) << err;
  std::vector<std::string> states;
  std::istringstream lines(err);
  const std::string mark = "avsrc: timeshift: at the command: ";
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(mark, 0) == 0) states.push_back(line.substr(mark.size()));
  ASSERT_EQ(states.size(), 6u) << err;
  const auto behind = [](const std::string& state) {
    const size_t at = state.find(" s behind");
    if (at == std::string::npos) return -1.0;
    return std::stod(state.substr(state.rfind(' ', at - 1) + 1));
  };
  struct Step {
    const char* command;
    double truth;  // -1: live, nothing behind
  };
  const Step steps[] = {{"pause", -1}, {"play", 3}, {"seek -2", 3}, {"seek 1", 5}, {"live", 4}, {"quit", -1}};
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(steps[i].command);
    if (steps[i].truth < 0) {
      EXPECT_NE(states[i].find("live"), std::string::npos) << states[i];
      EXPECT_LT(behind(states[i]), 1.0) << states[i];
    } else {
      EXPECT_NEAR(behind(states[i]), steps[i].truth, 1.0) << states[i];
    }
  }
}

// Two sessions on the default name at once, a few seconds apart: each
// pauses and plays through a file of its own, neither sees the other's, and
// each deletes only its own file.
TEST_F(AvsrcTimeshift, TwoSessionsAtOnceEachHaveAFileOfTheirOwn) {
  const std::string runtime = avsrc_.PathOf("run");
  ASSERT_EQ(CommandOutput("mkdir -p '" + runtime + "' && echo ok"), "ok\n");
  std::string errs[2];
  int statuses[2] = {-1, -1};
  std::vector<std::thread> sessions;
  for (int i = 0; i < 2; ++i) {
    sessions.emplace_back([&, i] {
      const std::string script = std::string(i == 0 ? "" : "sleep 1; ") +
                                 "await 'avsrc: timeshift through '; sleep 1.5; echo pause; sleep 2; echo play; "
                                 "sleep 1; echo 'seek -1'; sleep 1; "
                                 "echo live; sleep 1; echo quit";
      statuses[i] = RunScripted(script, "XDG_RUNTIME_DIR='" + runtime + "'",
                                "watch --timeshift -d 30 -o '" + avsrc_.PathOf("session" + std::to_string(i) + ".mkv") +
                                    "'",
                                &errs[i], "session" + std::to_string(i));
    });
  }
  for (std::thread& t : sessions) t.join();
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(statuses[i], 0) << errs[i];
    EXPECT_NE(errs[i].find("avsrc: timeshift through a new file for each recording in " + runtime + "/vexlor-avsrc/;"),
              std::string::npos)
        << errs[i];
    EXPECT_EQ(errs[i].find("failed"), std::string::npos) << errs[i];
    const std::string file = avsrc_.PathOf("session" + std::to_string(i) + ".mkv");
    EXPECT_EQ(CommandOutput("ffmpeg -v error -nostdin -i '" + file + "' -f null - 2>&1"), "") << "decodes cleanly";
    const std::vector<double> times = VideoTimes(file);
    ASSERT_GT(times.size(), 50u);
  }
  EXPECT_EQ(CommandOutput("ls -A '" + runtime + "/vexlor-avsrc'"), "") << "each deleted its own file, and only it";
}

// A file that is there already, or a link, given as the timeshift file is
// refused in one line before anything runs, and left as it was.
TEST_F(AvsrcTimeshift, AFileThatIsThereIsRefusedAndLeftAsItWas) {
  const std::string holiday = avsrc_.PathOf("holiday.ts");
  const std::string link = avsrc_.PathOf("link.ts");
  ASSERT_EQ(CommandOutput("echo holiday > '" + holiday + "' && ln -s '" + holiday + "' '" + link + "' && echo ok"),
            "ok\n");
  for (const std::string& given : {holiday, link}) {
    SCOPED_TRACE(given);
    std::string err;
    const int status = RunScripted("sleep 1; echo pause; sleep 1; echo quit", "",
                                   "watch --timeshift '" + given + "' -d 30 -o /dev/null", &err);
    EXPECT_NE(status, 0);
    EXPECT_NE(err.find("avsrc: choosing " + given +
                       " as the timeshift file: it is there already, and a timeshift never overwrites a file"),
              std::string::npos)
        << err;
    EXPECT_EQ(ReadFile(holiday), "holiday\n");
  }
}

// A timeshift that cannot make its file (its folder is missing) says so in
// one line with the reason when the pause comes; the run goes on.
TEST_F(AvsrcTimeshift, ATimeshiftThatCannotRecordIsTold) {
  std::string err;
  const std::string file = avsrc_.PathOf("missing/t.ts");
  const int status = RunScripted("sleep 1.5; echo pause; sleep 1; echo play; sleep 1; echo quit", "",
                                 "watch --timeshift '" + file + "' -d 30 -o /dev/null", &err);
  EXPECT_EQ(status, 0) << err;
  const std::string line = "avsrc: timeshift cannot record: making " + file + " failed: 0x80070003";
  EXPECT_NE(err.find(line), std::string::npos) << err;
  EXPECT_NE(err.find("the picture pauses, but nothing is recorded"), std::string::npos) << err;
  EXPECT_NE(err.find("avsrc: watched "), std::string::npos) << err;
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
