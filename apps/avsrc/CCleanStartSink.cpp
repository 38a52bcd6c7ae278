/*
 * Filters a recording packet by packet so that the file begins where decoding can begin. OnSample
 * walks the buffer and asks Keep about each packet; Keep rewrites the PAT, lets the PMT through
 * early and holds back the rest until a suitable video packet opens the gate. From then on each
 * PID joins at its own next unit start and is remembered in started_. The packets kept are closed
 * up in the same buffer and handed to the base class to write.
 */
#include "apps/avsrc/CCleanStartSink.h"

#include <cstring>

#include "apps/avsrc/ServiceTables.h"
#include "apps/avsrc/TableSections.h"
#include "avpath/VideoAccessUnit.h"
#include "transport/TsPacket.h"

namespace avsrc {

namespace {

// Where the elementary stream of a packet that starts a PES packet begins
// within it; 0 when the packet carries no whole PES header.
size_t PesPayloadStart(const BYTE* p) {
  // Skips the 4-byte packet header and any adaptation field, then the PES header. With control 3,
  // p[4] = 7 and pes[8] = 5, the PES header is at 4 + 1 + 7 = 12 and the stream at 12 + 9 + 5 =
  // 26.
  size_t at = 4;
  const BYTE control = TsAdaptationControl(p);
  if ((control & 1) == 0) return 0;
  if (control & 2) at += 1 + static_cast<size_t>(p[4]);
  // The nine fixed bytes must lie inside the packet before pes[8], the length of the optional
  // part, may be read.
  if (at + 9 > kTsPacketSize) return 0;
  const BYTE* pes = p + at;
  if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1) return 0;
  const size_t es = at + 9 + pes[8];
  return es < kTsPacketSize ? es : 0;
}

// The payload of a packet that starts a PES packet begins with a sequence header.
bool StartsWithSequenceHeader(const BYTE* p) {
  const size_t es = PesPayloadStart(p);
  // A real start is at least 13, so 0 can stand for "none". The four bytes of the start code must
  // fit as well.
  if (es == 0 || es + 4 > kTsPacketSize) return false;
  static const BYTE kSequenceHeader[] = {0x00, 0x00, 0x01, 0xB3};
  return std::memcmp(p + es, kSequenceHeader, sizeof kSequenceHeader) == 0;
}

// The payload begins an access unit of codec whose parameter sets come first.
bool StartsWithParameterSets(const BYTE* p, VideoCodec codec) {
  // Only the rest of this one packet is examined, so the parameter sets must begin in the packet
  // that starts the PES packet.
  const size_t es = PesPayloadStart(p);
  if (es == 0) return false;
  const auto length = static_cast<DWORD>(kTsPacketSize - es);
  return ClassifyVideoPayload(p + es, length) == codec && HasParameterSetsFirst(codec, p + es, length);
}

}  // namespace

CCleanStartSink::VideoStart CCleanStartSink::StartForStreamType(BYTE streamType) {
  switch (streamType) {
    case 0x01:
    case 0x02: return VideoStart::kSequenceHeader;
    case 0x1B: return VideoStart::kH264ParameterSets;
    case 0x24: return VideoStart::kHevcParameterSets;
    default: return VideoStart::kAnyPes;
  }
}

CCleanStartSink::CCleanStartSink(WORD programme, WORD pmtPid, WORD videoPid, bool mpegVideo, HRESULT* phr)
    : CCleanStartSink(programme, pmtPid, videoPid, mpegVideo ? VideoStart::kSequenceHeader : VideoStart::kAnyPes,
                      phr) {}

CCleanStartSink::CCleanStartSink(WORD programme, WORD pmtPid, WORD videoPid, VideoStart videoStart, HRESULT* phr)
    : CFileWriterSink(nullptr, phr), programme_(programme), pmtPid_(pmtPid), videoPid_(videoPid),
      videoStart_(videoStart) {
  // Without a video PID no packet could ever open the gate, so it is open from the beginning.
  open_ = videoPid_ >= kNullPid;
}

