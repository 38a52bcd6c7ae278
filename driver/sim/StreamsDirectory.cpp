/*
 * Takes the first place that fits. A non-empty environment setting wins and is returned without a
 * look at its contents, while the folders tried after it must hold the marker file.
 */
#include "driver/sim/StreamsDirectory.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace nubo {

namespace {

// Any bundled stream marks the folder.
constexpr const char* kMarker = "mpeg2-mp2.ts";

bool HoldsStreams(const std::filesystem::path& folder) {
  std::error_code error;
  return std::filesystem::is_regular_file(folder / kMarker, error);
}

}  // namespace

std::string FindStreamsDirectory() {
  if (const char* configured = std::getenv("NUBO_STREAMS_DIR"); configured && *configured) return configured;
  Dl_info info{};
  // The address of this very function lets dladdr name the binary that contains it, so the search
  // does not depend on the working directory. For /opt/x/lib/libn.so the candidates are
  // /opt/x/lib/streams, /opt/x/streams and /opt/x/share/nubo/streams.
  if (dladdr(reinterpret_cast<void*>(&FindStreamsDirectory), &info) && info.dli_fname) {
    std::error_code error;
    const std::filesystem::path library = std::filesystem::absolute(info.dli_fname, error);
    const std::filesystem::path folder = library.parent_path();
    for (const auto& candidate : {folder / "streams", folder.parent_path() / "streams",
                                  folder.parent_path() / "share" / "nubo" / "streams"})
      if (HoldsStreams(candidate)) return candidate.lexically_normal().string();
  }
#ifdef NUBO_SOURCE_STREAMS_DIR
  if (HoldsStreams(NUBO_SOURCE_STREAMS_DIR)) return NUBO_SOURCE_STREAMS_DIR;
#endif
  return {};
}

}  // namespace nubo
