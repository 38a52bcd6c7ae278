/*
 * Turns the stream name of each transponder into a path, loads each distinct path once and hands
 * out shared pointers to the files, grouped by adapter. The first file that fails to load ends the
 * call with an error text. Results are gathered aside and moved out at the end, so a failure
 * leaves the caller's vector as it was, though warnings for earlier transponders may already have
 * gone out.
 */
#include "driver/sim/TransponderStreams.h"

#include <cstdio>
#include <map>

namespace nubo {

namespace {

std::string Where(size_t adapter, size_t transponder, const NuboTransponderConfig& t) {
  return "adapters[" + std::to_string(adapter) + "].transponders[" + std::to_string(transponder) + "] (" +
         std::to_string(t.dwFrequencyKHz) + " kHz)";
}

void SayWhatThePlayerDoes(const std::string& where, const NuboTransponderConfig& t, const CStreamFile& file,
                          const StreamWarningSink& warn) {
  const std::string named = where + ": " + file.Path();
  // The fallback rate also keeps the division for byteSeconds below from dividing by zero.
  const DWORD rate = t.dwBitRate ? t.dwBitRate : 4000000;
  const std::string bitRate = std::to_string(rate) + " bit/s";
  if (file.DroppedBytes() > 0)
    warn(named + ": " + std::to_string(file.DroppedBytes()) + " bytes are no whole " +
         std::to_string(file.FilePacketSize()) + "-byte packet and are dropped on every pass");
  const bool byPcrs = t.pacing == NuboPacing::kPcr && file.PcrCount() >= 2;
  if (t.pacing == NuboPacing::kPcr && !byPcrs)
    warn(named + " has " + std::to_string(file.PcrCount()) + (file.PcrCount() == 1 ? " PCR" : " PCRs") +
         ", too few to pace by: paced at " + bitRate + " instead");
  // An unpaced file plays as fast as it is read: no pass has a length.
  if (t.pacing == NuboPacing::kUnpaced) return;
  // A file is short by the stream's own time when it has any, else by how
  // long its bytes take; a flood of a long file at a high bit rate is not.
  const double streamSeconds = static_cast<double>(file.LoopTicks()) / 90000.0;
  // 1000 packets of 188 bytes at 4000000 bit/s take 0.376 s. The cast comes first so that the
  // whole product is computed in double.
  const double byteSeconds = static_cast<double>(file.Packets()) * kTsPacketSize * 8 / rate;
  const bool timed = file.LoopTicks() > 0;
  if ((timed ? streamSeconds : byteSeconds) >= 1.0) return;
  auto Seconds = [](double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", value);
    return std::string(text);
  };
  std::string told = named + " is shorter than one second: its " + std::to_string(file.Packets()) + " packets ";
  if (timed) told += "hold " + Seconds(streamSeconds) + " of the stream's time" + (byPcrs ? ", paced by their PCRs" : " and ");
  // A file with time of its own that is paced by bit rate is told with both lengths, since the two
  // need not agree.
  if (!byPcrs) told += "take " + Seconds(byteSeconds) + " at " + bitRate;
  warn(told + ", and play again and again");
}

}  // namespace

bool LoadTransponderStreams(const std::vector<NuboAdapterConfig>& adapters, const std::string& streamsDirectory,
                            std::vector<TransponderStreams>* streams, std::string* error,
                            const StreamWarningSink& warn) {
  std::map<std::string, std::shared_ptr<const CStreamFile>> loaded;
  std::vector<TransponderStreams> result;
  for (size_t a = 0; a < adapters.size(); ++a) {
    TransponderStreams files;
    for (size_t i = 0; i < adapters[a].transponders.size(); ++i) {
      const NuboTransponderConfig& t = adapters[a].transponders[i];
      const bool relative = !t.stream.empty() && t.stream.front() != '/';
      // An absolute or empty name, or any name when no streams folder is known, goes to the loader
      // as it stands.
      const std::string path = relative && !streamsDirectory.empty() ? streamsDirectory + "/" + t.stream : t.stream;
      // The key is the resolved path, so "a.ts" and its absolute spelling in the streams folder
      // share one loaded file.
      auto known = loaded.find(path);
      if (known == loaded.end()) {
        std::string why;
        std::shared_ptr<const CStreamFile> file = CStreamFile::Load(path, &why);
        if (!file) {
          *error = Where(a, i, t) + ": stream \"" + path + "\" " + why;
          if (relative && why == "does not exist")
            *error += streamsDirectory.empty()
                          ? " (relative names are looked up beside the configuration file; no streams folder was found)"
                          : " (relative names are looked up beside the configuration file, then in " +
                                streamsDirectory + ")";
          return false;
        }
        known = loaded.emplace(path, std::move(file)).first;
      }
      // Said for a file that was loaded earlier too, because pacing and bit rate belong to the
      // transponder and not to the file.
      SayWhatThePlayerDoes(Where(a, i, t), t, *known->second, warn);
      files.push_back(known->second);
    }
    result.push_back(std::move(files));
  }
  *streams = std::move(result);
  return true;
}

}  // namespace nubo
