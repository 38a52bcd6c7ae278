// The simulated card's JSON configuration, on any text. Stream names are
// resolved against a folder that does not exist, so nothing is read from disk.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/sim/NuboConfigJson.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<NuboAdapterConfig> adapters;
  std::string error;
  if (nubo::ParseNuboConfigJson(text, "/nonexistent-fuzz-folder", &adapters, &error)) {
    for (const auto& adapter : adapters) {
      if (adapter.dwRingPackets < 2 || adapter.dwRingPackets > kNuboMaxRingPackets) std::abort();
    }
  } else if (error.empty()) {
    std::abort();  // a refusal always says why
  }
  return 0;
}
