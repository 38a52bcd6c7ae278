// A transport stream file as the card plays it: read and checked once when
// the configuration loads, its packets brought to 188 bytes on the packet
// grid (192-byte and 204-byte files included), with what a loop needs to
// stay one broadcast. Immutable once loaded, so adapters share it without a
// lock.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/win32/WinTypes.h"
#include "transport/TsPacket.h"

namespace nubo {

class CStreamFile {
 public:
  static constexpr WORD kNoPid = 0xFFFF;

  // Null with a reason ("does not exist", "is empty", "is not a transport
  // stream ...") when the file cannot be played.
  static std::shared_ptr<const CStreamFile> Load(const std::string& path, std::string* error);

  const std::string& Path() const { return path_; }
  size_t Packets() const { return packets_.size() / kTsPacketSize; }
  const BYTE* Packet(size_t index) const { return packets_.data() + index * kTsPacketSize; }
  // 188, 192 (a 4-byte prefix before each packet) or 204 (16 bytes after).
  size_t FilePacketSize() const { return filePacketSize_; }
  // Bytes of one pass that are no part of a whole packet: junk, torn
  // packets, a torn tail.
  ULONGLONG DroppedBytes() const { return droppedBytes_; }
  // The PID of the first PCR and how many PCRs it carries.
  WORD PcrPid() const { return pcrPid_; }
  size_t PcrCount() const { return pcrCount_; }
  // How much later, in 90 kHz ticks, each pass of the file plays than the
  // one before: the longest span of time stamps in it plus one step, and no
  // less than its PCRs need to go on rising. 0 when it has no time stamps.
  ULONGLONG LoopTicks() const { return loopTicks_; }

 private:
  CStreamFile() = default;
  bool Extract(const std::vector<BYTE>& bytes, size_t stride, size_t first);
  void Measure();

  std::string path_;
  std::vector<BYTE> packets_;
  size_t filePacketSize_ = kTsPacketSize;
  ULONGLONG droppedBytes_ = 0;
  WORD pcrPid_ = kNoPid;
  size_t pcrCount_ = 0;
  ULONGLONG loopTicks_ = 0;
};

}  // namespace nubo
