#include "driver/linuxdvb/CDvbAdapter.h"

#include <fcntl.h>
#include <linux/dvb/dmx.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "driver/linuxdvb/DvbDevices.h"
#include "platform/win32/DebugOutput.h"
#include "transport/TsPacket.h"

namespace linuxdvb {

namespace {

// Room in the kernel's DVR buffer for the reader's slowest pass; smaller
// halves are asked for when the kernel has no memory for it.
constexpr unsigned long kDvrBufferBytes = kTsPacketSize * 4096 * 4;
constexpr unsigned long kSmallestDvrBufferBytes = kTsPacketSize * 64;
// The kernel's DVR buffer when it keeps its own size.
constexpr unsigned long kKernelDvrBufferBytes = 10 * kTsPacketSize * 1024;

}  // namespace

CDvbAdapter::CDvbAdapter(DWORD number, std::unique_ptr<CDvbFrontend> frontend, std::function<void(DWORD)> onRemoved,
                         bool watch)
    : number_(number), onRemoved_(std::move(onRemoved)), frontend_(std::move(frontend)) {
  if (!watch) return;
  watch_ = std::make_unique<CFrontendWatch>(FrontendPath(number_), [this] { OnRemoved("the frontend went away (ENODEV)"); });
  if (!watch_->Start()) {
    platform::DebugPrintf("NuboDll (Linux DVB): adapter %lu: no watch for its removal: %s\n",
                          static_cast<unsigned long>(number_), std::strerror(errno));
    watch_.reset();
  }
}

CDvbAdapter::~CDvbAdapter() {
  watch_.reset();  // joined outside mutex_: a removal report may be waiting for it
  EndTs();
}

std::string CDvbAdapter::LastError() {
  std::lock_guard lock(mutex_);
  return lastError_;
}

std::string CDvbAdapter::LockedSystem() {
  std::lock_guard lock(mutex_);
  return frontend_->LockedSystem();
}

LONG CDvbAdapter::Fail(LONG result, const std::string& why) {
  lastError_ = "adapter " + std::to_string(number_) + ": " + why;
  platform::DebugPrintf("NuboDll (Linux DVB): %s\n", lastError_.c_str());
  if (result == kNuboErrorDeviceRemoved && !removed_.exchange(true)) {
    // The kernel's release of the card waits for these; a running reader's
    // DVR descriptor closes when the reader ends, which it does on the removal.
    TsDescriptors taken;
    taken.filters.swap(filters_);
    if (!reader_) std::swap(taken.dvr, dvrFd_);
    tsOpen_ = false;
    tsRunning_ = false;
    CloseTs(std::move(taken));
    onRemoved_(number_);
  }
  return result;
}

CDvbAdapter::TsDescriptors CDvbAdapter::TakeTsLocked() {
  TsDescriptors taken;
  taken.dvr = dvrFd_;
  taken.filters.swap(filters_);
  dvrFd_ = -1;
  tsOpen_ = false;
  tsRunning_ = false;
  return taken;
}

void CDvbAdapter::CloseTs(TsDescriptors descriptors) {
  for (const auto& [pid, fd] : descriptors.filters) ::close(fd);
  if (descriptors.dvr >= 0) ::close(descriptors.dvr);
}

void CDvbAdapter::EndTs() {
  std::lock_guard streams(streamMutex_);
  std::unique_ptr<CDvrReader> reader;
  TsDescriptors taken;
  {
    std::lock_guard lock(mutex_);
    reader = std::move(reader_);
    // Taken with the reader, so that no start can hand them to a new one.
    taken = TakeTsLocked();
  }
  reader.reset();  // joins outside mutex_: a removal report may be waiting for it
  CloseTs(std::move(taken));
}

void CDvbAdapter::OnReaderEnded(int error) {
  {
    std::lock_guard lock(mutex_);
    lastError_ = "adapter " + std::to_string(number_) + ": reading " + DvrPath(number_) + ": " + std::strerror(error);
    platform::DebugPrintf("NuboDll (Linux DVB): %s\n", lastError_.c_str());
    // The reader ends after this call and reads no more.
    CloseTs(TakeTsLocked());
    if (removed_.exchange(true)) return;
  }
  onRemoved_(number_);
}

void CDvbAdapter::OnRemoved(const std::string& why) {
  {
    std::lock_guard lock(mutex_);
    lastError_ = "adapter " + std::to_string(number_) + ": " + why;
    platform::DebugPrintf("NuboDll (Linux DVB): %s\n", lastError_.c_str());
  }
  EndTs();
  if (!removed_.exchange(true)) onRemoved_(number_);
}

LONG CDvbAdapter::OpenStreams(const StreamRecord& r) {
  std::lock_guard lock(mutex_);
  if (r.dwStreamType == kNuboStreamIp)
    return Fail(kNuboErrorNotSupported, "a Linux DVB card has no IP data stream of its own");
  if (r.dwStreamType == kNuboStreamVideo || r.dwStreamType == kNuboStreamAudio)
    return Fail(kNuboErrorNotSupported, "a Linux DVB card has no hardware decoder stream");
  if (r.dwStreamType != kNuboStreamTs) return Fail(kNuboErrorInvalidArgument, "unknown stream type");
  if (tsOpen_) return 0;
  if (!ring_) {
    try {
      ring_ = std::make_unique<CDvbRingQueue>(kRingPackets);
    } catch (const std::bad_alloc&) {
      return Fail(kNuboErrorOutOfMemory, "no memory for the ring queue");
    }
  }
  const std::string path = DvrPath(number_);
  dvrFd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (dvrFd_ < 0) return Fail(ResultOfErrno(errno), "opening " + path + ": " + std::strerror(errno));
  unsigned long bytes = kDvrBufferBytes;
  while (::ioctl(dvrFd_, DMX_SET_BUFFER_SIZE, bytes) != 0) {
    // A driver that keeps its own buffer size still streams.
    if (errno != ENOMEM || bytes / 2 < kSmallestDvrBufferBytes) {
      bytes = kKernelDvrBufferBytes;
      break;
    }
    bytes /= 2;
  }
  dvrBufferPackets_ = static_cast<DWORD>(bytes / kTsPacketSize);
  ring_->Reset();
  tsOpen_ = true;
  return 0;
}

LONG CDvbAdapter::CloseStreams(const StreamRecord& r) {
  if (r.dwStreamType != kNuboStreamTs) {
    std::lock_guard lock(mutex_);
    return r.dwStreamType == kNuboStreamIp || r.dwStreamType == kNuboStreamVideo || r.dwStreamType == kNuboStreamAudio
               ? Fail(kNuboErrorNotSupported, "a Linux DVB card has no such stream")
               : Fail(kNuboErrorInvalidArgument, "unknown stream type");
  }
  EndTs();
  return 0;
}

LONG CDvbAdapter::SwitchFiltersLocked(bool start) {
  for (const auto& [pid, fd] : filters_)
    if (::ioctl(fd, start ? DMX_START : DMX_STOP) != 0)
      return Fail(ResultOfErrno(errno), std::string(start ? "starting" : "stopping") + " the filter of PID " +
                                            std::to_string(pid) + ": " + std::strerror(errno));
  return 0;
}

void CDvbAdapter::DrainDvrLocked() {
  BYTE scrap[kTsPacketSize * 64];
  for (int reads = 0; reads < 4096; ++reads) {
    const ssize_t n = ::read(dvrFd_, scrap, sizeof scrap);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    break;  // empty (EAGAIN), a pending overflow now cleared, or gone
  }
}

LONG CDvbAdapter::SetStreaming(const StreamingRecord& r, bool start) {
  // One start or stop at a time, so that a stopping reader is gone before the next starts.
  std::lock_guard streams(streamMutex_);
  std::unique_ptr<CDvrReader> stopped;
  LONG stopFailed = 0;
  {
    std::lock_guard lock(mutex_);
    if (r.dwStreamType != kNuboStreamTs)
      return Fail(r.dwStreamType == kNuboStreamIp ? kNuboErrorNotSupported : kNuboErrorInvalidArgument,
                  "a Linux DVB card streams only the transport stream");
    if (start) {
      if (!tsOpen_) return Fail(kNuboErrorNotReady, "streaming asked for before the transport stream was opened");
      if (tsRunning_) return 0;
      // Packets from before the stop are stale.
      DrainDvrLocked();
      if (const LONG failed = SwitchFiltersLocked(true)) return failed;
      if (!reader_)
        reader_ = std::make_unique<CDvrReader>(dvrFd_, dvrBufferPackets_, ring_.get(), &counts_,
                                               [this](int e) { OnReaderEnded(e); });
      if (!reader_->Start()) {
        reader_.reset();
        SwitchFiltersLocked(false);
        return Fail(kNuboErrorOutOfMemory, std::string("starting the DVR reader: ") + std::strerror(errno));
      }
      tsRunning_ = true;
      return 0;
    }
    // The reader stops even when the filters cannot (a card that went away).
    stopFailed = tsRunning_ ? SwitchFiltersLocked(false) : 0;
    tsRunning_ = false;
    stopped = std::move(reader_);
  }
  stopped.reset();  // joined outside mutex_
  return stopFailed;
}

LONG CDvbAdapter::GetRingQueue(DWORD queue, RingQueueHeader** header) {
  std::lock_guard lock(mutex_);
  if (queue != kNuboRingQueueTs) return Fail(kNuboErrorInvalidArgument, "no ring queue " + std::to_string(queue));
  if (!tsOpen_ || !ring_) return Fail(kNuboErrorNotReady, "the transport stream is not open");
  *header = ring_->Header();
  return 0;
}

LONG CDvbAdapter::SetPidMask(const PidMaskRecord& r) {
  if (r.dwStreamType != kNuboStreamTs || r.dwPidCount > kNuboMaxMaskPids || r.dwOperation > 1)
    return kNuboErrorInvalidArgument;
  for (DWORD i = 0; i < r.dwPidCount; ++i)
    if (r.awPids[i] > kNuboPidAll) return kNuboErrorInvalidArgument;
  std::lock_guard lock(mutex_);
  const std::string path = DemuxPath(number_);
  if (r.dwOperation == 0) {
    for (DWORD i = 0; i < r.dwPidCount; ++i)
      if (const auto it = filters_.find(r.awPids[i]); it != filters_.end()) {
        ::close(it->second);
        filters_.erase(it);
      }
    return 0;
  }
  // All of the PIDs or none: a refused one takes back those added before it.
  std::map<WORD, int> added;
  const auto refuse = [&](LONG result, const std::string& why) {
    for (const auto& [pid, fd] : added) ::close(fd);
    return Fail(result, why);
  };
  for (DWORD i = 0; i < r.dwPidCount; ++i) {
    const WORD pid = r.awPids[i];
    if (filters_.count(pid) != 0 || added.count(pid) != 0) continue;
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      return refuse(ResultOfErrno(error), "opening " + path + " for PID " + std::to_string(pid) + ": " + std::strerror(error));
    }
    added[pid] = fd;
    dmx_pes_filter_params filter{};
    filter.pid = pid;
    filter.input = DMX_IN_FRONTEND;
    filter.output = DMX_OUT_TS_TAP;
    filter.pes_type = DMX_PES_OTHER;
    // A filter of a stopped stream waits for the start.
    filter.flags = tsRunning_ ? DMX_IMMEDIATE_START : 0;
    if (::ioctl(fd, DMX_SET_PES_FILTER, &filter) != 0) {
      const int error = errno;
      return refuse(ResultOfErrno(error), "filtering PID " + std::to_string(pid) + ": " + std::strerror(error));
    }
  }
  filters_.merge(added);
  return 0;
}

