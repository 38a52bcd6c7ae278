/*
 * Rewrites a sample transport stream so that it announces the programmes a test asks for.
 * ProgrammeStream walks the sample packet by packet, puts a new PAT and one PMT per programme
 * where each PAT packet stood, drops the old PMT packets and copies the rest. PmtSection builds a
 * section with libdvbpsi, and the packets made from it are numbered by a continuity counter per
 * PID that lasts for the whole walk.
 */
#include "tests/apps/avsrc/ProgrammeStream.h"

#include <fstream>
#include <iterator>
#include <map>

extern "C" {
#include <dvbpsi/dvbpsi.h>
#include <dvbpsi/descriptor.h>
#include <dvbpsi/pmt.h>
#include <dvbpsi/psi.h>
}

#include "apps/avsrc/TableSections.h"
#include "transport/TsPacket.h"

namespace avsrc_test {

namespace {
std::string PmtSection(const TestProgramme& p) {
  dvbpsi_t* handle = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
  dvbpsi_pmt_t pmt;
  dvbpsi_pmt_init(&pmt, p.number, 0, true, p.pcrPid);
  for (const TestStream& s : p.streams) dvbpsi_pmt_es_add(&pmt, s.type, s.pid);
  dvbpsi_psi_section_t* section = dvbpsi_pmt_sections_generate(handle, &pmt);
  // The length field is 12 bits, the low four of byte 1 and all of byte 2, and counts what follows
  // these three bytes. The sample's PMT has 9 more header bytes, two streams of 5 and a CRC of 4,
  // so 3 + 23 = 26.
  const size_t length = 3 + ((static_cast<size_t>(section->p_data[1]) & 0x0F) << 8 | section->p_data[2]);
  std::string bytes(reinterpret_cast<const char*>(section->p_data), length);
  dvbpsi_DeletePSISections(section);
  dvbpsi_pmt_empty(&pmt);
  dvbpsi_delete(handle);
  return bytes;
}

WORD PidOf(const std::string& packets, size_t at) {
  return TsPacketPid(reinterpret_cast<const BYTE*>(packets.data() + at));
}

}  // namespace

TestProgramme SampleProgramme() { return {1, 0x1000, 0x100, {{0x02, 0x100}, {0x03, 0x101}}}; }

std::string ProgrammeStream(const std::string& sampleFile, const std::vector<TestProgramme>& programmes) {
  std::ifstream in(sampleFile, std::ios::binary);
  const std::string sample((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::pair<WORD, WORD>> list;
  for (const TestProgramme& p : programmes) list.emplace_back(p.number, p.pmtPid);
  const std::string pat = avsrc::PatSection(1, 0, list);
  std::map<WORD, BYTE> continuity;
  std::string out;
  for (size_t at = 0; at + kTsPacketSize <= sample.size(); at += kTsPacketSize) {
    const WORD pid = PidOf(sample, at);
    // Only the sample's own PMT is dropped here; new PMT packets go straight to the output, so a
    // programme may use 0x1000 again.
    if (pid == 0x1000) continue;
    if (pid != 0x0000) {
      out.append(sample, at, kTsPacketSize);
      continue;
    }
    // A PID's counter starts at 0 on first use, and programmes with the same PMT PID count on
    // together.
    avsrc::AppendSectionPackets(0x0000, pat, &continuity[0x0000], &out);
    // Programmes sharing a PMT PID follow each other there, each section in a unit of its own.
    for (const TestProgramme& p : programmes)
      avsrc::AppendSectionPackets(p.pmtPid, PmtSection(p), &continuity[p.pmtPid], &out);
  }
  return out;
}

}  // namespace avsrc_test
