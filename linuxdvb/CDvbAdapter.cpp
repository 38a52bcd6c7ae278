/*
 * Runs the transport stream of one Linux DVB card: the frontend tunes, a demux filter for each
 * wanted PID taps its packets to the DVR device, and a reader thread moves them from there into
 * the ring queue. The stream has to be opened before its ring is asked for or streaming starts,
 * and closing it drops the PID filters too. Closing takes the reader out under mutex_, joins it
 * unlocked and only then closes the descriptors, because a reader that is ending may itself want
 * the lock.
 */
#include "linuxdvb/CDvbAdapter.h"

#include <fcntl.h>
#include <linux/dvb/dmx.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "linuxdvb/DvbDevices.h"

namespace linuxdvb {

namespace {

// Room in the kernel's DVR buffer for the reader's slowest pass.
constexpr unsigned long kDvrBufferBytes = 188 * 4096 * 4;

}  // namespace

CDvbAdapter::CDvbAdapter(DWORD number, std::unique_ptr<CDvbFrontend> frontend, std::function<void(DWORD)> onRemoved)
    : number_(number), onRemoved_(std::move(onRemoved)), frontend_(std::move(frontend)) {}

CDvbAdapter::~CDvbAdapter() {
  std::unique_ptr<CDvrReader> reader;
  {
    std::lock_guard lock(mutex_);
    reader = std::move(reader_);
  }
  reader.reset();  // joins outside mutex_: a removal report may be waiting for it
  std::lock_guard lock(mutex_);
  CloseTsLocked();
}

std::string CDvbAdapter::LastError() {
  std::lock_guard lock(mutex_);
  return lastError_;
}

// Hands the result back unchanged so that a caller can record the reason and return in one
// statement. The exchange on removed_ lets only the first finder of a removal report it, be it
// this method or OnReaderEnded. On this path onRemoved_ runs with mutex_ held, and mutex_ is not
// recursive, so the callback must not call a method that locks it.
LONG CDvbAdapter::Fail(LONG result, const std::string& why) {
  lastError_ = "adapter " + std::to_string(number_) + ": " + why;
  if (result == kNuboErrorDeviceRemoved && !removed_.exchange(true)) onRemoved_(number_);
  return result;
}

// The lock covers only the error text and is released before the callback, which may therefore
// wait for other threads that need mutex_.
void CDvbAdapter::OnReaderEnded(int error) {
  {
    std::lock_guard lock(mutex_);
    lastError_ = "adapter " + std::to_string(number_) + ": reading " + DvrPath(number_) + ": " + std::strerror(error);
  }
  if (!removed_.exchange(true)) onRemoved_(number_);
}

// Needs mutex_ held and the reader already joined, since the reader works on dvrFd_. Closing a
// demux descriptor ends its filter, so the PID mask has to be set again after a reopen. A second
// call finds an empty map and -1 and does nothing.
void CDvbAdapter::CloseTsLocked() {
  for (const auto& [pid, fd] : filters_) ::close(fd);
  filters_.clear();
  if (dvrFd_ >= 0) ::close(dvrFd_);
  dvrFd_ = -1;
  tsOpen_ = false;
  tsRunning_ = false;
}

LONG CDvbAdapter::OpenStreams(const StreamRecord& r) {
  std::lock_guard lock(mutex_);
  if (r.dwStreamType == kNuboStreamIp)
    return Fail(kNuboErrorNotSupported, "a Linux DVB card has no IP data stream of its own");
  if (r.dwStreamType == kNuboStreamVideo || r.dwStreamType == kNuboStreamAudio)
    return Fail(kNuboErrorNotSupported, "a Linux DVB card has no hardware decoder stream");
  if (r.dwStreamType != kNuboStreamTs) return Fail(kNuboErrorInvalidArgument, "unknown stream type");
  if (tsOpen_) return 0;
  // The ring is made once and kept over a close; a later open only resets it.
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
  // A driver that keeps its own buffer size still streams.
  ::ioctl(dvrFd_, DMX_SET_BUFFER_SIZE, kDvrBufferBytes);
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
  // The reader must be gone before CloseTsLocked closes the descriptor it reads from. Closing a
  // stream that is not open passes through the same steps and also returns 0.
  std::unique_ptr<CDvrReader> reader;
  {
    std::lock_guard lock(mutex_);
    reader = std::move(reader_);
  }
  reader.reset();
  std::lock_guard lock(mutex_);
  CloseTsLocked();
  return 0;
}

LONG CDvbAdapter::SetStreaming(const StreamingRecord& r, bool start) {
  std::unique_ptr<CDvrReader> stopped;
  {
    std::lock_guard lock(mutex_);
    if (r.dwStreamType != kNuboStreamTs)
      return Fail(r.dwStreamType == kNuboStreamIp ? kNuboErrorNotSupported : kNuboErrorInvalidArgument,
                  "a Linux DVB card streams only the transport stream");
    if (start) {
      if (!tsOpen_) return Fail(kNuboErrorNotReady, "streaming asked for before the transport stream was opened");
      // The reader borrows the descriptor, the ring and the counts, so it has to end before any of
      // them does.
      if (!reader_) reader_ = std::make_unique<CDvrReader>(dvrFd_, ring_.get(), &counts_, [this](int e) { OnReaderEnded(e); });
      if (!reader_->Start()) {
        reader_.reset();
        return Fail(kNuboErrorOutOfMemory, std::string("starting the DVR reader: ") + std::strerror(errno));
      }
      tsRunning_ = true;
      return 0;
    }
    tsRunning_ = false;
    // Stopping gives up only the reader. The DVR descriptor, the filters and the ring stay, so a
    // later start needs no new open or PID mask.
    stopped = std::move(reader_);
  }
  stopped.reset();  // joined outside mutex_
  return 0;
}

LONG CDvbAdapter::GetRingQueue(DWORD queue, RingQueueHeader** header) {
  std::lock_guard lock(mutex_);
  if (queue != kNuboRingQueueTs) return Fail(kNuboErrorInvalidArgument, "no ring queue " + std::to_string(queue));
  if (!tsOpen_ || !ring_) return Fail(kNuboErrorNotReady, "the transport stream is not open");
  *header = ring_->Header();
  return 0;
}

LONG CDvbAdapter::SetPidMask(const PidMaskRecord& r) {
  // The whole record is checked before anything is changed, so a bad PID at its end leaves the
  // filters as they were. These refusals bypass Fail and keep the previous error text.
  if (r.dwStreamType != kNuboStreamTs || r.dwPidCount > kNuboMaxMaskPids || r.dwOperation > 1)
    return kNuboErrorInvalidArgument;
  for (DWORD i = 0; i < r.dwPidCount; ++i)
    if (r.awPids[i] > kNuboPidAll) return kNuboErrorInvalidArgument;
  std::lock_guard lock(mutex_);
  const std::string path = DemuxPath(number_);
  for (DWORD i = 0; i < r.dwPidCount; ++i) {
    const WORD pid = r.awPids[i];
    const auto it = filters_.find(pid);
    // Operation 0 removes the listed PIDs and 1 adds them; a PID that is already in the wanted
    // state is passed over, so duplicates do no harm.
    if (r.dwOperation == 0) {
      if (it != filters_.end()) {
        ::close(it->second);
        filters_.erase(it);
      }
      continue;
    }
    if (it != filters_.end()) continue;
    // A demux descriptor carries one PES filter, hence one descriptor for each PID. When an open
    // or a filter fails midway, the PIDs handled before it keep their new state.
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Fail(ResultOfErrno(errno), "opening " + path + ": " + std::strerror(errno));
    dmx_pes_filter_params filter{};
    filter.pid = pid;
    filter.input = DMX_IN_FRONTEND;
    // The tap output sends whole transport packets to the DVR device, where the reader picks them
    // up; with the immediate start flag no separate start call is needed.
    filter.output = DMX_OUT_TS_TAP;
    filter.pes_type = DMX_PES_OTHER;
    filter.flags = DMX_IMMEDIATE_START;
    if (::ioctl(fd, DMX_SET_PES_FILTER, &filter) != 0) {
      // Saved first, because close may overwrite errno.
      const int error = errno;
      ::close(fd);
      return Fail(ResultOfErrno(error), "filtering PID " + std::to_string(pid) + ": " + std::strerror(error));
    }
    filters_[pid] = fd;
  }
  return 0;
}

LONG CDvbAdapter::GetStreamState(StreamStateRecord* r) {
  std::lock_guard lock(mutex_);
  const DWORD type = r->dwStreamType;
  if (type != kNuboStreamTs && type != kNuboStreamIp && type != kNuboStreamVideo && type != kNuboStreamAudio)
    return Fail(kNuboErrorInvalidArgument, "unknown stream type");
  // On entry the count is the caller's room in the PID array, so it is read before the record is
  // cleared. On return it is the number of filters set, even when fewer were copied: with 5
  // filters and room for 3, the array gets the 3 lowest PIDs and the count says 5.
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

// Adding 187 rounds skipped bytes up: 1 or 188 bytes count as one packet, 189 as two.
ULONGLONG CDvbAdapter::Lost() const {
  // One for each overflow of the kernel's DVR buffer (it does not say how
  // much), and bytes skipped to find a sync byte as whole packets.
  return counts_.ringDropped.load() + counts_.overflows.load() + (counts_.skippedBytes.load() + 187) / 188;
}

LONG CDvbAdapter::TunerSet(const TunerRecord& r) {
  std::lock_guard lock(mutex_);
  std::string why;
  // The frontend only fills in the reason; passing its result through Fail means that a device
  // found gone while tuning is reported as removed as well.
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
  // Added after the frontend's read, which clears the record. The value is the loss since the
  // previous successful read: totals of 10 and then 25 give 10 and 15. A failed read returns
  // earlier and leaves the base alone, so its losses show up in the next one.
  const ULONGLONG lost = Lost();
  r->adwCount[4] = static_cast<DWORD>(lost - performanceDropBase_);
  performanceDropBase_ = lost;
  return 0;
}

void CDvbAdapter::FillListEntry(AdapterListEntry* e) {
  std::lock_guard lock(mutex_);
  *e = AdapterListEntry{};
  const std::string name = frontend_->Name() + " (/dev/dvb/adapter" + std::to_string(number_) + ")";
  // The record was zeroed above, so copying at most one byte less than the field leaves a long
  // name cut but terminated.
  std::strncpy(e->szName, name.c_str(), sizeof e->szName - 1);
  e->dwAdapterNumber = number_;
  e->lTunerType = TunerTypeOf(frontend_->Family());
}

}  // namespace linuxdvb