LONG CDvbAdapter::GetStreamState(StreamStateRecord* r) {
  std::lock_guard lock(mutex_);
  const DWORD type = r->dwStreamType;
  if (type != kNuboStreamTs && type != kNuboStreamIp && type != kNuboStreamVideo && type != kNuboStreamAudio)
    return Fail(kNuboErrorInvalidArgument, "unknown stream type");
  const WORD capacity = r->wPidCount;
  *r = StreamStateRecord{};
  r->dwStreamType = type;
  if (type != kNuboStreamTs) return 0;  // never open on this card
  r->bOpen = tsOpen_ ? 1 : 0;
  r->bRunning = tsRunning_ ? 1 : 0;
  r->wPidCount = static_cast<WORD>(filters_.size());
  DWORD copied = 0;
  for (const auto& [pid, fd] : filters_) {
    if (copied == capacity || copied == kNuboMaxMaskPids) break;
    r->awPids[copied++] = pid;
  }
  return 0;
}

LONG CDvbAdapter::GetReception(DataReceptionRecord* r) {
  // Good and errored packets, packets through the demux filters, IP packets
  // (none here), packets delivered to the ring, packets lost.
  const ULONGLONG read = counts_.read.load();
  const ULONGLONG errored = counts_.errored.load();
  r->aullCounters[0] = read - errored;
  r->aullCounters[1] = errored;
  r->aullCounters[2] = read;
  r->aullCounters[3] = 0;
  r->aullCounters[4] = counts_.delivered.load();
  r->aullCounters[5] = Lost();
  return 0;
}

