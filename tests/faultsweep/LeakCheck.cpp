/*
 * Samples threads and descriptors by counting directory entries under /proc/self and takes the
 * handle count from the platform layer; a later check samples again until one sample is within the
 * baseline or the wait gives up.
 */
#include "tests/faultsweep/LeakCheck.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "driver/sim/NuboControl.h"
#include "platform/win32/Handle.h"
#include "tests/support/NuboTestSupport.h"

namespace faultsweep {
namespace {

// A folder that cannot be opened throws here, so it never passes for a count of zero.
size_t Entries(const char* folder) {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}

}  // namespace

ProcessResources ProcessResources::Now() {
  ProcessResources now;
  now.threads = Entries("/proc/self/task");
  now.handles = platform::OpenHandleCount();
  // The iterator's own descriptor is open while it counts; it is so every time.
  now.descriptors = Entries("/proc/self/fd");
  return now;
}

ProcessResources BaselineOnDefaultCard() {
  // ExpectBackTo does no reset itself: the card must be back at this configuration before it is
  // called.
  NuboControlReset();
  return ProcessResources::Now();
}

void ExpectBackTo(const ProcessResources& before) {
  // Declared outside the lambda so the last sample is still there for the failure message.
  ProcessResources now;
  const bool back = nubo_test::WaitFor([&] {
    now = ProcessResources::Now();
    // With 9 threads before, 8 or 9 pass and 10 keeps waiting.
    return now.threads <= before.threads && now.handles <= before.handles && now.descriptors <= before.descriptors;
  });
  std::string names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    // A thread that ended since the listing leaves its name empty.
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names += " " + name;
  }
  EXPECT_TRUE(back) << "threads (now:" << names << ") " << before.threads << " -> " << now.threads << ", handles " << before.handles
                    << " -> " << now.handles << ", descriptors " << before.descriptors << " -> " << now.descriptors;
}

}  // namespace faultsweep
