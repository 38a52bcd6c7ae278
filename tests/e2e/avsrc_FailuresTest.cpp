// What avsrc says when something is wrong, as a user meets it: bad values,
// files that cannot be written, a second recording to the same file, a
// reader that goes away, a terminal as output, loss made on purpose, a run
// that records nothing, and registry stores that cannot be used.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/avsrc_Process.h"
#include "transport/TsPacket.h"

namespace avsrc_e2e {
namespace {
// Provokes failures in avsrc and checks the exit status together with the message a user would
// read. In these tests status 2 goes with a command line that cannot be accepted, 1 with a run
// that fails, and 3 with a recording that lost packets. Special cards are described in JSON files
// written to the test's own paths and passed with --card-config, while redirections, pipes and
// environment variables go through a shell command. Counting newlines is how several tests make
// sure that a message is a single line.
size_t Lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

class AvsrcFailures : public ::testing::Test {
 protected:
  void SetUp() override {
    const AvsrcResult r = avsrc_.Run({"register"});
    ASSERT_TRUE(r.exited && r.status == 0) << r.err;
  }

  // Its registry.txt is the store that SetUp registers into. Tests that start avsrc through a
  // shell pass that path in AVSRC_REGISTRY so that they find the same registration.
  AvsrcProcess avsrc_;
};

TEST_F(AvsrcFailures, BadValuesAreOneReadableLine) {
  struct Case {
    std::vector<std::string> args;
    // 2 where the argument itself cannot be accepted, 1 where it is well formed but this adapter
    // or card cannot do it.
    int status;
    // Without the final newline. The loop adds it and compares the whole of standard error, which
    // proves there is exactly one line.
    std::string line;
  };
  // The bounds are met from several sides. nan compares false with every limit, so a test for
  // "below 0 or above 31536000" would let it through. 99999 is a fine number of MHz but outside
  // the adapter's 10700 to 12750, hence status 1. 0x2000 is one past the largest 13-bit PID,
  // 0x1FFF. A frequency given in kHz is also reported in kHz.
  const std::vector<Case> cases = {
      {{"record", "-P", "0x100", "-d", "nan"}, 2,
       "avsrc: --duration: 'nan' is not a number of seconds from 0 to 31536000 (0: until stopped) (see avsrc --help)"},
      {{"record", "-P", "0x100", "-d", "inf"}, 2,
       "avsrc: --duration: 'inf' is not a number of seconds from 0 to 31536000 (0: until stopped) (see avsrc --help)"},
      {{"tune", "-f", "11778", "--lnb-frequency", "-1"}, 2,
       "avsrc: --lnb-frequency: '-1' is not a value in MHz from 0 to 2147483 (see avsrc --help)"},
      {{"tune", "-f", "99999"}, 1, "avsrc: tuning to 99999 MHz: outside the range of adapter 0, 10700 to 12750 MHz"},
      {{"tune", "--frequency-khz", "474000"}, 1,
       "avsrc: tuning to 474000 kHz: outside the range of adapter 0, 10700 to 12750 MHz"},
      {{"tune", "-c", "21"}, 1,
       "avsrc: tuning to channel 21: adapter 0 is a satellite tuner, which takes --frequency, not --channel"},
      {{"frobnicate"}, 2,
       "avsrc: unknown command 'frobnicate'; the commands are adapters, tune, scan, record, watch, properties, status, multicast, ip, "
       "keys, ir, register, unregister"},
      {{"record", "-P", "0x2000"}, 2, "avsrc: --pids: '0x2000' is not a PID (0 to 0x1FFF)"},
      {{"tune", "-a", "3", "-f", "11778"}, 1,
       "avsrc: opening adapter 3: 0x91000001 (opening an adapter failed): the card has 1 adapter(s)"},
  };
  for (const Case& c : cases) {
    const AvsrcResult r = avsrc_.Run(c.args);
    ASSERT_TRUE(r.exited) << c.args[0];
    EXPECT_EQ(r.status, c.status) << c.line;
    EXPECT_EQ(r.err, c.line + "\n");
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(AvsrcFailures, FileErrorsSayTheSystemsReason) {
  const std::string folder = avsrc_.PathOf("a-folder");
  ASSERT_EQ(::system(("mkdir -p '" + folder + "'").c_str()), 0);
  struct Case {
    std::string output;
    std::string line;
  };
  // /dev/full opens normally and then refuses every write, so the third case fails while writing
  // and its message starts differently from the two that fail on opening.
  const Case cases[] = {
      {folder, "avsrc: opening " + folder + ": 0x80070150 (is a folder)"},
      {avsrc_.PathOf("none/x.ts"), "avsrc: opening " + avsrc_.PathOf("none/x.ts") + ": 0x80070003 (no such folder)"},
      {"/dev/full", "avsrc: writing the recording to /dev/full: 0x80070070 (no space left on the device)"},
  };
  for (const Case& c : cases) {
    const AvsrcResult r = avsrc_.Run({"record", "-P", "0x100", "-d", "1", "-o", c.output});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1) << c.output;
    EXPECT_EQ(r.err, c.line + "\n");
  }
}

TEST_F(AvsrcFailures, ASecondRecordingToTheSameFileRefusesAndTheFirstStaysWhole) {
  const std::string file = avsrc_.PathOf("shared.ts");
  // A separate AvsrcProcess with its own registration, so that the output file is what the two
  // recordings contend for.
  AvsrcProcess second;
  ASSERT_EQ(second.Run({"register"}).status, 0);
  AvsrcResult refused;
  const AvsrcResult first = avsrc_.RunAndInterrupt({"record", "-P", "0x100,0x101", "-o", file}, [&] {
    // Waits until the file holds 100 packets, 18800 bytes, so the first recording is certainly
    // writing when the second one tries.
    if (ReadFile(file).size() < 100 * 188) return false;
    // Runs to its end inside the callback, before the first recording is interrupted.
    refused = second.Run({"record", "-P", "0x100", "-d", "1", "-o", file});
    return true;
  });
  ASSERT_TRUE(first.exited) << first.err;
  // Being stopped by the interrupt is a normal end for a recording without -d.
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "avsrc: opening " + file + ": in use: another recording is writing it\n");
  const std::string bytes = ReadFile(file);
  // A file of whole packets has a length divisible by 188 and a sync byte at the start of each
  // packet. Bytes written by the second recording or a cut last packet would break one or the
  // other.
  EXPECT_EQ(bytes.size() % 188, 0u);
  for (size_t at = 0; at < bytes.size(); at += 188) ASSERT_EQ(bytes[at], 0x47) << at;
  EXPECT_NE(first.err.find("; no packet lost\n"), std::string::npos) << first.err;
}

TEST_F(AvsrcFailures, AClosedPipeEndsQuietlyAndATerminalIsRefused) {
  // watch says what it plays, then nothing more: no summary, no closing line.
  for (const char* run : {"record -P 0x100,0x101 -q", "record -P 0x100,0x101", "watch"}) {
    // head leaves after 2000 bytes, so avsrc meets a closed pipe long before its 10 s are over.
    // PIPESTATUS[0] is the status of avsrc; a plain $? would give that of head.
    const std::string command = "AVSRC_REGISTRY='" + avsrc_.PathOf("registry.txt") + "' '" + AVSRC_PROGRAM + "' " +
                                run + " -d 10 -o - 2>'" + avsrc_.PathOf("pipe.err") +
                                "' | head -c 2000 >/dev/null; echo ${PIPESTATUS[0]}";
    const std::string script = avsrc_.PathOf("pipe.sh");
    std::ofstream(script) << command << "\n";
    // PIPESTATUS exists in bash but not in a plain sh, so bash is named here. Keeping the command
    // in a script file avoids a second level of quoting.
    EXPECT_EQ(CommandOutput("bash '" + script + "'"), "0\n") << run;
    const std::string err = ReadFile(avsrc_.PathOf("pipe.err"));
    if (std::string(run) == "watch") {
      EXPECT_EQ(err.find("avsrc: watched"), std::string::npos) << err;
      EXPECT_EQ(err.find("avsrc: ended"), std::string::npos) << err;
    } else {
      EXPECT_EQ(err, "") << run;
    }
  }

  // Unlike the closed pipe, a terminal counts as a user's mistake: status 1 and a message that
  // says what to do instead.
  const AvsrcResult r = avsrc_.RunWithOutputOnTerminal({"record", "-P", "0x100", "-d", "1", "-o", "-"});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "avsrc: writing the recording to standard output: standard output is a terminal; give -o FILE or send "
            "it into a pipe\n");
  EXPECT_EQ(r.out, "");
}

TEST_F(AvsrcFailures, LossMadeOnPurposeIsReportedWithItsOwnStatus) {
  // A two-packet ring flooded at 400 Mbit/s: the card drops most of it.
  const std::string config = avsrc_.PathOf("tiny-ring.json");
  // 400 Mbit/s at 1504 bits a packet is about 266000 packets a second, so two places in the ring
  // fill in under 8 microseconds, faster than a reader can be expected to empty them.
  std::ofstream(config) << R"({"adapters": [{"name": "Tiny ring", "ringPackets": 2, "transponders": [
    {"frequencyKHz": 11778000, "symbolRate": 27500, "stream": "mpeg2-mp2.ts", "pacing": "bitrate",
     "bitRate": 400000000}]}]})";
  const AvsrcResult r = avsrc_.Run({"--card-config", config, "record", "-P", "0x100,0x101", "-d", "1.5", "-o",
                                    avsrc_.PathOf("lossy.ts"), "--quiet"});
  ASSERT_TRUE(r.exited) << r.err;
  // A status of its own lets a script tell a recording with gaps from a complete one (0) and from
  // a failed run (1).
  EXPECT_EQ(r.status, 3) << r.err;
  // --quiet does not silence the report of loss, and nothing else is printed beside it.
  EXPECT_EQ(Lines(r.err), 1u) << r.err;
  EXPECT_NE(r.err.find("; lost "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" in the card's ring\n"), std::string::npos) << r.err;
}

