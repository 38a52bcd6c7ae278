// Test helper: what ffprobe and ffmpeg (run as child processes) read in a
// written container: its streams, each stream's packets with times in
// seconds, and what a full decode complains about.
#pragma once

#include <string>
#include <vector>

struct ProbedPacket {
  double pts = 0;  // seconds; NaN when the packet has none
  double dts = 0;
  bool key = false;
};

struct ProbedStream {
  std::string codecType;  // "video", "audio"
  std::string codecName;
  int width = 0;
  int height = 0;
  std::string displayAspect;
  int sampleRate = 0;
  int channels = 0;
  std::vector<ProbedPacket> packets;
};

struct ProbedContainer {
  bool read = false;  // ffprobe ran and its output parsed
  std::string formatName;
  std::vector<ProbedStream> streams;
  const ProbedStream* Find(const std::string& codecType) const;
};

ProbedContainer ProbeContainer(const std::string& path);
// What `ffmpeg -v error -i path -f null -` prints (both outputs); with the exit status appended when not 0.
std::string DecodeComplaints(const std::string& path);
