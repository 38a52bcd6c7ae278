// Where a recording goes: one writer per regular file, any number on a device.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "apps/avsrc/COutputFile.h"

namespace avsrc {
namespace {

TEST(OutputFile, ARegularFileTakesOneRecordingADeviceAny) {
  const std::string file = (std::filesystem::temp_directory_path() / "avsrc-output-file-test.ts").string();
  {
    COutputFile first;
    COutputFile second;
    ASSERT_FALSE(first.Open(file).Failed());
    const StepResult refused = second.Open(file);
    EXPECT_TRUE(refused.Failed());
    EXPECT_EQ(refused.detail, "in use: another recording is writing it");
  }
  std::filesystem::remove(file);

  COutputFile a;
  COutputFile b;
  EXPECT_FALSE(a.Open("/dev/null").Failed());
  EXPECT_FALSE(b.Open("/dev/null").Failed()) << "two runs writing to /dev/null at once";
}

// Opening only locks: a run that writes nothing leaves an earlier file as it
// was, and one it made goes again; what a writer wrote stays.
TEST(OutputFile, NothingWrittenLeavesTheFolderAsItWas) {
  const auto folder = std::filesystem::temp_directory_path();
  const std::string earlier = (folder / "avsrc-output-file-earlier.ts").string();
  const std::string fresh = (folder / "avsrc-output-file-fresh.ts").string();
  const std::string written = (folder / "avsrc-output-file-written.ts").string();
  std::ofstream(earlier) << "earlier";
  std::filesystem::remove(fresh);
  std::filesystem::remove(written);
  for (const std::string& path : {earlier, fresh, written}) {
    COutputFile output;
    ASSERT_FALSE(output.Open(path).Failed()) << path;
    if (path == written) std::ofstream(output.WriterPath()) << "packets";
    output.Close();
  }
  std::ifstream kept(earlier);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "earlier");
  EXPECT_FALSE(std::filesystem::exists(fresh));
  EXPECT_EQ(std::filesystem::file_size(written), 7u);
  std::filesystem::remove(earlier);
  std::filesystem::remove(written);
}

}  // namespace
}  // namespace avsrc
