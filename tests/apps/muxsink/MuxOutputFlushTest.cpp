// What a watch killed at any moment leaves in its file: the container's
// header as soon as it is written, and the packets of every second of
// stream time once the next second begins. MP2 frames of 24 ms (their bytes
// do not matter to the muxers) into each container. And where the
// libraries' own complaints go.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "apps/muxsink/CMuxOutput.h"
#include "platform/win32/DebugOutput.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

long long SizeOnDisk(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

class MuxOutputFlush : public ::testing::TestWithParam<const char*> {};

TEST_P(MuxOutputFlush, TheHeaderAndEachSecondReachTheFile) {
  const std::string path = ::testing::TempDir() + "mux_flush_" + GetParam() + std::to_string(::getpid());
  CMuxOutput output;
  ASSERT_EQ(output.OpenFile(path, GetParam()), S_OK) << output.ErrorText();
  MuxStreamFormat format;
  format.codec = MuxCodec::Mp2;
  format.sampleRate = 48000;
  format.channels = 2;
  format.frameDuration = 240000;
  ASSERT_EQ(output.AddStream(format, false), 0) << output.ErrorText();
  ASSERT_EQ(output.WriteHeader(), S_OK) << output.ErrorText();
  const long long header = SizeOnDisk(path);
  if (std::string(GetParam()) == "matroska") {
    EXPECT_GT(header, 0);
  }
  // Big frames: the I/O buffer fills between the flushes of each second.
  const std::vector<BYTE> frame(20000, 0x55);
  long long second = header;
  for (int i = 0; i < 100; ++i) {  // 2.4 s
    MuxPlacement at;
    at.pts = at.dts = static_cast<REFERENCE_TIME>(i) * 240000;
    at.duration = 240000;
    ASSERT_EQ(output.WritePacket(0, frame.data(), static_cast<LONG>(frame.size()), at, true), S_OK);
    // An MPEG-TS file ends with a whole packet whenever the process ends.
    if (std::string(GetParam()) == "mpegts") {
      EXPECT_EQ(SizeOnDisk(path) % 188, 0) << "after frame " << i;
    }
    // The first frame past 1 s: what came before it is on disk.
    if (i == 42) second = SizeOnDisk(path);
  }
  EXPECT_GE(second, header + 40 * static_cast<long long>(frame.size())) << "header " << header;
  EXPECT_EQ(output.Finish(), S_OK);
  std::remove(path.c_str());
}

// A locked output handed over as its descriptor's path is named by its own path in messages.
TEST(MuxOutputMessages, AnOutputGivenByItsDescriptorIsNamedByItsPath) {
  const std::string path = ::testing::TempDir() + "mux_named_" + std::to_string(::getpid()) + ".mkv";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  CMuxOutput output;
  ASSERT_EQ(output.OpenFile("/proc/self/fd/" + std::to_string(fd), "matroska"), S_OK) << output.ErrorText();
  char resolved[4096];
  ASSERT_NE(::realpath(path.c_str(), resolved), nullptr);
  EXPECT_EQ(output.Name(), resolved);
  output.Abandon();
  ::close(fd);
  std::remove(path.c_str());
}

TEST(MuxOutputMessages, TheLibrariesWarningsGoToTheDebugChannel) {
  CMuxOutput::RouteLibraryMessages();
  std::string debug;
  platform::DebugOutputSink previous = platform::SetDebugOutputSink([&](std::string_view text) { debug += text; });
  testing::internal::CaptureStderr();
  av_log(nullptr, AV_LOG_WARNING, "a warning of %d\n", 7);
  av_log(nullptr, AV_LOG_INFO, "chatter\n");
  const std::string errors = testing::internal::GetCapturedStderr();
  platform::SetDebugOutputSink(std::move(previous));
  EXPECT_EQ(errors, "");
  EXPECT_EQ(debug, "avsrc: libav: a warning of 7\n");
}

INSTANTIATE_TEST_SUITE_P(Containers, MuxOutputFlush, ::testing::Values("matroska", "mpegts"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