TEST_F(AvsrcFailures, ARunThatRecordsNothingSaysWhy) {
  AvsrcResult r = avsrc_.Run({"record", "-P", "0x1FFF,0x1E1,0x1E2", "-d", "1", "-o", avsrc_.PathOf("none.ts")});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1);
  // Cut after "1." because the fraction of the measured time varies from run to run.
  EXPECT_NE(r.err.find("avsrc: recorded nothing in 1."), std::string::npos) << r.err;
  // The PIDs come back in the order given, each as four hexadecimal digits: 0x1E1 is shown as
  // 0x01E1.
  EXPECT_NE(r.err.find(": the transponder carries none of 0x1FFF, 0x01E1, 0x01E2 (locked and routed, but no packet "
                       "arrived)\n"),
            std::string::npos)
      << r.err;
  // An adapter that starts untuned has no lock.
  const std::string config = avsrc_.PathOf("untuned.json");
  std::ofstream(config) << R"({"adapters": [{"initialTransponder": -1, "transponders": [
    {"frequencyKHz": 11778000, "symbolRate": 27500, "stream": "mpeg2-mp2.ts"}]}]})";
  r = avsrc_.Run({"--card-config", config, "record", "-P", "0x100", "-d", "1", "-o", avsrc_.PathOf("none.ts")});
  EXPECT_EQ(r.status, 1);
  // The missing lock is named as the cause, not the transponder's lack of the PID as above.
  EXPECT_NE(r.err.find(": the tuner has no lock\n"), std::string::npos) << r.err;
}

