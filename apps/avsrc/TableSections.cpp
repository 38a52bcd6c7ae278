/*
 * Builds a PAT section with libdvbpsi and cuts finished sections into transport stream packets.
 * PatSection copies the generated bytes into a string and frees the library's objects before
 * returning; the string is empty when the library gives no handle or no section.
 * AppendSectionPackets can take that string as it is, and the caller keeps the continuity counter
 * between calls so that the PID's numbering runs on.
 */
#include "apps/avsrc/TableSections.h"

#include <algorithm>

extern "C" {
#include <dvbpsi/dvbpsi.h>
#include <dvbpsi/pat.h>
#include <dvbpsi/psi.h>
}

#include "transport/TsPacket.h"

namespace avsrc {

namespace {
// The most a PAT section holds: 1021 bytes of section after the length field.
constexpr int kProgrammesPerSection = 253;
}  // namespace

std::string PatSection(WORD transportStreamId, BYTE version, const std::vector<std::pair<WORD, WORD>>& programmes) {
  dvbpsi_t* handle = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
  if (handle == nullptr) return {};
  dvbpsi_pat_t pat;
  dvbpsi_pat_init(&pat, transportStreamId, version & 0x1F, true);
  for (const auto& [number, pmtPid] : programmes) dvbpsi_pat_program_add(&pat, number, pmtPid);
  dvbpsi_psi_section_t* sections = dvbpsi_pat_sections_generate(handle, &pat, kProgrammesPerSection);
  std::string section;
  if (sections != nullptr) {
    const BYTE* data = sections->p_data;
    // The 12-bit length field counts what follows the first three bytes: one programme gives 5 + 4
    // + 4 = 13, so 16 bytes are copied.
    const size_t length = 3 + ((static_cast<size_t>(data[1]) & 0x0F) << 8 | data[2]);
    section.assign(reinterpret_cast<const char*>(data), length);
  }
  if (sections != nullptr) dvbpsi_DeletePSISections(sections);
  dvbpsi_pat_empty(&pat);
  dvbpsi_delete(handle);
  return section;
}

void AppendSectionPackets(WORD pid, const std::string& section, BYTE* continuity, std::string* out) {
  size_t at = 0;
  bool first = true;
  // `first` makes even an empty section yield one packet.
  while (first || at < section.size()) {
    std::string packet(kTsPacketSize, '\xFF');
    packet[0] = kTsSyncByte;
    packet[1] = static_cast<char>((first ? 0x40 : 0x00) | ((pid >> 8) & 0x1F));
    packet[2] = static_cast<char>(pid & 0xFF);
    packet[3] = static_cast<char>(0x10 | (*continuity & 0x0F));
    *continuity = static_cast<BYTE>((*continuity + 1) & 0x0F);
    size_t put = 4;
    if (first) packet[put++] = 0;  // the section starts right after the pointer field
    // The pointer field costs the first packet a byte: a 200-byte section goes out as 183 and 17.
    const size_t n = std::min(kTsPacketSize - put, section.size() - at);
    packet.replace(put, n, section, at, n);
    at += n;
    first = false;
    out->append(packet);
  }
}

}  // namespace avsrc
