/*
 * Drives the simulated card through its driver calls and judges the transport stream that comes
 * out. A CardSession configures and opens the card, StartTs hands back the ring header, and a
 * RingDrainer on that header copies packets into a vector. IsCyclicRun then compares them with a
 * sample file, while BroadcastFaults checks the counters and clocks that the comparison leaves
 * out. Setup failures are recorded with EXPECT, so a helper carries on and returns what it has.
 */
#include "tests/support/NuboTestSupport.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "driver/sim/TsPacketFields.h"

namespace nubo_test {

// Needs an adaptation length of at least 7, one flag byte plus six PCR bytes, and leaves *pcr
// alone when it returns false.
bool PcrOf(const BYTE* p, ULONGLONG* pcr) {
  if (!TsPacketHasAdaptation(p) || p[4] < 7 || !(p[5] & 0x10)) return false;
  // The 33-bit base counts at 90 kHz and the 9-bit extension at 27 MHz, hence base * 300 +
  // extension. Bytes 00 00 AF C8 00 give base 90000 and, with extension 0, a PCR of 27000000, one
  // second. Each byte is widened before its shift so that the top bits are not lost.
  const ULONGLONG base = (ULONGLONG{p[6]} << 25) | (ULONGLONG{p[7]} << 17) | (ULONGLONG{p[8]} << 9) |
                         (ULONGLONG{p[9]} << 1) | (p[10] >> 7);
  *pcr = base * 300 + (((p[10] & 1u) << 8) | p[11]);
  return true;
}

std::vector<BYTE> ReadFile(const std::string& path) {
  // Opening at the end lets tellg report the size. A file that cannot be opened fails the test and
  // yields an empty vector.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  EXPECT_TRUE(in) << path;
  std::vector<BYTE> bytes(in ? static_cast<size_t>(in.tellg()) : 0);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

std::vector<BYTE> SampleStream(const std::string& name) {
  const std::string folder = NuboControlStreamsDirectory();
  EXPECT_FALSE(folder.empty()) << "the sample streams were not found";
  return ReadFile(folder + "/" + name);
}

std::vector<BYTE> PacketsOfPid(const std::vector<BYTE>& packets, WORD pid) {
  std::vector<BYTE> out;
  for (size_t at = 0; at + kTsPacketSize <= packets.size(); at += kTsPacketSize)
    if (TsPacketPid(&packets[at]) == pid) out.insert(out.end(), packets.begin() + at, packets.begin() + at + kTsPacketSize);
  return out;
}

namespace {

// The packet with the fields a loop may rewrite cleared.
std::array<BYTE, kTsPacketSize> WithoutLoopFields(const BYTE* packet) {
  std::array<BYTE, kTsPacketSize> p;
  std::memcpy(p.data(), packet, kTsPacketSize);
  // Clears only the continuity counter; the scrambling and adaptation bits in the upper half must
  // still match.
  p[3] &= 0xF0;
  // The top bit of the adaptation flags is the discontinuity indicator.
  if (TsPacketHasAdaptationFlags(p.data())) p[5] &= 0x7F;
  ULONGLONG pcr;
  if (nubo::ts::ReadPcr(p.data(), &pcr)) std::memset(&p[6], 0, 6);
  // The results are offsets into the packet, with 0 for a field that is absent. Both are found
  // before either is wiped.
  const nubo::ts::PesTimestamps found = nubo::ts::FindPesTimestamps(p.data());
  if (found.pts) std::memset(&p[found.pts], 0, 5);
  if (found.dts) std::memset(&p[found.dts], 0, 5);
  return p;
}

}  // namespace

bool IsCyclicRun(const std::vector<BYTE>& got, const std::vector<BYTE>& reference) {
  const size_t n = reference.size() / kTsPacketSize;
  if (got.empty() || n == 0 || got.size() % kTsPacketSize) return false;
  // The plain byte comparison comes first and settles most identical packets without building the
  // two masked copies.
  auto same = [&](size_t g, size_t r) {
    return std::memcmp(&got[g * kTsPacketSize], &reference[r * kTsPacketSize], kTsPacketSize) == 0 ||
           WithoutLoopFields(&got[g * kTsPacketSize]) == WithoutLoopFields(&reference[r * kTsPacketSize]);
  };
  // Every start is tried, since several reference packets may equal the first one received. With
  // three reference packets and start 2, four received packets are compared with 2, 0, 1 and 2.
  for (size_t start = 0; start < n; ++start) {
    if (!same(0, start)) continue;
    size_t i = 1;
    while (i < got.size() / kTsPacketSize && same(i, (start + i) % n)) ++i;
    if (i == got.size() / kTsPacketSize) return true;
  }
  return false;
}

std::string BroadcastFaults(const std::vector<BYTE>& packets) {
  namespace ts = nubo::ts;
  struct Track {
    int counter = -1;
    bool havePcr = false, haveDts = false, havePts = false;
    ULONGLONG pcr = 0, dts = 0, pts = 0;
  };
  std::map<WORD, Track> tracks;
  // Measures the step modulo the wrap: from 100 below the wrap to 200 is a step of 300. An
  // unchanged value gives 0 and a small step back gives a huge number, so both are refused.
  auto rises = [](ULONGLONG from, ULONGLONG to, ULONGLONG wrap, ULONGLONG most) {
    const ULONGLONG step = (to + wrap - from) % wrap;
    return step > 0 && step <= most;
  };
  for (size_t at = 0; at + kTsPacketSize <= packets.size(); at += kTsPacketSize) {
    const BYTE* p = &packets[at];
    const WORD pid = TsPacketPid(p);
    Track& t = tracks[pid];
    const std::string where = "packet " + std::to_string(at / kTsPacketSize) + " (PID " + std::to_string(pid) + "): ";
    const int cc = TsPacketContinuity(p);
    // The counter advances only on packets with payload, going from 15 to 0; a packet with
    // adaptation field alone must repeat the last value. The first packet of a PID has nothing to
    // be compared with.
    if (t.counter >= 0 && cc != (TsPacketHasPayload(p) ? (t.counter + 1) & 0x0F : t.counter))
      return where + "continuity counter " + std::to_string(cc) + " after " + std::to_string(t.counter);
    t.counter = cc;
    ULONGLONG pcr;
    if (ts::ReadPcr(p, &pcr)) {
      if (t.havePcr && !rises(t.pcr, pcr, ts::kPcrWrap, 2 * 27000000ull))
        return where + "PCR " + std::to_string(pcr) + " after " + std::to_string(t.pcr);
      t.havePcr = true, t.pcr = pcr;
    }
    const ts::PesTimestamps found = ts::FindPesTimestamps(p);
    if (!found.pts) continue;
    const ULONGLONG pts = ts::ReadTimestamp(p + found.pts);
    // A PES header without a DTS decodes at its PTS, so the PTS stands in for it.
    const ULONGLONG dts = found.dts ? ts::ReadTimestamp(p + found.dts) : pts;
    if (t.haveDts && !rises(t.dts, dts, ts::kTimestampWrap, 2 * 90000))
      return where + "decoding time " + std::to_string(dts) + " after " + std::to_string(t.dts);
    t.haveDts = true, t.dts = dts;
    if (t.havePts) {
      // PTS may step back where pictures are reordered, so this is the distance behind the latest
      // one, modulo the wrap. With 180000 as the latest, 172800 is 7200 behind and passes, 80000
      // is 100000 behind and is a fault, and 183600 lands in the upper half, which means ahead,
      // and becomes the latest.
      const ULONGLONG back = (t.pts + ts::kTimestampWrap - pts) % ts::kTimestampWrap;
      if (back > 90000 && back < ts::kTimestampWrap / 2)
        return where + "PTS " + std::to_string(pts) + " long before " + std::to_string(t.pts);
      if (back >= ts::kTimestampWrap / 2 || back == 0) t.pts = pts;
    } else {
      t.havePts = true, t.pts = pts;
    }
  }
  return {};
}

TempFile::TempFile(const std::string& name, const std::vector<BYTE>& bytes) {
  // The process id keeps test processes running side by side apart; two objects with the same name
  // in one process share a path.
  path_ = (std::filesystem::temp_directory_path() / ("nubo-" + std::to_string(::getpid()) + "-" + name)).string();
  std::ofstream(path_, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TempFile::~TempFile() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

NuboTransponderConfig Transponder(const std::string& stream, NuboPacing pacing, DWORD frequencyKHz) {
  NuboTransponderConfig t;
  t.dwFrequencyKHz = frequencyKHz;
  t.dwSymbolRate = 27500;
  t.stream = stream;
  t.pacing = pacing;
  return t;
}

NuboAdapterConfig AdapterPlaying(const std::string& stream, NuboPacing pacing, DWORD ringPackets) {
  NuboAdapterConfig a;
  a.transponders.push_back(Transponder(stream, pacing));
  a.dwRingPackets = ringPackets;
  return a;
}

namespace {
// The offsets are plain DWORDs in a header shared with the card, so atomic access is laid over
// them without changing the layout.
std::atomic_ref<DWORD> Field(DWORD& field) { return std::atomic_ref<DWORD>(field); }
}  // namespace

// Acquire makes the packet bytes written before the offset was published visible to the copy in
// Drain.
DWORD RingDrainer::WriteOffset() const { return Field(header_->dwWriteOffset).load(std::memory_order_acquire); }
DWORD RingDrainer::ReadOffset() const { return Field(header_->dwReadOffset).load(std::memory_order_relaxed); }

size_t RingDrainer::Drain(std::vector<BYTE>* out, size_t maxPackets) {
  const DWORD size = header_->dwSize;
  const BYTE* data = reinterpret_cast<const BYTE*>(header_) + header_->dwDataOffset;
  // Read once, so packets that arrive during the copy wait for the next call. Equal offsets mean
  // an empty ring.
  const DWORD write = WriteOffset();
  DWORD read = ReadOffset();
  size_t taken = 0;
  while (read != write && taken < maxPackets) {
    out->insert(out->end(), data + read, data + read + kTsPacketSize);
    // Offsets count from the start of the data area and wrap exactly at its size, which must
    // therefore be a multiple of the packet size. With size 752, read 564 and write 188, the
    // packets at 564 and 0 are taken and read ends at 188.
    read = read + kTsPacketSize == size ? 0 : read + kTsPacketSize;
    ++taken;
  }
  // Stored with release only after the copying, so that the card cannot reuse the space while it
  // is still being read.
  Field(header_->dwReadOffset).store(read, std::memory_order_release);
  return taken;
}

std::vector<BYTE> DrainPackets(RingDrainer& ring, size_t packets, DWORD timeoutMs) {
  std::vector<BYTE> out;
  WaitFor(
      [&] {
        // Asks only for what is still missing, so the result never exceeds the request; after a
        // timeout it is shorter, and the caller has to check its size.
        ring.Drain(&out, packets - out.size() / kTsPacketSize);
        return out.size() / kTsPacketSize >= packets;
      },
      timeoutMs);
  return out;
}

CardSession::CardSession(const std::vector<NuboAdapterConfig>& adapters, DWORD adapterNumber) {
  EXPECT_EQ(NuboControlConfigure(adapters), 0);
  adapter = adapterNumber;
  EXPECT_EQ(NuboOpen(0, &adapter, kNuboStreamTs, 0), 0);
  EXPECT_EQ(NuboAdapterGetHandle(adapter, &handle), 0);
}

CardSession::CardSession() {
  EXPECT_EQ(NuboOpen(0, &adapter, kNuboStreamTs, 0), 0);
  EXPECT_EQ(NuboAdapterGetHandle(adapter, &handle), 0);
}

// Closes the library before resetting the card. The reset also happens for a session opened on a
// configuration that was already in force.
CardSession::~CardSession() {
  NuboClose(kNuboStreamTs);
  NuboControlReset();
}

LONG CardSession::OpenStreams(DWORD type) {
  StreamRecord r{};
  r.dwStreamType = type;
  // PID 0 is a real PID, so a zeroed record would name it; the null PID is filled in instead.
  r.dwPid0 = r.dwPid1 = kNullPid;
  return NuboAdapterOpenStreams(handle, &r, sizeof r);
}

LONG CardSession::CloseStreams(DWORD type) {
  StreamRecord r{};
  r.dwStreamType = type;
  return NuboAdapterCloseStreams(handle, &r, sizeof r);
}

LONG CardSession::Streaming(bool start, DWORD type) {
  StreamingRecord r{};
  r.dwStreamType = type;
  r.dwParameter = 1;
  return start ? NuboAdapterStreamingStart(handle, &r, sizeof r) : NuboAdapterStreamingStop(handle, &r, sizeof r);
}

LONG CardSession::Mask(bool add, const std::vector<WORD>& pids) {
  PidMaskRecord r{};
  r.dwStreamType = kNuboStreamTs;
  // Holds the full length of the list even when the copy below stops at kNuboMaxMaskPids.
  r.dwPidCount = static_cast<DWORD>(pids.size());
  for (size_t i = 0; i < pids.size() && i < kNuboMaxMaskPids; ++i) r.awPids[i] = pids[i];
  r.dwOperation = add ? 1 : 0;
  return NuboAdapterMaskPidSetExtra(handle, &r, sizeof r);
}

RingQueueHeader* CardSession::Ring() {
  RingQueueHeader* header = nullptr;
  EXPECT_EQ(NuboAdapterGetRing3QueueAddr(handle, kNuboRingQueueTs, &header), 0);
  return header;
}

// The ring is mapped and the PIDs are masked before streaming starts, so the caller's header and
// filter are in place for the first packet.
RingQueueHeader* CardSession::StartTs(const std::vector<WORD>& pids) {
  EXPECT_EQ(OpenStreams(), 0);
  RingQueueHeader* header = Ring();
  EXPECT_EQ(Mask(true, pids), 0);
  EXPECT_EQ(Streaming(true), 0);
  return header;
}

TunerRecord CardSession::TunerState() {
  TunerRecord r{};
  EXPECT_EQ(NuboAdapterTunerGet(handle, &r, sizeof r), 0);
  return r;
}

LONG CardSession::Tune(const TunerRecord& request) { return NuboAdapterTunerSet(handle, &request, sizeof request); }

}  // namespace nubo_test
