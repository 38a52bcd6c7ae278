#include "driver/sim/CStreamFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "driver/sim/TsPacketFields.h"

namespace nubo {

namespace {

constexpr size_t kStrides[] = {kTsPacketSize, 192, 204};
// Where a file may start with junk before its first packet.
constexpr size_t kSearchBytes = 1 << 20;
// Sync bytes in a row that make a start inside junk unlikely.
constexpr size_t kConfirmations = 5;
// A PCR step beyond this is a splice or a jump, not time that passed.
constexpr ULONGLONG kMaxPcrStep = 2 * 27000000ull;

bool ReadWholeFile(const std::string& path, std::vector<BYTE>* bytes, std::string* error) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    *error = errno == ENOENT ? "does not exist" : std::string("cannot be read (") + std::strerror(errno) + ")";
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    *error = "is a folder, not a file";
    return false;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = std::string("cannot be read (") + std::strerror(errno) + ")";
    return false;
  }
  bytes->clear();
  BYTE chunk[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = std::string("cannot be read (") + std::strerror(errno) + ")";
      ::close(fd);
      return false;
    }
    if (got == 0) break;
    bytes->insert(bytes->end(), chunk, chunk + got);
  }
  ::close(fd);
  if (bytes->empty()) {
    *error = "is empty";
    return false;
  }
  return true;
}

// A whole packet starts at pos, and so do the next ones at `stride`, as far
// as the file goes and up to `needed` in all.
size_t SyncsAt(const std::vector<BYTE>& d, size_t pos, size_t stride, size_t needed) {
  size_t n = 0;
  for (size_t at = pos; n < needed && at + kTsPacketSize <= d.size(); at += stride, ++n)
    if (d[at] != kTsSyncByte) break;
  return n;
}

bool ConfirmedAt(const std::vector<BYTE>& d, size_t pos, size_t stride) {
  const size_t fit = pos + kTsPacketSize <= d.size() ? 1 + (d.size() - pos - kTsPacketSize) / stride : 0;
  const size_t needed = std::min<size_t>(3, fit);
  return needed > 0 && SyncsAt(d, pos, stride, needed) == needed;
}

// The first offset where packets of this stride start, or SIZE_MAX. A lone
// packet counts only at the very start of the file.
size_t FirstGrid(const std::vector<BYTE>& d, size_t stride) {
  const size_t end = std::min(d.size(), kSearchBytes);
  for (size_t pos = 0; pos < end; ++pos) {
    if (d[pos] != kTsSyncByte || pos + kTsPacketSize > d.size()) continue;
    const size_t fit = 1 + (d.size() - pos - kTsPacketSize) / stride;
    const size_t needed = std::min(kConfirmations, fit);
    if (SyncsAt(d, pos, stride, needed) == needed && (needed >= 2 || pos == 0)) return pos;
  }
  return SIZE_MAX;
}

// A time stamp relative to the first one of its track, across the wrap.
long long Relative(ULONGLONG t, ULONGLONG first) {
  const ULONGLONG d = (t + ts::kTimestampWrap - first) % ts::kTimestampWrap;
  return d >= ts::kTimestampWrap / 2 ? static_cast<long long>(d) - static_cast<long long>(ts::kTimestampWrap)
                                     : static_cast<long long>(d);
}

// The span of one PID's presentation and decoding times.
struct TimeTrack {
  bool any = false;
  ULONGLONG first = 0;
  long long lowPts = 0, highPts = 0, lowDts = 0, highDts = 0, lastPts = 0;
  ULONGLONG step = 0;  // smallest distance between successive presentation times

  void Add(ULONGLONG pts, ULONGLONG dts) {
    if (!any) {
      any = true;
      first = pts;
    }
    const long long p = Relative(pts, first), d = Relative(dts, first);
    if (p != lastPts) {
      const ULONGLONG distance = static_cast<ULONGLONG>(p > lastPts ? p - lastPts : lastPts - p);
      if (step == 0 || distance < step) step = distance;
    }
    lastPts = p;
    lowPts = std::min(lowPts, p), highPts = std::max(highPts, p);
    lowDts = std::min(lowDts, d), highDts = std::max(highDts, d);
  }
  ULONGLONG Duration() const {
    return static_cast<ULONGLONG>(std::max(highPts - lowPts, highDts - lowDts)) + step;
  }
};

}  // namespace

