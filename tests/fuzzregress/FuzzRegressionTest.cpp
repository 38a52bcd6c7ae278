// Every regression input of every fuzz target, replayed through the target's
// entry function: the crashes the fuzzers found (crash-*) and a few inputs
// of their corpora that reach deep into each reader (corpus-*). A target
// aborts on a broken invariant, and each input is an exact heap copy, so the
// sanitizer presets see any read past its end. The targets are those of
// fuzz/targets.txt, which the build hands over as FuzzTargets.inc.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#define AVSRC_FUZZ_TARGET(name) extern "C" int name##_entry(const uint8_t* data, size_t size);
#include "FuzzTargets.inc"
#undef AVSRC_FUZZ_TARGET

namespace {

namespace fs = std::filesystem;

struct Target {
  const char* name;
  int (*entry)(const uint8_t*, size_t);
};
// What ctest shows for the case, in place of its bytes.
void PrintTo(const Target& c, std::ostream* os) { *os << c.name; }

class FuzzRegression : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzRegression, EveryInputRunsCleanly) {
  const Target& target = GetParam();
  const fs::path folder = fs::path(AVSRC_FUZZ_INPUTS) / target.name;
  ASSERT_TRUE(fs::is_directory(folder)) << folder;
  std::vector<fs::path> inputs;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.is_regular_file()) inputs.push_back(entry.path());
  std::sort(inputs.begin(), inputs.end());
  ASSERT_FALSE(inputs.empty()) << "no inputs in " << folder;
  for (const fs::path& input : inputs) {
    std::ifstream file(input, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(file.eof() || file.good()) << input;
    // Exactly the input's size, so a read one byte past it is outside the allocation.
    auto copy = std::make_unique<uint8_t[]>(bytes.size() + (bytes.empty() ? 1 : 0));
    std::memcpy(copy.get(), bytes.data(), bytes.size());
    SCOPED_TRACE(input.filename().string());
    EXPECT_EQ(target.entry(copy.get(), bytes.size()), 0);
  }
}

#define AVSRC_FUZZ_TARGET(name) Target{#name, name##_entry},
const Target kTargets[] = {
#include "FuzzTargets.inc"
};
#undef AVSRC_FUZZ_TARGET

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegression, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target>& info) { return std::string(info.param.name); });

// A folder of inputs whose target has left the list would no longer be replayed.
TEST(FuzzRegressionInputs, EveryFolderBelongsToAListedTarget) {
  std::set<std::string> listed;
  for (const Target& target : kTargets) listed.insert(target.name);
  for (const auto& entry : fs::directory_iterator(AVSRC_FUZZ_INPUTS))
    EXPECT_TRUE(listed.count(entry.path().filename().string()))
        << entry.path() << " holds inputs of a target that fuzz/targets.txt does not list";
}

}  // namespace
