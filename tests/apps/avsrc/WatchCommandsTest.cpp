// The lines a person or a script gives `avsrc watch` on standard input: the
// channel changes ("service NAME|NUMBER", "tune OPTIONS" with the command
// line's tuning options) beside the timeshift commands.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "apps/avsrc/CChannelZap.h"
#include "apps/avsrc/COutputSeries.h"
#include "apps/avsrc/CTimeshiftCommands.h"
#include "apps/avsrc/CommandLine.h"

namespace avsrc {
namespace {

// Checks how typed text steers a running watch. ParseTimeshiftLine turns one line into a command
// of a kind and its words, CTimeshiftCommands does the same for lines arriving on standard input,
// and ParseTuneWords turns the words of a tune command into a TuningRequest and a service name.
// The last two tests cover the helpers that number output files and step through programmes. The
// reader test swaps the process's own standard input for a pipe, so it has to put it back before
// it ends.
TEST(WatchCommands, LinesBecomeCommands) {
  struct Case {
    const char* line;
    bool command;
    TimeshiftCommand::Kind kind;
    const char* words;
  };
  // In rows that are no command, the kind and words are fillers the loop never compares. Blanks
  // and a carriage return around the words are dropped, while spaces inside a name stay. A channel
  // verb without words is refused, and so is quit with a word after it.
  const Case cases[] = {
      {"service 1", true, TimeshiftCommand::kService, "1"},
      {"  service   My Channel One \r", true, TimeshiftCommand::kService, "My Channel One"},
      {"service mpeg2-ac3.ts", true, TimeshiftCommand::kService, "mpeg2-ac3.ts"},
      {"tune -f 11836 -p low --diseqc pos-a-opt-a", true, TimeshiftCommand::kTune,
       "-f 11836 -p low --diseqc pos-a-opt-a"},
      {"service", false, TimeshiftCommand::kQuit, ""},
      {"tune   ", false, TimeshiftCommand::kQuit, ""},
      {"services 1", false, TimeshiftCommand::kQuit, ""},
      {"seek -10", true, TimeshiftCommand::kSeek, ""},
      {"quit", true, TimeshiftCommand::kQuit, ""},
      {"quit now", false, TimeshiftCommand::kQuit, ""},
  };
  for (const Case& c : cases) {
    const auto parsed = ParseTimeshiftLine(c.line);
    ASSERT_EQ(parsed.has_value(), c.command) << c.line;
    if (!parsed) continue;
    EXPECT_EQ(parsed->kind, c.kind) << c.line;
    EXPECT_EQ(parsed->words, c.words) << c.line;
    EXPECT_EQ(parsed->ChangesChannel(), c.kind == TimeshiftCommand::kService || c.kind == TimeshiftCommand::kTune)
        << c.line;
  }
}

// The reader thread on a pipe in place of standard input: the lines come
// out in order, each stamped when it was read, an unknown one is kept to be
// told, and Stop ends the thread while the pipe is still open.
TEST(WatchCommands, TheReaderQueuesLinesFromStandardInputInOrder) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The duplicate keeps the real input open while descriptor 0 is the pipe. The swap comes before
  // Start, so the reader finds the pipe from its first read.
  const int savedInput = dup(STDIN_FILENO);
  ASSERT_GE(savedInput, 0);
  ASSERT_EQ(dup2(fds[0], STDIN_FILENO), STDIN_FILENO);
  std::vector<TimeshiftCommand> got;
  std::string unknown;
  {
    CTimeshiftCommands commands;
    ASSERT_TRUE(commands.Start());
    // Taken before the write, so no command can carry an earlier stamp.
    const auto before = std::chrono::steady_clock::now();
    const std::string lines = "service 2\nrewind\ntune -f 11836 -p low\nquit\n";
    ASSERT_EQ(write(fds[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    const auto deadline = before + std::chrono::seconds(20);
    // Next comes back empty while nothing is queued, hence the polling. Four lines give three
    // commands, as rewind is not one. The deadline turns a lost command into a failed size check
    // instead of a hang.
    while (got.size() < 3 && std::chrono::steady_clock::now() < deadline) {
      if (const auto command = commands.Next()) {
        got.push_back(*command);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    // The quit line comes after rewind, so once three commands are out the unknown line has been
    // read too.
    unknown = commands.TakeUnknown();
    commands.Stop();
    for (const TimeshiftCommand& command : got) EXPECT_GE(command.given, before);
  }
  // Standard input is restored before the size is asserted: a failing ASSERT leaves the test at
  // once, and later tests would inherit the pipe.
  dup2(savedInput, STDIN_FILENO);
  close(savedInput);
  close(fds[0]);
  close(fds[1]);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].kind, TimeshiftCommand::kService);
  EXPECT_EQ(got[0].words, "2");
  EXPECT_EQ(got[1].kind, TimeshiftCommand::kTune);
  EXPECT_EQ(got[1].words, "-f 11836 -p low");
  EXPECT_EQ(got[2].kind, TimeshiftCommand::kQuit);
  EXPECT_LE(got[0].given, got[1].given);
  EXPECT_EQ(unknown, "rewind");
}

TEST(WatchCommands, TuneWordsTakeTheCommandLinesTuningOptions) {
  TuningRequest tuning;
  std::string service;
  EXPECT_EQ(ParseTuneWords("-f 11836 -p low --diseqc pos-a-opt-a -s 27500 -S \"My Channel\"", 0, &tuning, &service),
            "");
  EXPECT_EQ(tuning.frequencyMHz, 11836);
  EXPECT_EQ(tuning.polarity, 1);
  EXPECT_EQ(tuning.diseqc, 3);
  EXPECT_EQ(tuning.symbolRate, 27500);
  EXPECT_EQ(service, "My Channel");
  // The same request is filled again, and the frequency in MHz and the service name of the first
  // call must not linger. Adapter 0 equals the second argument, so naming it is accepted, unlike
  // -a 1 below.
  EXPECT_EQ(ParseTuneWords("--frequency-khz 12188000 --diseqc pos-b-opt-a -a 0", 0, &tuning, &service), "");
  EXPECT_EQ(tuning.frequencyKHz, 12188000);
  EXPECT_FALSE(tuning.frequencyMHz);
  EXPECT_EQ(service, "");

  struct Refused {
    const char* words;
    const char* says;
  };
  const Refused refused[] = {
      {"-p low", "tune: give --frequency, --frequency-khz or --channel"},
      {"-f 11836 -p north", "tune: "},
      {"-f 11836 --fly", "tune: "},
      {"-f 11836 -a 1", "tune: the adapter cannot change while watching"},
      {"-f 11836 -S \"My Channel", "tune: a quote is not closed"},
  };
  for (const Refused& r : refused) {
    TuningRequest untouched;
    // A marker that no row sets: if it is still 1 afterwards, the refused words did not overwrite
    // it.
    untouched.symbolRate = 1;
    const std::string error = ParseTuneWords(r.words, 0, &untouched, &service);
    // rfind from position 0 matches only at the start, so a row may give just the beginning of its
    // message.
    EXPECT_EQ(error.rfind(r.says, 0), 0u) << r.words << ": " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_EQ(untouched.symbolRate, 1) << r.words;
  }
}

TEST(WatchCommands, NextFilesAreNumberedBeforeTheExtension) {
  EXPECT_EQ(NumberedName("zap.mkv", 2), "zap-2.mkv");
  EXPECT_EQ(NumberedName("out/zap.test.ts", 3), "out/zap.test-3.ts");
  // A dot in a directory name starts no extension, nor does the leading dot of a hidden file, so
  // the number goes at the end.
  EXPECT_EQ(NumberedName("my.dir/zap", 2), "my.dir/zap-2");
  EXPECT_EQ(NumberedName(".hidden", 2), ".hidden-2");
}

// Up and down go round the programmes with video or audio, in number order.
TEST(WatchCommands, NextAndPreviousGoRoundThePlayableProgrammes) {
  const auto programme = [](WORD number, bool playable) {
    Service s;
    s.number = number;
    s.hasPmt = true;
    if (playable) s.streams.push_back({0x100, 2, "video", "MPEG-2 video"});
    return s;
  };
  const std::vector<Service> services = {programme(1, true), programme(2, false), programme(5, true),
                                         programme(7, true)};
  struct Case {
    WORD from;
    int step;
    WORD to;
  };
  // The playable numbers are 1, 5 and 7. A start that is not among them enters at an end of the
  // list: 2 going up gives 1, not 5, and 0 going down gives 7.
  const Case cases[] = {{1, 1, 5}, {5, 1, 7}, {7, 1, 1}, {1, -1, 7}, {7, -1, 5}, {2, 1, 1}, {0, -1, 7}, {0, 1, 1}};
  for (const Case& c : cases) {
    const Service* next = StepService(services, c.from, c.step);
    ASSERT_NE(next, nullptr) << c.from;
    EXPECT_EQ(next->number, c.to) << c.from << " by " << c.step;
  }
  // With nothing playable there is no programme to go to; a single playable one leads back to
  // itself.
  EXPECT_EQ(StepService({programme(2, false)}, 2, 1), nullptr);
  EXPECT_EQ(StepService({programme(1, true)}, 1, 1)->number, 1);
}

}  // namespace
}  // namespace avsrc