// A run that fails before it writes (no such service, PIDs that carry
// nothing, a transponder without the PIDs) leaves an earlier file as it was
// and makes no empty one.
TEST_F(AvsrcFailures, ARunThatWritesNothingLeavesTheFileAsItWas) {
  const std::string earlier = "an earlier recording\n";
  // The output option is left out here; the loop adds it, once for a file that exists and once for
  // one that does not.
  const std::vector<std::vector<std::string>> runs = {
      {"watch", "--service", "nosuch", "-d", "1"},
      {"watch", "-V", "0x200", "-A", "0x1FFF", "-d", "1"},
      {"record", "--service", "nosuch", "-d", "1"},
      {"record", "-P", "0x1E1", "-d", "1"},
  };
  for (size_t i = 0; i < runs.size(); ++i) {
    const std::vector<std::string>& run = runs[i];
    const std::string kept = avsrc_.PathOf("kept" + std::to_string(i));
    const std::string fresh = avsrc_.PathOf("fresh" + std::to_string(i));
    std::ofstream(kept) << earlier;
    for (const std::string& file : {kept, fresh}) {
      // A copy, because the same run is needed again without the -o added for the first file.
      std::vector<std::string> args = run;
      args.insert(args.end(), {"-o", file});
      const AvsrcResult r = avsrc_.Run(args);
      ASSERT_TRUE(r.exited) << r.err;
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_EQ(Lines(r.err), 1u) << r.err;
    }
    EXPECT_EQ(ReadFile(kept), earlier) << run[0] << " " << run[1];
    // The stream is good only if the file could be opened, so a false result shows that no file
    // was made.
    EXPECT_FALSE(std::ifstream(fresh).good()) << run[0] << " " << run[1] << " made an empty file";
    std::remove(kept.c_str());
  }
}

