// Hand-made PES packets and the TS packets that carry them, for the parser and
// data source tests. A PES is built with its own header; Packetize cuts it into
// 188-byte packets of one PID, padding the last one with adaptation stuffing.
#pragma once

#include <cstdint>
#include <vector>

#include "avpath/AvQueue.h"

namespace avtest {

using Bytes = std::vector<std::uint8_t>;
using Packet = std::vector<std::uint8_t>;  // always 188 bytes

constexpr std::uint16_t kVideoPid = 0x100;
constexpr std::uint16_t kAudioPid = 0x101;

struct PesFields {
  std::uint8_t streamId = 0xE0;
  bool hasPts = false;
  std::uint64_t pts = 0;
  bool hasDts = false;
  std::uint64_t dts = 0;
  // PES_packet_length as written; -1 = the true length (0 when it does not fit 16 bits).
  long lengthField = -1;
  std::uint8_t flags1 = 0x80;  // '10' marker bits
};

// A 5-byte PTS/DTS field with the given 4-bit prefix.
void AppendStamp(Bytes& out, std::uint8_t prefix, std::uint64_t value);
// A PES packet: header with the given fields, then payload.
Bytes MakePes(const PesFields& fields, const Bytes& payload);
// A payload of count bytes counting up from seed, free of 00 00 01 prefixes and of FF Fx syncs.
Bytes Filler(std::size_t count, std::uint8_t seed = 1);
// An MPEG-2 sequence header (00 00 01 B3 ...), 12 bytes.
Bytes SequenceHeader();

// TS packets of pid carrying data; the first has the unit start bit when unitStart.
// cc is the continuity counter to use next and is advanced.
std::vector<Packet> Packetize(std::uint16_t pid, const Bytes& data, std::uint8_t& cc, bool unitStart = true);
// Several PES packets as one continuous payload: a packet in which a PES
// begins gets the unit start bit, so a PES may begin in mid-packet.
std::vector<Packet> PacketizeStream(std::uint16_t pid, const std::vector<Bytes>& pesList, std::uint8_t& cc);
// One TS packet from raw fields: header bytes then payload, stuffed to 188 bytes with an adaptation field.
Packet MakePacket(std::uint16_t pid, bool unitStart, std::uint8_t cc, const Bytes& payload);

// Everything committed in the queue, from nTail to nCommitted, without consuming it.
Bytes Committed(const AvQueue& queue);

}  // namespace avtest
