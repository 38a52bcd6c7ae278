/*
 * Turns transport stream packets into a map of programmes, using one libdvbpsi decoder for the
 * PAT, one for the SDT and one for each programme's PMT. Push routes a packet by PID, and the
 * library calls OnPat, OnPmt or OnSdt from inside that call when a table is complete. OnPat
 * decides which PMT decoders exist, so PMT packets before the first PAT are ignored. The tables
 * meet in services_, where an entry with PMT PID 0 is known from the SDT alone and is left out of
 * the results. The free functions then search a programme list or choose the PIDs to pass on.
 */
#include "apps/avsrc/ServiceTables.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdint>

extern "C" {
#include <dvbpsi/dvbpsi.h>
#include <dvbpsi/descriptor.h>
#include <dvbpsi/demux.h>
#include <dvbpsi/dr_48.h>
#include <dvbpsi/pat.h>
#include <dvbpsi/pmt.h>
#include <dvbpsi/psi.h>
#include <dvbpsi/sdt.h>
}

#include "apps/avsrc/DvbText.h"
#include "apps/avsrc/TuningRequest.h"
#include "platform/win32/DebugOutput.h"
#include "transport/TsPacket.h"

namespace avsrc {

namespace {
constexpr BYTE kSdtActualTableId = 0x42;
constexpr BYTE kServiceDescriptorTag = 0x48;
constexpr BYTE kRegistrationDescriptorTag = 0x05;
constexpr BYTE kAc3DescriptorTag = 0x6A;
constexpr BYTE kEnhancedAc3DescriptorTag = 0x7A;
constexpr BYTE kTeletextDescriptorTag = 0x56;
constexpr BYTE kSubtitlingDescriptorTag = 0x59;

// The library's own complaints (a lost section, a CRC error) go to the debug channel.
void OnLibraryMessage(dvbpsi_t*, const dvbpsi_msg_level_t, const char* message) {
  OutputDebugStringA((std::string("avsrc: table decoder: ") + message + "\n").c_str());
}

// One row links a stream type to the kind and codec text that DescribeStream copies out.
struct Codec {
  BYTE type;
  const char* kind;
  const char* name;
};

constexpr Codec kCodecs[] = {
    {0x01, "video", "MPEG-1 video"}, {0x02, "video", "MPEG-2 video"}, {0x03, "audio", "MPEG-1 audio"},
    {0x04, "audio", "MPEG-2 audio"}, {0x0F, "audio", "AAC audio"},    {0x10, "video", "MPEG-4 video"},
    {0x11, "audio", "LATM AAC audio"}, {0x1B, "video", "H.264 video"}, {0x24, "video", "HEVC video"},
    {0x81, "audio", "AC-3 audio"},   {0x87, "audio", "E-AC-3 audio"},
};

}  // namespace

// The stream type table is tried first, and descriptors count only for type 0x06 or a type the
// table lacks. Type 0x1B is thus H.264 whatever its descriptors say, while type 0x06 with
// descriptor 0x6A becomes AC-3 audio. With no match in either, the kind is "data" and the codec
// text shows the number, as in "stream type 0x06".
ServiceStream DescribeStream(WORD pid, BYTE streamType, const std::vector<std::pair<BYTE, std::string>>& descriptors) {
  ServiceStream stream;
  stream.pid = pid;
  stream.streamType = streamType;
  for (const Codec& c : kCodecs)
    if (c.type == streamType) {
      stream.kind = c.kind;
      stream.codec = c.name;
    }
  // Without a registration text the tag alone decides; with one, the descriptor's data must also
  // begin with that text, which is what rfind from position 0 tests.
  auto has = [&](BYTE tag, const char* registration = nullptr) {
    for (const auto& [t, data] : descriptors)
      if (t == tag && (registration == nullptr || data.rfind(registration, 0) == 0)) return true;
    return false;
  };
  // Private streams say what they carry in their descriptors.
  if (streamType == 0x06 || stream.kind.empty()) {
    if (has(kAc3DescriptorTag) || has(kRegistrationDescriptorTag, "AC-3")) {
      stream.kind = "audio";
      stream.codec = "AC-3 audio";
    } else if (has(kEnhancedAc3DescriptorTag)) {
      stream.kind = "audio";
      stream.codec = "E-AC-3 audio";
    } else if (has(kTeletextDescriptorTag)) {
      stream.kind = "data";
      stream.codec = "teletext";
    } else if (has(kSubtitlingDescriptorTag)) {
      stream.kind = "data";
      stream.codec = "DVB subtitles";
    }
  }
  if (stream.kind.empty()) {
    char text[32];
    std::snprintf(text, sizeof text, "stream type 0x%02X", streamType);
    stream.kind = "data";
    stream.codec = text;
  }
  return stream;
}

// Owns one library handle and records whether a table decoder is attached to it. Copying is
// disabled because two owners would delete the same handle.
struct CServiceTables::Decoder {
  enum class Kind { kPat, kPmt, kSdt };
  Decoder(Kind k) : kind(k), handle(dvbpsi_new(&OnLibraryMessage, DVBPSI_MSG_WARN)) {}
  // The table decoder must be detached before its handle is deleted, with the detach call that
  // matches how it was attached. When an attach failed there is nothing to detach, and when
  // dvbpsi_new failed there is no handle either.
  ~Decoder() {
    if (handle == nullptr) return;
    if (attached) {
      if (kind == Kind::kPat) dvbpsi_pat_detach(handle);
      if (kind == Kind::kPmt) dvbpsi_pmt_detach(handle);
      if (kind == Kind::kSdt) dvbpsi_DetachDemux(handle);
    }
    dvbpsi_delete(handle);
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  Kind kind;
  dvbpsi_t* handle;
  bool attached = false;
  WORD programme = 0;  // a PMT's programme number
};

// The PAT decoder attaches directly, but the SDT goes through a demultiplexer because its PID also
// carries other tables. The library keeps the this pointer for its callbacks, so the object must
// stay at one address.
CServiceTables::CServiceTables()
    : pat_(std::make_unique<Decoder>(Decoder::Kind::kPat)), sdt_(std::make_unique<Decoder>(Decoder::Kind::kSdt)) {
  if (pat_->handle != nullptr) pat_->attached = dvbpsi_pat_attach(pat_->handle, &CServiceTables::OnPat, this);
  if (sdt_->handle != nullptr)
    sdt_->attached = dvbpsi_AttachDemux(sdt_->handle, &CServiceTables::OnNewTable, this);
}

CServiceTables::~CServiceTables() = default;

bool PsiPayloadInsidePacket(const BYTE* packet) {
  if (!TsPacketHasPayload(packet)) return false;
  // An adaptation field moves the payload back and can claim to reach past the packet, so the
  // offset is checked before packet[at] is read. With the payload at 4, a pointer field of 182
  // names byte 187, the last one, and passes; 183 names byte 188 and is refused.
  const size_t at = TsPayloadOffset(packet);
  if (at >= kTsPacketSize) return false;
  // libdvbpsi reads the pointer field and the section start it names without
  // checking either against the packet's end.
  if (TsPacketUnitStart(packet) && at + 1 + static_cast<size_t>(packet[at]) >= kTsPacketSize) return false;
  return true;
}

// The caller must supply 188 readable bytes. Programmes that share a PMT PID each have a decoder,
// and every attached one gets the packet, since each picks out only its own programme number.
void CServiceTables::Push(const BYTE* packet) {
  if (packet[0] != kTsSyncByte || !PsiPayloadInsidePacket(packet)) return;
  const WORD pid = TsPacketPid(packet);
  // The library takes a writable pointer but does not write through it.
  uint8_t* data = const_cast<uint8_t*>(packet);
  if (pid == kPatPid && pat_->attached) {
    dvbpsi_packet_push(pat_->handle, data);
  } else if (pid == kSdtPid && sdt_->attached) {
    dvbpsi_packet_push(sdt_->handle, data);
  } else if (auto it = pmts_.find(pid); it != pmts_.end()) {
    for (auto& [number, decoder] : it->second)
      if (decoder->attached) dvbpsi_packet_push(decoder->handle, data);
  }
}

// Rebuilds the programme and decoder maps from the new PAT, so programmes it no longer lists
// disappear along with their decoders. Replacing pmts_ here does not disturb Push, which is in its
// PAT branch at this point and not walking that map. A table marked as not yet current changes
// nothing, but is still deleted, as the callback owns it.
void CServiceTables::OnPat(void* self, dvbpsi_pat_t* pat) {
  auto* tables = static_cast<CServiceTables*>(self);
  if (pat->b_current_next) {
    tables->patSeen_ = true;
    std::map<WORD, Service> kept;
    decltype(tables->pmts_) decoders;
    for (const dvbpsi_pat_program_t* p = pat->p_first_program; p != nullptr; p = p->p_next) {
      if (p->i_number == 0) continue;  // the network PID
      Service service;
      // Carrying the old entry over keeps a name from an earlier SDT and a PMT already received.
      if (auto old = tables->services_.find(p->i_number); old != tables->services_.end()) {
        service = old->second;
        // A programme that moved to another PMT PID waits for its new PMT.
        if (old->second.pmtPid != p->i_pid) {
          service.hasPmt = false;
          service.streams.clear();
          service.pcrPid = kNullPid;
        }
      }
      service.number = p->i_number;
      service.pmtPid = p->i_pid;
      kept[p->i_number] = service;
      auto& decoder = decoders[p->i_pid][p->i_number];
      // A decoder is reused only when both PID and programme number match, which keeps the
      // sections it has gathered. If programme 5 moves from PID 0x100 to 0x200, the search under
      // 0x200 finds nothing and a new decoder is made.
      if (auto old = tables->pmts_.find(p->i_pid); old != tables->pmts_.end() && old->second.count(p->i_number))
        decoder = std::move(old->second[p->i_number]);
      if (!decoder) {
        decoder = std::make_unique<Decoder>(Decoder::Kind::kPmt);
        decoder->programme = p->i_number;
        if (decoder->handle != nullptr)
          decoder->attached = dvbpsi_pmt_attach(decoder->handle, p->i_number, &CServiceTables::OnPmt, self);
      }
    }
    tables->services_ = std::move(kept);
    tables->pmts_ = std::move(decoders);
  }
  dvbpsi_pat_delete(pat);
}

// Fills in a programme the PAT has listed; a PMT for an unknown number is dropped. The stream list
// is cleared first so that a newer PMT replaces the old streams instead of adding to them.
void CServiceTables::OnPmt(void* self, dvbpsi_pmt_t* pmt) {
  auto* tables = static_cast<CServiceTables*>(self);
  auto it = tables->services_.find(pmt->i_program_number);
  if (pmt->b_current_next && it != tables->services_.end()) {
    Service& service = it->second;
    service.hasPmt = true;
    service.pcrPid = pmt->i_pcr_pid;
    service.streams.clear();
    for (const dvbpsi_pmt_es_t* es = pmt->p_first_es; es != nullptr; es = es->p_next) {
      std::vector<std::pair<BYTE, std::string>> descriptors;
      // Descriptor data is binary and may hold zero bytes, so the string is built with its
      // explicit length. The copies are needed only until DescribeStream returns.
      for (const dvbpsi_descriptor_t* d = es->p_first_descriptor; d != nullptr; d = d->p_next)
        descriptors.emplace_back(d->i_tag, std::string(reinterpret_cast<const char*>(d->p_data), d->i_length));
      service.streams.push_back(DescribeStream(es->i_pid, es->i_type, descriptors));
    }
  }
  dvbpsi_pmt_delete(pmt);
}

// Called by the demultiplexer for a table it has no decoder for. Only the SDT of the actual
// transport stream gets one, so services of other streams do not enter services_.
void CServiceTables::OnNewTable(dvbpsi_t* handle, BYTE tableId, WORD extension, void* self) {
  if (tableId == kSdtActualTableId) dvbpsi_sdt_attach(handle, tableId, extension, &CServiceTables::OnSdt, self);
}

void CServiceTables::OnSdt(void* self, dvbpsi_sdt_t* sdt) {
  auto* tables = static_cast<CServiceTables*>(self);
  if (sdt->b_current_next) {
    tables->sdtSeen_ = true;
    // A service the PAT has not listed gets an entry here with PMT PID 0, which PmtPids, Complete
    // and Services all skip. Services without a decodable service descriptor create no entry and
    // stay unnamed.
    for (const dvbpsi_sdt_service_t* s = sdt->p_first_service; s != nullptr; s = s->p_next) {
      for (dvbpsi_descriptor_t* d = s->p_first_descriptor; d != nullptr; d = d->p_next) {
        if (d->i_tag != kServiceDescriptorTag) continue;
        const dvbpsi_service_dr_t* decoded = dvbpsi_DecodeServiceDr(d);
        if (decoded == nullptr) continue;
        // An SDT may come before the PAT; the PAT then finds the names waiting.
        Service& service = tables->services_[s->i_service_id];
        service.number = s->i_service_id;
        service.named = true;
        service.name = DvbTextToUtf8(decoded->i_service_name, decoded->i_service_name_length);
        service.provider = DvbTextToUtf8(decoded->i_service_provider_name, decoded->i_service_provider_name_length);
      }
    }
  }
  dvbpsi_sdt_delete(sdt);
}

std::vector<WORD> CServiceTables::PmtPids() const {
  std::vector<WORD> pids;
  for (const auto& [number, service] : services_)
    if (service.pmtPid != 0 && std::find(pids.begin(), pids.end(), service.pmtPid) == pids.end())
      pids.push_back(service.pmtPid);
  return pids;
}

// A PID shared by two programmes stays in this list until both have their PMT, and it appears
// once.
std::vector<WORD> CServiceTables::AwaitedPmtPids() const {
  std::vector<WORD> pids;
  for (const auto& [number, service] : services_)
    if (service.pmtPid != 0 && !service.hasPmt && std::find(pids.begin(), pids.end(), service.pmtPid) == pids.end())
      pids.push_back(service.pmtPid);
  return pids;
}

// The PAT test is needed: with the SDT alone, every entry has PMT PID 0 and the loop would find
// nothing to wait for.
bool CServiceTables::Complete() const {
  if (!patSeen_ || !sdtSeen_) return false;
  for (const auto& [number, service] : services_)
    if (service.pmtPid != 0 && !service.hasPmt) return false;
  return true;
}

std::vector<Service> CServiceTables::Services() const {
  std::vector<Service> list;
  // Only what the PAT lists is a programme of this transport stream.
  for (const auto& [number, service] : services_)
    if (service.pmtPid != 0) list.push_back(service);
  return list;
}

namespace {
std::string Lower(std::string text) {
  // The unsigned char parameter matters, because tolower is undefined for negative values and
  // bytes of UTF-8 names can be negative as plain char.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}
}  // namespace

// The result points into the caller's vector and is valid only while that vector lives unchanged.
// Numbers are compared at full width, so 65537 does not match programme 1.
const Service* FindService(const std::vector<Service>& services, const std::string& nameOrNumber) {
  // A name wins over a number that looks the same: a service may be called "1".
  for (const Service& s : services)
    if (s.named && Lower(s.name) == Lower(nameOrNumber)) return &s;
  ULONG number = 0;
  if (ParseUnsigned(nameOrNumber, &number))
    for (const Service& s : services)
      if (s.number == number) return &s;
  return nullptr;
}

// Starts with the playable PIDs, then adds the remaining video, audio and other streams; add drops
// repeats, so the passes may overlap. With PMT 0x100, PCR and video on 0x101, audio on 0x102 and
// 0x103 and teletext on 0x104, the order is 0x0000, 0x100, 0x101, 0x102, 0x103, 0x104.
std::vector<WORD> RecordingPids(const Service& service) {
  std::vector<WORD> pids{kPatPid};
  auto add = [&pids](WORD pid) {
    if (pid < kNullPid && std::find(pids.begin(), pids.end(), pid) == pids.end()) pids.push_back(pid);
  };
  for (WORD pid : PlayablePids(service)) add(pid);
  for (const char* kind : {"video", "audio"})
    for (const ServiceStream& stream : service.streams)
      if (stream.kind == kind) add(stream.pid);
  for (const ServiceStream& stream : service.streams) add(stream.pid);
  return pids;
}

std::vector<WORD> PlayablePids(const Service& service) {
  std::vector<WORD> pids{service.pmtPid};
  auto add = [&pids](WORD pid) {
    if (pid < kNullPid && std::find(pids.begin(), pids.end(), pid) == pids.end()) pids.push_back(pid);
  };
  // Often the PCR travels in the video stream; the PID is then listed once. A missing PCR is
  // kNullPid, which add refuses.
  add(service.pcrPid);
  for (const char* kind : {"video", "audio"})
    for (const ServiceStream& stream : service.streams)
      if (stream.kind == kind) {
        add(stream.pid);
        // Leaves only the stream loop, so the first stream of this kind is taken and the search
        // goes on with the next kind.
        break;
      }
  return pids;
}

}  // namespace avsrc
