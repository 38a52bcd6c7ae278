// The registry store's text format. Any text is read safely; a text that
// reads writes out as one that reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/registry/RegistryTextFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  platform::RegistryTree tree;
  std::string error;
  if (!platform::RegistryTextFormat::Read(text, &tree, &error)) {
    if (error.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  const std::string written = platform::RegistryTextFormat::Write(tree);
  platform::RegistryTree again;
  if (!platform::RegistryTextFormat::Read(written, &again, &error)) {
    std::fprintf(stderr, "written text does not read back: %s\n", error.c_str());
    std::abort();
  }
  if (platform::RegistryTextFormat::Write(again) != written) {
    std::fprintf(stderr, "written text does not read back to itself\n");
    std::abort();
  }
  return 0;
}
