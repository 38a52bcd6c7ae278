/*
 * Turns a configuration into loaded stream files, one list per adapter in transponder order.
 * Transponders that name the same path share one loaded file. The lists are built locally and
 * handed over after the last file has loaded, so a failure sets *error and leaves *streams
 * untouched.
 */
#include "nubo/TransponderStreams.h"

#include <map>

#include "platform/win32/DebugOutput.h"

namespace nubo {

namespace {

std::string Where(size_t adapter, size_t transponder, const NuboTransponderConfig& t) {
  return "adapters[" + std::to_string(adapter) + "].transponders[" + std::to_string(transponder) + "] (" +
         std::to_string(t.dwFrequencyKHz) + " kHz)";
}

void SayWhatThePlayerDoes(const std::string& where, const NuboTransponderConfig& t, const CStreamFile& file) {
  if (file.DroppedBytes() > 0)
    platform::DebugPrintf("NuboDll: %s: %s: %llu bytes are no whole %zu-byte packet and are dropped on every pass\n",
                          where.c_str(), file.Path().c_str(), static_cast<unsigned long long>(file.DroppedBytes()), file.FilePacketSize());
  // Pacing needs the time between two PCRs, so a single one is no help. A configured rate of 0 is
  // reported as 4000000.
  if (t.pacing == NuboPacing::kPcr && file.PcrCount() < 2)
    platform::DebugPrintf("NuboDll: %s: %s has %zu PCR%s, too few to pace by: paced at %lu bit/s instead\n",
                          where.c_str(), file.Path().c_str(), file.PcrCount(), file.PcrCount() == 1 ? "" : "s",
                          static_cast<unsigned long>(t.dwBitRate ? t.dwBitRate : 4000000));
}

}  // namespace

bool LoadTransponderStreams(const std::vector<NuboAdapterConfig>& adapters, const std::string& streamsDirectory,
                            std::vector<TransponderStreams>* streams, std::string* error) {
  std::map<std::string, std::shared_ptr<const CStreamFile>> loaded;
  std::vector<TransponderStreams> result;
  for (size_t a = 0; a < adapters.size(); ++a) {
    TransponderStreams files;
    for (size_t i = 0; i < adapters[a].transponders.size(); ++i) {
      const NuboTransponderConfig& t = adapters[a].transponders[i];
      // An empty name does not count as relative, so it reaches Load as it is and gets no folder
      // hint on failure.
      const bool relative = !t.stream.empty() && t.stream.front() != '/';
      // With the folder "/srv/streams", "a.ts" becomes "/srv/streams/a.ts"; without a folder the
      // name is passed on unchanged.
      const std::string path = relative && !streamsDirectory.empty() ? streamsDirectory + "/" + t.stream : t.stream;
      auto known = loaded.find(path);
      if (known == loaded.end()) {
        std::string why;
        std::shared_ptr<const CStreamFile> file = CStreamFile::Load(path, &why);
        if (!file) {
          *error = Where(a, i, t) + ": stream \"" + path + "\" " + why;
          // The hint depends on the exact wording that Load puts in why; changing that text there
          // would silently drop it.
          if (relative && why == "does not exist")
            *error += streamsDirectory.empty()
                          ? " (relative names are looked up beside the configuration file; no streams folder was found)"
                          : " (relative names are looked up beside the configuration file, then in " +
                                streamsDirectory + ")";
          return false;
        }
        known = loaded.emplace(path, std::move(file)).first;
      }
      SayWhatThePlayerDoes(Where(a, i, t), t, *known->second);
      files.push_back(known->second);
    }
    result.push_back(std::move(files));
  }
  *streams = std::move(result);
  return true;
}

}  // namespace nubo
