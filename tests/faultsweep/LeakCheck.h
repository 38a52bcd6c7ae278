// What a filter may leave behind in the process: threads, platform handles
// and file descriptors, counted before and after a test's work, each time
// with the simulated card in its default configuration. Threads end
// a moment after they are told to, so the check waits for the counts to come
// back, within a generous bound.
#pragma once

#include <cstddef>

namespace faultsweep {

struct ProcessResources {
  size_t threads = 0;      // entries of /proc/self/task
  size_t handles = 0;      // the platform's open handles
  size_t descriptors = 0;  // entries of /proc/self/fd

  static ProcessResources Now();
};

// The counts with the simulated card back at its default configuration,
// whose adapters keep a notification thread each.
ProcessResources BaselineOnDefaultCard();

// Fails the test unless every count comes back to at most its value in before.
void ExpectBackTo(const ProcessResources& before);

}  // namespace faultsweep
