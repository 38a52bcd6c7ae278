// Where a recording goes: one writer per regular file, any number on a device.
#include <gtest/gtest.h>

#include <filesystem>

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

}  // namespace
}  // namespace avsrc