bool CCleanStartSink::RewritePat(BYTE* p) {
  // Only a packet that starts a current PAT section, with the section's header inside it.
  if (!TsPacketUnitStart(p) || !TsPacketHasPayload(p)) return false;
  // The byte at the payload offset is the pointer field, which gives the distance to the section.
  // Offset 4 and pointer 0 put the section at 5.
  size_t at = TsPayloadOffset(p);
  if (at >= kTsPacketSize) return false;
  at += 1 + static_cast<size_t>(p[at]);
  if (at + 8 > kTsPacketSize) return false;
  const BYTE* section = p + at;
  // Table id 0 is the PAT; a section announced for later use (current_next_indicator 0) is
  // dropped.
  if (section[0] != 0x00 || (section[5] & 0x01) == 0) return false;
  const WORD transportStreamId = static_cast<WORD>(section[3] << 8 | section[4]);
  const BYTE version = static_cast<BYTE>((section[5] >> 1) & 0x1F);
  // Transport stream id and version are carried over, so a version change still shows.
  // patContinuity_ counts only the packets built here, so dropped PAT packets leave no gap.
  std::string packets;
  AppendSectionPackets(kPatPid, PatSection(transportStreamId, version, {{programme_, pmtPid_}}), &patContinuity_,
                       &packets);
  if (packets.size() != kTsPacketSize) return false;
  std::memcpy(p, packets.data(), kTsPacketSize);
  return true;
}

// The PAT is tested first and never enters started_, since each of its packets needs rewriting.
bool CCleanStartSink::Keep(BYTE* p) {
  if (p[0] != kTsSyncByte) return open_;
  const WORD pid = TsPacketPid(p);
  if (pid == kPatPid) return RewritePat(p);
  if (started_.count(pid)) return true;
  if (!TsPacketUnitStart(p)) return false;
  // The PMT passes before the gate opens, so a player can have the programme's PIDs ahead of the
  // video.
  if (pid == pmtPid_) {
    started_.insert(pid);
    return true;
  }
  // The opening packet is itself kept and starts its PID. Audio that began earlier was dropped and
  // joins at its next unit start.
  if (!open_ && pid == videoPid_ && VideoCanStart(p)) open_ = true;
  if (!open_) return false;
  started_.insert(pid);
  return true;
}

bool CCleanStartSink::VideoCanStart(const BYTE* p) const {
  switch (videoStart_) {
    case VideoStart::kSequenceHeader: return StartsWithSequenceHeader(p);
    case VideoStart::kH264ParameterSets: return StartsWithParameterSets(p, VideoCodec::kH264);
    case VideoStart::kHevcParameterSets: return StartsWithParameterSets(p, VideoCodec::kHevc);
    case VideoStart::kAnyPes: break;
  }
  return true;
}

HRESULT CCleanStartSink::OnSample(IMediaSample* sample) {
  BYTE* data = nullptr;
  if (HRESULT hr = sample->GetPointer(&data); FAILED(hr)) return hr;
  const LONG length = sample->GetActualDataLength();
  if (length <= 0) return S_OK;
  // The writer is the last to see this buffer, so the kept packets move up in place.
  size_t kept = 0;
  size_t at = 0;
  // Of three packets with the second dropped, the third moves from offset 376 to 188 and the new
  // length is 376.
  for (; at + kTsPacketSize <= static_cast<size_t>(length); at += kTsPacketSize) {
    if (!Keep(data + at)) continue;
    if (kept != at) std::memmove(data + kept, data + at, kTsPacketSize);
    kept += kTsPacketSize;
  }
  // A tail shorter than a packet cannot be judged; it is passed on once the gate is open and
  // dropped before.
  if (at < static_cast<size_t>(length) && open_) {
    std::memmove(data + kept, data + at, static_cast<size_t>(length) - at);
    kept += static_cast<size_t>(length) - at;
  }
  // A buffer with nothing to keep is a success, not an error, and does not reach the writer.
  if (kept == 0) return S_OK;
  sample->SetActualDataLength(static_cast<LONG>(kept));
  return CFileWriterSink::OnSample(sample);
}

}  // namespace avsrc
