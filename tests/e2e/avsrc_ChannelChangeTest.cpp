// avsrc watch zapping as a script drives it: commands on standard input a
// few seconds apart between the default card's transponders (mpeg2-mp2.ts
// at 11778 MHz, mpeg2-ac3.ts at 11836 MHz, wrap32-mp2.ts at 12188 MHz). The
// same container goes on while the kinds stay (MP2 to MP2), the next
// numbered file begins when they change (MP2 to AC-3 and back); each file
// reads and decodes cleanly with times that only rise, each zap's time is
// told, and the run ends with one line that says why.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/e2e/avsrc_Process.h"

namespace avsrc_e2e {
namespace {

std::string Ffprobe(const std::string& arguments) {
  return CommandOutput(std::string(AVSRC_FFPROBE) + " -v error " + arguments + " 2>&1");
}

// The codec of the file's first stream of a kind ("v", "a"); empty without one.
std::string Codec(const std::string& file, const char* kind) {
  const std::string text =
      Ffprobe("-select_streams " + std::string(kind) + ":0 -show_entries stream=codec_name -of csv=p=0 '" + file + "'");
  return text.substr(0, text.find_first_of(",\n"));
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Each stream's decode times, in the file's order, rise.
void ExpectRisingTimes(const std::string& file) {
  for (const char* stream : {"v", "a"}) {
    std::istringstream lines(Ffprobe("-select_streams " + std::string(stream) +
                                     " -show_entries packet=dts_time -of csv=p=0 '" + file + "'"));
    std::vector<double> times;
    for (std::string line; std::getline(lines, line);)
      if (!line.empty() && line != "N/A") times.push_back(std::stod(line));
    ASSERT_GT(times.size(), 5u) << file << " " << stream;
    for (size_t i = 1; i < times.size(); ++i) ASSERT_GT(times[i], times[i - 1]) << file << " " << stream << " " << i;
  }
}

class AvsrcChannelChange : public ::testing::Test {
 protected:
  void SetUp() override {
    const AvsrcResult r = avsrc_.Run({"register"});
    ASSERT_TRUE(r.exited && r.status == 0) << r.err;
  }

  struct Command {
    std::string text;
    std::string done;  // what avsrc says once the command took effect; empty: nothing
  };

  // Runs avsrc with the commands on its standard input. Each channel plays
  // 2.5 s before the next command, as a person zaps: counted from when
  // avsrc has started to watch, or said the last command took effect, so
  // that a slow start or zap on a busy machine does not shorten it.
  AvsrcResult RunFed(const std::vector<std::string>& args, const std::vector<Command>& commands) {
    const std::string fifo = avsrc_.PathOf("commands");
    ::unlink(fifo.c_str());
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Read and write: opening it neither waits for avsrc nor leaves a write to a reader that is gone.
    const int input = ::open(fifo.c_str(), O_RDWR);
    EXPECT_GE(input, 0);
    avsrc_.SetInputFrom(fifo);
    const AvsrcResult r = avsrc_.RunAlongside(
        args,
        [&] {
          const auto said = [&](const std::string& text) {
            return (avsrc_.OutputSoFar() + avsrc_.ErrorSoFar()).find(text) != std::string::npos;
          };
          std::string awaited = "avsrc: audio: ";
          for (const Command& command : commands) {
            if (!awaited.empty() && !WaitUntil([&] { return said(awaited); }, std::chrono::seconds(30))) {
              ADD_FAILURE() << "avsrc never said \"" << awaited << "\"";
              return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
            const std::string line = command.text + "\n";
            EXPECT_EQ(::write(input, line.data(), line.size()), static_cast<ssize_t>(line.size()));
            awaited = command.done;
          }
        },
        std::chrono::seconds(120));
    ::close(input);
    return r;
  }

  // Lines of standard output that hold the text.
  static long Count(const std::vector<std::string>& lines, const std::string& text) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }

  // Each file holds its audio codec and MPEG-2 video, with rising times, and decodes cleanly.
  void ExpectFiles(const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [name, audio] : files) {
      const std::string file = avsrc_.PathOf(name);
      EXPECT_EQ(Codec(file, "a"), audio) << name;
      EXPECT_EQ(Codec(file, "v"), "mpeg2video") << name;
      ExpectRisingTimes(file);
      EXPECT_EQ(CommandOutput("ffmpeg -v error -nostdin -i '" + file + "' -f null - 2>&1"), "") << name;
    }
  }

  AvsrcProcess avsrc_;
};

TEST_F(AvsrcChannelChange, ZapsGoOnInOneFileWhileTheKindsStayAndInTheNextWhenTheyChange) {
  const std::string first = avsrc_.PathOf("zap.mkv");
  const AvsrcResult r = RunFed({"watch", "-d", "60", "-o", first},
                               {
                                   {"service 1", "it is playing already"},
                                   // AC-3: zap-2.mkv
                                   {"tune -f 11836 -p low --diseqc pos-a-opt-a", "zapped to service 1 \"mpeg2-ac3.ts\""},
                                   // MP2 again: zap-3.mkv
                                   {"tune -f 12188 -p high --diseqc pos-b-opt-a", "zapped to service 1 \"wrap32-mp2.ts\""},
                                   // MP2: goes on in zap-3.mkv
                                   {"tune -f 11778 -p high", "zapped to service 1 \"mpeg2-mp2.ts\""},
                                   // Told, nothing changes.
                                   {"service nosuch", "the transponder has no programme \"nosuch\""},
                                   {"quit", ""},
                               });
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.status, 0) << r.err << r.out;
  const std::vector<std::string> out = Lines(r.out);
  ASSERT_FALSE(out.empty()) << r.err;
  EXPECT_EQ(out.back().rfind("avsrc: ended after ", 0), 0u) << r.out;
  EXPECT_NE(out.back().find(": quit was asked for"), std::string::npos) << r.out;
  // The changes that cannot be made are failure lines, on standard error.
  const std::vector<std::string> err = Lines(r.err);
  EXPECT_EQ(Count(err, "avsrc: changing to service 1 \"mpeg2-mp2.ts\": it is playing already"), 1) << r.err;
  EXPECT_EQ(Count(err, "avsrc: changing to the programme: the transponder has no programme \"nosuch\""), 1) << r.err;
  EXPECT_EQ(Count(out, "avsrc: zapped to service 1 \"mpeg2-ac3.ts\" at 11836 MHz in "), 1) << r.out;
  EXPECT_EQ(Count(out, "avsrc: zapped to service 1 \"wrap32-mp2.ts\" at 12188 MHz in "), 1) << r.out;
  EXPECT_EQ(Count(out, "avsrc: zapped to service 1 \"mpeg2-mp2.ts\" at 11778 MHz in "), 1) << r.out;
  EXPECT_EQ(Count(out, "(to its first picture)"), 3) << r.out;
  EXPECT_EQ(Count(out, "the audio stream changed from MPEG audio layer II 48000 Hz 2 channels to AC-3 48000 Hz: going on in " +
                           avsrc_.PathOf("zap-2.mkv")),
            1)
      << r.out;
  EXPECT_EQ(Count(out, "the audio stream changed from AC-3 48000 Hz 2 channels to MPEG audio layer II 48000 Hz 2 channels: going on in " +
                           avsrc_.PathOf("zap-3.mkv")),
            1)
      << r.out;
  EXPECT_FALSE(std::ifstream(avsrc_.PathOf("zap-4.mkv")).good());
  ExpectFiles({{"zap.mkv", "mp2"}, {"zap-2.mkv", "ac3"}, {"zap-3.mkv", "mp2"}});
}

// Two programmes on one transponder (the two sample streams muxed by
// ffmpeg: "One" MP2 on 0x100/0x101, "Two" AC-3 on 0x102/0x103): a service
// change sets the new PIDs on the running graph.
TEST_F(AvsrcChannelChange, AServiceOfTheSameTransponderByNameOrNumber) {
  const std::string streams = AVSRC_STREAMS_DIR;
  const std::string two = avsrc_.PathOf("two.ts");
  ASSERT_EQ(CommandOutput("ffmpeg -v error -nostdin -y -i '" + streams + "/mpeg2-mp2.ts' -i '" + streams +
                          "/mpeg2-ac3.ts' -map 0:v -map 0:a -map 1:v -map 1:a -c copy -program "
                          "program_num=1:title=One:st=0:st=1 -program program_num=2:title=Two:st=2:st=3 '" +
                          two + "' 2>&1"),
            "");
  const std::string config = avsrc_.PathOf("two.json");
  std::ofstream(config) << R"({"adapters": [{"transponders": [{"frequencyKHz": 11778000, "symbolRate": 27500, )"
                        << R"("stream": "two.ts"}]}]})";
  const AvsrcResult r = RunFed({"--card-config", config, "watch", "-d", "60", "-o", avsrc_.PathOf("zap.mkv")},
                               {{"service Two", "avsrc: zapped to service 2 \"Two\" in "},
                                {"service 1", "avsrc: zapped to service 1 \"One\" in "},
                                {"quit", ""}});
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.status, 0) << r.err << r.out;
  const std::vector<std::string> out = Lines(r.out);
  EXPECT_EQ(Count(out, "avsrc: zapped to service 2 \"Two\" in "), 1) << r.out;
  EXPECT_EQ(Count(out, "avsrc: zapped to service 1 \"One\" in "), 1) << r.out;
  EXPECT_EQ(Count(out, "going on in "), 2) << r.out;
  ExpectFiles({{"zap.mkv", "mp2"}, {"zap-2.mkv", "ac3"}, {"zap-3.mkv", "mp2"}});
}

}  // namespace
}  // namespace avsrc_e2e
