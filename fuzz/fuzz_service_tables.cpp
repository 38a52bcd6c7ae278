// The table reader of scan, record and watch: the input's 188-byte packets go
// through CServiceTables as the packet tap gives them, each in a heap block of
// exactly one packet, so a read past a packet's end is outside its block.
// Reading the programmes back after every packet walks whatever the decoders
// made of it.
//
// Input: packets. Byte 0 of each is forced to the sync byte; a PID of no
// table is moved, by its value modulo 3, to the PAT, the SDT or the first PMT
// PID the PAT named.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "apps/avsrc/ServiceTables.h"
#include "transport/TsPacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  avsrc::CServiceTables tables;
  for (size_t at = 0; at + kTsPacketSize <= size; at += kTsPacketSize) {
    auto packet = std::make_unique<BYTE[]>(kTsPacketSize);
    std::memcpy(packet.get(), data + at, kTsPacketSize);
    packet[0] = kTsSyncByte;
    WORD pid = TsPacketPid(packet.get());
    const std::vector<WORD> pmts = tables.PmtPids();
    const bool table = pid == avsrc::kPatPid || pid == avsrc::kSdtPid ||
                       std::find(pmts.begin(), pmts.end(), pid) != pmts.end();
    if (!table) pid = pid % 3 == 0 ? avsrc::kPatPid : pid % 3 == 1 || pmts.empty() ? avsrc::kSdtPid : pmts.front();
    packet[1] = static_cast<BYTE>((packet[1] & 0xE0) | (pid >> 8));
    packet[2] = static_cast<BYTE>(pid & 0xFF);
    tables.Push(packet.get());
    for (const avsrc::Service& service : tables.Services()) {
      if (service.pmtPid == 0 || service.pmtPid > kNullPid) std::abort();
      for (const avsrc::ServiceStream& stream : service.streams)
        if (stream.kind.empty() || stream.codec.empty()) std::abort();
    }
  }
  return 0;
}
