/*
 * Runs ffprobe and ffmpeg through the shell and turns what they print into values a test can
 * compare. ProbeContainer parses ffprobe's JSON, first collecting the streams with their time
 * bases, then handing each packet to its stream by index with its times in seconds. A failed
 * command or unusable JSON returns early with read still false. DecodeComplaints returns the raw
 * text of a full decode, which is empty when ffmpeg printed nothing and exited with 0.
 */
#include "tests/apps/muxsink/ContainerProbe.h"

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

namespace {

// Standard output (and, with mergeErrors, standard error) of a shell command, and its status.
std::string CommandOutput(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  // The status is left untouched here, which is why callers preset it to -1.
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  int rc = pclose(pipe);
  if (status != nullptr) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

double Seconds(const nlohmann::json& packet, const char* key, double timeBase) {
  if (!packet.contains(key) || !packet[key].is_number()) return std::nan("");
  return packet[key].get<double>() * timeBase;
}

double ParseTimeBase(const std::string& text) {
  // "1/90000" gives the seconds per tick, so a pts of 180000 becomes 2.0 s. Text without a slash
  // gives 0.
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return 0;
  return std::atof(text.substr(0, slash).c_str()) / std::atof(text.substr(slash + 1).c_str());
}

}  // namespace

const ProbedStream* ProbedContainer::Find(const std::string& codecType) const {
  // The first match wins. The pointer refers into streams, so it lasts only as long as the
  // container and its unchanged vector.
  for (const ProbedStream& stream : streams) {
    if (stream.codecType == codecType) return &stream;
  }
  return nullptr;
}

ProbedContainer ProbeContainer(const std::string& path) {
  ProbedContainer container;
  int status = -1;
  const std::string text = CommandOutput(
      "ffprobe -v error -of json -show_format -show_streams -show_packets '" + path + "' 2>/dev/null", &status);
  if (status != 0) return container;
  // The false turns parse exceptions off; bad JSON yields a discarded value instead.
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.contains("streams")) return container;
  std::vector<double> timeBases;
  for (const nlohmann::json& s : json["streams"]) {
    ProbedStream stream;
    stream.codecType = s.value("codec_type", "");
    stream.codecName = s.value("codec_name", "");
    stream.width = s.value("width", 0);
    stream.height = s.value("height", 0);
    stream.displayAspect = s.value("display_aspect_ratio", "");
    // ffprobe writes the sample rate as a JSON string; asking for an int would throw.
    stream.sampleRate = std::atoi(s.value("sample_rate", "0").c_str());
    stream.channels = s.value("channels", 0);
    timeBases.push_back(ParseTimeBase(s.value("time_base", "")));
    container.streams.push_back(std::move(stream));
  }
  if (json.contains("packets")) {
    for (const nlohmann::json& p : json["packets"]) {
      const size_t index = p.value("stream_index", 0);
      // Protects both vectors, which share their indices.
      if (index >= container.streams.size()) continue;
      ProbedPacket packet;
      packet.pts = Seconds(p, "pts", timeBases[index]);
      packet.dts = Seconds(p, "dts", timeBases[index]);
      packet.key = p.value("flags", "").find('K') != std::string::npos;
      container.streams[index].packets.push_back(packet);
    }
  }
  if (json.contains("format")) container.formatName = json["format"].value("format_name", "");
  container.read = true;
  return container;
}

std::string DecodeComplaints(const std::string& path) {
  int status = -1;
  std::string out = CommandOutput("ffmpeg -nostdin -v error -i '" + path + "' -f null - 2>&1", &status);
  // Keeps a failure that printed nothing from looking like a flawless decode.
  if (status != 0) out += "[exit status " + std::to_string(status) + "]";
  return out;
}
