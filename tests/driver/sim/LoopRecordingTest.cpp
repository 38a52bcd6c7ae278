// What a recording of the card holds across loops of its file: four passes of
// each sample stream (3 s or 4 s each, all PIDs, unpaced so that the test
// takes no longer than the drain) drained from the ring into a file, which
// ffprobe must read as one broadcast as long as the file's own duration and
// three loops, and in which the checker finds rising PCR, PTS and DTS and no
// continuity error.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "driver/sim/CStreamFile.h"
#include "tests/support/NuboTestSupport.h"

namespace nubo_test {
namespace {

std::string CommandOutput(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string out;
  char buffer[256];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe.get())) out += buffer;
  return out;
}

double ProbedSeconds(const std::string& path) {
  const std::string out = CommandOutput(std::string(NUBO_FFPROBE) +
                                        " -v error -show_entries format=duration -of default=nw=1:nk=1 '" + path +
                                        "' 2>&1");
  EXPECT_FALSE(out.empty());
  return std::atof(out.c_str());
}

TEST(LoopRecordingTest, FourLoopsRecordAsOneBroadcastOfFourTimesTheLength) {
  for (const char* stream : {"mpeg2-mp2.ts", "wrap32-mp2.ts", "wrap33-mp2.ts"}) {
    SCOPED_TRACE(stream);
    const std::string path = NuboControlStreamsDirectory() + "/" + stream;
    std::string error;
    const std::shared_ptr<const nubo::CStreamFile> loaded = nubo::CStreamFile::Load(path, &error);
    ASSERT_TRUE(loaded) << error;
    const size_t filePackets = loaded->Packets();
    std::vector<BYTE> recorded;
    {
      CardSession card({AdapterPlaying(stream, NuboPacing::kUnpaced)});
      RingDrainer ring(card.StartTs({kNuboPidAll}));
      recorded = DrainPackets(ring, 4 * filePackets);
      ASSERT_EQ(recorded.size(), 4 * filePackets * kTsPacketSize);
    }
    EXPECT_EQ(BroadcastFaults(recorded), "");
    const TempFile file("loops.ts", recorded);
    const double loops = 3.0 * static_cast<double>(loaded->LoopTicks()) / 90000;
    EXPECT_NEAR(ProbedSeconds(file.Path()), ProbedSeconds(path) + loops, 0.05);
  }
}

}  // namespace
}  // namespace nubo_test
