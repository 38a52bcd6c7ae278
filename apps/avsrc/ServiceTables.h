// The programmes of a transport stream as its tables describe them: the PAT
// gives the programme numbers and PMT PIDs, each PMT the PCR PID and the
// streams, the SDT (actual transport stream) the names and providers.
// Decoded with libdvbpsi from whole 188-byte packets. Not thread-safe: the
// owner serialises Push and the readers.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/WinTypes.h"
#include "transport/TsPacket.h"

struct dvbpsi_s;
struct dvbpsi_pat_s;
struct dvbpsi_pmt_s;
struct dvbpsi_sdt_s;

namespace avsrc {

constexpr WORD kPatPid = 0x0000;
constexpr WORD kSdtPid = 0x0011;

struct ServiceStream {
  WORD pid = 0;
  BYTE streamType = 0;
  std::string kind;   // "video", "audio" or "data"
  std::string codec;  // "MPEG-2 video", "AC-3 audio", ... or "stream type 0xNN"
};

struct Service {
  WORD number = 0;
  WORD pmtPid = 0;
  WORD pcrPid = kNullPid;  // the programme has no PCR
  bool hasPmt = false;
  bool named = false;    // the SDT described it
  std::string name;
  std::string provider;
  std::vector<ServiceStream> streams;
};

// The packet's payload, and for a packet that starts a section the section
// start its pointer field names, lie inside the packet. Packets that fail
// this never reach the table library.
bool PsiPayloadInsidePacket(const BYTE* packet);

// What a PMT's stream type and descriptors say the stream is.
ServiceStream DescribeStream(WORD pid, BYTE streamType, const std::vector<std::pair<BYTE, std::string>>& descriptors);

class CServiceTables {
 public:
  CServiceTables();
  ~CServiceTables();
  CServiceTables(const CServiceTables&) = delete;
  CServiceTables& operator=(const CServiceTables&) = delete;

  // One 188-byte packet of any PID; packets of PIDs without a table are ignored.
  void Push(const BYTE* packet);

  bool HasPat() const { return patSeen_; }
  bool HasSdt() const { return sdtSeen_; }
  // The PMT PIDs of the PAT's programmes (the network PID left out).
  std::vector<WORD> PmtPids() const;
  // The PMT PIDs on which a programme still waits for its PMT.
  std::vector<WORD> AwaitedPmtPids() const;
  // The PAT, every PMT it names and the SDT have all been seen.
  bool Complete() const;
  // In programme-number order.
  std::vector<Service> Services() const;

 private:
  struct Decoder;
  static void OnPat(void* self, ::dvbpsi_pat_s* pat);
  static void OnPmt(void* self, ::dvbpsi_pmt_s* pmt);
  static void OnSdt(void* self, ::dvbpsi_sdt_s* sdt);
  static void OnNewTable(::dvbpsi_s* handle, BYTE tableId, WORD extension, void* self);

  std::unique_ptr<Decoder> pat_;
  std::unique_ptr<Decoder> sdt_;
  // By PMT PID, then programme number: programmes may share a PMT PID.
  std::map<WORD, std::map<WORD, std::unique_ptr<Decoder>>> pmts_;
  std::map<WORD, Service> services_;               // by programme number
  bool patSeen_ = false;
  bool sdtSeen_ = false;
};

// The programme the user named: a number (decimal or 0x hexadecimal) or a
// name, compared without regard to case. Null when none matches.
const Service* FindService(const std::vector<Service>& services, const std::string& nameOrNumber);

// What recording a programme takes: the PAT, its PMT, the PCR, the video and
// audio streams, then the others, in the order a shorter list should keep.
std::vector<WORD> RecordingPids(const Service& service);

// What a player of the programme needs, and no more: its PMT, the PCR, its
// first video and its first audio stream (five PIDs at most, as a multicast
// group takes).
std::vector<WORD> PlayablePids(const Service& service);

}  // namespace avsrc
