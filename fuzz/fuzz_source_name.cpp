// The source-name parser of IFileSourceFilter::Load, on any text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "filter/SourceName.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string name(reinterpret_cast<const char*>(data), size);  // ends in a zero
  SourceNamePids pids;
  const HRESULT hr = ParseSourceName(name.c_str(), &pids);
  if (hr != S_OK && hr != E_FAIL) std::abort();
  if (hr == S_OK && pids.found && pids.values[0] > 0x1FFE && pids.values[1] > 0x1FFE) std::abort();
  return 0;
}
