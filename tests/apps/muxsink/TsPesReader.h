// Test helper: the PES packets of one PID of a bundled transport stream,
// each with its payload and its PTS and DTS (90 kHz), in stream order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PesPacket {
  std::vector<uint8_t> pes;  // the whole packet, header included
  size_t payloadOffset = 0;
  bool hasPts = false;
  bool hasDts = false;
  int64_t pts = 0;
  int64_t dts = 0;
  const uint8_t* Payload() const { return pes.data() + payloadOffset; }
  size_t PayloadSize() const { return pes.size() - payloadOffset; }
};

// Empty when the file cannot be read.
std::vector<PesPacket> ReadPesPackets(const std::string& path, int pid);