std::shared_ptr<const CStreamFile> CStreamFile::Load(const std::string& path, std::string* error) {
  std::vector<BYTE> bytes;
  if (!ReadWholeFile(path, &bytes, error)) return nullptr;
  size_t stride = 0, first = SIZE_MAX;
  for (size_t candidate : kStrides) {
    const size_t at = FirstGrid(bytes, candidate);
    if (at < first) first = at, stride = candidate;
  }
  std::shared_ptr<CStreamFile> file(new CStreamFile);
  if (stride == 0 || !file->Extract(bytes, stride, first)) {
    *error = "is not a transport stream (no packets with a 0x47 sync byte every 188, 192 or 204 bytes)";
    return nullptr;
  }
  file->path_ = path;
  file->Measure();
  return file;
}

bool CStreamFile::Extract(const std::vector<BYTE>& d, size_t stride, size_t first) {
  filePacketSize_ = stride;
  packets_.reserve(d.size() / stride * kTsPacketSize);
  size_t pos = first;
  while (pos + kTsPacketSize <= d.size()) {
    const bool synced = d[pos] == kTsSyncByte;
    const size_t next = pos + stride;
    if (synced && (next + kTsPacketSize > d.size() || d[next] == kTsSyncByte)) {
      packets_.insert(packets_.end(), d.begin() + static_cast<std::ptrdiff_t>(pos),
                      d.begin() + static_cast<std::ptrdiff_t>(pos + kTsPacketSize));
      pos = next;
      continue;
    }
    // Back on the grid at the next confirmed packet: the packet here is torn
    // when that comes sooner than a whole one would end, else junk follows it.
    size_t resync = pos + 1;
    while (resync + kTsPacketSize <= d.size() && !ConfirmedAt(d, resync, stride)) ++resync;
    if (synced && resync >= next)
      packets_.insert(packets_.end(), d.begin() + static_cast<std::ptrdiff_t>(pos),
                      d.begin() + static_cast<std::ptrdiff_t>(pos + kTsPacketSize));
    pos = resync;
  }
  const ULONGLONG used = ULONGLONG{Packets()} * stride;
  droppedBytes_ = d.size() > used ? d.size() - used : 0;
  return !packets_.empty();
}

void CStreamFile::Measure() {
  std::map<WORD, TimeTrack> tracks;
  ULONGLONG lastPcr = 0, pcrSpan = 0;
  for (size_t i = 0; i < Packets(); ++i) {
    const BYTE* p = Packet(i);
    const WORD pid = TsPacketPid(p);
    ULONGLONG pcr;
    if (ts::ReadPcr(p, &pcr) && (pcrPid_ == kNoPid || pcrPid_ == pid)) {
      pcrPid_ = pid;
      if (pcrCount_ > 0) {
        const ULONGLONG step = (pcr + ts::kPcrWrap - lastPcr) % ts::kPcrWrap;
        if (step <= kMaxPcrStep) pcrSpan += step;
      }
      lastPcr = pcr;
      ++pcrCount_;
    }
    const ts::PesTimestamps found = ts::FindPesTimestamps(p);
    if (found.pts) {
      const ULONGLONG pts = ts::ReadTimestamp(p + found.pts);
      tracks[pid].Add(pts, found.dts ? ts::ReadTimestamp(p + found.dts) : pts);
    }
  }
  ULONGLONG pes = 0;
  for (const auto& [pid, track] : tracks) pes = std::max(pes, track.Duration());
  // The PCRs must rise across the loop too; without time stamps to go by,
  // the next PCR comes one average interval after the last.
  const ULONGLONG pcrTicks = pcrSpan / 300;
  if (pes > pcrTicks)
    loopTicks_ = pes;
  else if (pcrCount_ >= 2)
    loopTicks_ = pcrTicks + pcrTicks / (pcrCount_ - 1) + 1;
  else
    loopTicks_ = pes;
}

}  // namespace nubo