// Standard output on a full disk: the listing did not reach its reader.
TEST_F(AvsrcFailures, OutputToAFullDiskIsAFailure) {
  for (const char* command : {"scan", "status", "tune -f 11778", "adapters"}) {
    // The order of the redirections matters: standard error is first sent to where the output is
    // captured, and only then does standard output go to /dev/full. The other way round, the error
    // message would be lost on the full device too. The echo is a separate command, so its line
    // still arrives.
    const std::string said = CommandOutput("AVSRC_REGISTRY='" + avsrc_.PathOf("registry.txt") + "' " AVSRC_PROGRAM " " +
                                           command + " 2>&1 >/dev/full; echo \"status $?\"");
    EXPECT_EQ(said, "avsrc: writing to standard output: 0x80070070 (no space left on the device)\nstatus 1\n")
        << command;
  }
}

// Runs that end before anything could arrive say so, rather than blaming
// the transponder: a run shorter than the first packet takes, and a stop
// signal during a scan, a tune's report or before the first packet.
TEST_F(AvsrcFailures, ARunStoppedEarlySaysItWasStopped) {
  // 1 ms, shorter than the first packet takes to arrive.
  AvsrcResult r = avsrc_.Run({"record", "-P", "0x100", "-d", "0.001", "-o", avsrc_.PathOf("short.ts")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(": the run ended at its --duration before the first packet of 0x0100 arrived\n"),
            std::string::npos)
      << r.err;
  // A transponder without a PAT keeps a scan waiting for it.
  const std::string stream = avsrc_.PathOf("no-pat.ts");
  {
    const std::string sample = ReadFile(std::string(AVSRC_STREAMS_DIR) + "/mpeg2-mp2.ts");
    std::string kept;
    // Copies the sample without the packets of PID 0, which carry the PAT. The bound leaves out an
    // incomplete packet at the end, so no read goes past the sample.
    for (size_t at = 0; at + kTsPacketSize <= sample.size(); at += kTsPacketSize)
      if (TsPacketPid(reinterpret_cast<const BYTE*>(sample.data() + at)) != 0) kept += sample.substr(at, kTsPacketSize);
    std::ofstream(stream, std::ios::binary) << kept;
  }
  const std::string config = avsrc_.PathOf("no-pat.json");
  std::ofstream(config) << R"({"adapters": [{"transponders": [{"frequencyKHz": 11778000, "symbolRate": 27500,
    "stream": ")" << stream << R"("}]}]})";
  struct Case {
    std::vector<std::string> args;
    // Found in the error output, which shows these lines only because each run gets --debug.
    const char* step;  // the debug line that shows the step under way
    const char* says;
  };
  // None of these runs has a -d, so the signal is what ends them. Each waits for something: the
  // scans for a PAT that was filtered out, the last recording for a PID the stream does not carry.
  const Case cases[] = {
      {{"scan"}, "AddDataPinPids(\"Data 3\"", "avsrc: scanning the transponder: stopped by a signal before the tables were in\n"},
      {{"record", "-S", "1", "-o", avsrc_.PathOf("stopped.ts")}, "AddDataPinPids(\"Data 3\"",
       "avsrc: scanning the transponder: stopped by a signal before the tables were in\n"},
      {{"tune", "-f", "11778"}, "Tune to ", "avsrc: tune: stopped by a signal after tuning, before the report was read\n"},
      {{"record", "-P", "0x1E1", "-o", avsrc_.PathOf("none.ts")}, "AddDataPinPids(\"Data 0\"",
       "the run ended by a stop signal before the first packet of 0x01E1 arrived\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"--card-config", config, "--debug"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The interrupt waits until the step has shown up in the debug output. Sent at a fixed time it
    // could arrive before the step began and bring out another message.
    r = avsrc_.RunAndInterrupt(args, [&] { return avsrc_.ErrorSoFar().find(c.step) != std::string::npos; });
    ASSERT_TRUE(r.exited) << c.args[0];
    EXPECT_EQ(r.status, 1) << c.args[0];
    // Searched for instead of compared whole, since the debug lines are in the same stream.
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

// A card without adapters: the opening's code comes with what it means here.
TEST_F(AvsrcFailures, ACardWithoutAdaptersSaysSo) {
  const std::string config = avsrc_.PathOf("no-adapters.json");
  std::ofstream(config) << R"({"adapters": []})";
  const AvsrcResult r = avsrc_.Run({"--card-config", config, "tune", "-f", "11778"});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1);
  // The same code as for adapter 3 in the bad values above, but with another explanation: there
  // the card had one adapter, here it has none.
  EXPECT_EQ(r.err, "avsrc: opening adapter 0: 0x91000001 (opening an adapter failed): there is no adapter (see avsrc "
                   "adapters)\n");
}

TEST_F(AvsrcFailures, ACardConfigurationThatCannotBeReadSaysWhy) {
  const std::string missing = avsrc_.PathOf("missing.json");
  // The path is given through NUBO_CONFIG instead of --card-config, and the message is expected to
  // name that variable, so the user knows where the path came from.
  const std::string said = CommandOutput("AVSRC_REGISTRY='" + avsrc_.PathOf("registry.txt") + "' NUBO_CONFIG='" +
                                         missing + "' " AVSRC_PROGRAM " adapters 2>&1; echo \"status $?\"");
  // The prefix ends at the opening bracket, which leaves the wording of the reason open.
  EXPECT_EQ(said.rfind("avsrc: reading the card configuration " + missing + " (NUBO_CONFIG): 0x80070002 (", 0), 0u)
      << said;
  EXPECT_NE(said.find(")\nstatus 1\n"), std::string::npos) << said;
  // Two newlines, one for the error and one for the status line the shell adds, so the error is a
  // single line.
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;
}

TEST_F(AvsrcFailures, RegistryStores) {
  // Separate from the fixture's avsrc_, whose store is already registered; this test needs stores
  // in other states.
  AvsrcProcess fresh;
  // An empty store file is an empty store.
  std::ofstream(fresh.PathOf("registry.txt")).close();
  AvsrcResult r = fresh.Run({"adapters"});
  EXPECT_EQ(r.status, 0) << r.err;
  // With nothing registered, the command registers the filter itself, says so on standard error
  // and still succeeds.
  EXPECT_NE(r.err.find("avsrc: registered "), std::string::npos) << r.err;
  // One that is not a store is one line: its path, the reason, the remedy.
  AvsrcProcess broken;
  std::ofstream(broken.PathOf("registry.txt")) << "this is no registry store\n";
  r = broken.Run({"adapters"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Lines(r.err), 1u) << r.err;
  // Only the start and, below, the remedy are fixed; the reason between them may be worded freely.
  EXPECT_EQ(r.err.rfind("avsrc: the registry store " + broken.PathOf("registry.txt") + " cannot be used: ", 0), 0u)
      << r.err;
  EXPECT_NE(r.err.find("; move it aside or point AVSRC_REGISTRY at another file\n"), std::string::npos) << r.err;
  // One named in a folder that is not there: refused, and no folder is made.
  const std::string missing = broken.PathOf("no-such-folder");
  // Started through the shell so that AVSRC_REGISTRY can point into the missing folder.
  const std::string said = CommandOutput("AVSRC_REGISTRY='" + missing + "/registry.txt' " AVSRC_PROGRAM " adapters 2>&1");
  EXPECT_EQ(said, "avsrc: the registry store " + missing +
                      "/registry.txt cannot be used: its folder does not exist; make it or point AVSRC_REGISTRY at "
                      "another file\n");
  // Refusing is not enough: a folder made on the way would leave a mistyped path behind on disk.
  EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace
}  // namespace avsrc_e2e