ULONGLONG CDvbAdapter::Lost() const {
  // A full DVR buffer for each overflow of the kernel's (the least it lost),
  // and bytes skipped to find a sync byte as whole packets.
  return counts_.ringDropped.load() + counts_.overflowLost.load() + (counts_.skippedBytes.load() + kTsPacketSize - 1) / kTsPacketSize;
}

LONG CDvbAdapter::TunerSet(const TunerRecord& r) {
  std::lock_guard lock(mutex_);
  // The reason a tune gives is that tune's own.
  lastError_.clear();
  std::string why;
  if (const LONG result = frontend_->Tune(r, &why)) return Fail(result, "tuning: " + why);
  return 0;
}

LONG CDvbAdapter::TunerGet(TunerRecord* r) {
  std::lock_guard lock(mutex_);
  std::string why;
  if (const LONG result = frontend_->ReadState(r, &why)) return Fail(result, why);
  return 0;
}

LONG CDvbAdapter::GetTunerCapabilities(TunerCapabilityRecord* r) {
  std::lock_guard lock(mutex_);
  frontend_->Capabilities(r);
  return 0;
}

LONG CDvbAdapter::SendDiseqc(const DiseqcMessageRecord& r) {
  std::lock_guard lock(mutex_);
  if (r.dwLength > kNuboMaxDiseqcBytes) return Fail(kNuboErrorInvalidArgument, "a DiSEqC message has at most 16 bytes");
  std::string why;
  if (const LONG result = frontend_->SendDiseqc(r.abMessage, r.dwLength, &why)) return Fail(result, why);
  return 0;
}

LONG CDvbAdapter::GetPerformInfo(PerformanceRecord* r) {
  std::lock_guard lock(mutex_);
  std::string why;
  if (const LONG result = frontend_->ReadPerformance(r, &why)) return Fail(result, why);
  const ULONGLONG lost = Lost();
  r->adwCount[4] = static_cast<DWORD>(lost - performanceDropBase_);
  performanceDropBase_ = lost;
  return 0;
}

void CDvbAdapter::FillListEntry(AdapterListEntry* e) {
  std::lock_guard lock(mutex_);
  *e = AdapterListEntry{};
  const std::string name = frontend_->Name() + " (/dev/dvb/adapter" + std::to_string(number_) + ")";
  std::strncpy(e->szName, name.c_str(), sizeof e->szName - 1);
  e->dwAdapterNumber = number_;
  e->lTunerType = TunerTypeOf(frontend_->Family());
}

}  // namespace linuxdvb
